// The transport over WinHTTP, for Windows: CWinHttpChannel channels and the CWinHttpProbe
// probe. Ownership: holds nothing; every channel is the caller's. Threads and errors: as
// IHttpTransport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/IHttpTransport.h"

class CWinHttpTransport final : public IHttpTransport {
public:
    std::unique_ptr<IHttpChannel> MakeChannel() override;
    std::vector<MirrorProbeFigure> ProbeMirrors(const std::vector<std::string>& urls,
                                                const MirrorProbeOptions& options,
                                                bool* cancelled) override;
};
