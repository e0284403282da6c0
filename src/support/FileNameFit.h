// File names derived from paths and titles, made to fit the file system's name limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest file name (in bytes) that Linux file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// name itself while it has at most limit bytes. A longer name is cut and followed by "~" and
// a 128-bit hash (32 hex digits) of the whole name, limit bytes in all, so that different
// names stay different. The cut never splits a UTF-8 character nor a "%XX" escape (nor the
// escaped bytes of one character). limit below 34 is taken as 34. Pure; any thread.
std::string FitFileName(std::string_view name, size_t limit = kMaxFileNameBytes);
