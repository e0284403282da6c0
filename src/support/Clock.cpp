/*
 * Returns milliseconds from the function held in an atomic pointer, or from the steady clock while
 * that is null.
 */
#include "support/Clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<PCLOCK_SOURCE> g_source{nullptr};

uint32_t SteadyMs() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits: 4294967301 ms reads as 5.
    return uint32_t(
        uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()));
}
}  // namespace

uint32_t GetClockMs() {
    PCLOCK_SOURCE source = g_source.load(std::memory_order_acquire);
    return source ? source() : SteadyMs();
}

void SetClockSource(PCLOCK_SOURCE source) { g_source.store(source, std::memory_order_release); }
