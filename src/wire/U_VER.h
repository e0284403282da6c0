// The version file "u_ver.dat": 12 bytes, little-endian, kept byte for byte in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/WireField.h"

// fourcc "UVER" read as one little-endian 32-bit value.
constexpr uint32_t U_VER_FOURCC = 0x52455655;
constexpr int U_VER_SIZE = 12;
static_assert(U_VER_FOURCC == MakeFourcc("UVER"));

struct U_VER {
    char fourcc[4];    // "UVER"
    int32_t version;   // version of the item list published on the mirror
    uint32_t dat_crc;  // CRC-32 of that version's complete u_dat.dat
};

static_assert(sizeof(U_VER) == U_VER_SIZE);
static_assert(offsetof(U_VER, fourcc) == 0);
static_assert(offsetof(U_VER, version) == 4);
static_assert(offsetof(U_VER, dat_crc) == 8);
