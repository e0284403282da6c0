#include "crypto/CPublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/Encoding.h"
#include "crypto/CSha256.h"

CPublicKey::~CPublicKey() { Clear(); }

CPublicKey::CPublicKey(const CPublicKey& other) { *this = other; }

CPublicKey& CPublicKey::operator=(const CPublicKey& other) {
    if (this == &other) return *this;
    Clear();
    if (other.IsSet()) SetRaw(other.m_raw);
    return *this;
}

void CPublicKey::Clear() {
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    m_raw.fill(0);
    m_id.fill(0);
}

bool CPublicKey::SetRaw(const Ed25519RawKey& raw) {
    Clear();
    m_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!m_key) {
        ERR_clear_error();
        return false;
    }
    m_raw = raw;
    m_id = IdOf(raw);
    return true;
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

bool CPublicKey::Verify(const void* message, size_t size, const Ed25519Signature& signature) const {
    if (!m_key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, m_key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     static_cast<const unsigned char*>(message), size) == 1;
    EVP_MD_CTX_free(ctx);
    // A failed check leaves its reason on the thread's error queue, where libcurl would read
    // it as its own.
    ERR_clear_error();
    return ok;
}

KeyId CPublicKey::IdOf(const Ed25519RawKey& raw) {
    Sha256Digest digest{};
    KeyId id{};
    if (CSha256::OfBuffer(raw.data(), raw.size(), digest))
        memcpy(id.data(), digest.data(), id.size());
    return id;
}

std::string CPublicKey::HexOf(const KeyId& id) { return HexEncode(id.data(), id.size()); }
