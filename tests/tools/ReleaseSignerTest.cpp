// u_publish and signing: keygen's files, the hashes and signature that publishing writes,
// a key that cannot be read (nothing written), and verify on a sound tree.
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"
#include "crypto/CListSignature.h"
#include "crypto/CSha256.h"
#include "support/CChunkMap.h"
#include "crypto/CSigningKey.h"
#include "support/CZipEntryReader.h"
#include "wire/SignedFields.h"
#include "wire/U_VER.h"

using testutil::Exists;
using testutil::ModeOf;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::WriteFile;

namespace {

std::pair<int, std::string> Publish(const std::vector<std::string>& args) {
    std::string cmd = U_PUBLISH_EXE;
    for (const auto& a : args) cmd += " '" + a + "'";
    return RunCommand(cmd);
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// u_dat.dat out of the list archive of ROOT/NAME/VERSION.
std::vector<uint8_t> ReadList(const std::string& root, const std::string& name, int version) {
    std::vector<uint8_t> dat;
    std::string entry;
    const std::string path =
        root + "/" + name + "/" + std::to_string(version) + "/u_dat.dat_" + std::to_string(version);
    CZipEntryReader::Read(path, 1 << 26, entry, [&](const void* d, size_t n) {
        dat.insert(dat.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        return true;
    });
    return dat;
}

Sha256Digest Sha(const std::string& data) {
    Sha256Digest d{};
    CSha256::OfBuffer(data.data(), data.size(), d);
    return d;
}

}  // namespace

TEST(ReleaseSigner, KeygenWritesThePairOnceAndNeverOverwrites) {
    CTempDir tmp;
    auto [rc, out] = Publish({"keygen", "--out", tmp / "keys"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(ModeOf(tmp / "keys/u_sign.key") & 07777, 0600u);
    const std::string line = Trim(ReadFile(tmp / "keys/u_sign.pub"));
    EXPECT_NE(out.find("public_key=" + line), std::string::npos) << out;
    // The public line is the private key's public half.
    CSigningKey key;
    std::string error;
    ASSERT_TRUE(key.LoadPem(tmp / "keys/u_sign.key", error)) << error;
    EXPECT_EQ(key.PublicKey().Base64(), line);
    EXPECT_EQ(ReadFile(tmp / "keys/u_sign.pub"), line + "\n");  // one line
    EXPECT_EQ(out.find(ReadFile(tmp / "keys/u_sign.key").substr(28, 20)), std::string::npos)
        << "the private key is never printed";

    const std::string pem = ReadFile(tmp / "keys/u_sign.key");
    auto [rc2, out2] = Publish({"keygen", "--out", tmp / "keys"});
    EXPECT_EQ(rc2, 1) << out2;
    EXPECT_NE(out2.find("never overwritten"), std::string::npos) << out2;
    EXPECT_EQ(ReadFile(tmp / "keys/u_sign.key"), pem);
    EXPECT_EQ(Trim(ReadFile(tmp / "keys/u_sign.pub")), line);
    EXPECT_EQ(Publish({"keygen"}).first, 2);
}

TEST(ReleaseSigner, PublishingWritesBothHashesAndSignsWithExpiry) {
    CTempDir tmp;
    const std::string files[][2] = {
        {"readme.txt", "read me"}, {"bin/app", std::string(300000, 'a') + "end"}, {"empty", ""}};
    for (const auto& f : files) WriteFile(tmp / ("rel/" + f[0]), f[1]);
    ASSERT_EQ(Publish({"keygen", "--out", tmp / "keys"}).first, 0);
    CPublicKey pub;
    ASSERT_TRUE(pub.SetBase64(ReadFile(tmp / "keys/u_sign.pub")));

    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        const std::string out = tmp / (sign ? "signed" : "plain");
        std::vector<std::string> args = {"--release", tmp / "rel", "--name", "g",
                                         "--version", "4",         "--out",  out};
        if (sign)
            args.insert(args.end(), {"--sign-key", tmp / "keys/u_sign.key", "--expires", "10"});
        else
            args.push_back("--unsigned");
        const int64_t before = time(nullptr);
        auto [rc, text] = Publish(args);
        ASSERT_EQ(rc, 0) << text;
        const std::vector<uint8_t> dat = ReadList(out, "g", 4);
        ASSERT_EQ(dat.size(), size_t(U_HEADER_SIZE) + 3 * U_ITEM_SIZE);

        for (int i = 0; i < 3; ++i) {
            U_ITEM item;
            memcpy(&item, dat.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, sizeof item);
            const std::string name = FieldText(item.file_name, 256);
            SCOPED_TRACE(name);
            ItemHashes hashes;
            ASSERT_TRUE(GetItemHashes(item, hashes));
            EXPECT_EQ(hashes.file, Sha(ReadFile(tmp / ("rel/" + name))));
            EXPECT_EQ(hashes.zip, Sha(ReadFile(out + "/g/4/" + FieldText(item.url))));
            for (size_t b = 68; b < U_ITEM_RESERVED1_SIZE; ++b) ASSERT_EQ(item.reserved1[b], 0);
        }
        const ListCheckResult check =
            CListSignature::Check(dat.data(), dat.size(), &pub, 1, before);
        U_VER ver;
        const std::string verBytes = ReadFile(out + "/g/u_ver.dat");
        ASSERT_EQ(verBytes.size(), sizeof ver);
        memcpy(&ver, verBytes.data(), sizeof ver);
        EXPECT_EQ(ver.dat_crc, uint32_t(crc32(0, dat.data(), uInt(dat.size()))))
            << "the CRC of the final, signed list";
        if (!sign) {
            EXPECT_EQ(check.check, ListCheck::Unsigned);
            continue;
        }
        EXPECT_EQ(check.check, ListCheck::Ok);
        EXPECT_EQ(check.keyId, pub.Id());
        EXPECT_GE(check.expiry, before + 10 * 86400);
        EXPECT_LE(check.expiry, time(nullptr) + 10 * 86400);
        EXPECT_EQ(CListSignature::Check(dat.data(), dat.size(), &pub, 1, check.expiry).check,
                  ListCheck::Expired);
        EXPECT_NE(text.find("signed by key id " + pub.IdHex()), std::string::npos) << text;

        auto [vrc, vtext] =
            Publish({"verify", "--out", out, "--name", "g", "--public-key", pub.Base64()});
        EXPECT_EQ(vrc, 0) << vtext;
        EXPECT_NE(vtext.find("3 items sound"), std::string::npos) << vtext;
    }
}

// verify checks a chunked item's map against its record: a sound one passes, a changed or
// missing one is named.
TEST(ReleaseSigner, VerifyChecksTheChunkMaps) {
    CTempDir tmp;
    WriteFile(tmp / "rel/pack.bin", std::string(400000, 'p') + "end");
    ASSERT_EQ(Publish({"keygen", "--out", tmp / "keys"}).first, 0);
    CPublicKey pub;
    ASSERT_TRUE(pub.SetBase64(ReadFile(tmp / "keys/u_sign.pub")));
    const std::string out = tmp / "out";
    auto [rc, text] = Publish({"--release", tmp / "rel", "--name", "g", "--version", "1", "--out",
                               out, "--sign-key", tmp / "keys/u_sign.key", "--chunk-above",
                               "100000"});
    ASSERT_EQ(rc, 0) << text;
    const std::string map = out + "/g/1/f/pack.bin.zip.cmap";
    const std::string sound = ReadFile(map);
    ASSERT_FALSE(sound.empty());
    const std::vector<std::string> verify = {"verify", "--out", out, "--name", "g",
                                             "--public-key", pub.Base64()};
    auto [vrc, vtext] = Publish(verify);
    EXPECT_EQ(vrc, 0) << vtext;

    std::string changed = sound;
    changed[CChunkMap::kHeaderSize + 30] ^= 1;
    WriteFile(map, changed);
    auto [crc1, ctext] = Publish(verify);
    EXPECT_EQ(crc1, 1) << ctext;
    EXPECT_NE(ctext.find("pack.bin.zip.cmap (item pack.bin): the map's size or SHA-256 differs"),
              std::string::npos)
        << ctext;
    std::filesystem::remove(map);
    auto [mrc, mtext] = Publish(verify);
    EXPECT_EQ(mrc, 1) << mtext;
    EXPECT_NE(mtext.find("pack.bin.zip.cmap (item pack.bin): "), std::string::npos) << mtext;
}

TEST(ReleaseSigner, AKeyThatCannotBeUsedWritesNothing) {
    CTempDir tmp;
    WriteFile(tmp / "rel/a.txt", "a");
    WriteFile(tmp / "garbage.key", "-----BEGIN PRIVATE KEY-----\nnot base64\n");
    std::filesystem::create_directories(tmp / "folder.key");
    ASSERT_EQ(Publish({"keygen", "--out", tmp / "keys"}).first, 0);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {"missing", {"--sign-key", tmp / "none.key"}, "none.key"},
        {"not a key", {"--sign-key", tmp / "garbage.key"}, "garbage.key"},
        {"a folder", {"--sign-key", tmp / "folder.key"}, "folder.key"},
        {"the public key", {"--sign-key", tmp / "keys/u_sign.pub"}, "u_sign.pub"},
        {"expiry without key", {"--expires", "3"}, "--expires needs --sign-key"},
        {"expiry over 100 years",
         {"--sign-key", tmp / "keys/u_sign.key", "--expires", "36501"},
         "--expires"},
        {"expiry not a number",
         {"--sign-key", tmp / "keys/u_sign.key", "--expires", "x"},
         "--expires"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--release", tmp / "rel", "--name", "g",
                                         "--version", "1",         "--out",  tmp / "out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto [rc, text] = Publish(args);
        EXPECT_NE(rc, 0) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_FALSE(Exists(tmp / "out")) << "nothing is written";
    }
}
