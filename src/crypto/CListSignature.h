// Signing and checking a whole item list (u_dat.dat as bytes: header and every record) with
// the "SIG1" block of its header.
// Stateless; thread-safe; errors are results; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/CPublicKey.h"
#include "crypto/CSigningKey.h"

// The outcome of a check, in the order the checks are made.
enum class ListCheck {
    Ok,
    Malformed,     // shorter than a header, or not an item list
    Unsigned,      // no "SIG1" block
    OtherKey,      // signed, but by a key that is not one of those given
    BadSignature,  // the key is known, the signature does not match the bytes
    Expired,       // valid, but its expiry has passed
};

struct ListCheckResult {
    ListCheck check = ListCheck::Malformed;
    KeyId keyId{};        // the block's key id (when there is a block)
    int64_t expiry = 0;   // the block's expiry (when there is a block)
    int32_t version = 0;  // the list's version (when it has a header)
};

class CListSignature {
public:
    // Writes the "SIG1" block into dat's header (expiry in Unix seconds, 0: none) and signs.
    // False when dat is no item list or the key cannot sign; dat is then unchanged.
    static bool Sign(std::vector<uint8_t>& dat, const CSigningKey& key, int64_t expiry);

    // Checks dat against the keys (unset ones are skipped): the block's key id picks the key.
    // now is the current Unix time, for the expiry.
    static ListCheckResult Check(const uint8_t* dat, size_t size, const CPublicKey* keys,
                                 size_t keyCount, int64_t now);
    // The same check over a list whose signature bytes are zero already (a view that is not
    // to be written, such as a file's memory map), so nothing is copied: header holds the
    // list's first U_HEADER_SIZE bytes as signed, cleared the list with its signature zeroed.
    static ListCheckResult CheckCleared(const uint8_t* header, const uint8_t* cleared, size_t size,
                                        const CPublicKey* keys, size_t keyCount, int64_t now);

    // "ok", "malformed", "unsigned", "other key", "bad signature", "expired".
    static const char* Name(ListCheck check);
};
