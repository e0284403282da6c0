#include "support/CPUnzip.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <thread>

#include "CTempDir.h"
#include "ChildProcess.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "support/CPFile.h"

namespace {

using testutil::ZipSpec;

// Extraction runs in a fresh folder "work" inside a temporary folder, so anything written
// outside the current folder shows up beside it.
class Unzip : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir / "work");
        m_cwd = std::make_unique<testutil::ScopedCwd>(m_dir / "work");
    }
    void TearDown() override { m_cwd.reset(); }

    std::string Zip(const std::vector<ZipSpec>& entries) {
        const std::string path = m_dir / ("a" + std::to_string(m_count++) + ".zip");
        EXPECT_TRUE(testutil::WriteZip(path, entries));
        return path;
    }
    // Every path below the temporary folder except the archives and "work".
    std::vector<std::string> Written() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
            const std::string rel = std::filesystem::relative(e.path(), m_dir.Path()).string();
            if (rel == "work" || e.path().extension() == ".zip") continue;
            out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    CTempDir m_dir;
    std::unique_ptr<testutil::ScopedCwd> m_cwd;
    int m_count = 0;
};

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

void PatchLe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
}

// Bytes from lower-case hex digits.
std::string FromHex(const std::string& hex) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return out;
}

// An extraction's outcome as one line, to compare or to carry out of a child process.
std::string Outcome(int result, const UnzipReport& r) {
    static const char* const kFaults[] = {"none", "archive", "cap", "nospace", "write", "rename"};
    char line[512];
    snprintf(line, sizeof line, "%d %s needed:%llu error:%s path:%s", result, kFaults[int(r.fault)],
             static_cast<unsigned long long>(r.needed), r.error ? strerrorname_np(r.error) : "-",
             r.path.c_str());
    return line;
}

// The files and folders below dir, relative and sorted.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Unzip, ArchivesAndResults) {
    struct Case {
        const char* what;
        std::vector<ZipSpec> entries;
        int result;
        std::vector<std::string> written;  // relative to the temporary folder
    };
    const std::vector<Case> cases = {
        {"directory entry then file",
         {{"data/", ""}, {"data/a.txt", "A"}},
         1,
         {"work/data", "work/data/a.txt"}},
        {"nested folders",
         {{"sub/dir/file.bin", "F"}},
         1,
         {"work/sub", "work/sub/dir", "work/sub/dir/file.bin"}},
        {"backslash names", {{"win\\path.txt", "W"}}, 1, {"work/win", "work/win/path.txt"}},
        {"stored entry", {{"s.txt", "stored", 0}}, 1, {"work/s.txt"}},
        {"lone directory entry", {{"only/", ""}}, 1, {}},
        {"empty archive", {}, 1, {}},
        {"parent folder",
         {{"ok.txt", "1"}, {"../x.txt", "X"}, {"after.txt", "2"}},
         0,
         {"work/ok.txt"}},
        {"parent inside the name", {{"a/../../y.txt", "Y"}}, 0, {}},
        {"absolute name", {{"/abs.txt", "Z"}}, 0, {}},
        {"drive name", {{"C:\\w.txt", "Z"}}, 0, {}},
        {"unsupported method second",
         {{"first.txt", "1"}, {"second.txt", "2", 99}},
         0,
         {"work/first.txt"}},
        {"name too long", {{std::string(300, 'n'), "1"}}, 0, {}},
    };
    for (const Case& c : cases) {
        const std::string zip = Zip(c.entries);
        EXPECT_EQ(UnzipArchive(zip), c.result) << c.what;
        EXPECT_EQ(Written(), c.written) << c.what;
        for (const auto& e : std::filesystem::directory_iterator(m_dir / "work"))
            std::filesystem::remove_all(e.path());
    }
}

