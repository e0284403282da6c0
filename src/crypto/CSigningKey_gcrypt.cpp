// CSigningKey over libgcrypt (the Windows build). The key is its 32-byte seed and the public
// key derived from it, the seed in the library's locked memory; the file is the PKCS#8 form of
// an Ed25519 seed (RFC 8410), byte for byte what the Linux build writes and reads. Encrypted
// key files (a passphrase) are the Linux build's alone so far: here they are an error saying so.
#include "crypto/CSigningKey.h"

#include <gcrypt.h>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "crypto/Encoding.h"
#include "crypto/GcryptInit.h"
#include "crypto/KeyFile.h"

#include <windows.h>
#include <bcrypt.h>

namespace {

constexpr size_t kSeedSize = 32;
// PKCS#8 PrivateKeyInfo of an Ed25519 key without attributes: version 0, the algorithm
// 1.3.101.112, and the seed as an OCTET STRING inside the OCTET STRING of the key.
constexpr uint8_t kPkcs8Prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                    0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// The algorithm identifier's head: any of the 1.3.101.x curve keys (X25519, Ed448 ...).
constexpr uint8_t kCurveAlgorithm[] = {0x30, 0x05, 0x06, 0x03, 0x2b, 0x65};
const char kPemBegin[] = "-----BEGIN PRIVATE KEY-----";
const char kPemEnd[] = "-----END PRIVATE KEY-----";
const char kEncryptedPemBegin[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

// The EdDSA public key of seed; false when the library refuses.
bool DerivePublicKey(const uint8_t* seed, Ed25519RawKey& pub) {
    gcry_sexp_t sexp = nullptr;
    gcry_ctx_t ctx = nullptr;
    bool ok =
        gcry_sexp_build(&sexp, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        int(kSeedSize), seed) == 0 &&
        gcry_mpi_ec_new(&ctx, sexp, nullptr) == 0;
    gcry_mpi_t q = ok ? gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1) : nullptr;
    unsigned int bits = 0;
    const void* bytes = q ? gcry_mpi_get_opaque(q, &bits) : nullptr;
    ok = bytes && bits == pub.size() * 8;
    if (ok) memcpy(pub.data(), bytes, pub.size());
    gcry_mpi_release(q);
    gcry_ctx_release(ctx);
    gcry_sexp_release(sexp);
    return ok;
}

// The base64 text between the PEM lines, line breaks removed; empty when there is none.
std::string PemBody(const std::vector<char>& pem) {
    const std::string_view text(pem.data(), pem.size());
    const size_t begin = text.find(kPemBegin);
    if (begin == std::string_view::npos) return {};
    const size_t from = begin + sizeof kPemBegin - 1;
    const size_t end = text.find(kPemEnd, from);
    if (end == std::string_view::npos) return {};
    std::string body;
    for (char c : text.substr(from, end - from))
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
    return body;
}

}  // namespace

struct CSigningKey::Key {
    uint8_t* seed = nullptr;  // kSeedSize bytes of locked memory
    Ed25519RawKey pub{};
};

CSigningKey::~CSigningKey() { Clear(); }

void CSigningKey::Clear() {
    if (m_key) gcry_free(m_key->seed);  // the library wipes locked memory as it frees it
    delete m_key;
    m_key = nullptr;
}

namespace {
// A key object around a copy of seed, or nullptr (and error) when it cannot be made.
template <typename KeyT>
KeyT* MakeKey(const uint8_t* seed, std::string& error) {
    KeyT* key = new (std::nothrow) KeyT;
    if (key) key->seed = static_cast<uint8_t*>(gcry_malloc_secure(kSeedSize));
    if (!key || !key->seed) {
        delete key;
        error = "out of memory";
        return nullptr;
    }
    memcpy(key->seed, seed, kSeedSize);
    if (!DerivePublicKey(key->seed, key->pub)) {
        gcry_free(key->seed);
        delete key;
        error = "the library cannot derive its public key";
        return nullptr;
    }
    return key;
}
}  // namespace

