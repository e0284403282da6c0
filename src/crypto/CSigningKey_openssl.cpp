// CSigningKey over OpenSSL's libcrypto (the Linux build).
#include "crypto/CSigningKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <new>
#include <vector>

#include "crypto/KeyFile.h"

namespace {

// The reason OpenSSL gives for the last failure, without any data, and the queue emptied.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (!code) return "unknown reason";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown reason";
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

struct CSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
};

CSigningKey::~CSigningKey() { Clear(); }

void CSigningKey::Clear() {
    if (m_key) EVP_PKEY_free(m_key->pkey);
    delete m_key;
    m_key = nullptr;
}

bool CSigningKey::Generate(std::string& error) {
    Clear();
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!pkey) {
        error = "cannot generate a key: " + OpenSslReason();
        return false;
    }
    m_key = new (std::nothrow) Key{pkey};
    if (!m_key) {
        EVP_PKEY_free(pkey);
        error = "cannot generate a key: out of memory";
        return false;
    }
    return true;
}

bool CSigningKey::LoadPem(const std::string& path, std::string& error,
                          const std::string& passphrase) {
    Clear();
    std::vector<char> pem;
    if (!ReadKeyFile(path, pem, error)) return false;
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
    m_key = new (std::nothrow) Key{key};
    if (!m_key) {
        EVP_PKEY_free(key);
        error = path + " cannot be held: out of memory";
        return false;
    }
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
            ? PEM_write_bio_PrivateKey(bio, m_key->pkey, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PKCS8PrivateKey(bio, m_key->pkey, EVP_aes_256_cbc(), passphrase.data(),
                                            int(passphrase.size()), nullptr, nullptr);
    if (encoded != 1) {
        BIO_free(bio);
        error = "cannot encode the key: " + OpenSslReason();
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const bool ok = WriteKeyFile(path, data, size > 0 ? size_t(size) : 0, error);
    BIO_free(bio);  // a secure-memory BIO clears its buffer when freed
    return ok;
}

CPublicKey CSigningKey::PublicKey() const {
    CPublicKey pub;
    Ed25519RawKey raw{};
    size_t length = raw.size();
    if (m_key && EVP_PKEY_get_raw_public_key(m_key->pkey, raw.data(), &length) == 1 &&
        length == raw.size())
        pub.SetRaw(raw);
    ERR_clear_error();
    return pub;
}

bool CSigningKey::Sign(const void* message, size_t size, Ed25519Signature& signature) const {
    if (!m_key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = signature.size();
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
                    EVP_DigestSign(ctx, signature.data(), &length,
                                   static_cast<const unsigned char*>(message), size) == 1 &&
                    length == signature.size();
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}
