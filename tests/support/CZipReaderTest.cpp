#include "support/CZipReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "support/CZipWriter.h"

// Results by name in the tests' messages.
void PrintTo(ZipResult result, std::ostream* os) { *os << ZipResultText(result); }

namespace {

using testutil::ZipSpec;

// The named entry's bytes through the reader; false when it does not read whole.
bool ReadEntry(CZipReader& zip, const std::string& name, std::string& data) {
    data.clear();
    ZipResult walk = zip.First();
    while (walk == ZipResult::Ok && zip.Current().name != name) walk = zip.Next();
    if (walk != ZipResult::Ok || zip.OpenEntry() != ZipResult::Ok) return false;
    std::vector<char> buffer(100000);  // not a divisor of the read block
    for (;;) {
        size_t n = 0;
        const ZipResult r = zip.Read(buffer.data(), buffer.size(), &n);
        if (r == ZipResult::End) return true;  // the size and CRC checked
        if (r != ZipResult::Ok) return false;
        data.append(buffer.data(), n);
    }
}

// Entries around the 256 KiB read block, stored and deflated, read in the archive's order
// and backwards (every seek back crosses blocks): each comes out whole.
TEST(CZipReader, EntriesAcrossReadBlocksReadWhole) {
    CTempDir dir("u_zipfile");
    std::vector<ZipSpec> entries;
    const size_t sizes[] = {0, 1, 262143, 262144, 262145, 700001};
    unsigned seed = 1;
    for (size_t size : sizes)
        for (int method : {0, Z_DEFLATED}) {
            ZipSpec e;
            e.name = "e" + std::to_string(size) + (method ? ".deflated" : ".stored");
            e.data = testutil::PatternBytes(size, seed++);
            e.method = method;
            entries.push_back(e);
        }
    const std::string path = dir / "a.zip";
    ASSERT_TRUE(testutil::WriteZip(path, entries));

    CZipReader zip;
    ASSERT_EQ(ZipResult::Ok, zip.Open(path));
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < entries.size(); ++k) {
            const ZipSpec& e = entries[pass == 0 ? k : entries.size() - 1 - k];
            SCOPED_TRACE(e.name);
            std::string data;
            EXPECT_TRUE(ReadEntry(zip, e.name, data));
            EXPECT_TRUE(data == e.data);
        }
}

// Data that deflates to almost nothing, read through buffers of every kind of size: the
// inflater's last output comes after its last input, and each read still ends whole.
TEST(CZipReader, CompressibleEntriesReadThroughAnyBuffer) {
    CTempDir dir("u_zipfile");
    std::string text;
    while (text.size() < 200000) text += "again and again " + std::to_string(text.size() % 7);
    const std::vector<ZipSpec> entries = {{"zeros", std::string(300000, '\0')}, {"text", text}};
    const std::string path = dir / "a.zip";
    ASSERT_TRUE(testutil::WriteZip(path, entries));
    CZipReader zip;
    ASSERT_EQ(ZipResult::Ok, zip.Open(path));
    for (size_t size : {size_t(1), size_t(258), size_t(4096), size_t(200000), size_t(262144)})
        for (const ZipSpec& e : entries) {
            SCOPED_TRACE(e.name + " through " + std::to_string(size));
            ZipResult walk = zip.First();
            while (walk == ZipResult::Ok && zip.Current().name != e.name) walk = zip.Next();
            ASSERT_EQ(ZipResult::Ok, zip.OpenEntry());
            std::vector<char> buffer(size);
            std::string data;
            size_t n = 0;
            ZipResult r;
            while ((r = zip.Read(buffer.data(), buffer.size(), &n)) == ZipResult::Ok)
                data.append(buffer.data(), n);
            EXPECT_EQ(ZipResult::End, r);
            EXPECT_TRUE(data == e.data);
        }
}

