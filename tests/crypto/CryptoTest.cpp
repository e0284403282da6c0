// Hashes, keys and signatures against the published test vectors, and the key files' rules.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "crypto/CListSignature.h"
#include "crypto/CPublicKey.h"
#include "crypto/CSha256.h"
#include "crypto/CSigningKey.h"
#include "crypto/Encoding.h"
#include "wire/SignedFields.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <size_t N>
std::array<uint8_t, N> Array(const std::string& hex) {
    std::array<uint8_t, N> a{};
    const std::vector<uint8_t> v = FromHex(hex);
    memcpy(a.data(), v.data(), std::min(N, v.size()));
    return a;
}

void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// RFC 8032, section 7.1, tests 1 and 2.
struct Rfc8032Case {
    const char* secret;
    const char* pub;
    const char* message;
    const char* signature;
};
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
};

// The PKCS#8 PEM of an Ed25519 seed, made by hand (RFC 8410: fixed DER prefix + seed).
std::string Pkcs8Pem(const std::string& seedHex) {
    std::vector<uint8_t> der = FromHex("302e020100300506032b657004220420");
    const std::vector<uint8_t> seed = FromHex(seedHex);
    der.insert(der.end(), seed.begin(), seed.end());
    return "-----BEGIN PRIVATE KEY-----\n" + Base64Encode(der.data(), der.size()) +
           "\n-----END PRIVATE KEY-----\n";
}

}  // namespace

TEST(Sha256, KnownValuesWholeAndInPieces) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256Digest d{};
        ASSERT_TRUE(CSha256::OfBuffer(c.input.data(), c.input.size(), d));
        EXPECT_EQ(CSha256::ToHex(d), c.hex);
        // The same bytes fed in uneven pieces, twice over one object (Final resets it).
        CSha256 sha;
        for (int round = 0; round < 2; ++round) {
            for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1)
                ASSERT_TRUE(sha.Update(&c.input[at], std::min(step, c.input.size() - at)));
            ASSERT_TRUE(sha.Final(d));
            EXPECT_EQ(CSha256::ToHex(d), c.hex) << "round " << round;
        }
    }
}

