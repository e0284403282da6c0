// u_publish: the tree it writes, the record fields, the zip entries, and bad input.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "crypto/CSha256.h"
#include "support/CChunkMap.h"
#include "support/CZipReader.h"
#include "wire/SignedFields.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

namespace {

struct RunResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr
};

// Builds one shell command line. Single quotes keep spaces and backslashes in an argument literal,
// so the backslash and space cases reach the tool as written; an argument must not itself contain
// a single quote, which would end the quoting.
RunResult RunPublish(const std::vector<std::string>& args) {
    std::string cmd = U_PUBLISH_EXE;
    for (const auto& a : args) cmd += " '" + a + "'";
    // These cases are about the tree, not signing: unsigned, as the tool must be told.
    auto [code, out] = RunCommand(cmd + " --unsigned");
    return {code, out};
}

// An entry's DOS time in calendar fields (months from 0).
struct EntryTime {
    // The year is the full one, such as 2010, while struct tm counts from 1900. Comparisons with
    // gmtime_r results therefore add 1900 to the year but take the month as it is.
    uInt tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year;
};

struct EntryInfo {
    uint32_t version = 0;  // made by
    // The upper 16 bits hold the Unix mode when the entry was made by Unix.
    uint32_t external_fa = 0;
    EntryTime tmu_date{};
};

struct ArchiveEntry {
    std::string name;
    std::string data;
    EntryInfo info{};
};