TEST(CZipReader, MissingDamagedAndCutArchivesDoNotOpenOrRead) {
    CTempDir dir("u_zipfile");
    CZipReader zip;
    EXPECT_NE(ZipResult::Ok, zip.Open(dir / "missing.zip"));
    testutil::WriteFile(dir / "text.zip", "not an archive at all");
    EXPECT_NE(ZipResult::Ok, zip.Open(dir / "text.zip"));
    EXPECT_NE(ZipResult::Ok, zip.Open(dir.Path()));  // a folder

    // The entry's data cut out of the middle: the end record still reads, the entry does not.
    const std::string data = testutil::PatternBytes(600000, 7);
    const std::string path = dir / "cut.zip";
    ASSERT_TRUE(testutil::WriteZip(path, {{"big", data, 0}}));
    std::string bytes = testutil::ReadFile(path);
    bytes.erase(100000, 300000);
    testutil::WriteFile(path, bytes);
    if (zip.Open(path) == ZipResult::Ok) {
        std::string got;
        EXPECT_FALSE(ReadEntry(zip, "big", got) && got == data);
    }
}

void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// The first failure of opening, walking and reading every entry whole, or "ok".
std::string Outcome(const std::string& path, uint64_t maxEntries, uint64_t maxSize) {
    CZipReader zip;
    ZipResult r = zip.Open(path, maxEntries);
    if (r != ZipResult::Ok) return std::string("open: ") + ZipResultText(r);
    for (r = zip.First(); r == ZipResult::Ok; r = zip.Next()) {
        const std::string name = zip.Current().name;
        const ZipResult opened = zip.OpenEntry(maxSize);
        if (opened != ZipResult::Ok) return "entry " + name + ": " + ZipResultText(opened);
        char buffer[4096];
        size_t n = 0;
        ZipResult read;
        while ((read = zip.Read(buffer, sizeof buffer, &n)) == ZipResult::Ok) {
        }
        if (read != ZipResult::End) return "read " + name + ": " + ZipResultText(read);
    }
    if (r != ZipResult::End) return std::string("walk: ") + ZipResultText(r);
    return "ok";
}

// One damage: the patch applied to a base archive and the outcome it must have.
struct PatchCase {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string outcome;
    uint64_t maxEntries = kZipMaxEntries;
    uint64_t maxSize = UINT64_MAX;
};

void ExpectOutcomes(const CTempDir& dir, const std::string& base,
                    const std::vector<PatchCase>& cases) {
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base;
        c.patch(bytes);
        const std::string patched = dir / "patched.zip";
        testutil::WriteFile(patched, bytes);
        EXPECT_EQ(c.outcome, Outcome(patched, c.maxEntries, c.maxSize));
    }
}

