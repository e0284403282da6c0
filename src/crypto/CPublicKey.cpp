/*
 * Holds the parts of the key that are the same for both backends: copying, base64 and the key id.
 * Each way of setting a key ends in SetRaw, which the backend supplies.
 */
#include "crypto/CPublicKey.h"

#include <cstring>
#include <vector>

#include "crypto/CSha256.h"
#include "crypto/Encoding.h"

CPublicKey::~CPublicKey() { Clear(); }

CPublicKey::CPublicKey(const CPublicKey& other) { *this = other; }

CPublicKey& CPublicKey::operator=(const CPublicKey& other) {
    if (this == &other) return *this;
    Clear();
    // Builds a library key of its own from the raw bytes, so the two objects never share m_key and
    // each can free its own.
    if (other.IsSet()) SetRaw(other.m_raw);
    return *this;
}

bool CPublicKey::SetBase64(const std::string& text) {
    std::vector<uint8_t> bytes;
    if (!Base64Decode(text, bytes, 64) || bytes.size() != Ed25519RawKey().size()) {
        Clear();
        return false;
    }
    Ed25519RawKey raw;
    memcpy(raw.data(), bytes.data(), raw.size());
    return SetRaw(raw);
}

std::string CPublicKey::Base64() const {
    return IsSet() ? Base64Encode(m_raw.data(), m_raw.size()) : std::string();
}

std::string CPublicKey::IdHex() const { return HexOf(m_id); }

KeyId CPublicKey::IdOf(const Ed25519RawKey& raw) {
    Sha256Digest digest{};
    KeyId id{};
    // If hashing fails, the id stays all zeros.
    if (CSha256::OfBuffer(raw.data(), raw.size(), digest))
        memcpy(id.data(), digest.data(), id.size());
    return id;
}

std::string CPublicKey::HexOf(const KeyId& id) { return HexEncode(id.data(), id.size()); }
