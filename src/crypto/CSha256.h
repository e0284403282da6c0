// SHA-256 (FIPS 180-4): incremental, of a buffer, of a file. The digest comes from the
// platform's crypto library (CSha256_openssl.cpp: OpenSSL's libcrypto on Linux;
// CSha256_gcrypt.cpp: libgcrypt on Windows). Ownership: the object owns its digest context. One
// object is used by one thread at a time; separate objects hash in parallel. Errors are results
// (false); nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

class CSha256 {
public:
    CSha256();
    virtual ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Starts a new value (the constructor already did).
    bool Reset();
    // Adds bytes; false once anything failed (the object stays failed until Reset).
    bool Update(const void* data, size_t size);
    // The value of everything added since the last Reset; the object is then reset.
    bool Final(Sha256Digest& digest);

    static bool OfBuffer(const void* data, size_t size, Sha256Digest& digest);
    // The file read front to back in large blocks. bytes (optional) gets its length.
    // False when it cannot be opened or read.
    static bool OfFile(const std::string& path, Sha256Digest& digest, uint64_t* bytes = nullptr);

    // Lower-case hexadecimal, 64 characters.
    static std::string ToHex(const Sha256Digest& digest);

private:
    struct Context;  // the library's digest state, defined by the backend
    Context* m_ctx = nullptr;
    bool m_ok = false;
};
