/*
 * Orders mirror slots by probe result, so that the caller can take the best from the front.
 */
#include "update/CMirrorRanking.h"

#include <algorithm>

std::vector<int32_t> CMirrorRanking::Rank(const std::vector<MirrorMeasure>& measures) {
    using State = MirrorProbeFigure::State;
    const auto group = [](const MirrorMeasure& m) {
        return m.figure.state == State::Measured ? 0 : m.figure.state == State::NoData ? 1 : 2;
    };
    std::vector<MirrorMeasure> order = measures;
    // Measured mirrors come first, then those without data, then the rest, each group fastest
    // first. Equal rates keep the input order, which in Pick is the version file timing.
    std::stable_sort(order.begin(), order.end(),
                     [&](const MirrorMeasure& a, const MirrorMeasure& b) {
                         if (group(a) != group(b)) return group(a) < group(b);
                         return a.figure.BytesPerSecond() > b.figure.BytesPerSecond();
                     });
    std::vector<int32_t> slots;
    slots.reserve(order.size());
    for (const MirrorMeasure& m : order) slots.push_back(m.slot);
    return slots;
}
