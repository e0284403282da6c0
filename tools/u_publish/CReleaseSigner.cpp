/*
 * Creates the publisher's key pair and signs item lists with the private half. For signing, Load
 * has to succeed first, as it sets the key and the expiry that Sign passes on. Key generation is
 * static and leaves a loaded key alone: RunKeygen wraps GenerateKeyPair and turns its result into
 * messages and an exit code.
 */
#include "CReleaseSigner.h"

#include <cstdio>
#include <filesystem>

#include "crypto/CListSignature.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

bool CReleaseSigner::Load(const std::string& keyPath, int32_t expiryDays, int64_t now,
                          std::string& error, const std::string& passphrase) {
    if (expiryDays < 0 || expiryDays > kMaxExpiryDays) {
        error = "--expires must be a number of days from 1 to " + std::to_string(kMaxExpiryDays);
        return false;
    }
    if (!m_key.LoadPem(keyPath, error, passphrase)) {
        error = "signing key: " + error;
        return false;
    }
    // The days are widened before multiplying because 36500 * 86400 = 3153600000 does not fit a
    // signed 32-bit integer. With 30 days and now = 1000000 the expiry is 3592000.
    m_expiry = expiryDays > 0 ? now + int64_t(expiryDays) * 86400 : 0;
    return true;
}

bool CReleaseSigner::Sign(std::vector<uint8_t>& dat, std::string& error) const {
    if (CListSignature::Sign(dat, m_key, m_expiry)) return true;
    error = "cannot sign the item list";
    return false;
}

std::string CReleaseSigner::KeyIdHex() const { return m_key.PublicKey().IdHex(); }

bool CReleaseSigner::GenerateKeyPair(const std::string& dir, std::string& publicLine,
                                     std::string& error, const std::string& passphrase) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The outcome of create_directories is not examined; what counts is that a directory is there
    // afterwards, so an existing one is fine.
    if (!fs::is_directory(dir, ec)) {
        error = "cannot create " + dir;
        return false;
    }
    const std::string privatePath = (fs::path(dir) / kPrivateKeyFile).string();
    const std::string publicPath = (fs::path(dir) / kPublicKeyFile).string();
    // symlink_status looks at the link itself, so even a dangling link under this name counts as
    // an existing key.
    if (fs::exists(fs::symlink_status(privatePath, ec))) {
        error = privatePath + " exists already (a key is never overwritten)";
        return false;
    }
    CSigningKey key;
    // The private key goes first. If the public file then fails, the private one stays, and
    // another run in this folder stops at the check above.
    if (!key.Generate(error) || !key.WritePem(privatePath, error, passphrase)) return false;
    publicLine = key.PublicKey().Base64();
    const std::string text = publicLine + "\n";
    // Writing beside the target and moving it into place keeps an earlier public file intact when
    // the write fails.
    const std::string temp = publicPath + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may first reach the disk in fclose, so its failure counts as a failed write.
    if (f && fclose(f) != 0) ok = false;
    if (!ok || !platform::MoveFileReplace(temp, publicPath)) {
        platform::DeleteFileA(temp);
        error = "cannot write " + publicPath + " (the private key is in " + privatePath + ")";
        return false;
    }
    return true;
}

int CReleaseSigner::RunKeygen(const std::string& dir, const std::string& passphrase) {
    std::string line, error;
    if (!GenerateKeyPair(dir, line, error, passphrase)) {
        fprintf(stderr, "u_publish keygen: %s\n", error.c_str());
        return 1;
    }
    CPublicKey pub;
    pub.SetBase64(line);
    printf(
        "u_publish keygen: private key %s (%skeep it off the mirror), public key %s, key id "
        "%s\npublic_key=%s\n",
        (fs::path(dir) / kPrivateKeyFile).c_str(),
        passphrase.empty() ? "" : "protected by the passphrase; ",
        (fs::path(dir) / kPublicKeyFile).c_str(), pub.IdHex().c_str(), line.c_str());
    return 0;
}
