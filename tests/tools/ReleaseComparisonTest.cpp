// The publisher's view of the client's time rule, the times it gives look-alike files, and its
// summary against the previous version.
#include <gtest/gtest.h>

#include "CConsoleProgress.h"
#include "CReleaseComparison.h"
#include "ClientTimeRule.h"

namespace {

ItemFacts Facts(const std::string& name, int64_t seconds, uint32_t size, uint32_t crc,
                uint64_t zip_size = 0) {
    ItemFacts f;
    f.name = name;
    f.seconds = seconds;
    f.size = size;
    f.crc = crc;
    f.zip_size = zip_size;
    return f;
}

}  // namespace

TEST(ClientTimeRule, WhatAClientKeeps) {
    using client_time_rule::LooksUnchanged;
    const struct {
        int64_t earlier;
        uint32_t earlier_size;
        int64_t now;
        uint32_t size;
        bool kept;
    } cases[] = {
        {1000, 5, 1000, 5, true},
        {1000, 5, 1059, 5, true},
        {1000, 5, 1060, 5, false},
        {1000, 5, 941, 5, true},
        {1000, 5, 940, 5, false},
        {1000, 5, 1000, 6, false},
        // An odd second is installed as the even one before it: both are within reach.
        {1001, 5, 1059, 5, true},
        {1001, 5, 1060, 5, true},
        {1001, 5, 1061, 5, false},
        {1001, 5, 942, 5, true},
        {1001, 5, 941, 5, true},
        {1001, 5, 940, 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksUnchanged(c.earlier, c.earlier_size, c.now, c.size), c.kept)
            << c.earlier << " -> " << c.now;
    for (int64_t earlier : {0, 1, 59, 1700000001}) {
        const int64_t t = client_time_rule::DistinctSeconds(earlier);
        EXPECT_EQ(t % 2, 0) << earlier;
        EXPECT_GE(t - earlier, 60);
        EXPECT_LE(t - earlier, 61);
        EXPECT_FALSE(LooksUnchanged(earlier, 5, t, 5)) << earlier;
        EXPECT_TRUE(LooksUnchanged(earlier, 5, t - 2, 5)) << earlier;
    }
}

TEST(ReleaseComparison, LookalikesGetATimeEveryEarlierClientSeesAsChanged) {
    const int64_t t0 = 1700000000;
    PublishedList v1{1, {Facts("a", t0, 10, 0xA1), Facts("b", t0, 10, 0xB1)}};
    PublishedList v2{2, {Facts("a", t0 + 30, 10, 0xA2), Facts("b", t0, 10, 0xB1)}};
    CReleaseComparison cmp;
    cmp.AddEarlier(v1, {"a", "b", "c"});
    cmp.AddEarlier(v2, {"a", "b", "c"});
    const struct {
        const char* what;
        ItemFacts item;
        bool may;
        int64_t seconds;
        int32_t against;
    } cases[] = {
        {"new name", Facts("c", t0, 10, 1), false, t0, 0},
        {"same content as the last", Facts("b", t0 + 10, 10, 0xB1), true, t0 + 10, 0},
        {"other size", Facts("b", t0, 11, 0xB9), false, t0, 0},
        {"other content, time far off", Facts("b", t0 + 500, 10, 0xB9), false, t0 + 500, 0},
        {"other content, same time", Facts("b", t0, 10, 0xB9), true, t0 + 60, 2},
        // Past version 1's record, then past version 2's, which lies 30 s later.
        {"other content than both", Facts("a", t0 + 5, 10, 0xA3), true, t0 + 90, 2},
        // Version 2's content, but version 1's clients would keep theirs.
        {"content of v2 near v1", Facts("a", t0 + 20, 10, 0xA2), true, t0 + 60, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cmp.MayLookUnchanged(c.item), c.may);
        int32_t against = 0;
        EXPECT_EQ(cmp.SafeSeconds(c.item, against), c.seconds);
        EXPECT_EQ(against, c.against);
    }
    // A SHA-256 tells content apart where the CRC-32 agrees; without one on both sides it
    // does not count.
    ItemFacts sha_item = Facts("b", t0, 10, 0xB1);
    sha_item.has_sha = true;
    sha_item.sha[0] = 1;
    int32_t against = 0;
    EXPECT_EQ(cmp.SafeSeconds(sha_item, against), t0);
    PublishedList v3{3, {Facts("b", t0, 10, 0xB1)}};
    v3.items[0].has_sha = true;
    cmp.AddEarlier(v3, {"b"});
    EXPECT_EQ(cmp.SafeSeconds(sha_item, against), t0 + 60);
    EXPECT_EQ(against, 3);
}

TEST(ReleaseComparison, SummaryAgainstThePreviousVersion) {
    const int64_t t0 = 1700000000;
    const PublishedList previous{4,
                                 {Facts("same", t0, 10, 1, 100), Facts("changed", t0, 10, 2, 200),
                                  Facts("touched", t0, 10, 3, 300), Facts("gone", t0, 10, 4, 400)}};
    const std::vector<ItemFacts> now = {
        Facts("same", t0 + 20, 10, 1, 101), Facts("changed", t0 + 60, 10, 9, 201),
        Facts("touched", t0 + 3600, 10, 3, 301), Facts("new", t0, 10, 5, 501)};
    const PublishSummary s = CReleaseComparison::Summarise(&previous, now, 77);
    EXPECT_EQ(s.previous, 4);
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.changed, 1);
    EXPECT_EQ(s.removed, 1);
    EXPECT_EQ(s.unchanged, 2);
    EXPECT_EQ(s.refetched, 1);
    EXPECT_EQ(s.fetch_count, 3);
    EXPECT_EQ(s.fetch_bytes, 77u + 201 + 301 + 501);

    const PublishSummary first = CReleaseComparison::Summarise(nullptr, now, 77);
    EXPECT_EQ(first.previous, -1);
    EXPECT_EQ(first.added, 4);
    EXPECT_EQ(first.fetch_count, 4);
    EXPECT_EQ(first.fetch_bytes, 77u + 101 + 201 + 301 + 501);
}

TEST(ConsoleProgress, LineShowsTheShareTheCountsAndTheFile) {
    const struct {
        size_t done, files;
        uint64_t bytes_done, bytes;
        std::string rel;
        std::string line;
    } cases[] = {
        {0, 4, 0, 2 << 20, "a", "  0% [          ] 0/4 files, 0.0/2.0 MiB a"},
        {2, 4, 1 << 20, 2 << 20, "b/c", " 50% [=====     ] 2/4 files, 1.0/2.0 MiB b/c"},
        {4, 4, 2 << 20, 2 << 20, "d", "100% [==========] 4/4 files, 2.0/2.0 MiB d"},
        {1, 2, 0, 0, "empty", " 50% [=====     ] 1/2 files, 0.0/0.0 MiB empty"},
        {1, 1, 5, 5, std::string(30, 'x') + "/" + std::string(20, 'y'),
         "100% [==========] 1/1 files, 0.0/0.0 MiB ..." + std::string(16, 'x') + "/" +
             std::string(20, 'y')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CConsoleProgress::Line(c.done, c.files, c.bytes_done, c.bytes, c.rel, 10),
                  c.line);
}
