// What the mirrors' throughput probe is asked and what it brings, apart from how it is made
// (see IHttpTransport::ProbeMirrors).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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

// How a probe runs.
struct MirrorProbeOptions {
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
