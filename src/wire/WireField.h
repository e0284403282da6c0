// Field helpers for the records of the data files: fixed-size texts and fourcc values.
// Header only; the records are kept byte for byte, so the host must be little-endian.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "the data files are little-endian and are read into memory unconverted");

// The text of a fixed-size field up to its first 0; the whole field when it lacks one.
inline std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Stores text in a fixed-size field, cut to size - 1 bytes so the field always ends in a 0,
// and zero-fills the rest.
inline void CopyField(char* field, size_t size, std::string_view text) {
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size - 1));
}
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    CopyField(field, N, text);
}

// A fourcc field read as one little-endian 32-bit value, and written from one.
inline uint32_t GetFourcc(const char (&field)[4]) {
    uint32_t value;
    memcpy(&value, field, 4);
    return value;
}
inline void SetFourcc(char (&field)[4], uint32_t value) { memcpy(field, &value, 4); }

// The fourcc value of four characters, as GetFourcc reads them.
constexpr uint32_t MakeFourcc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}
