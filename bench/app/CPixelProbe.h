// Reads single pixels of a window on an X server (for the start-up benchmark), kept apart
// so that Xlib's macros never meet the toolkit's headers.
#pragma once

#include <cstdint>
#include <string>

class CPixelProbe {
public:
    explicit CPixelProbe(const std::string& display);
    ~CPixelProbe();
    CPixelProbe(const CPixelProbe&) = delete;
    CPixelProbe& operator=(const CPixelProbe&) = delete;

    bool IsOpen() const { return m_display != nullptr; }
    // The 24-bit colour at (x, y) of window (0xRRGGBB); false while the window cannot be read.
    bool Read(unsigned long window, int x, int y, uint32_t& rgb);

private:
    void* m_display = nullptr;
};
