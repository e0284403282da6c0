// An Ed25519 (RFC 8032) public key: from its 32 raw bytes or their base64 line, with its key
// id and signature verification by the platform's crypto library (CPublicKey_openssl.cpp,
// CPublicKey_gcrypt.cpp).
// Ownership: the object owns its key. Verify is const and may run on several threads at once;
// setting the key is not concurrent with it. Errors are results; nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Ed25519RawKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;
// The first 8 bytes of the SHA-256 of the raw public key.
using KeyId = std::array<uint8_t, 8>;

class CPublicKey {
public:
    CPublicKey() = default;
    virtual ~CPublicKey();
    CPublicKey(const CPublicKey& other);
    CPublicKey& operator=(const CPublicKey& other);

    // False (and the key cleared) when the bytes are no valid Ed25519 public key.
    bool SetRaw(const Ed25519RawKey& raw);
    // The base64 of exactly 32 bytes, blanks around it allowed.
    bool SetBase64(const std::string& text);
    void Clear();

    bool IsSet() const { return m_key != nullptr; }
    const Ed25519RawKey& Raw() const { return m_raw; }
    std::string Base64() const;
    const KeyId& Id() const { return m_id; }
    // Lower-case hexadecimal of the key id, 16 characters.
    std::string IdHex() const;

    // True only for a key that is set and a valid signature of exactly these bytes.
    bool Verify(const void* message, size_t size, const Ed25519Signature& signature) const;

    static KeyId IdOf(const Ed25519RawKey& raw);
    static std::string HexOf(const KeyId& id);

private:
    struct Key;  // the library's form of the key, defined by the backend
    Key* m_key = nullptr;
    Ed25519RawKey m_raw{};
    KeyId m_id{};
};