// A small archive patched field by field: every damage is refused with its own result, at
// the step where it shows, and nothing is read past a size the archive declares.
TEST(CZipReader, DamagedFieldsAreRefused) {
    CTempDir dir("u_zipfile");
    std::string text;
    while (text.size() < 5000) text += "text of the first entry " + std::to_string(text.size());
    const std::string odd("n\x01\x00\x04\x00wxyz", 9);  // an extra field inside the name
    const std::string path = dir / "base.zip";
    ASSERT_TRUE(testutil::WriteZip(
        path, {{"a.txt", text}, {"b.bin", testutil::PatternBytes(3000, 2), 0}, {odd, "odd"}}));
    const std::string base = testutil::ReadFile(path);
    ASSERT_EQ("ok", Outcome(path, kZipMaxEntries, UINT64_MAX));

    // Where the records are: local headers, central records, the end record.
    std::vector<size_t> local, central;
    for (size_t p = base.find("PK\x03\x04"); p != std::string::npos;
         p = base.find("PK\x03\x04", p + 4))
        local.push_back(p);
    for (size_t p = base.find("PK\x01\x02"); p != std::string::npos;
         p = base.find("PK\x01\x02", p + 4))
        central.push_back(p);
    const size_t end = base.rfind("PK\x05\x06");
    ASSERT_EQ(local.size(), 3u);
    ASSERT_EQ(central.size(), 3u);
    const size_t a = 0, b = 1, n = 2;  // the entries
    // A field of an entry in both headers (local offset, central offset).
    auto both32 = [&](std::string& z, size_t e, size_t localAt, size_t centralAt, uint32_t v) {
        Put32(z, local[e] + localAt, v);
        Put32(z, central[e] + centralAt, v);
    };
    const uint32_t aSize = Get32(base, central[a] + 24), aCrc = Get32(base, central[a] + 16);

    const std::vector<PatchCase> cases = {
        {"cut in half", [&](std::string& z) { z.resize(z.size() / 2); }, "open: not a zip archive"},
        {"end record cut", [&](std::string& z) { z.pop_back(); }, "open: not a zip archive"},
        {"comment longer than the file", [&](std::string& z) { Put16(z, end + 20, 5); },
         "open: not a zip archive"},
        {"directory offset past the end record",
         [&](std::string& z) { Put32(z, end + 16, uint32_t(end)); }, "open: damaged directory"},
        {"directory offset off by one",
         [&](std::string& z) {
             Put32(z, end + 16, uint32_t(central[a] + 1));
             Put32(z, end + 12, Get32(z, end + 12) - 1);
         },
         "walk: damaged directory"},
        {"more entries than listed",
         [&](std::string& z) {
             Put16(z, end + 8, 4);
             Put16(z, end + 10, 4);
         },
         "walk: damaged directory"},
        {"entries on this disk differ", [&](std::string& z) { Put16(z, end + 8, 2); },
         "open: split over disks"},
        {"second disk", [&](std::string& z) { Put16(z, end + 4, 1); }, "open: split over disks"},
        {"entry starting on another disk", [&](std::string& z) { Put16(z, central[b] + 34, 1); },
         "walk: split over disks"},
        {"more entries than allowed", [](std::string&) {}, "open: too many entries", 2},
        {"local header past the directory",
         [&](std::string& z) { Put32(z, central[b] + 42, uint32_t(central[a])); },
         "walk: entry outside the archive"},
        {"compressed size past the directory",
         [&](std::string& z) { Put32(z, central[a] + 20, uint32_t(central[a])); },
         "walk: entry outside the archive"},
        {"second entry inside the first",
         [&](std::string& z) { Put32(z, central[b] + 42, uint32_t(local[a] + 40)); },
         "walk: overlapping entries"},
        {"saturated size without zip64", [&](std::string& z) { Put32(z, central[a] + 24, ~0u); },
         "walk: damaged zip64 field"},
        {"extra field running past its record",
         [&](std::string& z) {
             Put16(z, central[n] + 28, 3);
             Put16(z, central[n] + 30, 6);
         },
         "walk: damaged extra field"},
        {"zip64 field too short for the saturated size",
         [&](std::string& z) {
             Put16(z, central[n] + 28, 1);
             Put16(z, central[n] + 30, 8);
             Put32(z, central[n] + 24, ~0u);
         },
         "walk: damaged zip64 field"},
        {"local signature", [&](std::string& z) { z[local[b]] = 'X'; },
         "entry b.bin: local header disagrees with the directory"},
        {"local method", [&](std::string& z) { Put16(z, local[a] + 8, 0); },
         "entry a.txt: local header disagrees with the directory"},
        {"local CRC", [&](std::string& z) { Put32(z, local[a] + 14, aCrc ^ 1); },
         "entry a.txt: local header disagrees with the directory"},
        {"local size", [&](std::string& z) { Put32(z, local[a] + 22, aSize + 1); },
         "entry a.txt: local header disagrees with the directory"},
        {"local name", [&](std::string& z) { z[local[b] + 30] = 'c'; },
         "entry b.bin: local header disagrees with the directory"},
        {"encrypted", [&](std::string& z) { Put16(z, central[b] + 8, 1); },
         "entry b.bin: encrypted entry"},
        {"other method",
         [&](std::string& z) {
             Put16(z, local[b] + 8, 12);
             Put16(z, central[b] + 8 + 2, 12);
         },
         "entry b.bin: unsupported method"},
        {"larger than allowed", [](std::string&) {}, "entry a.txt: entry too large", kZipMaxEntries,
         4999},
        {"stored sizes that differ", [&](std::string& z) { both32(z, b, 22, 24, 3001); },
         "entry b.bin: damaged data"},
        {"CRC mismatch", [&](std::string& z) { both32(z, a, 14, 16, aCrc ^ 0x100); },
         "read a.txt: crc mismatch"},
        {"deflated data longer than declared",
         [&](std::string& z) { both32(z, a, 22, 24, aSize - 1); }, "read a.txt: damaged data"},
        {"deflated data shorter than declared",
         [&](std::string& z) { both32(z, a, 22, 24, aSize + 1); }, "read a.txt: damaged data"},
        {"deflate stream damaged",
         [&](std::string& z) {
             for (size_t i = 40; i < 60; ++i) z[local[a] + 30 + 5 + i] = char(0xFF);
         },
         "read a.txt: damaged data"},
        {"data descriptor: local fields empty",
         [&](std::string& z) {
             for (size_t e : {a, b}) {
                 Put16(z, local[e] + 6, 8);
                 Put16(z, central[e] + 8, 8);
                 for (size_t at : {14, 18, 22}) Put32(z, local[e] + at, 0);
             }
         },
         "ok"},
    };
    ExpectOutcomes(dir, base, cases);
}

