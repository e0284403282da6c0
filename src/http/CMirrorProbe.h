// A short measurement of several mirrors' throughput at once: each URL is asked for its first
// bytes (a range request) and timed until they have come. A mirror that does not answer
// ranges is measured by the first bytes of its whole answer, which is then cut.
//
// Ownership: the probe owns its libcurl handles for the duration of Run.
// Threads: Run is called by one thread at a time; Cancel may be called from any thread while
// the object lives and ends a Run at once. Errors: a URL that fails is a result (Failed with
// a reason); nothing throws and nothing is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

// What one URL's probe brought.
struct MirrorProbeFigure {
    enum class State {
        Failed,    // no usable answer: refused, cut, status outside 200..299, unusable URL
        NoData,    // no body byte before the probe ended
        Measured,  // bytes in micros
    };
    State state = State::Failed;
    bool complete = false;  // every byte asked for (or the whole, shorter body) came
    int status = 0;         // the final answer's status (0: none)
    uint64_t bytes = 0;     // body bytes counted, at most the probe's size
    // From the request to the last byte when complete, else to the end of the probe.
    uint64_t micros = 0;
    std::string reason;  // why a probe failed

    // bytes per second; 0 unless measured.
    uint64_t BytesPerSecond() const;
};

class CMirrorProbe {
public:
    struct Options {
        uint64_t bytes = 512 << 10;  // asked of each URL: bytes=0-(bytes-1)
        uint32_t deadlineMs = 1000;  // the whole probe
        // The probe ends once this many URLs have delivered every byte: each of them was
        // faster than every URL still going, so the best ones are known.
        size_t enough = 2;
        // Receive limit of each probe's connection in bytes per second (0: none).
        uint64_t rateLimit = 0;
        // Set by another party to end the probe (polled at least every 10 ms); may be null.
        const std::atomic<int32_t>* cancel = nullptr;
    };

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

    CURLM* m_multi = nullptr;
    std::atomic<int32_t> m_cancel{0};
    bool m_cancelled = false;
};