// The caller's working folders and the staging folder are no entry's, whatever the case of
// its name; the same names deeper down are ordinary folders.
TEST_F(Unzip, EntriesIntoTheWorkingFoldersAreRefused) {
    UnzipOptions options;
    options.stagingDir = "~u_stage";
    options.reservedDirs = {"~u_part"};
    const struct {
        const char* name;
        int result;
    } cases[] = {
        {"~u_stage/planted.tmp", 0}, {"~U_STAGE/planted.tmp", 0}, {"~u_part/KEY.inf", 0},
        {"~U_Part\\KEY.part", 0},  {"~u_part", 0},              {"./~u_part/KEY.inf", 0},
        {".//~u_stage/x", 0},        {"data/~u_part/x", 1},       {"~u_partly/x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = Zip({{"first.txt", "1"}, {c.name, "planted"}});
        EXPECT_EQ(UnzipArchive(zip, options), c.result);
        EXPECT_EQ(testutil::ReadFile("first.txt"), "1");
        for (const char* dir : {"~u_stage", "~u_part"}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
                ADD_FAILURE() << e.path();
        }
        for (const auto& e : std::filesystem::directory_iterator(m_dir / "work"))
            std::filesystem::remove_all(e.path());
    }
}

TEST_F(Unzip, NotAZipOrDamagedWritesNothingHalf) {
    testutil::WriteFile(m_dir / "plain.zip", "this is not a zip archive at all");
    EXPECT_EQ(UnzipArchive(m_dir / "plain.zip"), 0);
    EXPECT_EQ(UnzipArchive(m_dir / "missing.zip"), 0);

    const std::string big = Bytes(300000, 1);
    const std::string zip = Zip({{"big.bin", big}});
    const std::string whole = testutil::ReadFile(zip);
    testutil::WriteFile("big.bin", "old content");
    // Cut short, and damaged in the middle of the data.
    std::string damaged = whole;
    for (size_t i = 1000; i < 1100; ++i) damaged[i] = char(~damaged[i]);
    // Declared one byte longer than the data (local header and directory): the stream ends
    // early, before the CRC-32 could be compared.
    std::string longer = whole;
    PatchLe32(longer, 22, uint32_t(big.size() + 1));
    PatchLe32(longer, longer.rfind("PK\x01\x02") + 24, uint32_t(big.size() + 1));
    const std::string variants[] = {
        whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 10), damaged, longer,
        // Found by tests/fuzz (fuzz_unzip): a damaged stream of "big" that ends 257 bytes
        // before its declared 65536.
        FromHex("504b03041400000008000539a658eb8e97d74e0000000000010003000000626967edc10101000000"
                "8090feafee080a000000000000000000000000000000000000000000000000000000000000000000"
                "0000000000000000003000000000000000000000000000000000000000006a504b01021403140000"
                "0008000539a658eb8e97d74e00000000000100030000000000000000000000a48100000000626967"
                "504b05060000000001000100310000006f0000")};
    for (const std::string& v : variants) {
        testutil::WriteFile(m_dir / "bad.zip", v);
        EXPECT_EQ(UnzipArchive(m_dir / "bad.zip"), 0);
        EXPECT_EQ(testutil::ReadFile("big.bin"), "old content");
        EXPECT_EQ(Written(), std::vector<std::string>{"work/big.bin"});  // no temporary left
    }
    EXPECT_EQ(UnzipArchive(zip), 1);
    EXPECT_EQ(testutil::ReadFile("big.bin"), big);
}

