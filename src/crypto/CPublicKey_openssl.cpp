// CPublicKey's key and check over OpenSSL's libcrypto (the Linux build).
#include "crypto/CPublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <new>

struct CPublicKey::Key {
    EVP_PKEY* pkey = nullptr;
};

void CPublicKey::Clear() {
    if (m_key) EVP_PKEY_free(m_key->pkey);
    delete m_key;
    m_key = nullptr;
    m_raw.fill(0);
    m_id.fill(0);
}

bool CPublicKey::SetRaw(const Ed25519RawKey& raw) {
    Clear();
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!pkey) {
        ERR_clear_error();
        return false;
    }
    m_key = new (std::nothrow) Key{pkey};
    if (!m_key) {
        EVP_PKEY_free(pkey);
        return false;
    }
    m_raw = raw;
    m_id = IdOf(raw);
    return true;
}

bool CPublicKey::Verify(const void* message, size_t size, const Ed25519Signature& signature) const {
    if (!m_key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     static_cast<const unsigned char*>(message), size) == 1;
    EVP_MD_CTX_free(ctx);
    // A failed check leaves its reason on the thread's error queue, where libcurl would read
    // it as its own.
    ERR_clear_error();
    return ok;
}
