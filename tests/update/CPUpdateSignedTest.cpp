// Signed releases end to end: u_publish signs, nginx serves, the engine installs only what
// the publisher signed. A table of trees tampered by the test itself (each also shown to
// "u_publish verify"), the round trip, key roll-over, and the unsigned mode's rules.
// Runs under TZ=Asia/Seoul and TZ=UTC (two CTest registrations).

#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "CNginxServer.h"
#include "EngineTestUtil.h"
#include "crypto/CListSignature.h"
#include "crypto/CSigningKey.h"
#include "support/CZipEntryReader.h"
#include "support/PathUtils.h"
#include "update/CPUpdate.h"
#include "wire/SignedFields.h"

namespace {

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Four bytes at the end of data, chosen so that the CRC-32 of the whole becomes want. The
// CRC is affine in those bits: solve the 32 x 32 system over GF(2).
void ForgeCrc(std::string& data, uint32_t want) {
    ASSERT_GE(data.size(), 4u);
    const size_t at = data.size() - 4;
    const uLong head = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(at));
    auto crcWith = [&](uint32_t tail) {
        unsigned char b[4] = {uint8_t(tail), uint8_t(tail >> 8), uint8_t(tail >> 16),
                              uint8_t(tail >> 24)};
        return uint32_t(crc32(head, b, 4));
    };
    const uint32_t base = crcWith(0);
    uint32_t column[32];
    for (int i = 0; i < 32; ++i) column[i] = crcWith(1u << i) ^ base;
    // Gauss-Jordan: rows are (column, the unit vector of the bit it stands for).
    uint32_t rows[32], picks[32];
    for (int i = 0; i < 32; ++i) rows[i] = column[i], picks[i] = 1u << i;
    uint32_t target = want ^ base, solution = 0;
    for (int bit = 0, r = 0; bit < 32; ++bit) {
        int p = r;
        while (p < 32 && !(rows[p] >> bit & 1)) ++p;
        ASSERT_LT(p, 32) << "not solvable";
        std::swap(rows[p], rows[r]);
        std::swap(picks[p], picks[r]);
        for (int q = 0; q < 32; ++q)
            if (q != r && (rows[q] >> bit & 1)) rows[q] ^= rows[r], picks[q] ^= picks[r];
        ++r;
    }
    for (int r = 0; r < 32; ++r)
        for (int bit = 0; bit < 32; ++bit)
            if (rows[r] == (1u << bit) && (target >> bit & 1)) solution ^= picks[r];
    for (int i = 0; i < 4; ++i) data[at + i] = char(solution >> (8 * i));
    ASSERT_EQ(Crc(data), want);
}

// A sound zip of one stored entry whose archive is exactly size bytes long and whose CRC-32
// is crc: the last four bytes of the archive comment carry the forgery.
std::string ForgedZip(const std::string& dir, const std::string& entry, size_t size, uint32_t crc,
                      const std::string& fill) {
    auto write = [&](size_t contentSize, const std::string& comment) {
        const std::string path = dir + "/forged.zip";
        fs::remove(path);
        CZipWriter z;
        ZipWriteEntry e;
        e.name = entry;
        e.dosTime = 0x00200000;
        e.madeBy = 0;
        e.method = 0;
        std::string content;
        while (content.size() < contentSize) content += fill;
        content.resize(contentSize);
        EXPECT_TRUE(z.Open(path) && z.BeginEntry(e) && z.Write(content.data(), content.size()) &&
                    z.EndEntry() && z.Close(comment));
        return ReadFile(path);
    };
    const size_t overhead = write(0, "1234").size();
    std::string zip = write(size - overhead, "1234");
    EXPECT_EQ(zip.size(), size);
    ForgeCrc(zip, crc);
    return zip;
}