TEST_F(Unzip, ReadOnlyTargetIsReplaced) {
    testutil::WriteFile("ro.txt", "old");
    chmod("ro.txt", 0444);
    EXPECT_EQ(UnzipArchive(Zip({{"ro.txt", "new"}})), 1);
    EXPECT_EQ(testutil::ReadFile("ro.txt"), "new");
    EXPECT_EQ(platform::GetFileAttributesA("ro.txt") & platform::FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Unzip, ModesFromTheEntry) {
    const uint32_t mask = platform::GetUmask();
    struct Case {
        const char* name;
        uint32_t unixMode;
        uint32_t expected;
    };
    const Case cases[] = {
        {"plain.txt", 0, 0644},
        {"prog", 0755, 0755},
        {"data.bin", 0600, 0644},
        {"userexec", 0744, 0744},
    };
    std::vector<ZipSpec> entries;
    for (const Case& c : cases) entries.push_back({c.name, "x", Z_DEFLATED, 0, c.unixMode});
    ASSERT_EQ(UnzipArchive(Zip(entries)), 1);
    for (const Case& c : cases) EXPECT_EQ(testutil::ModeOf(c.name), c.expected & ~mask) << c.name;
}

TEST_F(Unzip, EntryTimesFollowTheLocalZone) {
    struct Case {
        const char* tz;
        int hourUtc;
    };
    const Case cases[] = {{"Asia/Seoul", 3}, {"UTC", 12}};
    for (const Case& c : cases) {
        testutil::ScopedEnv tz("TZ", c.tz);
        ASSERT_EQ(UnzipArchive(Zip(
                      {{"stamp.txt", "t", Z_DEFLATED, testutil::DosDate(2010, 5, 3, 12, 0, 0)}})),
                  1);
        platform::FILETIME written;
        ASSERT_TRUE(platform::GetFileTimeByName("stamp.txt", nullptr, nullptr, &written));
        platform::SYSTEMTIME st;
        ASSERT_TRUE(platform::FileTimeToSystemTime(written, st));
        EXPECT_EQ(st, (platform::SYSTEMTIME{2010, 5, 1, 3, uint16_t(c.hourUtc), 0, 0, 0})) << c.tz;
    }
}

TEST_F(Unzip, TargetHeldByAnotherProcessKeepsTheOldFile) {
    testutil::WriteFile("busy.txt", "old");
    testutil::HolderProcess holder([] {
        static CPFile f;
        return f.Open("busy.txt", 0x002) == 1;
    });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(UnzipArchive(Zip({{"busy.txt", "new"}})), 0);
    EXPECT_EQ(testutil::ReadFile("busy.txt"), "old");
    holder.Release();
    EXPECT_EQ(Written(), std::vector<std::string>{"work/busy.txt"});
}

TEST_F(Unzip, ParallelExtractionsOfOnePathNeverInterleave) {
    const std::string one = Bytes(2 << 20, 7), two = Bytes(2 << 20, 8);
    const std::string zipOne = Zip({{"same/file.bin", one}});
    const std::string zipTwo = Zip({{"same/file.bin", two}});
    for (int round = 0; round < 5; ++round) {
        int r1 = 0, r2 = 0;
        std::thread a([&] { r1 = UnzipArchive(zipOne); });
        std::thread b([&] { r2 = UnzipArchive(zipTwo); });
        a.join();
        b.join();
        EXPECT_EQ(r1, 1);
        EXPECT_EQ(r2, 1);
        const std::string got = testutil::ReadFile("same/file.bin");
        EXPECT_TRUE(got == one || got == two) << "round " << round;
        EXPECT_EQ(Written(), (std::vector<std::string>{"work/same", "work/same/file.bin"}));
    }
}

// A cap of 1 MiB against archives that declare more, declare less than they hold, or spread a
// bomb over many entries. Each runs in a child whose file-size limit (RLIMIT_FSIZE) is what
// may be written at most: a write past it fails with EFBIG, which would show as a write
// fault; the cap must stop the extraction first. The old files stay, nothing else is left,
// with the temporary files beside the targets and in a staging folder.
TEST_F(Unzip, CapsHoldWhateverTheArchiveDeclares) {
    constexpr uint64_t kMiB = 1 << 20;
    const std::string zeros8(8 * kMiB, '\0');
    struct Case {
        const char* what;
        std::vector<testutil::DeclaredSpec> entries;
        uint64_t writable;  // the child's file-size limit
        std::string outcome;
    };
    std::vector<testutil::DeclaredSpec> across;
    for (int i = 0; i < 6; ++i)
        across.push_back(
            {"part" + std::to_string(i) + ".bin", std::string(256 << 10, 'x'), 256 << 10});
    const std::vector<Case> cases = {
        {"bomb in one entry", {{"item.bin", zeros8, 8 * kMiB}}, 0, "0 cap needed:8388608"},
        {"bomb across entries", across, 0, "0 cap needed:1310720"},
        {"declared size too large", {{"item.bin", "small", 64 * kMiB}}, 0, "0 cap needed:67108864"},
        {"declared 4 GiB", {{"item.bin", "small", 0xFFFFFFFFull}}, 0, "0 cap needed:4294967295"},
        // The reader stops at the declared size; the CRC then fails the entry.
        {"declared size lies low", {{"item.bin", zeros8, 100}}, kMiB, "0 archive needed:0"},
        {"exactly the cap", {{"item.bin", std::string(kMiB, 'y'), kMiB}}, kMiB, "1 none needed:0"},
    };
    for (const char* staging : {"", "stage"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / staging '" + staging + "'");
            std::filesystem::remove_all("stage");
            testutil::WriteFile("item.bin", "old");
            testutil::WriteFile("part0.bin", "old");
            const std::string zip = m_dir / "declaring.zip";
            ASSERT_TRUE(testutil::WriteZipDeclaring(zip, c.entries));
            const std::string got = RunInChild([&] {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(c.writable), rlim_t(c.writable)};
                setrlimit(RLIMIT_FSIZE, &limit);
                UnzipOptions options;
                options.maxTotalBytes = kMiB;
                options.stagingDir = staging;
                UnzipReport report;
                const int result = UnzipArchive(zip, options, &report);
                return Outcome(result, report);
            });
            EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
            if (c.outcome[0] == '1') {
                EXPECT_EQ(testutil::ReadFile("item.bin"), c.entries[0].data);
            } else {
                EXPECT_EQ(testutil::ReadFile("item.bin"), "old");
                EXPECT_EQ(testutil::ReadFile("part0.bin"), "old");
            }
            std::vector<std::string> want = {"item.bin", "part0.bin"};
            if (*staging) want.push_back("stage");  // made at the start, left empty
            EXPECT_EQ(Tree(m_dir / "work"), want);
        }
    }
}

