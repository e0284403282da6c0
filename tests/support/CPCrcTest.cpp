/*
 * Compares the CRC of a whole file, and of the same bytes fed one at a time, with a known value or
 * with zlib. Each row is written to disk first, so both routes see equal data. The other test lets
 * a second process hold the file to provoke the failure result, then releases it.
 */
#include "support/CPCrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "CTempDir.h"
#include "TestUtil.h"
#include "support/CPFile.h"

namespace {

// Adding i >> 8 makes neighbouring 256-byte blocks differ, so misplaced data shows: index 0 gives
// 0, index 256 gives 1.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + (i >> 8)) & 0xFF);
    return s;
}

uint32_t ZlibCrc(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

TEST(Crc, Vectors) {
    CTempDir dir;
    struct Case {
        const char* what;
        std::string data;
        uint32_t expected;  // 0 with a non-empty data: use zlib's value
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"check value", "123456789", 0xCBF43926u},
        {"one chunk", Pattern(32768), 0},
        {"two chunks", Pattern(32769), 0},
        {"many chunks", Pattern(5 * 32768 + 17), 0},
        {"halves on two threads", Pattern((9 << 20) + 17), 0},
        {"split from exactly 8 MiB", Pattern(8 << 20), 0},
        {"odd size, halves cut at a chunk", Pattern((8 << 20) + 5 * 32768 + 1), 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "f.bin";
        testutil::WriteFile(path, c.data);
        const uint32_t want = c.data.empty() || c.expected ? c.expected : ZlibCrc(c.data);
        EXPECT_EQ(GetFileCrc(path), want) << c.what;
        CPCrc crc;
        for (char ch : c.data) crc.Update(uint8_t(ch));
        EXPECT_EQ(crc.GetValue(), want) << c.what;
    }
    // A missing file gives 0, the same result as an empty one.
    EXPECT_EQ(GetFileCrc(dir / "missing.bin"), 0u);
    CPCrc crc;
    // Lengths of zero and below leave the register at its starting value.
    crc.Update("abc", 0);
    crc.Update("abc", -1);
    EXPECT_EQ(crc.GetRegister(), 0xFFFFFFFFu);
}

TEST(Crc, FileHeldWithoutReadSharingGivesZero) {
    CTempDir dir;
    const std::string path = dir / "held.bin";
    testutil::WriteFile(path, "123456789");
    testutil::HolderProcess holder([&] {
        static CPFile f;
        return f.Open(path, 0x002) == 1;  // write, no sharing
    });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(GetFileCrc(path), 0u);
    holder.Release();
    EXPECT_EQ(GetFileCrc(path), 0xCBF43926u);
}

}  // namespace
