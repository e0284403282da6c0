// Transfer speed and remaining time from a stream of byte counts, over GetClockMs.
// Bytes, totals and speeds are 64-bit, so a run of many items over 4 GiB adds up right.
// No lock of its own: a caller that feeds one speedometer from several threads serialises.
#pragma once

#include <cstdint>

class CPSpeedometer {
public:
    CPSpeedometer();
    virtual ~CPSpeedometer() = default;

    void Reset(int64_t total);
    void Add(int64_t count);
    // Bytes that count towards GetBytes and the total but came before this measure (kept by an
    // earlier transfer): no speed counts them.
    void AddKept(int64_t count);
    int64_t GetBytes() const { return m_bytes; }
    int64_t GetTotal() const { return m_total; }
    // Milliseconds since Reset, up to now (wrapping).
    uint32_t GetElapsed() const;
    // Bytes per second, a whole multiple of 1000, measured from Reset to the last Add (the
    // kept bytes left out).
    int64_t GetSpeed() const;
    // Seconds until total at the measured speed, rounded up; 0 without a speed.
    int64_t GetRemainingSeconds() const;

private:
    int64_t BytesPerMs() const;

    uint32_t m_start = 0;
    uint32_t m_last = 0;
    int64_t m_bytes = 0;
    int64_t m_kept = 0;  // of m_bytes
    int64_t m_total = 0;
};