// Free space counts before anything is written: on a full file system the old file stays and
// no temporary file is left. A write the system refuses (here: the file-size limit) fails the
// entry with the path and the reason. Needs a mount namespace of its own (root).
TEST_F(Unzip, NoRoomAndRefusedWritesKeepTheOldFile) {
    constexpr uint64_t kKiB = 1024;
    const std::string zipBig = Zip({{"item.bin", std::string(2048 * kKiB, 'b')}});
    const std::string zipSub =
        Zip({{"sub/item.bin", std::string(512 * kKiB, 's')}, {"item.bin", "small"}});
    std::filesystem::create_directory(m_dir / "disk");
    const std::string disk = m_dir / "disk";
    const std::string got = RunInChild([&]() -> std::string {
        std::string why = UsePrivateMounts();
        if (why.empty()) why = MountTmpfs(disk, 1024 * kKiB);
        if (!why.empty()) return "skip " + why;
        std::string out;
        if (chdir(disk.c_str()) != 0) return "chdir failed";
        testutil::WriteFile("item.bin", "old");
        UnzipOptions options;
        options.stagingDir = "stage";
        UnzipReport report;
        int result = UnzipArchive(zipBig, options, &report);
        out += Outcome(result, report) + "|" + testutil::ReadFile("item.bin") + "\n";
        // A subfolder on a file system of its own (a mount): checked there, written beside
        // the target. The main one has room, the subfolder's has not.
        std::filesystem::remove_all("stage");
        std::filesystem::remove("item.bin");
        std::filesystem::create_directory("sub");
        std::string mountWhy = MountTmpfs(disk + "/sub", 64 * kKiB);
        if (!mountWhy.empty()) return "skip " + mountWhy;
        testutil::WriteFile("sub/item.bin", "old sub");
        result = UnzipArchive(zipSub, options, &report);
        out += Outcome(result, report) + "|" + testutil::ReadFile("sub/item.bin") + "\n";
        for (const std::string& f : Tree(".")) out += f + ",";
        return out;
    });
    if (got.rfind("skip ", 0) == 0) GTEST_SKIP() << "no tmpfs of our own: " << got.substr(5);
    EXPECT_EQ(got,
              "0 nospace needed:2097152 error:- path:stage|old\n"
              "0 nospace needed:524288 error:- path:sub/|old sub\n"
              "stage,sub,sub/item.bin,")
        << got;

    // A write the system refuses: the path written and its reason come back.
    testutil::WriteFile("item.bin", "old");
    const std::string refused = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(100 * kKiB), rlim_t(100 * kKiB)};
        setrlimit(RLIMIT_FSIZE, &limit);
        UnzipOptions options;
        options.stagingDir = "stage";
        UnzipReport report;
        const int result = UnzipArchive(zipBig, options, &report);
        return Outcome(result, report);
    });
    EXPECT_EQ(refused.substr(0, refused.find(" path:")), "0 write needed:0 error:EFBIG");
    EXPECT_EQ(refused.substr(refused.find(" path:") + 6, 6), "stage/");
    EXPECT_EQ(testutil::ReadFile("item.bin"), "old");
    EXPECT_EQ(Tree(m_dir / "work"), (std::vector<std::string>{"item.bin", "stage"}));
}

