#include "http/CCurlTransport.h"

#include "http/CMirrorProbe.h"
#include "http/CPHttp.h"

std::unique_ptr<IHttpChannel> CCurlTransport::MakeChannel() { return std::make_unique<CPHttp>(); }

std::vector<MirrorProbeFigure> CCurlTransport::ProbeMirrors(const std::vector<std::string>& urls,
                                                            const MirrorProbeOptions& options,
                                                            bool* cancelled) {
    CMirrorProbe probe;
    std::vector<MirrorProbeFigure> figures = probe.Run(urls, options);
    if (cancelled) *cancelled = probe.Cancelled();
    return figures;
}