// Public: the cases of a table tamper through a reference to it.
class SignedEngineTest : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(m_mirror.Path());
        ASSERT_TRUE(m_nginx.Start(m_mirror.Path())) << m_nginx.Error();
        m_key = Keygen("keys");
        m_otherKey = Keygen("other");
        // Version 1, installed and verified by every case.
        const time_t t0 = time(nullptr) - 7200;
        m_v1 = {{"readme.txt", "read me 1"},
                {"data/a.bin", RandomBytes(200000, 1)},
                {"bin/tool", "#!/bin/sh\necho 1\n"}};
        m_v2 = {{"readme.txt", "read me 2"},
                {"data/a.bin", RandomBytes(200000, 2)},
                {"bin/tool", "#!/bin/sh\necho 2\n"}};
        for (const auto& [name, data] : m_v1) WriteFile(m_release / ("v1/" + name), data, t0);
        for (const auto& [name, data] : m_v2) WriteFile(m_release / ("v2/" + name), data, t0 + 60);
        for (const char* v : {"v1", "v2"})
            chmod((m_release / (std::string(v) + "/bin/tool")).c_str(), 0755);
    }

    std::string Keygen(const std::string& dir) {
        auto [rc, out] = RunCommand(std::string(U_PUBLISH_EXE) + " keygen --out " + (m_keys / dir));
        EXPECT_EQ(rc, 0) << out;
        return Trim(ReadFile(m_keys / (dir + "/u_sign.pub")));
    }
    std::string KeyFile(const std::string& dir = "keys") { return m_keys / (dir + "/u_sign.key"); }

    // Publishes release folder v<version> as that version; keyDir empty: unsigned.
    void Publish(int version, const std::string& keyDir = "keys", const std::string& extra = "",
                 const std::string& name = "game") {
        std::string cmd = std::string(U_PUBLISH_EXE) + " --release " +
                          (m_release / ("v" + std::to_string(version))) + " --name " + name +
                          " --version " + std::to_string(version) + " --out " + m_mirror.Path() +
                          " --mirror " + m_nginx.Url() + extra;
        cmd += keyDir.empty() ? " --unsigned" : " --sign-key " + KeyFile(keyDir);
        auto [rc, out] = RunCommand(cmd);
        ASSERT_EQ(rc, 0) << out;
    }
    std::string VersionDir(int version) { return m_mirror / ("game/" + std::to_string(version)); }
    std::string ListArchive(int version) {
        return VersionDir(version) + "/u_dat.dat_" + std::to_string(version);
    }
    std::vector<uint8_t> ListBytes(int version) {
        std::vector<uint8_t> dat;
        std::string entry;
        EXPECT_TRUE(CZipEntryReader::Read(ListArchive(version), 1 << 26, entry,
                                          [&](const void* d, size_t n) {
                                              const uint8_t* p = static_cast<const uint8_t*>(d);
                                              dat.insert(dat.end(), p, p + n);
                                              return true;
                                          }));
        return dat;
    }
    // Serves dat as the list of version (its archive and a version file that matches it).
    void ServeListBytes(const std::vector<uint8_t>& dat, int version) {
        const std::string s(dat.begin(), dat.end());
        fs::remove(ListArchive(version));
        ASSERT_TRUE(WriteZip(ListArchive(version), {{"u_dat.dat", s}}));
        WriteFile(m_mirror / "game/u_ver.dat", VerBytes(version, Crc(s)));
    }
    // Signs dat again with the publisher's key and serves it as version's list.
    void Resign(std::vector<uint8_t>& dat, int version, int64_t expiry = 0) {
        CSigningKey key;
        std::string error;
        ASSERT_TRUE(key.LoadPem(KeyFile(), error)) << error;
        ASSERT_TRUE(CListSignature::Sign(dat, key, expiry));
        ServeListBytes(dat, version);
    }
    U_ITEM* Record(std::vector<uint8_t>& dat, const std::string& fileName) {
        for (size_t at = U_HEADER_SIZE; at + U_ITEM_SIZE <= dat.size(); at += U_ITEM_SIZE) {
            U_ITEM* item = reinterpret_cast<U_ITEM*>(dat.data() + at);
            if (FieldText(item->file_name, 256) == fileName) return item;
        }
        ADD_FAILURE() << "no record " << fileName;
        return nullptr;
    }
    std::string ItemArchive(int version, const std::string& fileName) {
        std::vector<uint8_t> dat = ListBytes(version);
        U_ITEM* item = Record(dat, fileName);
        return item ? VersionDir(version) + "/" + FieldText(item->url) : "";
    }

    // One run with a fresh engine that trusts the given keys; the last error.
    int Run(const std::string& key, const std::string& key2 = "") {
        CRecorder rec;
        CPUpdate engine;
        engine.SetOutbound(&rec);
        engine.SetPublicKeys(key, key2);
        if (!engine.Create() && !engine.Create(m_nginx.Url(), "", "game"))
            return engine.GetLastError();
        if (engine.Update(0) != 1) return engine.GetLastError();
        EXPECT_NE(rec.WaitEnd(), -1) << "no OnEndUpdate";
        return engine.GetLastError();
    }
    // The run's own log lines from the last run (the log restarts with each engine).
    std::string Log() { return m_box.Log(); }

    // The installed files as the given release has them.
    void ExpectInstalled(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(m_box.Prog(name)), data) << name;
    }
    void ExpectNoLeftovers() {
        for (const char* f : {"~u_temp0.tmp", "~u_temp1.tmp", "~u_dat.tmp", "u_client.tmp"})
            EXPECT_FALSE(fs::exists(m_box.Prog(f))) << f;
    }
    std::pair<int, std::string> Verify(const std::string& key) {
        return RunCommand(std::string(U_PUBLISH_EXE) + " verify --out " + m_mirror.Path() +
                          " --name game --public-key " + key);
    }

    CUpdateSandbox m_box;
    CTempDir m_mirror{"u_mirror"};
    CTempDir m_release{"u_release"};
    CTempDir m_keys{"u_keys"};
    CNginxServer m_nginx;
    std::string m_key, m_otherKey;
    std::vector<std::pair<std::string, std::string>> m_v1, m_v2;
};

}  // namespace