// Reads every entry of a zip archive with the product's reader.
std::vector<ArchiveEntry> ReadZip(const std::string& path) {
    std::vector<ArchiveEntry> entries;
    CZipReader zip;
    // A file that can't be opened gives an empty list, not a failure, so callers assert the entry
    // count before they index into the result.
    if (zip.Open(path) != ZipResult::Ok) return entries;
    // The loop stops at the first result other than Ok, whether that is the end of the archive or
    // an error; a damaged directory therefore shows up as too few entries.
    for (ZipResult rc = zip.First(); rc == ZipResult::Ok; rc = zip.Next()) {
        const ZipEntry& c = zip.Current();
        ArchiveEntry e;
        e.name = c.name;
        e.info.version = c.madeBy;
        e.info.external_fa = c.externalAttributes;
        // A DOS stamp packs the date in the high half and the time in the low half. For 2010-05-03
        // 21:00:00 they are 0x3CA3 and 0xA800: 0x3CA3 splits into year 30 (+1980), month 5 (4 from
        // 0) and day 3, and 0xA800 into hour 21, minute 0, second 0. Seconds are stored halved,
        // hence the doubling.
        const uInt date = c.dosTime >> 16, time = c.dosTime & 0xFFFF;
        e.info.tmu_date = {(time & 0x1F) * 2, (time >> 5) & 0x3F,      time >> 11,
                           date & 0x1F,       ((date >> 5) & 0xF) - 1, (date >> 9) + 1980};
        // An entry that can't be opened is still listed, with empty data, so the caller's content
        // comparison is what catches it.
        if (zip.OpenEntry() == ZipResult::Ok) {
            char buf[65536];
            size_t n = 0;
            while (zip.Read(buf, sizeof buf, &n) == ZipResult::Ok) e.data.append(buf, n);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

TEST(UPublish, WritesTheMirrorTree) {
    CTempDir tmp;
    // The odd second matters: the record keeps it, while the zip entry can only hold the even
    // second below.
    const time_t t1 = 1272888001;  // 2010-05-03 12:00:01 UTC
    WriteFile(tmp / "rel/readme.txt", "hello", t1);
    // 70004 bytes, more than the 65536-byte buffer in ReadZip, so the content has to come back
    // over several reads.
    WriteFile(tmp / "rel/data/sub/blob.bin", std::string(70000, 'x') + "tail", t1 + 3600);
    WriteFile(tmp / "rel/bin/run.sh", "#!/bin/sh\necho hi\n", t1);
    chmod((tmp / "rel/bin/run.sh").c_str(), 0755);

    // The first mirror ends in a slash and the second does not; the header is expected to hold
    // both without one.
    RunResult r = RunPublish({"--release", tmp / "rel", "--name", "game", "--version", "12",
                              "--out", tmp / "out", "--mirror", "http://127.0.0.1:8080/",
                              "--mirror", "https://m2.example/x"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
    // 5 bytes of readme.txt, 70004 of blob.bin and 18 of run.sh make 70027.
    EXPECT_NE(r.output.find("3 items, 70027 bytes"), std::string::npos) << r.output;

    std::string ver = ReadFile(tmp / "out/game/u_ver.dat");
    // The size is asserted before the bytes are copied into the struct, so a short file ends the
    // test instead of being read past its end.
    ASSERT_EQ(ver.size(), 12u);
    U_VER v;
    memcpy(&v, ver.data(), sizeof v);
    EXPECT_EQ(memcmp(v.fourcc, "UVER", 4), 0);
    EXPECT_EQ(v.version, 12);

    auto list = ReadZip(tmp / "out/game/12/u_dat.dat_12");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "u_dat.dat");
    const std::string& dat = list[0].data;
    // The version record's checksum covers the unpacked list, not the zip that carries it.
    EXPECT_EQ(Crc(dat), v.dat_crc);
    // An exact size, not a minimum: it bounds the copies below and shows that an unsigned list has
    // nothing after its last record.
    ASSERT_EQ(dat.size(), size_t(U_HEADER_SIZE + 3 * U_ITEM_SIZE));
    U_HEADER h;
    memcpy(&h, dat.data(), sizeof h);
    EXPECT_EQ(memcmp(h.fourcc, "UDAT", 4), 0);
    EXPECT_EQ(h.u_version, 1000);
    EXPECT_EQ(h.version, 12);
    EXPECT_EQ(h.item_count, 3);
    EXPECT_STREQ(h.name, "game");
    EXPECT_STREQ(h.mirror_url[0], "http://127.0.0.1:8080");
    EXPECT_STREQ(h.mirror_url[1], "https://m2.example/x");
    // Two mirrors were given, so the other two slots must be empty strings.
    EXPECT_EQ(h.mirror_url[2][0], 0);
    EXPECT_EQ(h.mirror_url[3][0], 0);

    struct Expect {
        const char* name;
        std::string content;
        time_t mtime;
        uint32_t mode;
    };
    // Records are read by index below, so this table must stay in the order the tool writes them:
    // sorted by path, not the order in which the files were created above.
    const Expect expected[] = {
        {"bin/run.sh", "#!/bin/sh\necho hi\n", t1, 0755},
        {"data/sub/blob.bin", std::string(70000, 'x') + "tail", t1 + 3600, 0644},
        {"readme.txt", "hello", t1, 0644},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        U_ITEM item;
        memcpy(&item, dat.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, sizeof item);
        EXPECT_EQ(item.enabled, 1);
        EXPECT_STREQ(item.file_name, expected[i].name);
        EXPECT_EQ(item.file_size, expected[i].content.size());
        EXPECT_EQ(item.file_crc, Crc(expected[i].content));
        // The record counts 100-nanosecond ticks from 1601, and 11644473600 is the number of
        // seconds from there to 1970. For t1 that is (1272888001 + 11644473600) * 10000000 =
        // 129173616010000000.
        EXPECT_EQ(item.file_time.Value(),
                  (uint64_t(expected[i].mtime) + 11644473600ull) * 10000000ull);
        std::string archive = tmp / ("out/game/12/" + std::string(item.url));
        // This is the size of the whole archive on disk, zip headers included, not of the
        // compressed data alone.
        EXPECT_EQ(item.zip_size, int32_t(fs::file_size(archive)));
        auto entries = ReadZip(archive);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, expected[i].name);
        EXPECT_EQ(entries[0].data, expected[i].content);
        EXPECT_EQ(entries[0].info.version >> 8, 3u);  // made by Unix
        // The mask leaves the permission bits and drops the file type bits that share the upper
        // half.
        EXPECT_EQ((entries[0].info.external_fa >> 16) & 0777, expected[i].mode);
        // Entry time: the UTC+9 wall clock of the file's time.
        time_t seoul = expected[i].mtime + 9 * 3600;
        tm w{};
        gmtime_r(&seoul, &w);
        const EntryTime& d = entries[0].info.tmu_date;
        EXPECT_EQ(d.tm_year, uInt(w.tm_year + 1900));
        EXPECT_EQ(d.tm_mon, uInt(w.tm_mon));
        EXPECT_EQ(d.tm_mday, uInt(w.tm_mday));
        EXPECT_EQ(d.tm_hour, uInt(w.tm_hour));
        EXPECT_EQ(d.tm_min, uInt(w.tm_min));
        EXPECT_EQ(d.tm_sec, uInt(w.tm_sec & ~1));  // two-second resolution
    }
}

TEST(UPublish, ArchiveNamesAreUrlSafeAndDistinct) {
    CTempDir tmp;
    // This name and the next would end up as one archive if a space were simply replaced by an
    // underscore.
    WriteFile(tmp / "rel/a b.txt", "1");
    WriteFile(tmp / "rel/a_b.txt", "2");
    WriteFile(tmp / "rel/\xed\x95\x9c.txt", "3");
    // Archives take the file's name plus .zip, as f/pack.bin.zip does in the chunk test, so the
    // plain name for this one would be the folder name used below.
    WriteFile(tmp / "rel/a", "4");
    WriteFile(tmp / "rel/a.zip/x", "5");  // would meet "a" as file and folder
    RunResult r = RunPublish(
        {"--release", tmp / "rel", "--name", "n", "--version", "1", "--out", tmp / "out"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto list = ReadZip(tmp / "out/n/1/u_dat.dat_1");
    ASSERT_EQ(list.size(), 1u);
    std::set<std::string> urls;
    // No record order is assumed here: each record is checked only against the archive that its
    // own url names.
    for (int i = 0; i < 5; ++i) {
        U_ITEM item;
        memcpy(&item, list[0].data.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, sizeof item);
        std::string url = item.url;
        // These are the characters that a URL path carries unescaped. The percent sign is not
        // among them, so an escaped name would fail too.
        EXPECT_EQ(url.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-~/"),
                  std::string::npos)
            << url;
        // insert reports false for a url already in the set, which would mean two records sharing
        // one archive.
        EXPECT_TRUE(urls.insert(url).second) << url;
        auto entries = ReadZip(tmp / ("out/n/1/" + url));
        ASSERT_EQ(entries.size(), 1u) << url;
        // Only the archive's own name is made URL-safe; the entry inside keeps the original path,
        // space and UTF-8 bytes included.
        EXPECT_EQ(entries[0].name, item.file_name);
    }
}

// Outside the zip years the entry gets the nearest DOS time, and the record holds that same
// time (the entry's UTC+9 wall clock as UTC); inside them, the file's own time.
TEST(UPublish, RecordTimesAreTheEntryTimesWhereTheEntryIsClamped) {
    CTempDir tmp;
    // 315532800 is the start of 1980 in UTC. The entry holds UTC+9 wall time, so the limit falls
    // nine hours earlier, at 1979-12-31 15:00:00 UTC.
    const time_t first = 315532800 - 9 * 3600;      // 1980-01-01 00:00:00 UTC+9
    // 4354819200 is the start of 2108 in UTC. The last DOS time is two seconds before the year
    // ends, since entry seconds are even, and the nine hours come off as above.
    const time_t last = 4354819200 - 2 - 9 * 3600;  // 2107-12-31 23:59:58 UTC+9
    // The letter prefixes keep the sorted record order equal to the array order, which the loop
    // below relies on when it pairs record i with case i. A new case needs a prefix that fits its
    // position. Cases one second below the lower limit and exactly on either limit fix where
    // clamping begins, and the odd second in d_odd.txt shows that a time in range is not rounded
    // in the record.
    struct Case {
        const char* name;
        time_t mtime;
        time_t record;
    } cases[] = {
        {"a_epoch.txt", 1, first},     {"b_1979.txt", first - 1, first},
        {"c_first.txt", first, first}, {"d_odd.txt", 1272888001, 1272888001},
        {"e_last.txt", last, last},    {"f_2108.txt", 4354819200, last},
    };
    for (const Case& c : cases) WriteFile(tmp / ("rel/" + std::string(c.name)), c.name, c.mtime);
    RunResult r = RunPublish(
        {"--release", tmp / "rel", "--name", "n", "--version", "1", "--out", tmp / "out"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto list = ReadZip(tmp / "out/n/1/u_dat.dat_1");
    ASSERT_EQ(list.size(), 1u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        U_ITEM item;
        memcpy(&item, list[0].data.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, sizeof item);
        EXPECT_EQ(item.file_time.Value(),
                  (uint64_t(cases[i].record) + 11644473600ull) * 10000000ull);
        auto entries = ReadZip(tmp / ("out/n/1/" + std::string(item.url)));
        ASSERT_EQ(entries.size(), 1u);
        // Starts from the expected record time, not the file's mtime, so a clamped file must have
        // the same clamped time in both places.
        const time_t seoul = cases[i].record + 9 * 3600;
        tm w{};
        gmtime_r(&seoul, &w);
        const EntryTime& d = entries[0].info.tmu_date;
        EXPECT_EQ(d.tm_year, uInt(w.tm_year + 1900));
        EXPECT_EQ(d.tm_mon, uInt(w.tm_mon));
        EXPECT_EQ(d.tm_mday, uInt(w.tm_mday));
        // Compared as seconds of the day, with the odd second dropped: 21:00:01 becomes 75600.
        EXPECT_EQ(d.tm_hour * 3600 + d.tm_min * 60 + d.tm_sec,
                  uInt(w.tm_hour * 3600 + w.tm_min * 60 + (w.tm_sec & ~1)));
    }
}

TEST(UPublish, LinksInsideArePublishedAsCopiesUnderTheirOwnPaths) {
    CTempDir tmp;
    const time_t t1 = 1272888001;
    WriteFile(tmp / "rel/lib/libx.so.1.2", "elf bytes", t1);
    fs::create_symlink("libx.so.1.2", tmp / "rel/lib/libx.so.1");
    // A link to a link: the tool has to follow the chain to the real file to get its bytes.
    fs::create_symlink("libx.so.1", tmp / "rel/lib/libx.so");
    // A link to a folder: each name in lib must appear a second time under plugins.
    fs::create_symlink("lib", tmp / "rel/plugins");
    RunResult r = RunPublish(
        {"--release", tmp / "rel", "--name", "n", "--version", "1", "--out", tmp / "out"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Three names in lib, seen again through plugins, make 6 items, and 6 times the 9 bytes of
    // "elf bytes" is 54. The 3 links are counted where they stand, so the ones reached again
    // through plugins add nothing.
    EXPECT_NE(r.output.find(": 6 items, 54 bytes, "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(", 3 links published as copies\n"), std::string::npos) << r.output;

    auto list = ReadZip(tmp / "out/n/1/u_dat.dat_1");
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].data.size(), size_t(U_HEADER_SIZE + 6 * U_ITEM_SIZE));
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        U_ITEM item;
        memcpy(&item, list[0].data.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, sizeof item);
        names.push_back(item.file_name);
        // The time is that of the file a link leads to; the links themselves were created just now
        // and would give another value.
        EXPECT_EQ(item.file_time.Value(), (uint64_t(t1) + 11644473600ull) * 10000000ull);
        auto entries = ReadZip(tmp / ("out/n/1/" + std::string(item.url)));
        ASSERT_EQ(entries.size(), 1u) << item.file_name;
        EXPECT_EQ(entries[0].name, item.file_name);
        EXPECT_EQ(entries[0].data, "elf bytes") << item.file_name;
    }
    // The list is sorted by full path, and a name comes before longer names that begin with it.
    EXPECT_EQ(names, (std::vector<std::string>{"lib/libx.so", "lib/libx.so.1", "lib/libx.so.1.2",
                                               "plugins/libx.so", "plugins/libx.so.1",
                                               "plugins/libx.so.1.2"}));
}

TEST(UPublish, ARefusedReleaseWritesNothing) {
    CTempDir tmp;
    // message is the full text after the program name, compared for equality, while what also
    // names the case's folder, which keeps the cases apart under one temporary directory.
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"outside", "link points outside the release folder: lib/passwd -> /etc/passwd"},
        {"dangling", "dangling link: lib/passwd -> gone"},
        {"loop", "link loop: lib/up -> .."},
        {"fifo", "special file (FIFO): lib/pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rel = tmp / (std::string(c.what) + "/rel");
        const std::string out = tmp / (std::string(c.what) + "/out");
        WriteFile(rel + "/a.txt", "a");
        WriteFile(rel + "/lib/libx.so.1", "x");
        // An acceptable link in every case, so the refusal has to come from the one bad item added
        // below.
        fs::create_symlink("libx.so.1", rel + "/lib/libx.so");
        // Converted to std::string so that the text is compared, not two pointers.
        if (c.what == std::string("outside"))
            fs::create_symlink("/etc/passwd", rel + "/lib/passwd");
        if (c.what == std::string("dangling")) fs::create_symlink("gone", rel + "/lib/passwd");
        // lib/up leads back to the release folder that contains it, so following it would go round
        // without end.
        if (c.what == std::string("loop")) fs::create_symlink("..", rel + "/lib/up");
        if (c.what == std::string("fifo")) {
            ASSERT_EQ(mkfifo((rel + "/lib/pipe").c_str(), 0644), 0);
        }
        // An earlier version stays as it was.
        WriteFile(out + "/n/u_ver.dat", "earlier");
        RunResult r = RunPublish({"--release", rel, "--name", "n", "--version", "2", "--out", out});
        EXPECT_EQ(r.exit_code, 1);
        // Equality also shows that nothing else is printed before or after the refusal.
        EXPECT_EQ(r.output, "u_publish: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(out + "/n/2"));
        EXPECT_EQ(ReadFile(out + "/n/u_ver.dat"), "earlier");
        std::vector<std::string> written;
        // The iterator does not follow links to folders by default, so the loop case ends here as
        // well. Paths under the release are left out because the test made them; what remains is
        // the output folder and anything left beside it.
        for (const auto& e : fs::recursive_directory_iterator(tmp / c.what))
            if (e.path().string().rfind(rel, 0) != 0) written.push_back(e.path().string());
        // Folders are listed too, so even an empty leftover folder would fail. The order is fixed
        // because each path here is the parent of the next.
        EXPECT_EQ(written, (std::vector<std::string>{out, out + "/n", out + "/n/u_ver.dat"}));
    }
}

TEST(UPublish, HelpAndBadInput) {
    CTempDir tmp;
    WriteFile(tmp / "rel/ok.txt", "ok");
    // 200 + 1 + 60 = 261 bytes, over the limit of 255 for the whole path, while each part alone is
    // short enough for the file system to create.
    WriteFile(tmp / "long/" + std::string(200, 'd') + "/" + std::string(60, 'f'), "x");
    WriteFile(tmp / "big/huge.bin", "");
    // The cast comes before the shift because 4 << 30 does not fit a 32-bit int. The result,
    // 4294967296, is one more than an unsigned 32-bit size can hold.
    ASSERT_EQ(truncate((tmp / "big/huge.bin").c_str(), off_t(4) << 30), 0);  // sparse, 4 GiB
    WriteFile(tmp / "bs/a\\b.txt", "x");
    // Upper case on purpose: the list entry is u_dat.dat, and a name that differs from it only in
    // case must be refused as well.
    WriteFile(tmp / "reserved/U_DAT.DAT", "x");

    RunResult help = RunPublish({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--release DIR --name NAME --version N --out ROOT [--mirror URL]"),
              std::string::npos);

    const std::string rel = tmp / "rel", out = tmp / "out";
    // message is only a piece of the expected output, enough to show that the case failed for its
    // own reason and not for another. In the version cases 2147483648 is one above the largest
    // signed 32-bit value.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"missing folder",
         {"--release", tmp / "nope", "--name", "n", "--version", "1", "--out", out},
         "not found"},
        {"version not a number",
         {"--release", rel, "--name", "n", "--version", "1.5", "--out", out},
         "--version"},
        {"negative version",
         {"--release", rel, "--name", "n", "--version", "-1", "--out", out},
         "--version"},
        {"version too big",
         {"--release", rel, "--name", "n", "--version", "2147483648", "--out", out},
         "--version"},
        {"five mirrors",
         {"--release", rel, "--name", "n", "--version", "1", "--out", out, "--mirror", "http://a",
          "--mirror", "http://b", "--mirror", "http://c", "--mirror", "http://d", "--mirror",
          "http://e"},
         "at most four"},
        {"mirror without scheme",
         {"--release", rel, "--name", "n", "--version", "1", "--out", out, "--mirror", "a/b"},
         "--mirror"},
        {"path over 255 bytes",
         {"--release", tmp / "long", "--name", "n", "--version", "1", "--out", out},
         "255"},
        {"file of 4 GiB",
         {"--release", tmp / "big", "--name", "n", "--version", "1", "--out", out},
         "4 GiB"},
        {"backslash in a name",
         {"--release", tmp / "bs", "--name", "n", "--version", "1", "--out", out},
         "backslash"},
        {"the client's list file",
         {"--release", tmp / "reserved", "--name", "n", "--version", "1", "--out", out},
         "U_DAT.DAT"},
        {"name with a slash",
         {"--release", rel, "--name", "a/b", "--version", "1", "--out", out},
         "--name"},
        {"missing --out", {"--release", rel, "--name", "n", "--version", "1"}, "required"},
        {"unknown option",
         {"--release", rel, "--name", "n", "--version", "1", "--out", out, "--x"},
         "unknown"},
        {"output inside release",
         {"--release", rel, "--name", "n", "--version", "1", "--out", rel + "/o"},
         "inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = RunPublish(c.args);
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // All the cases share one output root and nothing is cleared between them, so a version
        // record written by one case would fail the ones after it too.
        EXPECT_FALSE(fs::exists(out + "/n/u_ver.dat"));
    }
}

namespace {

// The records of out/game/<version>'s list.
std::vector<U_ITEM> Records(const std::string& out, int version) {
    const std::string v = std::to_string(version);
    std::vector<ArchiveEntry> list = ReadZip(out + "/game/" + v + "/u_dat.dat_" + v);
    std::vector<U_ITEM> items;
    // An unreadable or short list gives no records; callers notice through their comparison with
    // the expected set.
    if (list.size() != 1 || list[0].data.size() < U_HEADER_SIZE) return items;
    // Only whole records are taken, so trailing bytes shorter than one record are passed over.
    for (size_t at = U_HEADER_SIZE; at + U_ITEM_SIZE <= list[0].data.size(); at += U_ITEM_SIZE) {
        U_ITEM item;
        memcpy(&item, list[0].data.data() + at, sizeof item);
        items.push_back(item);
    }
    return items;
}

// The reverse of the tick formula used above, dropping fractions of a second: 133444736010000000
// gives 1700000001. The result is signed, so times before 1970 come out negative.
int64_t RecordSeconds(const U_ITEM& item) {
    return int64_t(item.file_time.Value() / 10000000) - 11644473600;
}

// Every file of a folder with its content, for "nothing was written" checks.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // A folder that does not exist and one without files give the same empty map. Keys are
    // relative paths in sorted order, so two snapshots compare equal whatever order the folder is
    // read in; empty folders are not seen.
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

}  // namespace

TEST(UPublish, VersionsAlreadyPublishedOrLowerAreRefused) {
    CTempDir tmp;
    WriteFile(tmp / "rel/a.txt", "a", 1700000000);
    // The release folder is the same on each call, so the version number and the extra options are
    // all that differ.
    auto publish = [&](int version, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--release", tmp / "rel", "--name",
                                         "game",      "--version", std::to_string(version),
                                         "--out",     tmp / "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunPublish(args);
    };
    ASSERT_EQ(publish(5).exit_code, 0);
    // The order matters, as each case meets the tree left by those before it. Version 5 exists at
    // the start, and --force may rewrite it while it is the newest, but does not allow 4. The dry
    // run of 7 leaves no trace, so 6 is accepted and compared with 5. After that 6 is the newest,
    // and the --force that worked for 5 before is refused.
    const struct {
        int version;
        std::vector<std::string> extra;
        int exit_code;
        const char* says;
    } cases[] = {
        {5, {}, 1, "version 5 is already published in "},
        {4, {}, 1, "version 4 is lower than version 5, the newest published in "},
        {4, {"--force"}, 1, "publish the release under a number above 5"},
        {5, {"--force"}, 0, "against version 5: 0 new, 0 changed, 0 removed, 1 unchanged"},
        {7, {"--dry-run"}, 0, "dry run: nothing was written to "},
        {6, {}, 0, "against version 5: "},
        {5, {"--force"}, 1, "version 5 is lower than version 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.extra.empty() ? "" : " " + c.extra[0]));
        const auto before = Snapshot(tmp / "out");
        RunResult r = publish(c.version, c.extra);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // Contents are compared as well as names, so a refused or dry run may not even rewrite an
        // existing file. The emptiness check has to come before extra[0].
        if (c.exit_code != 0 || (!c.extra.empty() && c.extra[0] == "--dry-run")) {
            EXPECT_EQ(Snapshot(tmp / "out"), before) << "written: " << r.output;
        }
    }
}

// A changed file of the same size, dated within 60 s of its earlier record, is published later
// by at least 60 s, the same in its record and archive entry; its neighbours keep their times.
TEST(UPublish, LookalikeFilesGetATimeThatClientsSeeAsChanged) {
    CTempDir tmp;
    // As a date this is 2023-11-14 22:13:21 UTC, the base for the time in the expected message
    // below.
    const time_t t0 = 1700000001;  // odd: installed copies carry 1700000000
    const std::vector<std::string> base = {"--release", tmp / "rel", "--name",
                                           "game",      "--out",     tmp / "out"};
    auto publish = [&](int version, const char* extra = nullptr) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--version", std::to_string(version)});
        if (extra) args.push_back(extra);
        return RunPublish(args);
    };
    // Each file has one part to play in version 2: same.txt is unchanged, lib/x.so changes within
    // 60 s, far.txt changes 600 s later, and gone.txt disappears. The changed contents keep their
    // length of 4 bytes, so only the time can give them away.
    WriteFile(tmp / "rel/same.txt", "same", t0);
    WriteFile(tmp / "rel/lib/x.so", "one!", t0);
    WriteFile(tmp / "rel/far.txt", "farA", t0);
    WriteFile(tmp / "rel/gone.txt", "gone", t0);
    ASSERT_EQ(publish(1).exit_code, 0);
    WriteFile(tmp / "rel/lib/x.so", "two!", t0 + 20);  // the build 20 s later
    WriteFile(tmp / "rel/far.txt", "farB", t0 + 600);
    fs::remove(tmp / "rel/gone.txt");
    WriteFile(tmp / "rel/new.txt", "new", t0);

    // The dry run goes first, against the same version 1, and has to give the same shift message
    // and summary as the real run after it.
    RunResult dry = publish(2, "--dry-run");
    ASSERT_EQ(dry.exit_code, 0) << dry.output;
    EXPECT_FALSE(fs::exists(tmp / "out/game/2"));
    RunResult r = publish(2);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The shift of 41 s is counted from the file's new mtime: t0 + 20 is 22:13:41, and 41 s more
    // is 22:14:22, or t0 + 61, which is 61 s after the earlier record.
    const std::string shifted =
        "u_publish: lib/x.so: its content differs from version 1's, but its size and time would "
        "look unchanged to clients (less than 60 s apart); published with the time 2023-11-14 "
        "22:14:22 UTC (+41 s) so that they fetch it\n";
    EXPECT_NE(r.output.find(shifted), std::string::npos) << r.output;
    EXPECT_NE(dry.output.find(shifted), std::string::npos) << dry.output;
    // The 3 archives are the new file plus the two changed ones. The text stops at the comma, so
    // what follows it is not fixed by this test.
    const std::string summary =
        "u_publish: against version 1: 1 new, 2 changed, 1 removed, 1 unchanged; an up-to-date "
        "client fetches the list and 3 archives, ";
    EXPECT_NE(r.output.find(summary), std::string::npos) << r.output;
    EXPECT_NE(dry.output.find(summary), std::string::npos) << dry.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << "no progress line off a terminal";

    std::map<std::string, int64_t> times;
    for (const U_ITEM& item : Records(tmp / "out", 2)) {
        const std::string name = FieldText(item.file_name);
        times[name] = RecordSeconds(item);
        // The archive entry carries the record's time as the UTC+9 wall clock.
        const std::vector<ArchiveEntry> zip = ReadZip(tmp / ("out/game/2/" + FieldText(item.url)));
        ASSERT_EQ(zip.size(), 1u) << name;
        const time_t wall = time_t(RecordSeconds(item) + 9 * 3600);
        tm want{};
        gmtime_r(&wall, &want);
        const EntryTime& got = zip[0].info.tmu_date;
        // Compared as one list so that a failure prints all six fields together.
        EXPECT_EQ(std::vector<int>({int(got.tm_year), int(got.tm_mon), int(got.tm_mday),
                                    int(got.tm_hour), int(got.tm_min), int(got.tm_sec)}),
                  std::vector<int>({want.tm_year + 1900, want.tm_mon, want.tm_mday, want.tm_hour,
                                    want.tm_min, want.tm_sec & ~1}))
            << name;
    }
    // Comparing the whole map also shows that gone.txt has no record and that nothing extra was
    // added. t0 + 61 is 1700000062, an even second, so the zip entry holds it without rounding.
    EXPECT_EQ(
        times,
        (std::map<std::string, int64_t>{
            {"far.txt", t0 + 600}, {"lib/x.so", t0 + 61}, {"new.txt", t0}, {"same.txt", t0}}));
    // The same files again as version 3: the same time, so clients of version 2 fetch nothing.
    RunResult again = publish(3);
    ASSERT_EQ(again.exit_code, 0) << again.output;
    // The message still names version 1: on disk lib/x.so keeps its mtime of t0 + 20, so the same
    // shift has to be worked out again even though version 2 is now the newest. Using the plain
    // mtime here would move the time back and make clients fetch the file once more.
    EXPECT_NE(again.output.find(shifted), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("client fetches the list and 0 archives"), std::string::npos)
        << again.output;
}

// A file above the chunk threshold: an ordinary zip that every reader extracts whole (ours,
// Info-ZIP, Python's zipfile), whose map matches its record and whose every chunk inflates
// alone to its bytes; a file below it is archived as before.
TEST(UPublish, LargeFilesAreChunkedInAnOrdinaryZip) {
    CTempDir tmp;
    // 3145728 random bytes, which hardly compress, followed by 500000 equal ones, which compress
    // to very little, so both kinds of data go through the chunking.
    const std::string content = RandomBytes(3u << 20, 21) + std::string(500000, 'z');
    WriteFile(tmp / "rel/pack.bin", content);
    WriteFile(tmp / "rel/small.txt", "small");
    // The threshold of 1 MiB lies between the 5 bytes of small.txt and the 3645728 of pack.bin, so
    // one run covers both ways of archiving.
    RunResult r = RunPublish({"--release", tmp / "rel", "--name", "game", "--version", "1",
                              "--out", tmp / "out", "--mirror", "http://127.0.0.1:8080/",
                              "--chunk-above", "1048576"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string archive = tmp / "out/game/1/f/pack.bin.zip";
    EXPECT_FALSE(fs::exists(tmp / "out/game/1/f/small.txt.zip.cmap"));

    auto list = ReadZip(tmp / "out/game/1/u_dat.dat_1");
    ASSERT_EQ(list.size(), 1u);
    // Both records are copied at once, in path order: pack.bin is items[0] and small.txt is
    // items[1].
    U_ITEM items[2];
    memcpy(items, list[0].data.data() + U_HEADER_SIZE, sizeof items);
    ItemChunks chunks;
    EXPECT_FALSE(GetItemChunks(items[1], chunks)) << items[1].file_name;
    ASSERT_TRUE(GetItemChunks(items[0], chunks)) << items[0].file_name;
    ItemHashes hashes;
    ASSERT_TRUE(GetItemHashes(items[0], hashes));
    EXPECT_EQ(chunks.fileSize, content.size());
    // The record states the cutting rule itself, here the default one, instead of leaving it
    // implied.
    EXPECT_EQ(ChunkRule({chunks.minSize, chunks.maskBits, chunks.maxSize, chunks.seed}),
              ChunkRule{});
    const std::string mapBytes = ReadFile(archive + ".cmap");
    // The record fixes the size and hash of the map file, so both are checked on the raw bytes
    // before the map is parsed.
    ASSERT_EQ(mapBytes.size(), chunks.mapSize);
    Sha256Digest digest{};
    ASSERT_TRUE(CSha256::OfBuffer(mapBytes.data(), mapBytes.size(), digest));
    EXPECT_EQ(digest, chunks.mapHash);
    CChunkMap map;
    std::string error;
    ASSERT_TRUE(map.Parse(mapBytes, error)) << error;
    // A lower bound, not an exact count: it shows that the file really was split, into chunks
    // averaging less than about 182000 bytes.
    EXPECT_GT(map.entries.size(), 20u);
    EXPECT_EQ(map.mode & 0777, 0644u);

    const std::string zip = ReadFile(archive);
    for (const ChunkEntry& e : map.entries) {
        SCOPED_TRACE(e.fileOffset);
        // Must hold before the pointer below is formed, or inflate would read past the end of the
        // archive.
        ASSERT_LE(e.archiveOffset + e.packedSize, zip.size());
        z_stream s{};
        // Negative window bits mean raw deflate data, as a zip stores it, without a zlib header.
        // Each chunk gets a new stream with an empty window, so a chunk that refers back to bytes
        // of the one before it fails to inflate.
        ASSERT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
        // The 16 spare bytes let a chunk that unpacks to too much show up as a longer string; with
        // an exact buffer the excess would be cut off unseen.
        std::string out(e.size + 16, '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + e.archiveOffset));
        s.avail_in = e.packedSize;
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = uInt(out.size());
        const int rc = inflate(&s, Z_SYNC_FLUSH);
        // Z_OK is right for a chunk that stops at a flush point, since the deflate stream goes on
        // after it; Z_STREAM_END comes only where the final block lies in the chunk.
        EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc;
        // All input must be used up, which shows that packedSize ends where the chunk's data ends.
        EXPECT_EQ(s.avail_in, 0u);
        // Cut to what inflate really produced, so the comparison below checks the length as well
        // as the bytes.
        out.resize(s.total_out);
        inflateEnd(&s);
        EXPECT_EQ(out, content.substr(e.fileOffset, e.size));
        ASSERT_TRUE(CSha256::OfBuffer(out.data(), out.size(), digest));
        EXPECT_EQ(digest, e.sha);
    }

    auto entries = ReadZip(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, content);
    ASSERT_TRUE(CSha256::OfBuffer(content.data(), content.size(), digest));
    // The record's file hash is that of the unpacked content; the same digest then serves as the
    // reference for the two outside readers.
    EXPECT_EQ(digest, hashes.file);
    const std::string hex = CSha256::ToHex(digest);
    auto [unzipRc, unzipOut] = RunCommand("unzip -p '" + archive + "' pack.bin | sha256sum");
    // A SHA-256 digest is 64 hex digits; sha256sum prints a file name after it, which is left out
    // of the comparison.
    EXPECT_EQ(unzipOut.substr(0, 64), hex) << unzipOut;
    // testzip returns None when every entry's checksum matches, so the assert turns a bad one into
    // a non-zero exit code. The script uses double quotes because the shell holds it in single
    // ones.
    auto [pyRc, pyOut] = RunCommand(
        "python3 -c 'import hashlib, sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; print(hashlib.sha256(z.read(\"pack.bin\")).hexdigest())' '" +
        archive + "'");
    EXPECT_EQ(pyRc, 0) << pyOut;
    EXPECT_EQ(pyOut.substr(0, 64), hex) << pyOut;
}
