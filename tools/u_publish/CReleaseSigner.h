// The publisher's key: "u_publish keygen" makes one, and publishing with --sign-key signs the
// item list with it. The private key is read only here and never printed.
// Single-threaded; errors are results with a one-line reason; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CSigningKey.h"

inline constexpr const char* kPrivateKeyFile = "u_sign.key";
inline constexpr const char* kPublicKeyFile = "u_sign.pub";
inline constexpr int32_t kMaxExpiryDays = 36500;

class CReleaseSigner {
public:
    // Loads the private key at keyPath (opened with passphrase when it is protected);
    // expiryDays > 0 makes lists signed from now on expire that many days after now (Unix
    // seconds), 0 never. False with a reason naming the file.
    bool Load(const std::string& keyPath, int32_t expiryDays, int64_t now, std::string& error,
              const std::string& passphrase = {});
    bool IsLoaded() const { return m_key.IsSet(); }
    // Writes the "SIG1" block into dat (u_dat.dat's bytes) and signs it.
    bool Sign(std::vector<uint8_t>& dat, std::string& error) const;
    std::string KeyIdHex() const;
    int64_t Expiry() const { return m_expiry; }

    // "keygen --out DIR": a new pair as DIR/u_sign.key (PKCS#8 PEM, mode 0600) and
    // DIR/u_sign.pub (the base64 line of the 32 raw bytes). An existing key file is never
    // overwritten; nothing is written then. publicLine gets the base64 text. A non-empty
    // passphrase encrypts the private key file.
    static bool GenerateKeyPair(const std::string& dir, std::string& publicLine,
                                std::string& error, const std::string& passphrase = {});
    // The whole command once its options are read: messages to stdout/stderr; exit code.
    static int RunKeygen(const std::string& dir, const std::string& passphrase);

private:
    CSigningKey m_key;
    int64_t m_expiry = 0;
};
