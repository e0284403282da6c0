// An Ed25519 (RFC 8032) private key of the publishing side: generated, kept in a PKCS#8 PEM
// file readable by its owner only, and used to sign.
// Ownership: the object owns its key; the key's bytes never leave it except into the PEM file.
// One object is used by one thread at a time. Errors are results with a one-line reason that
// never holds key material; nothing throws. The key's arithmetic comes from the platform's
// crypto library (CSigningKey_openssl.cpp, CSigningKey_gcrypt.cpp); its files from KeyFile.h.
#pragma once

#include <string>

#include "crypto/CPublicKey.h"

class CSigningKey {
public:
    CSigningKey() = default;
    virtual ~CSigningKey();
    CSigningKey(const CSigningKey&) = delete;
    CSigningKey& operator=(const CSigningKey&) = delete;

    // A fresh key from the system's random source.
    bool Generate(std::string& error);
    // Reads a PEM private key ("BEGIN PRIVATE KEY", or "BEGIN ENCRYPTED PRIVATE KEY" opened
    // with passphrase); it must be an Ed25519 key. Never asks on a terminal: an encrypted key
    // without a passphrase is an error saying so.
    bool LoadPem(const std::string& path, std::string& error, const std::string& passphrase = {});
    // Writes the key as PKCS#8 PEM into a new file of mode 0600, encrypted when passphrase is
    // not empty; an existing file (or link) of that name is an error and stays as it was.
    bool WritePem(const std::string& path, std::string& error,
                  const std::string& passphrase = {}) const;

    bool IsSet() const { return m_key != nullptr; }
    // The matching public key (unset when no key is held).
    CPublicKey PublicKey() const;
    // The signature of exactly these bytes; false when no key is held or signing failed.
    bool Sign(const void* message, size_t size, Ed25519Signature& signature) const;

private:
    void Clear();

    struct Key;  // the library's form of the key, defined by the backend
    Key* m_key = nullptr;
};