void Put64(std::string& b, size_t at, uint64_t v) {
    Put32(b, at, uint32_t(v));
    Put32(b, at + 4, uint32_t(v >> 32));
}

// An archive whose end record defers to Zip64 end records (as one of 4 GiB or of more than
// 65,535 entries has, here with two small entries): read through them, and refused where
// they are damaged or name another disk.
TEST(CZipReader, Zip64EndRecordsAreReadAndChecked) {
    CTempDir dir("u_zipfile");
    const std::string path = dir / "small.zip";
    ASSERT_TRUE(testutil::WriteZip(path, {{"a.txt", "first"}, {"b.txt", "second", 0}}));
    const std::string small = testutil::ReadFile(path);
    const size_t end = small.rfind("PK\x05\x06");
    const uint32_t dirSize = Get32(small, end + 12), dirAt = Get32(small, end + 16);
    // The Zip64 end record and its locator between the directory and the end record, whose
    // fields are saturated.
    std::string records(56 + 20, '\0');
    Put32(records, 0, 0x06064b50);
    Put64(records, 4, 44);
    Put16(records, 12, 45);
    Put16(records, 14, 45);
    Put64(records, 24, 2);
    Put64(records, 32, 2);
    Put64(records, 40, dirSize);
    Put64(records, 48, dirAt);
    Put32(records, 56, 0x07064b50);
    Put64(records, 56 + 8, end);
    Put32(records, 56 + 16, 1);
    std::string base = small.substr(0, end) + records + small.substr(end);
    const size_t end64 = end, locator = end + 56, newEnd = end + 76;
    Put16(base, newEnd + 8, 0xFFFF);
    Put16(base, newEnd + 10, 0xFFFF);
    Put32(base, newEnd + 12, 0xFFFFFFFF);
    Put32(base, newEnd + 16, 0xFFFFFFFF);

    const std::vector<PatchCase> cases = {
        {"as written", [](std::string&) {}, "ok"},
        {"record signature", [&](std::string& z) { z[end64] = 'X'; }, "open: damaged zip64 field"},
        {"locator past the record", [&](std::string& z) { Put64(z, locator + 8, end64 + 1); },
         "open: damaged zip64 field"},
        {"record length past the locator", [&](std::string& z) { Put64(z, end64 + 4, 45); },
         "open: damaged zip64 field"},
        {"record on another disk", [&](std::string& z) { Put32(z, locator + 4, 1); },
         "open: split over disks"},
        {"two disks", [&](std::string& z) { Put32(z, locator + 16, 2); }, "open: split over disks"},
        {"entries on this disk differ", [&](std::string& z) { Put64(z, end64 + 24, 1); },
         "open: split over disks"},
        {"directory past the record", [&](std::string& z) { Put64(z, end64 + 40, dirSize + 77); },
         "open: damaged directory"},
        {"more entries than listed",
         [&](std::string& z) {
             Put64(z, end64 + 24, 3);
             Put64(z, end64 + 32, 3);
         },
         "walk: damaged directory"},
        // Fields that fit are written as they are (as most writers do) and must agree.
        {"the end record's fields real and agreeing",
         [&](std::string& z) {
             Put16(z, newEnd + 8, 2);
             Put16(z, newEnd + 10, 2);
             Put32(z, newEnd + 12, dirSize);
             Put32(z, newEnd + 16, dirAt);
         },
         "ok"},
        {"the end record's offset real but another",
         [&](std::string& z) { Put32(z, newEnd + 16, dirAt + 1); }, "open: damaged zip64 field"},
        {"the end record's count real but another",
         [&](std::string& z) {
             Put16(z, newEnd + 8, 1);
             Put16(z, newEnd + 10, 1);
         },
         "open: damaged zip64 field"},
    };
    ExpectOutcomes(dir, base, cases);
}

