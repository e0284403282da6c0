// CSha256 over libgcrypt (the Windows build). libgcrypt rather than the system's CNG: the
// Ed25519 keys need it anyway, so one library serves the whole crypto layer there, its
// SHA-256 uses the processor's SHA and AVX2 instructions whatever the Windows version, and the
// tests under Wine run the very code Windows runs (Wine's CNG is a reimplementation).
#include "crypto/CSha256.h"

#include <gcrypt.h>

#include <cstring>
#include <new>

#include "crypto/GcryptInit.h"

bool GcryptReady() {
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        // Secret keys live in the library's locked pool; no warnings where it cannot lock.
        gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 16384, 0);
        gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

struct CSha256::Context {
    gcry_md_hd_t md = nullptr;
};

CSha256::CSha256() : m_ctx(new (std::nothrow) Context) {
    if (m_ctx && GcryptReady() && gcry_md_open(&m_ctx->md, GCRY_MD_SHA256, 0) != 0)
        m_ctx->md = nullptr;
    Reset();
}

CSha256::~CSha256() {
    if (m_ctx) gcry_md_close(m_ctx->md);
    delete m_ctx;
}

bool CSha256::Reset() {
    m_ok = m_ctx && m_ctx->md;
    if (m_ok) gcry_md_reset(m_ctx->md);
    return m_ok;
}

bool CSha256::Update(const void* data, size_t size) {
    if (m_ok && size) gcry_md_write(m_ctx->md, data, size);
    return m_ok;
}

bool CSha256::Final(Sha256Digest& digest) {
    const unsigned char* value = m_ok ? gcry_md_read(m_ctx->md, GCRY_MD_SHA256) : nullptr;
    if (value) memcpy(digest.data(), value, digest.size());
    Reset();
    return value != nullptr;
}
