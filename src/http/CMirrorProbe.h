// A short measurement of several mirrors' throughput at once: each URL is asked for its first
// bytes (a range request) and timed until they have come. A mirror that does not answer
// ranges is measured by the first bytes of its whole answer, which is then cut.
//
// The libcurl form of IHttpTransport::ProbeMirrors (CCurlTransport runs it).
// Ownership: the probe owns its libcurl handles; those of the requests for the duration of
// Run.
// Threads: Run is called by one thread at a time; Cancel may be called from any thread while
// the object lives and ends a Run at once. Errors: a URL that fails is a result (Failed with
// a reason); nothing throws and nothing is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/MirrorProbeFigure.h"

class CMirrorProbe {
public:
    using Options = MirrorProbeOptions;

    CMirrorProbe();
    ~CMirrorProbe();
    CMirrorProbe(const CMirrorProbe&) = delete;
    CMirrorProbe& operator=(const CMirrorProbe&) = delete;

    // Probes every URL (http or https, absolute) in parallel; one figure per URL, in order.
    // Returns within options.deadlineMs (and a little for the handles' clean-up).
    std::vector<MirrorProbeFigure> Run(const std::vector<std::string>& urls,
                                       const Options& options);
    // Ends the running (or the next) Run at once; its figures are then of no use.
    void Cancel();
    // The last Run ended by Cancel or the options' cancel flag.
    bool Cancelled() const { return m_cancelled; }

private:
    struct Probe;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* probe);
    bool Start(Probe& probe, const std::string& url, const Options& options);
    bool CancelRequested(const Options& options) const;

    struct Multi;  // the multi handle that drives the requests and carries Cancel's wake-up

    const std::unique_ptr<Multi> m_multi;
    std::atomic<int32_t> m_cancel{0};
    bool m_cancelled = false;
};