TEST_F(SignedEngineTest, RoundTripPublishSignVerifyInstallThenUpdate) {
    Publish(1);
    auto [vrc, vout] = Verify(m_key);
    ASSERT_EQ(vrc, 0) << vout;
    ASSERT_EQ(Run(m_key), 0) << Log();
    ExpectInstalled(m_v1);
    EXPECT_NE(Log().find("UpdateProc : list check (version:1, key:"), std::string::npos) << Log();
    const std::vector<uint8_t> list = ListBytes(1);
    EXPECT_EQ(ReadFile(m_box.Prog("u_dat.dat")), std::string(list.begin(), list.end()));
    EXPECT_TRUE(fs::perms::owner_exec ==
                (fs::status(m_box.Prog("bin/tool")).permissions() & fs::perms::owner_exec));

    // The next version, signed with a second key that the client knows as public_key_2.
    Publish(2, "other", " --expires 30");
    ASSERT_EQ(Run(m_key, m_otherKey), 0) << Log();
    ExpectInstalled(m_v2);
    ExpectNoLeftovers();
}

// Each tampering of a signed version 2 on a client that installed the signed version 1:
// nothing of it installed unsigned, the old files and list intact, the log naming the check,
// and u_publish verify naming the file.
TEST_F(SignedEngineTest, TamperedTreesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(SignedEngineTest&)> tamper;
        int code;
        const char* logLine;     // a fragment of the log line that names the failed check
        const char* verifyLine;  // a fragment of u_publish verify's report; null: sound tree
        bool listKept;           // the local list stays version 1's
    };
    const Case cases[] = {
        {"an item archive replaced by another of the same size and CRC-32",
         [](SignedEngineTest& t) {
             t.Publish(2);
             const std::string zip = t.ItemArchive(2, "data/a.bin");
             const std::string original = ReadFile(zip);
             const std::string forged =
                 ForgedZip(t.m_keys.Path(), "data/a.bin", original.size(), Crc(original), "evil ");
             ASSERT_EQ(forged.size(), original.size());
             ASSERT_EQ(Crc(forged), Crc(original));  // what CRC-32 and size cannot tell apart
             WriteFile(zip, forged);
         },
         3070, "DownloadAndUnzip : hash error (url:f/data/a.bin.zip", "the archive's SHA-256",
         false},
        {"a signed record whose file hash the archive's content does not match",
         [](SignedEngineTest& t) {
             t.Publish(2);
             std::vector<uint8_t> dat = t.ListBytes(2);
             t.Record(dat, "data/a.bin")->reserved1[U_ITEM_FILE_HASH_AT] ^= 1;
             t.Resign(dat, 2);
         },
         3070, "DownloadAndUnzip : file hash error (url:f/data/a.bin.zip, file:data/a.bin)",
         "the file's SHA-256", false},
        {"a signed archive that holds another file before the item's",
         [](SignedEngineTest& t) {
             t.Publish(2);
             const std::string zip = t.ItemArchive(2, "data/a.bin");
             fs::remove(zip);
             ASSERT_TRUE(WriteZip(zip, {{"bin/evil", "evil"}, {"data/a.bin", t.m_v2[1].second}}));
             std::vector<uint8_t> dat = t.ListBytes(2);
             U_ITEM* item = t.Record(dat, "data/a.bin");
             ItemHashes hashes;
             ASSERT_TRUE(GetItemHashes(*item, hashes));
             const std::string bytes = ReadFile(zip);
             CSha256::OfBuffer(bytes.data(), bytes.size(), hashes.zip);
             SetItemHashes(*item, hashes);
             item->zip_size = int32_t(bytes.size());
             t.Resign(dat, 2);
         },
         3070, "DownloadAndUnzip : file hash error (url:f/data/a.bin.zip, file:data/a.bin)",
         "holding data/a.bin alone", false},
        {"a record changed after signing",
         [](SignedEngineTest& t) {
             t.Publish(2);
             std::vector<uint8_t> dat = t.ListBytes(2);
             t.Record(dat, "readme.txt")->file_size += 1;
             t.ServeListBytes(dat, 2);
         },
         3030, "list check error (check:bad signature, version:2", "does not match its content",
         true},
        {"signed by another key", [](SignedEngineTest& t) { t.Publish(2, "other"); }, 3030,
         "list check error (check:other key, version:2", "signed by another key", true},
        {"unsigned", [](SignedEngineTest& t) { t.Publish(2, ""); }, 3030,
         "list check error (check:unsigned, version:2", "not signed", true},
        {"expired",
         [](SignedEngineTest& t) {
             t.Publish(2);
             std::vector<uint8_t> dat = t.ListBytes(2);
             t.Resign(dat, 2, int64_t(time(nullptr)) - 60);
         },
         3030, "list check error (check:expired, version:2", "expired at", true},
        {"another product's list, signed by the same key, copied into this one's folder",
         [](SignedEngineTest& t) {
             t.Publish(2, "keys", "", "other");
             fs::remove_all(t.VersionDir(2));
             fs::copy(t.m_mirror / "other/2", t.VersionDir(2), fs::copy_options::recursive);
             fs::copy_file(t.m_mirror / "other/u_ver.dat", t.m_mirror / "game/u_ver.dat",
                           fs::copy_options::overwrite_existing);
         },
         3030, "list check error (check:name, version:2, name:other, update_name:game",
         "the list names the update \"other\"", true},
        {"a list archive that holds another entry beside the list",
         [](SignedEngineTest& t) {
             t.Publish(2);
             const std::vector<uint8_t> dat = t.ListBytes(2);
             fs::remove(t.ListArchive(2));
             ASSERT_TRUE(WriteZip(
                 t.ListArchive(2),
                 {{"u_dat.dat", std::string(dat.begin(), dat.end())}, {"bin/evil", "evil"}}));
         },
         3030, "list check error (check:archive, reason:more than one file entry",
         "not a sound zip holding u_dat.dat alone", true},
        {"a list archive that is no zip",
         [](SignedEngineTest& t) {
             t.Publish(2);
             WriteFile(t.ListArchive(2), "no zip at all");
         },
         3030, "list check error (check:archive, reason:not a zip archive",
         "not a sound zip holding u_dat.dat alone", true},
        {"a signed list longer than its item count says",
         [](SignedEngineTest& t) {
             t.Publish(2);
             std::vector<uint8_t> dat = t.ListBytes(2);
             dat.resize(dat.size() + 10 * U_ITEM_SIZE);
             t.Resign(dat, 2);
         },
         3030, "list check error (check:archive, reason:longer than its item count allows", nullptr,
         true},
        {"an older signed version after a newer one",
         [](SignedEngineTest& t) {
             // Version 3 (the files of 2) is installed first; then the mirror offers 2 again.
             fs::rename(t.m_release / "v2", t.m_release / "v3");
             t.Publish(3);
             ASSERT_EQ(t.Run(t.m_key), 0) << t.Log();
             fs::rename(t.m_release / "v3", t.m_release / "v2");
             // The mirror rolled back (u_publish itself refuses a version below the newest).
             fs::remove_all(t.VersionDir(3));
             fs::remove(t.m_mirror / "game/u_ver.dat");
             t.Publish(2);
         },
         3030, "list check error (check:downgrade, version:2, installed:3", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh program folder and mirror with signed version 1 installed.
        for (const std::string& dir : {m_box.Prog(), m_mirror.Path()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        fs::current_path(m_box.Prog());
        Publish(1);
        ASSERT_EQ(Run(m_key), 0) << Log();
        c.tamper(*this);
        if (HasFatalFailure()) return;
        const std::string listBefore = ReadFile(m_box.Prog("u_dat.dat"));
        const auto installedBefore = std::vector<std::string>{ReadFile(m_box.Prog("readme.txt")),
                                                              ReadFile(m_box.Prog("data/a.bin")),
                                                              ReadFile(m_box.Prog("bin/tool"))};

        EXPECT_EQ(Run(m_key), c.code) << Log();
        const std::string log = Log();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("UpdateProc : error (code:" + std::to_string(c.code) + ")"),
                  std::string::npos);
        if (c.listKept) {
            EXPECT_EQ(ReadFile(m_box.Prog("u_dat.dat")), listBefore) << "the list was replaced";
            EXPECT_EQ(ReadFile(m_box.Prog("readme.txt")), installedBefore[0]);
            EXPECT_EQ(ReadFile(m_box.Prog("data/a.bin")), installedBefore[1]);
            EXPECT_EQ(ReadFile(m_box.Prog("bin/tool")), installedBefore[2]);
        } else {
            // The signed items may arrive; the tampered one never does.
            EXPECT_EQ(ReadFile(m_box.Prog("data/a.bin")), installedBefore[1]);
            EXPECT_EQ(ReadFile(m_box.Prog("readme.txt")), "read me 2");
        }
        EXPECT_FALSE(fs::exists(m_box.Prog("bin/evil")));
        ExpectNoLeftovers();

        auto [rc, out] = Verify(m_key);
        if (c.verifyLine) {
            EXPECT_EQ(rc, 1) << out;
            EXPECT_NE(out.find(c.verifyLine), std::string::npos) << out;
        } else {
            EXPECT_EQ(rc, 0) << out;  // sound in itself: only a client knows what it had
        }
    }
}

// A list of more records than 100,000 (disabled ones beside the release's three) installs,
// signed and unsigned: its bound is its own item count, read from its header.
TEST_F(SignedEngineTest, ListOfManyRecordsInstalls) {
    constexpr int32_t kRecords = 100003;
    for (const bool signedMode : {true, false}) {
        SCOPED_TRACE(signedMode ? "signed" : "unsigned");
        for (const std::string& dir : {m_box.Prog(), m_mirror.Path()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        fs::current_path(m_box.Prog());
        Publish(1);
        std::vector<uint8_t> dat = ListBytes(1);
        U_HEADER header;
        memcpy(&header, dat.data(), sizeof header);
        ASSERT_EQ(header.item_count, 3);
        header.item_count = kRecords;
        memcpy(dat.data(), &header, sizeof header);
        dat.resize(U_HEADER_SIZE + size_t(kRecords) * U_ITEM_SIZE);  // zeros: disabled
        Resign(dat, 1);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Run(signedMode ? m_key : ""), 0) << Log();
        ExpectInstalled(m_v1);
        EXPECT_NE(Log().find("LoadItem : name:game, version:1, item_count:100003"),
                  std::string::npos)
            << Log();
    }
}

// The updater's own program is an item like any other: a copy whose archive was swapped for
// one of the same size and CRC-32 never becomes "u_client.tmp", so the changer never runs it.
TEST_F(SignedEngineTest, TamperedCopyOfTheUpdaterIsNeverHandedOver) {
    const std::string own = GetProgramFileName();
    WriteFile(m_release / ("v1/" + own), RandomBytes(50000, 7));
    Publish(1);
    const std::string zip = ItemArchive(1, own);
    const std::string original = ReadFile(zip);
    WriteFile(zip, ForgedZip(m_keys.Path(), own, original.size(), Crc(original), "#evil\n"));
    ASSERT_EQ(Crc(ReadFile(zip)), Crc(original));

    EXPECT_EQ(Run(m_key), 3070) << Log();
    std::vector<uint8_t> dat = ListBytes(1);
    const std::string url = FieldText(Record(dat, own)->url);
    EXPECT_NE(Log().find("DownloadAndUnzip : hash error (url:" + url), std::string::npos) << Log();
    ExpectNoLeftovers();  // no u_client.tmp
    ExpectInstalled(m_v1);

    // The sound copy is kept as fetched and handed over.
    WriteFile(zip, original);
    EXPECT_EQ(Run(m_key), 0) << Log();
    EXPECT_EQ(ReadFile(m_box.Prog("u_client.tmp")), original);
}

TEST_F(SignedEngineTest, SignedModeNeverFetchesARecordWithoutHashes) {
    Publish(1);
    ASSERT_EQ(Run(m_key), 0) << Log();
    // Version 2 signed, but one record without its "SHA2" field.
    Publish(2);
    std::vector<uint8_t> dat = ListBytes(2);
    memset(Record(dat, "readme.txt")->reserved1, 0, U_ITEM_RESERVED1_SIZE);
    Resign(dat, 2);

    EXPECT_EQ(Run(m_key), 0) << Log();
    EXPECT_NE(Log().find("CheckDownloadItem : hash missing error (file:readme.txt)"),
              std::string::npos)
        << Log();
    EXPECT_EQ(ReadFile(m_box.Prog("readme.txt")), "read me 1");
    EXPECT_EQ(ReadFile(m_box.Prog("bin/tool")), "#!/bin/sh\necho 2\n");
}

TEST_F(SignedEngineTest, AKeyTextThatIsNoKeyFailsClosed) {
    Publish(1);
    EXPECT_EQ(Run("not-a-key"), 3030) << Log();
    EXPECT_NE(Log().find("CPUpdate : public key error (key:public_key)"), std::string::npos);
    EXPECT_NE(Log().find("list check error (check:no key"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("no public_key"), std::string::npos) << "a key was given, if unusable";
    EXPECT_FALSE(fs::exists(m_box.Prog("u_dat.dat")));
    EXPECT_FALSE(fs::exists(m_box.Prog("readme.txt")));
}

// Without a key: lists are taken as before, signed or not, but hashes present are checked.
TEST_F(SignedEngineTest, WithoutAKeyHashesStillCount) {
    Publish(1);  // signed: accepted without a key, as any list
    ASSERT_EQ(Run(""), 0) << Log();
    ExpectInstalled(m_v1);
    EXPECT_EQ(Log().find("list check"), std::string::npos) << Log();
    // The open door is named in the log at every run.
    EXPECT_NE(Log().find("CPUpdate : warning: no public_key in u_client.ini: lists are taken "
                         "unsigned"),
              std::string::npos)
        << Log();

    Publish(2, "");  // unsigned, with hashes
    const std::string zip = ItemArchive(2, "data/a.bin");
    const std::string original = ReadFile(zip);
    WriteFile(zip, ForgedZip(m_keys.Path(), "data/a.bin", original.size(), Crc(original), "x"));
    EXPECT_EQ(Run(""), 3070) << Log();
    EXPECT_NE(Log().find("DownloadAndUnzip : hash error"), std::string::npos) << Log();
    EXPECT_EQ(ReadFile(m_box.Prog("data/a.bin")), m_v1[1].second);
    EXPECT_EQ(ReadFile(m_box.Prog("readme.txt")), "read me 2");

    // A hand-made list without hashes installs as it always did.
    const std::string plain = "plain file";
    ASSERT_TRUE(WriteZip(VersionDir(3) + "/p.zip", {{"plain.txt", plain}}));
    U_HEADER h = MakeHeader("game", 3, 1);
    snprintf(h.mirror_url[0], 256, "%s", m_nginx.Url().c_str());
    const std::string dat = DatBytes(h, {MakeItem("plain.txt", "p.zip", uint32_t(plain.size()))});
    ServeListBytes(std::vector<uint8_t>(dat.begin(), dat.end()), 3);
    EXPECT_EQ(Run(""), 0) << Log();
    EXPECT_EQ(ReadFile(m_box.Prog("plain.txt")), plain);
}
