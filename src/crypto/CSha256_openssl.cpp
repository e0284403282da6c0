// CSha256 over OpenSSL's libcrypto (the Linux build).
#include "crypto/CSha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <new>

namespace {

// The implementation, fetched once (EVP_sha256 would look it up again at each Reset).
const EVP_MD* Sha256() {
    // Initialised once even when threads race for it; a failed fetch stays null, and each Reset
    // then fails.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

}  // namespace

struct CSha256::Context {
    EVP_MD_CTX* md = nullptr;
};

CSha256::CSha256() : m_ctx(new (std::nothrow) Context) {
    if (m_ctx) m_ctx->md = EVP_MD_CTX_new();
    Reset();
}

CSha256::~CSha256() {
    if (m_ctx) EVP_MD_CTX_free(m_ctx->md);
    delete m_ctx;
}

bool CSha256::Reset() {
    m_ok = m_ctx && m_ctx->md && Sha256() && EVP_DigestInit_ex(m_ctx->md, Sha256(), nullptr) == 1;
    if (!m_ok) ERR_clear_error();
    return m_ok;
}

bool CSha256::Update(const void* data, size_t size) {
    // An empty update is skipped and changes nothing; a failed one clears m_ok, which blocks later
    // calls until Reset.
    if (m_ok && size && EVP_DigestUpdate(m_ctx->md, data, size) != 1) {
        m_ok = false;
        ERR_clear_error();
    }
    return m_ok;
}

bool CSha256::Final(Sha256Digest& digest) {
    unsigned int length = 0;
    bool ok = m_ok && EVP_DigestFinal_ex(m_ctx->md, digest.data(), &length) == 1 &&
              length == digest.size();
    if (!ok) ERR_clear_error();
    // Runs after success and failure alike, so the outcome is kept in ok, apart from the m_ok that
    // Reset sets anew.
    Reset();
    return ok;
}
