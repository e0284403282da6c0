// Process-wide millisecond clock from the steady clock. Only differences of two readings
// mean something; readings wrap modulo 2^32. Thread-safe.
#pragma once

#include <cstdint>

uint32_t GetClockMs();

// Replaces the clock's source (tests); null restores the steady clock. The source must be
// callable from any thread. Set it before the threads that read the clock start.
using PCLOCK_SOURCE = uint32_t (*)();
void SetClockSource(PCLOCK_SOURCE source);
