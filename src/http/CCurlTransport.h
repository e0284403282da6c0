// The transport over libcurl: CPHttp channels and the CMirrorProbe probe.
// Ownership: holds nothing; every channel and probe is the caller's. Threads and errors: as
// IHttpTransport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/IHttpTransport.h"

class CCurlTransport final : public IHttpTransport {
public:
    std::unique_ptr<IHttpChannel> MakeChannel() override;
    std::vector<MirrorProbeFigure> ProbeMirrors(const std::vector<std::string>& urls,
                                                const MirrorProbeOptions& options,
                                                bool* cancelled) override;
};
