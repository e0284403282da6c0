// CPublicKey's key and check over libgcrypt (the Windows build): the key as the library's
// EdDSA S-expression, built once when the key is set.
#include "crypto/CPublicKey.h"

#include <gcrypt.h>

#include <new>

#include "crypto/GcryptInit.h"

struct CPublicKey::Key {
    gcry_sexp_t sexp = nullptr;
};

void CPublicKey::Clear() {
    if (m_key) gcry_sexp_release(m_key->sexp);
    delete m_key;
    m_key = nullptr;
    m_raw.fill(0);
    m_id.fill(0);
}

bool CPublicKey::SetRaw(const Ed25519RawKey& raw) {
    Clear();
    if (!GcryptReady()) return false;
    // Like the Linux backend, any 32 bytes make a key; a point off the curve fails each check.
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        int(raw.size()), raw.data()) != 0)
        return false;
    m_key = new (std::nothrow) Key{sexp};
    if (!m_key) {
        gcry_sexp_release(sexp);
        return false;
    }
    m_raw = raw;
    m_id = IdOf(raw);
    return true;
}

bool CPublicKey::Verify(const void* message, size_t size, const Ed25519Signature& signature) const {
    if (!m_key || size > size_t(INT32_MAX)) return false;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t sig = nullptr;
    const int half = int(signature.size() / 2);
    const bool ok =
        gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        int(size), message) == 0 &&
        gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(),
                        half, signature.data() + half) == 0 &&
        gcry_pk_verify(sig, data, m_key->sexp) == 0;
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    return ok;
}
