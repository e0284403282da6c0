#include "support/ZipArchiveFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"

namespace {

using testutil::ZipSpec;

// Bytes that differ from block to block, so a read from the wrong place shows.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// The named entry's bytes through minizip over the archive; false when it does not read.
bool ReadEntry(unzFile zip, const std::string& name, std::string& data) {
    data.clear();
    if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    std::vector<char> buffer(100000);  // not a divisor of the read block
    int n;
    while ((n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0)
        data.append(buffer.data(), size_t(n));
    return unzCloseCurrentFile(zip) == UNZ_OK && n == 0;  // the CRC checked
}

// Entries around the 256 KiB read block, stored and deflated, read in the archive's order
// and backwards (every seek back crosses blocks): each comes out whole.
TEST(ZipArchiveFile, EntriesAcrossReadBlocksReadWhole) {
    CTempDir dir("u_zipfile");
    std::vector<ZipSpec> entries;
    const size_t sizes[] = {0, 1, 262143, 262144, 262145, 700001};
    unsigned seed = 1;
    for (size_t size : sizes)
        for (int method : {0, Z_DEFLATED}) {
            ZipSpec e;
            e.name = "e" + std::to_string(size) + (method ? ".deflated" : ".stored");
            e.data = Bytes(size, seed++);
            e.method = method;
            entries.push_back(e);
        }
    const std::string path = dir / "a.zip";
    ASSERT_TRUE(testutil::WriteZip(path, entries));

    unzFile zip = OpenZipArchive(path);
    ASSERT_NE(nullptr, zip);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < entries.size(); ++k) {
            const ZipSpec& e = entries[pass == 0 ? k : entries.size() - 1 - k];
            SCOPED_TRACE(e.name);
            std::string data;
            EXPECT_TRUE(ReadEntry(zip, e.name, data));
            EXPECT_TRUE(data == e.data);
        }
    unzClose(zip);
}

TEST(ZipArchiveFile, MissingDamagedAndCutArchivesDoNotOpenOrRead) {
    CTempDir dir("u_zipfile");
    EXPECT_EQ(nullptr, OpenZipArchive(dir / "missing.zip"));
    testutil::WriteFile(dir / "text.zip", "not an archive at all");
    EXPECT_EQ(nullptr, OpenZipArchive(dir / "text.zip"));
    EXPECT_EQ(nullptr, OpenZipArchive(dir.Path()));  // a folder

    // The entry's data cut out of the middle: the end record still reads, the entry does not.
    const std::string data = Bytes(600000, 7);
    const std::string path = dir / "cut.zip";
    ASSERT_TRUE(testutil::WriteZip(path, {{"big", data, 0}}));
    std::string bytes = testutil::ReadFile(path);
    bytes.erase(100000, 300000);
    testutil::WriteFile(path, bytes);
    unzFile zip = OpenZipArchive(path);
    if (zip) {
        std::string got;
        EXPECT_FALSE(ReadEntry(zip, "big", got) && got == data);
        unzClose(zip);
    }
}

}  // namespace
