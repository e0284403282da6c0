// The run's order of its valid mirrors by measured throughput, from the probe's figures.
// Pure functions: thread-safe, nothing logged, nothing thrown but std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "http/MirrorProbeFigure.h"

// One valid mirror slot and what its probe brought.
struct MirrorMeasure {
    int32_t slot;
    MirrorProbeFigure figure;
};

class CMirrorRanking {
public:
    // The slots best first: the measured ones by bytes per second (equal figures keep their
    // order), then those that brought nothing in the probe's time, then those whose probe
    // failed (they answered the version file, so they stay usable). measures come in the
    // version-file order, which decides among the unmeasured.
    static std::vector<int32_t> Rank(const std::vector<MirrorMeasure>& measures);
};