// Stored entries made by hand: a local header with its name, extra field and data; a
// directory record; the end record after the directory.
uint32_t Crc(const std::string& d) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(d.data()), uInt(d.size())));
}
std::string StoredLocal(const std::string& name, const std::string& data,
                        const std::string& extra = "") {
    std::string h(30, '\0');
    Put32(h, 0, 0x04034b50);
    Put16(h, 4, 20);
    Put32(h, 14, Crc(data));
    Put32(h, 18, uint32_t(data.size()));
    Put32(h, 22, uint32_t(data.size()));
    Put16(h, 26, uint32_t(name.size()));
    Put16(h, 28, uint32_t(extra.size()));
    return h + name + extra + data;
}
std::string StoredCentral(const std::string& name, const std::string& data, uint32_t offset) {
    std::string h(46, '\0');
    Put32(h, 0, 0x02014b50);
    Put16(h, 4, 20);
    Put16(h, 6, 20);
    Put32(h, 16, Crc(data));
    Put32(h, 20, uint32_t(data.size()));
    Put32(h, 24, uint32_t(data.size()));
    Put16(h, 28, uint32_t(name.size()));
    Put32(h, 42, offset);
    return h + name;
}
// The entries' bytes, then records (count of them) and the end record.
std::string WithDirectory(const std::string& entries, const std::string& records, int count) {
    std::string end(22, '\0');
    Put32(end, 0, 0x06054b50);
    Put16(end, 8, uint32_t(count));
    Put16(end, 10, uint32_t(count));
    Put32(end, 12, uint32_t(records.size()));
    Put32(end, 16, uint32_t(entries.size()));
    return entries + records + end;
}

// An entry whose local header carries a longer extra field than its directory record: its
// data begins later than the directory alone says, and may run into the next entry. That
// next entry is refused as overlapping, as one starting inside the data the directory
// declares is (two entries sharing bytes is how some archives inflate far past their size).
TEST(CZipReader, DataMovedByTheLocalExtraFieldStillMayNotOverlap) {
    CTempDir dir("u_zipfile");
    // b's header and data lie inside a's data, which starts 64 bytes late (a's local extra
    // field), right where the directory's sizes say a ends.
    std::string extra(64, '\0');
    Put16(extra, 0, 0xCAFE);
    Put16(extra, 2, 60);
    const std::string bData = "hello";
    const std::string bLocal = StoredLocal("b", bData);
    const size_t aSize = 100, bAt = 30 + 1 + aSize;  // past a by the directory's count
    std::string aData(aSize, 'x');
    aData.replace(bAt - (30 + 1 + 64), bLocal.size(), bLocal);
    const std::string entries = StoredLocal("a", aData, extra);
    ASSERT_EQ(entries.substr(bAt, bLocal.size()), bLocal);
    const std::string path = dir / "overlap.zip";
    testutil::WriteFile(path, WithDirectory(entries,
                                            StoredCentral("a", aData, 0) +
                                                StoredCentral("b", bData, uint32_t(bAt)),
                                            2));
    EXPECT_EQ("walk: overlapping entries", Outcome(path, kZipMaxEntries, UINT64_MAX));
}

// An entry without a name (no extra field either) is located and read like any other: the
// reader's checks treat empty names and fields without touching what is not there.
TEST(CZipReader, AnEntryWithoutANameReads) {
    CTempDir dir("u_zipfile");
    const std::string path = dir / "noname.zip";
    const std::string first = StoredLocal("", "data");
    testutil::WriteFile(path, WithDirectory(first + StoredLocal("b", "more"),
                                            StoredCentral("", "data", 0) +
                                                StoredCentral("b", "more", uint32_t(first.size())),
                                            2));
    EXPECT_EQ("ok", Outcome(path, kZipMaxEntries, UINT64_MAX));
}

}  // namespace
