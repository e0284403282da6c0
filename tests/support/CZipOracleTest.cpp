// The zip reader and writer against other zip tools: archives ours writes pass Info-ZIP's
// "unzip -t" and Python's zipfile with the names, times, attributes and CRCs written, and
// archives Info-ZIP's zip and Python's zipfile write (stored, deflated, with data
// descriptors, with Zip64 fields) read whole with ours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "support/CZipReader.h"
#include "support/CZipWriter.h"

namespace {

std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string(s.size() % 977) + " of a text\n";
    s.resize(n);
    return s;
}

// Every entry of the archive read whole with ours, by name; a failure as "!" + the result.
std::map<std::string, std::string> ReadAll(const std::string& path) {
    // A failure returns a map with just the "!" entry and drops what was read before, so a partly
    // read archive cannot equal an expected one.
    std::map<std::string, std::string> out;
    CZipReader zip;
    ZipResult r = zip.Open(path);
    if (r != ZipResult::Ok) return {{"!", ZipResultText(r)}};
    for (r = zip.First(); r == ZipResult::Ok; r = zip.Next()) {
        const std::string name = zip.Current().name;
        ZipResult read = zip.OpenEntry();
        std::string data;
        std::vector<char> buffer(65536);
        size_t n = 0;
        // The result of OpenEntry seeds the loop: if opening fails, no read happens and the check
        // below reports it. Only End counts as a complete entry.
        while (read == ZipResult::Ok &&
               (read = zip.Read(buffer.data(), buffer.size(), &n)) == ZipResult::Ok)
            data.append(buffer.data(), n);
        if (read != ZipResult::End) return {{"!" + name, ZipResultText(read)}};
        out[name] = data;
    }
    if (r != ZipResult::End) return {{"!", ZipResultText(r)}};
    return out;
}

TEST(ZipOracle, OurArchivesPassUnzipAndPython) {
    CTempDir dir("u_ziporacle");
    struct Entry {
        std::string name;
        std::string data;
        uint16_t method;
        bool zip64;
        uint32_t mode;
    };
    // Covers both methods, with and without Zip64 fields, an empty file and a name outside ASCII.
    const std::vector<Entry> entries = {
        {"u_dat.dat", Text(300000), 8, false, 0644},
        {"bin/prog", testutil::PatternBytes(700000, 3), 8, true, 0755},
        {"stored.bin", testutil::PatternBytes(1000, 4), 0, false, 0600},
        {"empty", "", 8, false, 0644},
        {"\xed\x95\x9c\xea\xb8\x80.txt", "utf-8 name", 8, true, 0644},
    };
    // DOS time packs the year since 1980, month, day, hour, minute and seconds halved: 30 is 2010
    // and the final 5 means 10 seconds, which Python reports as (2010, 5, 6, 7, 8, 10).
    const uint32_t dosTime = (30u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5;
    const std::string path = dir / "ours.zip";
    CZipWriter w;
    ASSERT_TRUE(w.Open(path));
    for (const Entry& e : entries) {
        ZipWriteEntry z;
        z.name = e.name;
        z.dosTime = dosTime;
        // The high byte 3 marks Unix as the creating system, which Python prints as create_system;
        // the low byte 20 stands for version 2.0 of the format.
        z.madeBy = (3 << 8) | 20;
        // The Unix mode sits in the upper 16 bits, with 0100000 for a regular file. Mode 0755
        // therefore comes back from the script as 0o100755.
        z.externalAttributes = (0100000 | e.mode) << 16;
        // Flag 0x800 declares the name as UTF-8; without it Python would decode the bytes as code
        // page 437. Looking at the first byte is enough for the names above.
        z.flags = e.name[0] & 0x80 ? 0x800 : 0;
        z.method = e.method;
        z.zip64 = e.zip64;
        ASSERT_TRUE(w.BeginEntry(z) && w.Write(e.data.data(), e.data.size()) && w.EndEntry())
            << w.Error();
    }
    ASSERT_TRUE(w.Close("a comment")) << w.Error();

    const auto [unzipCode, unzipOut] = testutil::RunCommand("unzip -t -q " + path);
    EXPECT_EQ(unzipCode, 0) << unzipOut;

    // Prints the archive comment, then one line per entry in directory order, which is the order
    // of writing, so the expected text can be built by walking entries again. A failed assert ends
    // the script with a nonzero code.
    const std::string script =
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(z.comment.decode())\n"
        "for i in z.infolist():\n"
        "    d = z.read(i)\n"
        "    assert zlib.crc32(d) == i.CRC\n"
        "    print(i.filename, len(d), '%08x' % i.CRC, i.date_time, oct(i.external_attr >> 16),"
        " i.create_system, i.compress_type)\n";
    testutil::WriteFile(dir / "check.py", script);
    const auto [pyCode, pyOut] = testutil::RunCommand("python3 " + dir / "check.py" + " " + path);
    ASSERT_EQ(pyCode, 0) << pyOut;
    std::string want = "a comment\n";
    for (const Entry& e : entries) {
        char crc[16];
        // Computed with zlib from the source data rather than taken from the writer, so a wrong
        // CRC in the archive cannot confirm itself.
        snprintf(
            crc, sizeof crc, "%08x",
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()))));
        char mode[16];
        snprintf(mode, sizeof mode, "0o100%o", e.mode);
        want += e.name + " " + std::to_string(e.data.size()) + " " + crc +
                " (2010, 5, 6, 7, 8, 10) " + mode + " 3 " + std::to_string(e.method) + "\n";
    }
    EXPECT_EQ(pyOut, want);
}

