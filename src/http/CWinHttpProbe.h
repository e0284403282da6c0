// The mirrors' throughput probe over WinHTTP, for Windows: the form of
// IHttpTransport::ProbeMirrors that CWinHttpTransport runs, with the figures, reasons and
// early end of the libcurl probe (CMirrorProbe). Every URL's request is asynchronous
// (CWinHttpRequest), all of them driven from the caller's thread, which waits for their
// callbacks, the options' cancel flag (every 10 ms at most) and the deadline.
//
// Ownership: a Run owns its session, connections and requests, all closed before it returns.
// Threads: Run is called by one thread at a time. Errors: a URL that fails is a figure
// (Failed with a reason); nothing throws and nothing is logged.
#pragma once

#include <string>
#include <vector>

#include "http/MirrorProbeFigure.h"

class CWinHttpProbe {
public:
    // One figure per URL, in order; within options.deadlineMs (and the handles' clean-up).
    // cancelled: set to whether options.cancel ended the probe (may be null).
    static std::vector<MirrorProbeFigure> Run(const std::vector<std::string>& urls,
                                              const MirrorProbeOptions& options, bool* cancelled);
};
