// Where the engine's HTTP comes from: it makes channels and runs the mirrors' throughput
// probe. The system's transport (SystemHttpTransport) is the libcurl one, CCurlTransport;
// tests may pass another.
//
// Ownership: a channel made belongs to the caller and may outlive the transport's call but
// not the transport. Threads: every member may be called from any thread, also at the same
// time; a probe runs on its caller's thread. Errors: results only; nothing throws and nothing
// is logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/IHttpChannel.h"
#include "http/MirrorProbeFigure.h"

class IHttpTransport {
public:
    virtual ~IHttpTransport() = default;

    // A new channel, not open, with the default settings (see IHttpChannel); never null.
    virtual std::unique_ptr<IHttpChannel> MakeChannel() = 0;
    // Probes every URL (http or https, absolute) in parallel: each is asked for its first
    // options.bytes (a range request) and timed until they have come; a URL that does not
    // answer ranges is measured by the first bytes of its whole answer, which is then cut.
    // One figure per URL, in order. Returns within options.deadlineMs (and a little for the
    // clean-up). cancelled (may be null): set to whether options.cancel ended the probe; its
    // figures are then of no use.
    virtual std::vector<MirrorProbeFigure> ProbeMirrors(const std::vector<std::string>& urls,
                                                        const MirrorProbeOptions& options,
                                                        bool* cancelled) = 0;

protected:
    IHttpTransport() = default;
    IHttpTransport(const IHttpTransport&) = default;
    IHttpTransport& operator=(const IHttpTransport&) = default;
};

// The program's transport: one object for the whole process, never destroyed before exit.
IHttpTransport& SystemHttpTransport();
