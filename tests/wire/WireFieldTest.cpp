// The field helpers of the data-file records: texts cut to their fields, fields read without
// a terminator, fourcc values as the files hold them.
#include <gtest/gtest.h>

#include <cstring>

#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/SignedFields.h"
#include "wire/U_VER.h"

TEST(WireField, CopyFieldCutsToTheFieldAndZeroFillsTheRest) {
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {std::string(255, 'x'), std::string(255, 'x')},
        {std::string(256, 'y'), std::string(255, 'y')},
        {std::string(600, 'z'), std::string(255, 'z')},
    };
    for (const Case& c : cases) {
        U_HEADER h;
        // The 0xAB fill makes two faults visible: a byte of name that CopyField leaves unzeroed,
        // and a write that runs on into mirror_url.
        memset(&h, 0xAB, sizeof h);
        CopyField(h.name, c.text);
        EXPECT_EQ(FieldText(h.name), c.stored) << c.text.size();
        for (size_t i = c.stored.size(); i < sizeof h.name; ++i)
            ASSERT_EQ(h.name[i], 0) << c.text.size() << " at " << i;
        EXPECT_EQ(uint8_t(h.mirror_url[0][0]), 0xAB) << "wrote past the field";
    }
}

TEST(WireField, FieldTextStopsAtTheFieldEndWithoutTerminator) {
    U_ITEM item;
    // With no zero byte anywhere in the record, only the field's size can end the text; reading on
    // into the next field would give more than 256 characters.
    memset(static_cast<void*>(&item), 'a', sizeof item);
    EXPECT_EQ(FieldText(item.url), std::string(256, 'a'));
    EXPECT_EQ(FieldText(item.file_name, 256), std::string(256, 'a'));
    item.url[3] = 0;
    EXPECT_EQ(FieldText(item.url), "aaa");
}

TEST(WireField, FourccValuesAreTheFilesBytes) {
    U_VER v{};
    SetFourcc(v.fourcc, U_VER_FOURCC);
    EXPECT_EQ(memcmp(v.fourcc, "UVER", 4), 0);
    U_HEADER h{};
    SetFourcc(h.fourcc, U_HEADER_FOURCC);
    EXPECT_EQ(memcmp(h.fourcc, "UDAT", 4), 0);
    EXPECT_EQ(GetFourcc(h.fourcc), U_HEADER_FOURCC);
    // One changed byte out of four must be enough for the values to differ.
    memcpy(h.fourcc, "UDAX", 4);
    EXPECT_NE(GetFourcc(h.fourcc), U_HEADER_FOURCC);
}

TEST(WireField, ChunkFieldFollowsTheHashesAndSurvivesTheirRewrite) {
    U_ITEM item;
    memset(static_cast<void*>(&item), 0, sizeof item);
    ItemChunks chunks;
    chunks.mapHash.fill(0x5A);
    chunks.mapSize = 123456;
    // This is 21474836487, too large for 32 bits; a field cut to 32 bits would read back as 7.
    chunks.fileSize = 5ull << 32 | 7;
    chunks.minSize = 16384;
    chunks.maskBits = 16;
    chunks.maxSize = 262144;
    chunks.seed = 0x1122334455667788ull;
    // The chunk field is written before the hashes on purpose: GetItemChunks must refuse it until
    // SetItemHashes has run, and that later write must leave the chunk bytes as they are.
    SetItemChunks(item, chunks);
    ItemChunks read;
    EXPECT_FALSE(GetItemChunks(item, read)) << "without the hashes before it";

    ItemHashes hashes;
    hashes.file.fill(1);
    hashes.zip.fill(2);
    SetItemHashes(item, hashes);
    ASSERT_TRUE(GetItemChunks(item, read));
    EXPECT_EQ(read.mapHash, chunks.mapHash);
    EXPECT_EQ(read.mapSize, 123456u);
    EXPECT_EQ(read.fileSize, chunks.fileSize);
    EXPECT_EQ(read.minSize, 16384u);
    EXPECT_EQ(read.maskBits, 16u);
    EXPECT_EQ(read.maxSize, 262144u);
    EXPECT_EQ(read.seed, chunks.seed);

    hashes.file.fill(3);
    SetItemHashes(item, hashes);  // as a re-signing does
    ItemHashes again;
    ASSERT_TRUE(GetItemHashes(item, again));
    EXPECT_EQ(again.file, hashes.file);
    ASSERT_TRUE(GetItemChunks(item, read));
    EXPECT_EQ(read.mapSize, 123456u);
    // The record started out zeroed, so a non-zero byte directly after the chunk field would mean
    // that a setter wrote beyond its size.
    EXPECT_EQ(uint8_t(item.reserved1[U_ITEM_CHUNKS_AT + U_ITEM_CHUNKS_SIZE]), 0);
    EXPECT_EQ(FieldText(item.url), "");
}
