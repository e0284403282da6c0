// The cut rule of chunked archives and the chunk map: the rule is part of the published
// format, so its table and its cuts over a fixed stream are pinned; cuts do not depend on how
// the stream is fed; an insertion moves only the chunks around it; a map that does not tile
// the file and the archive is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "CTempDir.h"
#include "platform/FileSystem.h"
#include "support/CChunkMap.h"
#include "support/ChunkRule.h"

namespace {

// Bytes of no pattern the rule could lock onto (splitmix64 from seed).
std::vector<uint8_t> Noise(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    // The state wraps modulo 2^64, so one seed gives the same bytes on every platform. The chunk
    // lengths pinned below rest on this: any change to the mixing here changes them too.
    uint64_t state = seed;
    for (size_t i = 0; i < n; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Each 64-bit word is laid out low byte first by shifts, whatever the machine's byte
        // order. The bound on i + k matters when n is not a multiple of 8: for (3 << 20) + 12345
        // bytes the last word gives just one.
        for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = uint8_t(z >> (8 * k));
    }
    return out;
}

// Chunk lengths of data fed in pieces of step bytes.
std::vector<uint64_t> Cut(const std::vector<uint8_t>& data, const ChunkRule& rule, size_t step) {
    // One cutter serves the whole stream, since a chunk may begin in one piece and end in a later
    // one; a new cutter per piece would lose what was scanned so far.
    CChunkCutter cutter(rule);
    std::vector<uint64_t> lengths;
    uint64_t current = 0;
    size_t at = 0;
    while (at < data.size()) {
        const size_t piece = std::min(step, data.size() - at);
        size_t used = 0;
        // Scan may stop at a cut before the piece is used up, so the rest is handed in again from
        // the first unused byte. A piece can hold several cuts or none.
        while (used < piece) {
            bool cut = false;
            const size_t n = cutter.Scan(data.data() + at + used, piece - used, cut);
            used += n;
            // This sum outlives the piece and is reset only at a cut, so a chunk spread over many
            // pieces is still counted as one length.
            current += n;
            if (cut) {
                lengths.push_back(current);
                current = 0;
            }
        }
        at += piece;
    }
    // The bytes after the last cut form the final chunk, which may be shorter than minSize. Empty
    // data, or data ending right on a cut, adds nothing here.
    if (current > 0) lengths.push_back(current);
    return lengths;
}

}  // namespace

TEST(ChunkRule, TableAndCutsOfTheDefaultRuleArePinned) {
    const ChunkRule rule;
    EXPECT_EQ(rule.minSize, 16u << 10);
    EXPECT_EQ(rule.maskBits, 16u);
    EXPECT_EQ(rule.maxSize, 256u << 10);
    EXPECT_EQ(rule.seed, 0x50656C6D6F72ull);
    const auto table = MakeGearTable(rule.seed);
    // docs/CHUNKS.md lists these values; a change here is a change of the format.
    EXPECT_EQ(table[0], 17438053731345199114ull);
    EXPECT_EQ(table[1], 14480787766820106725ull);
    EXPECT_EQ(table[255], 13734365306070187131ull);
    const std::vector<uint64_t> lengths = Cut(Noise(4u << 20, 1), rule, 4u << 20);
    // Taking five is within bounds: 4 MiB in chunks of at most 256 KiB makes at least 16.
    const std::vector<uint64_t> head(lengths.begin(), lengths.begin() + 5);
    EXPECT_EQ(head, (std::vector<uint64_t>{23892, 147154, 124363, 188810, 62454}));
}