// Temporary files of extractions that died are removed; one a live extraction holds is not.
TEST_F(Unzip, StaleStagingIsEmptiedButLiveFilesStay) {
    std::filesystem::create_directory("stage");
    for (const char* name : {"stage/111.0.tmp", "stage/111.1.tmp", "stage/odd name"})
        testutil::WriteFile(name, "left by a run that died");
    testutil::WriteFile("stage/222.0.tmp", "written now");
    testutil::HolderProcess live([] {
        static CPFile f;
        return f.Open("stage/222.0.tmp", PF_WRITE) == 1;
    });
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(RemoveStaleStaging("stage"), 3);
    EXPECT_EQ(Tree("."), (std::vector<std::string>{"stage", "stage/222.0.tmp"}));
    live.Release();
    EXPECT_EQ(RemoveStaleStaging("stage"), 1);
    EXPECT_FALSE(testutil::Exists("stage"));  // the empty folder goes too
    EXPECT_EQ(RemoveStaleStaging("stage"), 0);
}

}  // namespace

namespace {

// Records what a check sees and refuses the entries it is told to, at their start or end.
class CRefusingCheck : public IUnzipCheck {
public:
    bool OnEntryBegin(const std::string& name) override {
        seen.push_back("begin " + name);
        return name != refuseAtBegin;
    }
    void OnEntryData(const void* data, size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
    }
    bool OnEntryEnd(const std::string& name) override {
        seen.push_back("end " + name);
        return name != refuseAtEnd;
    }
    std::string refuseAtBegin, refuseAtEnd;
    std::vector<std::string> seen;
    std::string bytes;
};

}  // namespace

TEST_F(Unzip, ACheckSeesEachFileAndARefusalKeepsTheOldOne) {
    const std::string big = Bytes(100000, 3);
    const std::string zip = Zip({{"dir/", ""}, {"a.txt", "new a"}, {"dir/b.bin", big}});
    struct Case {
        const char* what;
        std::string refuseAtBegin, refuseAtEnd;
        int result;
        const char* a;  // a.txt afterwards
        const char* b;  // dir/b.bin afterwards
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing refused",
         "",
         "",
         1,
         "new a",
         nullptr,
         {"begin a.txt", "end a.txt", "begin dir/b.bin", "end dir/b.bin"}},
        {"refused at its start", "a.txt", "", 0, "old a", "old b", {"begin a.txt"}},
        {"refused once written",
         "",
         "dir/b.bin",
         0,
         "new a",
         "old b",
         {"begin a.txt", "end a.txt", "begin dir/b.bin", "end dir/b.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::WriteFile("a.txt", "old a");
        testutil::WriteFile("dir/b.bin", "old b");
        CRefusingCheck check;
        check.refuseAtBegin = c.refuseAtBegin;
        check.refuseAtEnd = c.refuseAtEnd;
        CPUnzip unzip;
        unzip.SetCheck(&check);
        EXPECT_EQ(unzip.Unzip(zip), c.result);
        EXPECT_EQ(check.seen, c.seen);
        EXPECT_EQ(testutil::ReadFile("a.txt"), c.a);
        EXPECT_EQ(testutil::ReadFile("dir/b.bin"), c.b ? std::string(c.b) : big);
        if (c.result == 1) {
            EXPECT_EQ(check.bytes, "new a" + big);  // every byte, in order
        }
        EXPECT_EQ(Written(), (std::vector<std::string>{"work/a.txt", "work/dir", "work/dir/b.bin"}))
            << "no temporary file left";
    }
}
