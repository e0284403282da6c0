#include "crypto/CSha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/Encoding.h"
#include "platform/FileSystem.h"

namespace {

// 1 MiB: large enough that the read calls cost nothing beside the hashing.
constexpr size_t kFileBlock = 1u << 20;

// The implementation, fetched once (EVP_sha256 would look it up again at each Reset).
const EVP_MD* Sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

}  // namespace

CSha256::CSha256() : m_ctx(EVP_MD_CTX_new()) { Reset(); }

CSha256::~CSha256() { EVP_MD_CTX_free(m_ctx); }

bool CSha256::Reset() {
    m_ok = m_ctx && Sha256() && EVP_DigestInit_ex(m_ctx, Sha256(), nullptr) == 1;
    if (!m_ok) ERR_clear_error();
    return m_ok;
}

bool CSha256::Update(const void* data, size_t size) {
    if (m_ok && size && EVP_DigestUpdate(m_ctx, data, size) != 1) {
        m_ok = false;
        ERR_clear_error();
    }
    return m_ok;
}

bool CSha256::Final(Sha256Digest& digest) {
    unsigned int length = 0;
    bool ok =
        m_ok && EVP_DigestFinal_ex(m_ctx, digest.data(), &length) == 1 && length == digest.size();
    if (!ok) ERR_clear_error();
    Reset();
    return ok;
}

bool CSha256::OfBuffer(const void* data, size_t size, Sha256Digest& digest) {
    CSha256 sha;
    return sha.Update(data, size) && sha.Final(digest);
}

bool CSha256::OfFile(const std::string& path, Sha256Digest& digest, uint64_t* bytes) {
    const platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kFileBlock]);
    CSha256 sha;
    uint64_t total = 0;
    bool ok = block != nullptr;
    while (ok) {
        const int64_t n = platform::ReadFileHandle(h, block.get(), kFileBlock);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = sha.Update(block.get(), size_t(n));
        total += uint64_t(n);
    }
    platform::CloseFileHandle(h);
    if (!ok || !sha.Final(digest)) return false;
    if (bytes) *bytes = total;
    return true;
}

std::string CSha256::ToHex(const Sha256Digest& digest) {
    return HexEncode(digest.data(), digest.size());
}