TEST(ChunkRule, CutsKeepTheBoundsAndDoNotDependOnTheFeed) {
    // The third rule leaves a cut chunk only two possible lengths, 64 and 65, so an error of one
    // byte at either bound shows.
    const ChunkRule rules[] = {ChunkRule{}, ChunkRule{4096, 12, 16384, 7}, ChunkRule{64, 8, 65, 3}};
    for (const ChunkRule& rule : rules) {
        ASSERT_TRUE(rule.IsValid());
        const std::vector<uint8_t> data = Noise((3u << 20) + 12345, rule.seed);
        const std::vector<uint64_t> whole = Cut(data, rule, data.size());
        uint64_t sum = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_LE(whole[i], rule.maxSize) << i;
            // The last chunk is exempt from the minimum because the data ends it, not the rule.
            if (i + 1 < whole.size()) {
                EXPECT_GE(whole[i], rule.minSize) << i;
            }
            sum += whole[i];
        }
        EXPECT_EQ(sum, data.size());
        // One byte at a time puts every chunk across pieces, and 63 stays below the smallest
        // minimum, 64. A 1 MiB piece is larger than the largest maximum, 256 KiB, so several cuts
        // fall inside it.
        for (size_t step : {size_t(1), size_t(63), size_t(4096), size_t(1) << 20})
            EXPECT_EQ(Cut(data, rule, step), whole) << "step " << step;

        // The file reader cuts the same.
        CTempDir dir;
        FILE* f = fopen((dir / "f").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        const platform::FileHandle h =
            platform::OpenFileHandle(dir / "f", platform::FileAccess::Read,
                                     platform::FileShare::Read, platform::FileCreate::OpenExisting);
        ASSERT_NE(h, platform::INVALID_FILE_HANDLE);
        std::vector<uint64_t> fromFile;
        uint64_t expected = 0, total = 0;
        const bool ok = CutFile(
            h, rule,
            [&](uint64_t offset, const uint8_t* bytes, size_t size) {
                // Chunks must arrive in file order without gaps: each offset equals the sum of the
                // sizes before it. The offset also picks the bytes of data to compare with.
                EXPECT_EQ(offset, expected);
                EXPECT_EQ(memcmp(bytes, data.data() + offset, size), 0);
                expected += size;
                fromFile.push_back(size);
                return true;
            },
            &total);
        platform::CloseFileHandle(h);
        EXPECT_TRUE(ok);
        EXPECT_EQ(total, data.size());
        EXPECT_EQ(fromFile, whole);
    }
}

TEST(ChunkRule, AnInsertionChangesOnlyTheChunksAroundIt) {
    const ChunkRule rule;
    const std::vector<uint8_t> before = Noise(8u << 20, 9);
    std::vector<uint8_t> after = before;
    const std::vector<uint8_t> inserted = Noise(5000, 10);
    after.insert(after.begin() + (3u << 20), inserted.begin(), inserted.end());
    // The position counts in the stream already lengthened by 5000 bytes, so the 777 bytes removed
    // began at 6 MiB - 5000 in the old one. There are thus two separate edits, and the limit on
    // new chunks below covers both.
    after.erase(after.begin() + (6u << 20), after.begin() + (6u << 20) + 777);

    // Chunks are compared by content alone: those behind an edit have moved, yet still count as
    // the same. Equal chunks collapse into one.
    auto chunks = [&](const std::vector<uint8_t>& data) {
        std::set<std::string> set;
        uint64_t at = 0;
        for (uint64_t length : Cut(data, rule, data.size())) {
            set.insert(std::string(data.begin() + std::ptrdiff_t(at),
                                   data.begin() + std::ptrdiff_t(at + length)));
            at += length;
        }
        return set;
    };
    const std::set<std::string> old = chunks(before), now = chunks(after);
    size_t fresh = 0;
    for (const std::string& c : now) fresh += old.count(c) == 0 ? 1 : 0;
    // The maximum size alone would guarantee only 33 chunks here. Asking for more than 64 makes
    // sure that six new ones are a small share.
    EXPECT_GT(now.size(), 64u);
    EXPECT_LE(fresh, 6u) << "of " << now.size();
}

TEST(ChunkRule, InvalidRulesAreRefused) {
    // Several of these lie one step outside rules accepted above: a minimum of 63 against 64, a
    // maximum equal to the minimum against 65 over 64, and 7 mask bits against 8.
    const ChunkRule bad[] = {ChunkRule{63, 16, 1024, 0}, ChunkRule{1024, 16, 1024, 0},
                             ChunkRule{16, 16, (16u << 20) + 1, 0}, ChunkRule{1024, 7, 4096, 0},
                             ChunkRule{1024, 31, 4096, 0}};
    for (const ChunkRule& rule : bad) EXPECT_FALSE(rule.IsValid()) << rule.minSize;
}

