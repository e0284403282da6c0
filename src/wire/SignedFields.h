// The hashes and the signature that signed releases keep in the records' reserved areas,
// which readers without them ignore. All integers little-endian.
//
//   U_ITEM.reserved1 (offset 536):  "SHA2", SHA-256 of the file as installed (32),
//                                   SHA-256 of its archive as served at url (32);
//                                   at 68, for a chunked archive: "CMP1", SHA-256 of its
//                                   chunk map (32), the map's size (u32), the file's size
//                                   (u64), the cut rule's min size, mask bits and max size
//                                   (u32 each), its seed (u64); zeros.
//   U_HEADER.reserved (offset 1296): "SIG1", key id (8: the head of the SHA-256 of the raw
//                                   public key), expiry (int64 Unix seconds, 0: none),
//                                   Ed25519 signature (64), zeros.
// The signature covers the whole u_dat.dat, header and every record, with its own 64 bytes
// zero. Header only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/WireField.h"

constexpr uint32_t U_ITEM_HASH_MAGIC = MakeFourcc("SHA2");
constexpr size_t U_ITEM_HASH_SIZE = 32;
// Offsets inside reserved1.
constexpr size_t U_ITEM_FILE_HASH_AT = 4;
constexpr size_t U_ITEM_ZIP_HASH_AT = U_ITEM_FILE_HASH_AT + U_ITEM_HASH_SIZE;
static_assert(U_ITEM_ZIP_HASH_AT + U_ITEM_HASH_SIZE <= U_ITEM_RESERVED1_SIZE);

// The chunk map's field, after the hashes (docs/CHUNKS.md).
constexpr uint32_t U_ITEM_CHUNKS_MAGIC = MakeFourcc("CMP1");
constexpr size_t U_ITEM_CHUNKS_AT = U_ITEM_ZIP_HASH_AT + U_ITEM_HASH_SIZE;
constexpr size_t U_ITEM_CHUNKS_SIZE = 4 + 32 + 4 + 8 + 12 + 8;
static_assert(U_ITEM_CHUNKS_AT == 68);
static_assert(U_ITEM_CHUNKS_AT + U_ITEM_CHUNKS_SIZE <= U_ITEM_RESERVED1_SIZE);

constexpr uint32_t U_HEADER_SIG_MAGIC = MakeFourcc("SIG1");
constexpr size_t U_SIG_KEY_ID_SIZE = 8;
constexpr size_t U_SIG_SIGNATURE_SIZE = 64;
// Offsets inside the header's reserved area.
constexpr size_t U_SIG_KEY_ID_AT = 4;
constexpr size_t U_SIG_EXPIRY_AT = U_SIG_KEY_ID_AT + U_SIG_KEY_ID_SIZE;
constexpr size_t U_SIG_SIGNATURE_AT = U_SIG_EXPIRY_AT + 8;
static_assert(U_SIG_SIGNATURE_AT + U_SIG_SIGNATURE_SIZE <= U_HEADER_RESERVED_SIZE);
// Where the signature lies in the file, the bytes that are zero while it is made and checked.
constexpr size_t U_DAT_SIGNATURE_OFFSET = U_HEADER_RESERVED_OFFSET + U_SIG_SIGNATURE_AT;
static_assert(U_DAT_SIGNATURE_OFFSET == 1316);

struct ItemHashes {
    std::array<uint8_t, U_ITEM_HASH_SIZE> file{};  // the file as installed
    std::array<uint8_t, U_ITEM_HASH_SIZE> zip{};   // its archive as served
};

// What a record says of its chunked archive: the map to fetch beside it and the rule its
// chunks were cut by.
struct ItemChunks {
    std::array<uint8_t, U_ITEM_HASH_SIZE> mapHash{};
    uint32_t mapSize = 0;
    uint64_t fileSize = 0;  // the whole size (file_size holds its low 32 bits)
    uint32_t minSize = 0;
    uint32_t maskBits = 0;
    uint32_t maxSize = 0;
    uint64_t seed = 0;
};

struct ListSignature {
    std::array<uint8_t, U_SIG_KEY_ID_SIZE> keyId{};
    int64_t expiry = 0;  // Unix seconds; 0: none
    std::array<uint8_t, U_SIG_SIGNATURE_SIZE> signature{};
};

