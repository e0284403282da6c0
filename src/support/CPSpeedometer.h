// Transfer speed and remaining time from a stream of byte counts, over GetClockMs.
// No lock of its own: a caller that feeds one speedometer from several threads serialises.
#pragma once

#include <cstdint>

class CPSpeedometer {
public:
    CPSpeedometer();
    virtual ~CPSpeedometer() = default;

    void Reset(int32_t total);
    void Add(int32_t count);
    int32_t GetBytes() const { return m_bytes; }
    int32_t GetTotal() const { return m_total; }
    // Milliseconds since Reset, up to now (wrapping).
    uint32_t GetElapsed() const;
    // Bytes per second, a whole multiple of 1000, measured from Reset to the last Add.
    int32_t GetSpeed() const;
    // Seconds until total at the measured speed, rounded up; 0 without a speed.
    int32_t GetRemainingSeconds() const;

private:
    int32_t BytesPerMs() const;

    uint32_t m_start = 0;
    uint32_t m_last = 0;
    int32_t m_bytes = 0;
    int32_t m_total = 0;
};
