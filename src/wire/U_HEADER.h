// Header of the item list "u_dat.dat": 1936 bytes, followed by item_count U_ITEM records.
// Kept byte for byte in memory, reserved bytes included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/WireField.h"

// fourcc "UDAT" read as one little-endian 32-bit value.
constexpr uint32_t U_HEADER_FOURCC = 0x54414455;
constexpr int32_t U_HEADER_U_VERSION = 1000;
constexpr int U_HEADER_SIZE = 1936;
constexpr int U_MIRROR_COUNT = 4;
constexpr int U_MIRROR_URL_SIZE = 256;
static_assert(U_HEADER_FOURCC == MakeFourcc("UDAT"));

// The reserved area after the mirror URLs; readers ignore it, so later fields go there.
constexpr size_t U_HEADER_RESERVED_OFFSET = 1296;
constexpr size_t U_HEADER_RESERVED_SIZE = 640;

struct U_HEADER {
    char fourcc[4];                                      // "UDAT"
    int32_t u_version;                                   // format version, 1000
    int32_t version;                                     // version of this list
    int32_t item_count;                                  // records that follow
    char name[256];                                      // update name: folder under each mirror
    char mirror_url[U_MIRROR_COUNT][U_MIRROR_URL_SIZE];  // first byte 0: empty slot
    uint8_t reserved[U_HEADER_RESERVED_SIZE];
};

static_assert(sizeof(U_HEADER) == U_HEADER_SIZE);
static_assert(offsetof(U_HEADER, fourcc) == 0);
static_assert(offsetof(U_HEADER, u_version) == 4);
static_assert(offsetof(U_HEADER, version) == 8);
static_assert(offsetof(U_HEADER, item_count) == 12);
static_assert(offsetof(U_HEADER, name) == 16);
static_assert(offsetof(U_HEADER, mirror_url) == 272);
static_assert(offsetof(U_HEADER, mirror_url) + size_t{U_MIRROR_URL_SIZE} * 3 == 1040);
static_assert(offsetof(U_HEADER, reserved) == U_HEADER_RESERVED_OFFSET);
static_assert(U_HEADER_RESERVED_OFFSET + U_HEADER_RESERVED_SIZE == U_HEADER_SIZE);