namespace {

// Builds a map that tiles both sides. File offsets are 0, 1000, 1064 and 1564, up to a size of
// 1574; packed sizes of 505, 37, 255 and 10 put the archive offsets at 60, 565, 602 and 857,
// ending at 867. The first chunk is exactly the maximum, the second exactly the minimum, and the
// last, of 10 bytes, is below it, as only a last chunk may be.
CChunkMap SampleMap() {
    CChunkMap map;
    map.rule = ChunkRule{64, 8, 1000, 5};
    map.dataOffset = 60;
    map.dosTime = 0x5A215B3Cu;
    map.mode = 0100755;
    const uint32_t sizes[] = {1000, 64, 500, 10};
    uint64_t file = 0, archive = map.dataOffset;
    for (uint32_t size : sizes) {
        ChunkEntry e;
        e.fileOffset = file;
        e.archiveOffset = archive;
        e.size = size;
        e.packedSize = size / 2 + 5;
        e.sha[0] = uint8_t(size);
        map.entries.push_back(e);
        // Both offsets advance after the entry is stored, the file by the plain size and the
        // archive by the packed one.
        file += size;
        archive += e.packedSize;
    }
    map.fileSize = file;
    return map;
}

}  // namespace

TEST(ChunkMap, RoundTripsAndRefusesEntriesThatDoNotTile) {
    const CChunkMap map = SampleMap();
    const std::string bytes = map.Serialize();
    // The serialized form is the header and fixed-size entries with nothing between or after them,
    // which the cuts by kEntrySize below rely on.
    ASSERT_EQ(bytes.size(), CChunkMap::kHeaderSize + 4 * CChunkMap::kEntrySize);
    CChunkMap read;
    std::string error;
    ASSERT_TRUE(read.Parse(bytes, error)) << error;
    EXPECT_EQ(read.rule, map.rule);
    EXPECT_EQ(read.fileSize, map.fileSize);
    EXPECT_EQ(read.dataOffset, 60u);
    EXPECT_EQ(read.dosTime, 0x5A215B3Cu);
    EXPECT_EQ(read.mode, 0100755u);
    ASSERT_EQ(read.entries.size(), 4u);
    EXPECT_EQ(read.entries[2].fileOffset, 1064u);
    EXPECT_EQ(read.entries[3].sha[0], 10);
    EXPECT_EQ(read.DataEnd(), map.DataEnd());

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table can capture nothing and work only
        // on the map passed in.
        void (*change)(CChunkMap&);
        size_t cut;  // bytes taken off the end of the serialized map
    } cases[] = {
        {"truncated", [](CChunkMap&) {}, 1},
        {"header only of a map with entries", [](CChunkMap&) {}, 4 * CChunkMap::kEntrySize},
        {"a gap in the file", [](CChunkMap& m) { m.entries[2].fileOffset += 1; }, 0},
        {"a gap in the archive", [](CChunkMap& m) { m.entries[1].archiveOffset += 1; }, 0},
        {"a chunk above the max", [](CChunkMap& m) { m.entries[0].size = 1001; }, 0},
        {"a short chunk not last", [](CChunkMap& m) { m.entries[1].size = 63; }, 0},
        {"an empty chunk", [](CChunkMap& m) { m.entries[3].size = 0; }, 0},
        {"no deflate bytes", [](CChunkMap& m) { m.entries[3].packedSize = 0; }, 0},
        {"deflate bytes past the bound",
         [](CChunkMap& m) { m.entries[3].packedSize = 10000; }, 0},
        {"file size past the chunks", [](CChunkMap& m) { m.fileSize += 1; }, 0},
        {"an invalid rule", [](CChunkMap& m) { m.rule.maskBits = 40; }, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a new sample, so changes do not add up from one case to the next.
        CChunkMap changed = SampleMap();
        c.change(changed);
        // Offsets after a changed size follow it, so only the named fault remains.
        std::string serialized = changed.Serialize();
        serialized.resize(serialized.size() - c.cut);
        CChunkMap out;
        EXPECT_FALSE(out.Parse(serialized, error)) << c.what;
        // A refused map must leave no entries behind, so that a caller cannot go on with a partly
        // read one.
        EXPECT_TRUE(out.entries.empty()) << c.what;
    }
    // Everything but the first byte is still the map that parsed above, so the refusal can come
    // only from that byte.
    std::string wrongMagic = bytes;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(read.Parse(wrongMagic, error));
}