TEST(ZipOracle, ArchivesOfOtherToolsReadWhole) {
    CTempDir dir("u_ziporacle");
    const std::string text = Text(200000), bytes = testutil::PatternBytes(300000, 9);
    testutil::WriteFile(dir / "src/text.txt", text);
    testutil::WriteFile(dir / "src/sub/bytes.bin", bytes);
    const std::string src = dir / "src";
    // Info-ZIP's recursive run also stores the folder as an entry of its own, while the Python
    // script adds only the two files; hence two expected maps.
    const std::map<std::string, std::string> tree = {
        {"sub/", ""}, {"sub/bytes.bin", bytes}, {"text.txt", text}};
    const std::map<std::string, std::string> files = {{"sub/bytes.bin", bytes}, {"text.txt", text}};
    // Opens its inputs by relative name, so it has to run inside src. The zip64 mode forces the
    // larger fields on entries far too small to need them.
    const std::string py =
        "import sys, zipfile\n"
        "mode = sys.argv[1]\n"
        "names = [('text.txt', open('text.txt', 'rb').read()),"
        " ('sub/bytes.bin', open('sub/bytes.bin', 'rb').read())]\n"
        "out = sys.stdout.buffer if mode == 'stream' else open(sys.argv[2], 'wb')\n"
        "method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(out, 'w', method) as z:\n"
        "    for name, data in names:\n"
        "        if mode == 'zip64':\n"
        "            with z.open(name, 'w', force_zip64=True) as f: f.write(data)\n"
        "        else:\n"
        "            z.writestr(name, data)\n";
    testutil::WriteFile(dir / "write.py", py);
    struct Case {
        const char* what;
        std::string command;  // run in src, writes out.zip
        std::map<std::string, std::string> want;
    };
    // Lies beside src, not in it, so "zip -r ." does not pick up its own output.
    const std::string out = dir / "out.zip";
    const std::vector<Case> cases = {
        {"zip, deflated", "zip -q -r " + out + " .", tree},
        {"zip, stored", "zip -q -0 -r " + out + " .", tree},
        {"zip, data descriptors", "zip -q -fd -r " + out + " .", tree},
        {"zip, zip64 fields", "zip -q -fz -r " + out + " .", tree},
        {"zip, streamed from stdin", "zip -q < text.txt > " + out, {{"-", text}}},
        {"python, deflated", "python3 ../write.py deflated " + out, files},
        {"python, stored", "python3 ../write.py stored " + out, files},
        {"python, streamed with data descriptors", "python3 ../write.py stream > " + out, files},
        {"python, zip64 fields", "python3 ../write.py zip64 " + out, files},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // zip updates an archive that already exists, so entries left from the previous case would
        // mix into this one.
        std::filesystem::remove(out);
        const auto [code, output] = testutil::RunCommand("cd " + src + " && " + c.command);
        ASSERT_EQ(code, 0) << output;
        // Compared as a plain bool to keep hundreds of kilobytes out of a failure message. The
        // first key is shown instead; after a read error it starts with "!".
        EXPECT_TRUE(ReadAll(out) == c.want) << ReadAll(out).begin()->first;
    }
}

// More entries than the end record counts: ours writes the Zip64 end records, which unzip,
// Python's zipfile and ours read.
TEST(ZipOracle, ManyEntriesGetZip64EndRecords) {
    CTempDir dir("u_ziporacle");
    const std::string path = dir / "many.zip";
    // The classic end record counts entries in 16 bits, at most 65535, so 70000 cannot fit.
    constexpr int kEntries = 70000;
    CZipWriter w;
    ASSERT_TRUE(w.Open(path));
    for (int i = 0; i < kEntries; ++i) {
        ZipWriteEntry e;
        e.name = "d/" + std::to_string(i);
        e.method = 0;
        // The content follows from the index, so a lookup that lands on the wrong entry is
        // noticed: entry 69999 holds 489993.
        const std::string data = std::to_string(i * 7);
        ASSERT_TRUE(w.BeginEntry(e) && w.Write(data.data(), data.size()) && w.EndEntry());
    }
    ASSERT_TRUE(w.Close()) << w.Error();
    // This is the signature of the Zip64 end record; finding it shows that the large count was
    // written that way.
    EXPECT_NE(testutil::ReadFile(path).find("PK\x06\x06"), std::string::npos);

    const auto [unzipCode, unzipOut] = testutil::RunCommand("unzip -t -q " + path);
    EXPECT_EQ(unzipCode, 0) << unzipOut;
    const auto [pyCode, pyOut] = testutil::RunCommand(
        "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; n = z.namelist(); print(len(n), n[-1], "
        "z.read(n[-1]).decode())\" " +
        path);
    EXPECT_EQ(pyCode, 0) << pyOut;
    EXPECT_EQ(pyOut, "70000 d/69999 489993\n");
    const std::map<std::string, std::string> all = ReadAll(path);
    // The names are unique, so the map's size equals the entry count. An assert, because at()
    // below would throw if the last entry were absent.
    ASSERT_EQ(all.size(), size_t(kEntries)) << all.begin()->first;
    EXPECT_EQ(all.at("d/69999"), "489993");
}

}  // namespace
