/*
 * Connects the transport interface to WinHTTP: each MakeChannel call creates a new channel for the
 * caller, and ProbeMirrors passes its arguments and result straight through CWinHttpProbe::Run.
 */
#include "http/CWinHttpTransport.h"

#include "http/CWinHttpChannel.h"
#include "http/CWinHttpProbe.h"

std::unique_ptr<IHttpChannel> CWinHttpTransport::MakeChannel() {
    return std::make_unique<CWinHttpChannel>();
}

std::vector<MirrorProbeFigure> CWinHttpTransport::ProbeMirrors(const std::vector<std::string>& urls,
                                                               const MirrorProbeOptions& options,
                                                               bool* cancelled) {
    return CWinHttpProbe::Run(urls, options, cancelled);
}
