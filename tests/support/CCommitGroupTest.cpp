#include "support/CCommitGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "support/CPUnzip.h"

namespace {

using testutil::ZipSpec;

// Extractions into a fresh folder "work", their temporary files in "work/~stage".
class CommitGroup : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir / "work");
        m_cwd = std::make_unique<testutil::ScopedCwd>(m_dir / "work");
    }
    void TearDown() override { m_cwd.reset(); }

    // Extracts entries under ticket of group; the extraction's own result.
    int Stage(CCommitGroup& group, uint64_t ticket, const std::vector<ZipSpec>& entries) {
        const std::string path = m_dir / ("a" + std::to_string(m_count++) + ".zip");
        EXPECT_TRUE(testutil::WriteZip(path, entries));
        UnzipOptions options;
        options.stagingDir = "~stage";
        options.commit = &group;
        options.ticket = ticket;
        return UnzipArchive(path, options);
    }
    static size_t StagedFiles() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("~stage")) ++n;
        return n;
    }

    CTempDir m_dir;
    std::unique_ptr<testutil::ScopedCwd> m_cwd;
    int m_count = 0;
};

struct Outcome {
    bool called = false;
    UnzipReport report;
    CCommitGroup::Done Record() {
        return [this](const UnzipReport& r) {
            called = true;
            report = r;
        };
    }
};

// A file is in place, and its extraction's outcome known, only once its batch is committed;
// the batch waits while another extraction is open, and the last one to end commits it.
TEST_F(CommitGroup, FilesGoInPlaceWhenTheirBatchIsCommitted) {
    testutil::WriteFile("a.txt", "old a");
    CCommitGroup group;
    const uint64_t first = group.Begin();
    const uint64_t second = group.Begin();
    ASSERT_EQ(Stage(group, first, {{"a.txt", "new a"}, {"sub/b.txt", "new b"}}), 1);
    EXPECT_EQ(testutil::ReadFile("a.txt"), "old a");
    EXPECT_FALSE(std::filesystem::exists("sub/b.txt"));
    EXPECT_EQ(StagedFiles(), 2u);

    Outcome one, two;
    group.End(first, one.Record());
    EXPECT_FALSE(one.called) << "ended while another extraction is open: not committed yet";
    EXPECT_EQ(testutil::ReadFile("a.txt"), "old a");
    EXPECT_FALSE(group.Idle());

    ASSERT_EQ(Stage(group, second, {{"c.txt", "new c"}}), 1);
    group.End(second, two.Record());
    ASSERT_TRUE(one.called);
    ASSERT_TRUE(two.called);
    EXPECT_EQ(one.report.fault, UnzipFault::None);
    EXPECT_EQ(two.report.fault, UnzipFault::None);
    EXPECT_EQ(testutil::ReadFile("a.txt"), "new a");
    EXPECT_EQ(testutil::ReadFile("sub/b.txt"), "new b");
    EXPECT_EQ(testutil::ReadFile("c.txt"), "new c");
    EXPECT_EQ(StagedFiles(), 0u);
    EXPECT_TRUE(group.Idle());
}

// A file that cannot go in place fails its own extraction alone: its temporary file goes, the
// old target stays whole, and the other extraction of the same batch is in place. A failed
// extraction's outcome waits for its staged files as a good one does.
TEST_F(CommitGroup, AFailureInABatchFailsItsExtractionAloneAndTearsNothing) {
    std::filesystem::create_directory("blocked");  // a folder in the way of a file
    testutil::WriteFile("blocked/keep.txt", "kept");
    testutil::WriteFile("ok.txt", "old");
    CCommitGroup group;
    const uint64_t bad = group.Begin();
    const uint64_t good = group.Begin();
    const uint64_t damaged = group.Begin();
    ASSERT_EQ(Stage(group, bad, {{"first.txt", "1"}, {"blocked", "new"}}), 1);
    ASSERT_EQ(Stage(group, good, {{"ok.txt", "new"}}), 1);
    // Its first entry staged, the second fails the extraction.
    EXPECT_EQ(Stage(group, damaged, {{"d1.txt", "d"}, {"d2.txt", "x", 99}}), 0);
    Outcome badOut, goodOut, damagedOut;
    group.End(bad, badOut.Record());
    group.End(damaged, damagedOut.Record());
    EXPECT_FALSE(damagedOut.called);
    group.End(good, goodOut.Record());

    ASSERT_TRUE(badOut.called && goodOut.called && damagedOut.called);
    EXPECT_EQ(badOut.report.fault, UnzipFault::Rename);
    EXPECT_EQ(badOut.report.path, "blocked");
    EXPECT_EQ(goodOut.report.fault, UnzipFault::None);
    EXPECT_EQ(damagedOut.report.fault, UnzipFault::None) << "the commit itself went well";
    EXPECT_EQ(testutil::ReadFile("first.txt"), "1") << "earlier entries stay, as before";
    EXPECT_EQ(testutil::ReadFile("d1.txt"), "d");
    EXPECT_EQ(testutil::ReadFile("blocked/keep.txt"), "kept");
    EXPECT_EQ(testutil::ReadFile("ok.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists("d2.txt"));
    EXPECT_EQ(StagedFiles(), 0u) << "no temporary file left";
}

// Bounds: a batch is committed once it holds the bound's files, while its extraction goes on;
// the extraction's outcome still comes at its end. With its own thread the group commits a
// batch within its age although another extraction stays open.
TEST_F(CommitGroup, BatchesAreBoundedInCountAndAge) {
    CCommitGroup::Limits limits;
    limits.files = 2;
    {
        CCommitGroup group(false, limits);
        const uint64_t t = group.Begin();
        ASSERT_EQ(Stage(group, t, {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}}), 1);
        EXPECT_TRUE(std::filesystem::exists("1.txt"));
        EXPECT_TRUE(std::filesystem::exists("2.txt"));
        EXPECT_FALSE(std::filesystem::exists("3.txt"));
        Outcome out;
        group.End(t, out.Record());
        EXPECT_TRUE(out.called);
        EXPECT_TRUE(std::filesystem::exists("3.txt"));
    }
    limits.files = 1000;
    limits.maxAgeMs = 20;
    CCommitGroup group(true, limits);
    const uint64_t open = group.Begin();
    const uint64_t t = group.Begin();
    ASSERT_EQ(Stage(group, t, {{"aged.txt", "a"}}), 1);
    std::atomic<bool> called{false};
    group.End(t, [&called](const UnzipReport&) { called = true; });
    for (int i = 0; i < 500 && !called; ++i) group.WaitForChange(10);
    EXPECT_TRUE(called);
    EXPECT_TRUE(std::filesystem::exists("aged.txt"));
    group.End(open, {});
}

}  // namespace

// A group of its own thread is idle only once the calls of a committed batch have run, so an
// owner that waits for Idle sees every outcome (the run checks its count right after).
TEST_F(CommitGroup, IdleWaitsForTheCallsOfACommittedBatch) {
    CCommitGroup group(true);
    const uint64_t ticket = group.Begin();
    ASSERT_EQ(Stage(group, ticket, {{"a.txt", "a"}}), 1);
    std::atomic<bool> called{false};
    group.End(ticket, [&](const UnzipReport&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        called = true;
    });
    for (int i = 0; i < 500 && !group.Idle(); ++i) group.WaitForChange(10);
    EXPECT_TRUE(group.Idle());
    EXPECT_TRUE(called) << "idle before the batch's calls had run";
    EXPECT_EQ(testutil::ReadFile("a.txt"), "a");
}
