// One record of the item list: 1084 bytes per installed file, kept byte for byte in memory
// so it can be copied into the fetch queue and back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Types.h"
#include "wire/U_HEADER.h"
#include "wire/WireField.h"

constexpr int U_ITEM_SIZE = 1084;

// The most records a list may announce: the whole list stays below 2 GiB, so its records can
// be held in memory and every offset into it fits an int32. A larger item_count is a format
// error for the reader and more files than the publisher writes.
constexpr int32_t U_ITEM_MAX_COUNT = (INT32_MAX - U_HEADER_SIZE) / U_ITEM_SIZE;
// The bytes of a complete list of count records (count between 0 and U_ITEM_MAX_COUNT).
constexpr uint64_t U_DAT_SIZE(int32_t count) {
    return uint64_t(U_HEADER_SIZE) + uint64_t(count) * uint64_t(U_ITEM_SIZE);
}
// The longest list: a list's size is bounded by its own item_count, and that by this.
constexpr uint64_t U_DAT_MAX_SIZE = U_DAT_SIZE(U_ITEM_MAX_COUNT);
// The size the item_count of a list's first U_HEADER_SIZE bytes gives; U_DAT_MAX_SIZE for
// a count out of range (the reader refuses that list).
inline uint64_t U_DAT_SIZE_OF(const void* header) {
    int32_t count = 0;
    memcpy(&count, static_cast<const char*>(header) + offsetof(U_HEADER, item_count), sizeof count);
    return count >= 0 && count <= U_ITEM_MAX_COUNT ? U_DAT_SIZE(count) : U_DAT_MAX_SIZE;
}

// The reserved area after file_crc; readers ignore it, so later fields go there.
constexpr size_t U_ITEM_RESERVED1_OFFSET = 536;
constexpr size_t U_ITEM_RESERVED1_SIZE = 256;

struct U_ITEM {
    int32_t enabled;  // 1: checked; anything else: ignored
    uint8_t reserved0[4];
    char file_name[512];  // installed path relative to the program folder, '\' or '/'
    platform::FILETIME file_time;  // last-write time of the published file (UTC)
    uint32_t file_size;   // compared with the low 32 bits of the installed size
    uint32_t file_crc;    // CRC-32 of the published file
    uint8_t reserved1[U_ITEM_RESERVED1_SIZE];
    char url[256];     // archive path relative to the channel's base path
    int32_t zip_size;  // archive size; 0: take it from Content-Length
    uint8_t reserved2[32];
};

static_assert(sizeof(U_ITEM) == U_ITEM_SIZE);
static_assert(offsetof(U_ITEM, enabled) == 0);
static_assert(offsetof(U_ITEM, reserved0) == 4);
static_assert(offsetof(U_ITEM, file_name) == 8);
static_assert(offsetof(U_ITEM, file_time) == 520);
static_assert(offsetof(U_ITEM, file_size) == 528);
static_assert(offsetof(U_ITEM, file_crc) == 532);
static_assert(offsetof(U_ITEM, reserved1) == U_ITEM_RESERVED1_OFFSET);
static_assert(offsetof(U_ITEM, url) == U_ITEM_RESERVED1_OFFSET + U_ITEM_RESERVED1_SIZE);
static_assert(offsetof(U_ITEM, url) == 792);
static_assert(offsetof(U_ITEM, zip_size) == 1048);
static_assert(offsetof(U_ITEM, reserved2) == 1052);