// False when the record carries no "SHA2" field.
inline bool GetItemHashes(const U_ITEM& item, ItemHashes& hashes) {
    uint32_t magic;
    memcpy(&magic, item.reserved1, 4);
    if (magic != U_ITEM_HASH_MAGIC) return false;
    memcpy(hashes.file.data(), item.reserved1 + U_ITEM_FILE_HASH_AT, U_ITEM_HASH_SIZE);
    memcpy(hashes.zip.data(), item.reserved1 + U_ITEM_ZIP_HASH_AT, U_ITEM_HASH_SIZE);
    return true;
}

// Writes the field; the fields after it (a "CMP1" field) stay as they are.
inline void SetItemHashes(U_ITEM& item, const ItemHashes& hashes) {
    memcpy(item.reserved1, &U_ITEM_HASH_MAGIC, 4);
    memcpy(item.reserved1 + U_ITEM_FILE_HASH_AT, hashes.file.data(), U_ITEM_HASH_SIZE);
    memcpy(item.reserved1 + U_ITEM_ZIP_HASH_AT, hashes.zip.data(), U_ITEM_HASH_SIZE);
}

// False when the record carries no "SHA2" field or no "CMP1" field after it.
inline bool GetItemChunks(const U_ITEM& item, ItemChunks& chunks) {
    uint32_t magic;
    memcpy(&magic, item.reserved1, 4);
    if (magic != U_ITEM_HASH_MAGIC) return false;
    const uint8_t* at = item.reserved1 + U_ITEM_CHUNKS_AT;
    memcpy(&magic, at, 4);
    if (magic != U_ITEM_CHUNKS_MAGIC) return false;
    memcpy(chunks.mapHash.data(), at + 4, U_ITEM_HASH_SIZE);
    memcpy(&chunks.mapSize, at + 36, 4);
    memcpy(&chunks.fileSize, at + 40, 8);
    memcpy(&chunks.minSize, at + 48, 4);
    memcpy(&chunks.maskBits, at + 52, 4);
    memcpy(&chunks.maxSize, at + 56, 4);
    memcpy(&chunks.seed, at + 60, 8);
    return true;
}

// Writes the field after the hashes, which SetItemHashes writes (before or after).
inline void SetItemChunks(U_ITEM& item, const ItemChunks& chunks) {
    uint8_t* at = item.reserved1 + U_ITEM_CHUNKS_AT;
    memcpy(at, &U_ITEM_CHUNKS_MAGIC, 4);
    memcpy(at + 4, chunks.mapHash.data(), U_ITEM_HASH_SIZE);
    memcpy(at + 36, &chunks.mapSize, 4);
    memcpy(at + 40, &chunks.fileSize, 8);
    memcpy(at + 48, &chunks.minSize, 4);
    memcpy(at + 52, &chunks.maskBits, 4);
    memcpy(at + 56, &chunks.maxSize, 4);
    memcpy(at + 60, &chunks.seed, 8);
}

// False when the header carries no "SIG1" block.
inline bool GetListSignature(const U_HEADER& header, ListSignature& sig) {
    uint32_t magic;
    memcpy(&magic, header.reserved, 4);
    if (magic != U_HEADER_SIG_MAGIC) return false;
    memcpy(sig.keyId.data(), header.reserved + U_SIG_KEY_ID_AT, U_SIG_KEY_ID_SIZE);
    memcpy(&sig.expiry, header.reserved + U_SIG_EXPIRY_AT, 8);
    memcpy(sig.signature.data(), header.reserved + U_SIG_SIGNATURE_AT, U_SIG_SIGNATURE_SIZE);
    return true;
}

// Writes the block; the rest of the reserved area becomes zero.
inline void SetListSignature(U_HEADER& header, const ListSignature& sig) {
    memset(header.reserved, 0, sizeof header.reserved);
    memcpy(header.reserved, &U_HEADER_SIG_MAGIC, 4);
    memcpy(header.reserved + U_SIG_KEY_ID_AT, sig.keyId.data(), U_SIG_KEY_ID_SIZE);
    memcpy(header.reserved + U_SIG_EXPIRY_AT, &sig.expiry, 8);
    memcpy(header.reserved + U_SIG_SIGNATURE_AT, sig.signature.data(), U_SIG_SIGNATURE_SIZE);
}
