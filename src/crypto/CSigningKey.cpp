#include "crypto/CSigningKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SecretFile.h"
#include "support/TextUtils.h"

namespace {

// A PEM Ed25519 key is about 120 bytes; anything much larger is not one.
constexpr size_t kMaxPemSize = size_t{64} * 1024;

// The reason OpenSSL gives for the last failure, without any data, and the queue emptied.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (!code) return "unknown reason";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown reason";
}

// Reads a small file whole; false when missing, unreadable or larger than the cap.
bool ReadSmallFile(const std::string& path, std::vector<char>& data, std::string& error) {
    const platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) {
        error = "cannot read " + path + ": " + ErrnoText(errno);
        return false;
    }
    data.assign(kMaxPemSize + 1, 0);
    size_t used = 0;
    bool ok = true;
    while (used < data.size()) {
        const int64_t n = platform::ReadFileHandle(h, data.data() + used, data.size() - used);
        if (n < 0) ok = false;
        if (n <= 0) break;
        used += size_t(n);
    }
    platform::CloseFileHandle(h);
    if (!ok) {
        error = "cannot read " + path;
    } else if (used > kMaxPemSize) {
        error = path + " is too large for a key file";
        ok = false;
    }
    if (!ok) OPENSSL_cleanse(data.data(), data.size());
    data.resize(ok ? used : 0);
    return ok;
}

// The passphrase for PEM_read_bio_PrivateKey: what the caller gave, never a terminal prompt
// (OpenSSL's default). It notes that it was asked, which tells an encrypted key apart.
struct PassphraseAsk {
    const std::string* passphrase;
    bool asked = false;
};

int GivePassphrase(char* buf, int size, int /*rwflag*/, void* user) {
    auto* ask = static_cast<PassphraseAsk*>(user);
    ask->asked = true;
    const std::string& p = *ask->passphrase;
    if (p.empty() || p.size() > size_t(size)) return -1;
    std::copy(p.begin(), p.end(), buf);  // a length-counted buffer, no terminator
    return int(p.size());
}

}  // namespace

CSigningKey::~CSigningKey() { Clear(); }

void CSigningKey::Clear() {
    EVP_PKEY_free(m_key);
    m_key = nullptr;
}

bool CSigningKey::Generate(std::string& error) {
    Clear();
    m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key) {
        error = "cannot generate a key: " + OpenSslReason();
        return false;
    }
    return true;
}

bool CSigningKey::LoadPem(const std::string& path, std::string& error,
                          const std::string& passphrase) {
    Clear();
    std::vector<char> pem;
    if (!ReadSmallFile(path, pem, error)) return false;
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    PassphraseAsk ask{&passphrase};
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, GivePassphrase, &ask) : nullptr;
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key) {
        const std::string reason = OpenSslReason();
        if (ask.asked && passphrase.empty())
            error = path + " is protected by a passphrase, and none was given";
        else if (ask.asked)
            error = path + " cannot be opened with this passphrase (" + reason + ")";
        else
            error = path + " holds no readable private key: " + reason;
        return false;
    }
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        error = path + " holds a private key that is not an Ed25519 key";
        return false;
    }
    m_key = key;
    return true;
}

bool CSigningKey::WritePem(const std::string& path, std::string& error,
                           const std::string& passphrase) const {
    if (!m_key) {
        error = "no key to write";
        return false;
    }
    BIO* bio = BIO_new(BIO_s_secmem());
    // With a passphrase: PKCS#8 encrypted with AES-256-CBC under a PBKDF2 key.
    const int encoded =
        !bio ? 0
        : passphrase.empty()
            ? PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PKCS8PrivateKey(bio, m_key, EVP_aes_256_cbc(), passphrase.data(),
                                            int(passphrase.size()), nullptr, nullptr);
    if (encoded != 1) {
        BIO_free(bio);
        error = "cannot encode the key: " + OpenSslReason();
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const platform::FileHandle h = platform::CreateSecretFile(path);
    if (h == platform::INVALID_FILE_HANDLE) {
        const int e = errno;
        BIO_free(bio);
        error = "cannot create " + path + ": " +
                (e == EEXIST ? std::string("it exists already (a key is never overwritten)")
                             : ErrnoText(e));
        return false;
    }
    const bool written = size > 0 && platform::WriteFileHandle(h, data, size_t(size)) == size;
    BIO_free(bio);  // a secure-memory BIO clears its buffer when freed
    if (!platform::CloseSecretFile(h) || !written) {
        platform::DeleteFileA(path);
        error = "cannot write " + path;
        return false;
    }
    return true;
}

CPublicKey CSigningKey::PublicKey() const {
    CPublicKey pub;
    Ed25519RawKey raw{};
    size_t length = raw.size();
    if (m_key && EVP_PKEY_get_raw_public_key(m_key, raw.data(), &length) == 1 &&
        length == raw.size())
        pub.SetRaw(raw);
    ERR_clear_error();
    return pub;
}

bool CSigningKey::Sign(const void* message, size_t size, Ed25519Signature& signature) const {
    if (!m_key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = signature.size();
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key) == 1 &&
                    EVP_DigestSign(ctx, signature.data(), &length,
                                   static_cast<const unsigned char*>(message), size) == 1 &&
                    length == signature.size();
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}