TEST(Sha256, FileOverSeveralBlocksEqualsTheBuffer) {
    CTempDir dir("u_crypto");
    // Three and a bit read blocks, so block edges and the short last read all count.
    std::string data(3 * (1 << 20) + 4097, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
    Write(dir / "f.bin", data);
    Write(dir / "empty", "");
    Sha256Digest fromFile{}, fromBuffer{};
    uint64_t bytes = 0;
    ASSERT_TRUE(CSha256::OfFile(dir / "f.bin", fromFile, &bytes));
    ASSERT_TRUE(CSha256::OfBuffer(data.data(), data.size(), fromBuffer));
    EXPECT_EQ(fromFile, fromBuffer);
    EXPECT_EQ(bytes, data.size());
    ASSERT_TRUE(CSha256::OfFile(dir / "empty", fromFile, &bytes));
    EXPECT_EQ(CSha256::ToHex(fromFile),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(CSha256::OfFile(dir / "missing", fromFile));
    EXPECT_FALSE(CSha256::OfFile(dir.Path(), fromFile));  // a folder is no file
}

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
    CTempDir dir("u_crypto");
    for (const Rfc8032Case& c : kRfc8032) {
        const std::vector<uint8_t> message = FromHex(c.message);
        const Ed25519Signature expected = Array<64>(c.signature);

        CPublicKey pub;
        ASSERT_TRUE(pub.SetRaw(Array<32>(c.pub)));
        EXPECT_TRUE(pub.Verify(message.data(), message.size(), expected));

        // The private key as a publisher keeps it: PKCS#8 PEM.
        Write(dir / "k.pem", Pkcs8Pem(c.secret));
        CSigningKey key;
        std::string error;
        ASSERT_TRUE(key.LoadPem(dir / "k.pem", error)) << error;
        EXPECT_EQ(key.PublicKey().Raw(), pub.Raw());
        Ed25519Signature signature{};
        ASSERT_TRUE(key.Sign(message.data(), message.size(), signature));
        EXPECT_EQ(signature, expected);  // Ed25519 is deterministic
    }
}

TEST(Ed25519, WhatVerifyRefuses) {
    CSigningKey key, other;
    std::string error;
    ASSERT_TRUE(key.Generate(error)) << error;
    ASSERT_TRUE(other.Generate(error)) << error;
    const CPublicKey pub = key.PublicKey();
    ASSERT_TRUE(pub.IsSet());
    EXPECT_NE(pub.Raw(), other.PublicKey().Raw());

    std::string message(5000, 'm');
    Ed25519Signature sig{};
    ASSERT_TRUE(key.Sign(message.data(), message.size(), sig));
    EXPECT_TRUE(pub.Verify(message.data(), message.size(), sig));

    std::string changed = message;
    changed[4321] ^= 1;
    EXPECT_FALSE(pub.Verify(changed.data(), changed.size(), sig)) << "one bit of the message";
    EXPECT_FALSE(pub.Verify(message.data(), message.size() - 1, sig)) << "a byte fewer";
    for (size_t at : {0u, 31u, 32u, 63u}) {
        Ed25519Signature bad = sig;
        bad[at] ^= 0x80;
        EXPECT_FALSE(pub.Verify(message.data(), message.size(), bad)) << "signature byte " << at;
    }
    EXPECT_FALSE(other.PublicKey().Verify(message.data(), message.size(), sig)) << "another key";
    EXPECT_FALSE(pub.Verify(message.data(), message.size(), Ed25519Signature{})) << "zeros";
    EXPECT_FALSE(CPublicKey().Verify(message.data(), message.size(), sig)) << "no key set";

    // A copy verifies on its own.
    CPublicKey copy;
    copy = pub;
    EXPECT_TRUE(copy.Verify(message.data(), message.size(), sig));
}

TEST(Ed25519, PublicKeyTextAndId) {
    CPublicKey pub;
    ASSERT_TRUE(pub.SetRaw(Array<32>(kRfc8032[0].pub)));
    const std::string line = pub.Base64();
    EXPECT_EQ(line, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    // The key id is the head of the SHA-256 of the raw key.
    Sha256Digest d{};
    ASSERT_TRUE(CSha256::OfBuffer(pub.Raw().data(), 32, d));
    EXPECT_EQ(pub.IdHex(), CSha256::ToHex(d).substr(0, 16));

    CPublicKey back;
    EXPECT_TRUE(back.SetBase64("  " + line + "\r\n"));
    EXPECT_EQ(back.Raw(), pub.Raw());
    EXPECT_EQ(back.Id(), pub.Id());

    const char* bad[] = {
        "",                                                  // nothing
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR",        // cut
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=AA",    // longer
        "11qYAYKxCrfVS/7TyWQH Og7hcvPapiMlrwIaaPcHURo=",     // blank inside
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR*=",      // outside the alphabet
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 36 bytes
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",      // 31 bytes
    };
    for (const char* text : bad) {
        CPublicKey k;
        EXPECT_FALSE(k.SetBase64(text)) << text;
        EXPECT_FALSE(k.IsSet()) << text;
    }
}

// On Windows the mode bits, the umask and links are Linux's; the owner-only access list is the
// platform's (SecretFile_win.cpp).
TEST(SigningKeyFile, WrittenOwnerOnlyNeverOverwrittenReadBack) {
    CTempDir dir("u_crypto");
    CSigningKey key;
    std::string error;
    ASSERT_TRUE(key.Generate(error));
#ifndef _WIN32
    const mode_t old = umask(0);  // a permissive umask must not widen the key file
#endif
    const bool written = key.WritePem(dir / "u_sign.key", error);
#ifndef _WIN32
    umask(old);
#endif
    ASSERT_TRUE(written) << error;
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat((dir / "u_sign.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
    const std::string pem = Read(dir / "u_sign.key");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem.substr(0, 40);

    CSigningKey loaded;
    ASSERT_TRUE(loaded.LoadPem(dir / "u_sign.key", error)) << error;
    EXPECT_EQ(loaded.PublicKey().Raw(), key.PublicKey().Raw());

    // A second key is refused over the first, and over a link, which stays unfollowed.
    CSigningKey second;
    ASSERT_TRUE(second.Generate(error));
    EXPECT_FALSE(second.WritePem(dir / "u_sign.key", error));
    EXPECT_NE(error.find("never overwritten"), std::string::npos) << error;
    EXPECT_EQ(Read(dir / "u_sign.key"), pem);
#ifndef _WIN32
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.key").c_str()), 0);
    EXPECT_FALSE(second.WritePem(dir / "link.key", error));
    EXPECT_FALSE(access((dir / "target").c_str(), F_OK) == 0);
#endif
    EXPECT_FALSE(CSigningKey().WritePem(dir / "none.key", error));
#ifndef _WIN32
    EXPECT_FALSE(access((dir / "none.key").c_str(), F_OK) == 0);
#endif
}

TEST(SigningKeyFile, FilesThatAreNoKeyAreErrorsNamingThem) {
    CTempDir dir("u_crypto");
    Write(dir / "garbage.key", "not a key\n");
    // A public key, and an Ed448 private key: PEM, but not what signs here.
    Write(
        dir / "pub.key",
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
        "-----END PUBLIC KEY-----\n");
    std::vector<uint8_t> ed448 = FromHex("3047020100300506032b6571043b0439");
    ed448.resize(ed448.size() + 57, 0x11);
    Write(dir / "ed448.key", "-----BEGIN PRIVATE KEY-----\n" +
                                 Base64Encode(ed448.data(), ed448.size()) +
                                 "\n-----END PRIVATE KEY-----\n");
    Write(dir / "huge.key", std::string(100000, 'A'));
    for (const char* name : {"garbage.key", "pub.key", "ed448.key", "huge.key", "missing.key"}) {
        CSigningKey key;
        std::string error;
        EXPECT_FALSE(key.LoadPem(dir / name, error)) << name;
        EXPECT_FALSE(key.IsSet()) << name;
        EXPECT_NE(error.find(dir / name), std::string::npos) << error;
        Ed25519Signature sig{};
        EXPECT_FALSE(key.Sign("x", 1, sig));
    }
}

TEST(Encoding, Base64RoundTripAndStrictness) {
    for (size_t n = 0; n < 70; ++n) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 37 + n);
        const std::string text = Base64Encode(data.data(), data.size());
        EXPECT_EQ(text.size(), 4 * ((n + 2) / 3));
        std::vector<uint8_t> back;
        if (n == 0) {
            EXPECT_FALSE(Base64Decode(text, back));
            continue;
        }
        ASSERT_TRUE(Base64Decode(text, back)) << text;
        EXPECT_EQ(back, data);
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(Base64Decode("QQ=A", out));
    EXPECT_FALSE(Base64Decode("Q===", out));
    EXPECT_FALSE(Base64Decode("QUJD", out, 2));  // more than asked for
    EXPECT_TRUE(Base64Decode("QUJD", out, 3));
    EXPECT_EQ(HexEncode("\x01\xab", 2), "01ab");
}

TEST(ListSignature, EachChangeAfterSigningIsCaught) {
    // A list of a header and two records, signed with key A; B and C are other keys.
    std::vector<uint8_t> dat(size_t(U_HEADER_SIZE) + 2 * U_ITEM_SIZE, 0);
    U_HEADER header{};
    SetFourcc(header.fourcc, U_HEADER_FOURCC);
    header.u_version = U_HEADER_U_VERSION;
    header.version = 7;
    header.item_count = 2;
    memcpy(dat.data(), &header, sizeof header);
    for (size_t i = 0; i < 2; ++i) dat[U_HEADER_SIZE + i * U_ITEM_SIZE + 8] = uint8_t('a' + i);
    CSigningKey a, b, c;
    std::string error;
    ASSERT_TRUE(a.Generate(error) && b.Generate(error) && c.Generate(error));
    const std::vector<uint8_t> unsignedDat = dat;
    ASSERT_TRUE(CListSignature::Sign(dat, a, 5000));
    // Only the block changed: the bytes before and after it are as they were.
    EXPECT_TRUE(
        std::equal(dat.begin(), dat.begin() + U_HEADER_RESERVED_OFFSET, unsignedDat.begin()));
    EXPECT_TRUE(std::equal(dat.begin() + U_HEADER_RESERVED_OFFSET + 84, dat.end(),
                           unsignedDat.begin() + U_HEADER_RESERVED_OFFSET + 84));
    EXPECT_EQ(memcmp(&dat[U_HEADER_RESERVED_OFFSET], "SIG1", 4), 0);

    const CPublicKey keys[2] = {b.PublicKey(), a.PublicKey()};  // A as the second key
    auto check = [&](const std::vector<uint8_t>& d, int64_t now = 4999) {
        return CListSignature::Check(d.data(), d.size(), keys, 2, now);
    };
    const ListCheckResult ok = check(dat);
    EXPECT_EQ(ok.check, ListCheck::Ok);
    EXPECT_EQ(ok.version, 7);
    EXPECT_EQ(ok.expiry, 5000);
    EXPECT_EQ(ok.keyId, a.PublicKey().Id());
    EXPECT_EQ(check(dat, 5000).check, ListCheck::Expired);
    EXPECT_EQ(CListSignature::Check(dat.data(), dat.size(), keys, 1, 0).check, ListCheck::OtherKey);

    struct Case {
        const char* what;
        size_t at;
        ListCheck want;
    } cases[] = {
        {"a record's name", U_HEADER_SIZE + U_ITEM_SIZE + 8, ListCheck::BadSignature},
        {"a record's hash field", U_HEADER_SIZE + U_ITEM_RESERVED1_OFFSET + 10,
         ListCheck::BadSignature},
        {"the version", 8, ListCheck::BadSignature},
        {"the expiry", U_HEADER_RESERVED_OFFSET + 12, ListCheck::BadSignature},
        {"a zero byte after the block", U_HEADER_RESERVED_OFFSET + 100, ListCheck::BadSignature},
        {"the signature", U_DAT_SIGNATURE_OFFSET + 5, ListCheck::BadSignature},
        {"the key id", U_HEADER_RESERVED_OFFSET + 4, ListCheck::OtherKey},
        {"the block's magic", U_HEADER_RESERVED_OFFSET, ListCheck::Unsigned},
        {"the format version", 4, ListCheck::Malformed},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> changed = dat;
        changed[k.at] ^= 0x01;
        EXPECT_EQ(check(changed).check, k.want) << k.what;
    }
    std::vector<uint8_t> longer = dat;
    longer.push_back(0);
    EXPECT_EQ(check(longer).check, ListCheck::BadSignature) << "a byte appended";
    EXPECT_EQ(check(unsignedDat).check, ListCheck::Unsigned);
    // Re-signed by C: known to nobody here.
    std::vector<uint8_t> other = dat;
    ASSERT_TRUE(CListSignature::Sign(other, c, 0));
    EXPECT_EQ(check(other).check, ListCheck::OtherKey);
    std::vector<uint8_t> tooShort(dat.begin(), dat.begin() + 100);
    EXPECT_EQ(check(tooShort).check, ListCheck::Malformed);
    EXPECT_FALSE(CListSignature::Sign(tooShort, a, 0));
}