bool CSigningKey::Generate(std::string& error) {
    Clear();
    if (!GcryptReady()) {
        error = "cannot generate a key: libgcrypt is not usable";
        return false;
    }
    // The system's generator (CNG), not libgcrypt's own pool: that one gathers its entropy from
    // system statistics, which can take minutes where they are slow to come (Wine).
    uint8_t* seed = static_cast<uint8_t*>(gcry_malloc_secure(kSeedSize));
    if (!seed || !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, seed, ULONG(kSeedSize),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        gcry_free(seed);
        error = "cannot generate a key: no random bytes";
        return false;
    }
    std::string why;
    m_key = MakeKey<Key>(seed, why);
    gcry_free(seed);  // wiped as it is freed
    if (!m_key) error = "cannot generate a key: " + why;
    return m_key != nullptr;
}

bool CSigningKey::LoadPem(const std::string& path, std::string& error,
                          const std::string& passphrase) {
    Clear();
    std::vector<char> pem;
    if (!ReadKeyFile(path, pem, error)) return false;
    if (std::string_view(pem.data(), pem.size()).find(kEncryptedPemBegin) != std::string::npos) {
        WipeBytes(pem.data(), pem.size());
        error = passphrase.empty()
                    ? path + " is protected by a passphrase, and none was given"
                    : path + " is protected by a passphrase, which this build cannot open";
        return false;
    }
    std::string body = PemBody(pem);
    WipeBytes(pem.data(), pem.size());
    std::vector<uint8_t> der;
    const bool decoded = !body.empty() && Base64Decode(body, der, kMaxKeyFileSize);
    WipeBytes(body.data(), body.size());
    const bool ed25519 = decoded && der.size() == sizeof kPkcs8Prefix + kSeedSize &&
                         memcmp(der.data(), kPkcs8Prefix, sizeof kPkcs8Prefix) == 0;
    if (!ed25519) {
        const bool otherCurve =
            decoded && der.size() > 5 + sizeof kCurveAlgorithm &&
            memcmp(der.data() + 5, kCurveAlgorithm, sizeof kCurveAlgorithm) == 0;
        WipeBytes(der.data(), der.size());
        error = otherCurve ? path + " holds a private key that is not an Ed25519 key"
                           : path + " holds no readable private key: no PKCS#8 key block";
        return false;
    }
    std::string why;
    if (GcryptReady()) m_key = MakeKey<Key>(der.data() + sizeof kPkcs8Prefix, why);
    WipeBytes(der.data(), der.size());
    if (!m_key)
        error = path +
                " holds no usable private key: " + (why.empty() ? "libgcrypt is not usable" : why);
    return m_key != nullptr;
}

bool CSigningKey::WritePem(const std::string& path, std::string& error,
                           const std::string& passphrase) const {
    if (!m_key) {
        error = "no key to write";
        return false;
    }
    if (!passphrase.empty()) {
        error = "cannot encode the key: this build writes no encrypted key files";
        return false;
    }
    uint8_t der[sizeof kPkcs8Prefix + kSeedSize];
    memcpy(der, kPkcs8Prefix, sizeof kPkcs8Prefix);
    memcpy(der + sizeof kPkcs8Prefix, m_key->seed, kSeedSize);
    std::string pem =
        std::string(kPemBegin) + "\n" + Base64Encode(der, sizeof der) + "\n" + kPemEnd + "\n";
    WipeBytes(der, sizeof der);
    const bool ok = WriteKeyFile(path, pem.data(), pem.size(), error);
    WipeBytes(pem.data(), pem.size());
    return ok;
}

CPublicKey CSigningKey::PublicKey() const {
    CPublicKey pub;
    if (m_key) pub.SetRaw(m_key->pub);
    return pub;
}

bool CSigningKey::Sign(const void* message, size_t size, Ed25519Signature& signature) const {
    if (!m_key || size > size_t(INT32_MAX)) return false;
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t sig = nullptr;
    bool ok = gcry_sexp_build(
                  &key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                  int(m_key->pub.size()), m_key->pub.data(), int(kSeedSize), m_key->seed) == 0 &&
              gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                              int(size), message) == 0 &&
              gcry_pk_sign(&sig, data, key) == 0;
    // r and s, 32 bytes each, little-endian as the signature holds them.
    const size_t half = signature.size() / 2;
    for (int part = 0; ok && part < 2; ++part) {
        gcry_sexp_t token = gcry_sexp_find_token(sig, part == 0 ? "r" : "s", 1);
        size_t length = 0;
        const char* bytes = token ? gcry_sexp_nth_data(token, 1, &length) : nullptr;
        ok = bytes && length == half;
        if (ok) memcpy(signature.data() + size_t(part) * half, bytes, half);
        gcry_sexp_release(token);
    }
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    return ok;
}
