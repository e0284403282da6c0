/*
 * Checks CPLog by reading back the files it writes. Lines cuts the text at CR LF and kHead takes a
 * line apart into level, time and message, which the tests compare with what they logged. They
 * also follow a file through Reset and Delete, write from several threads at once, and lock the
 * file from another process.
 */
#include "support/CPLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"
#include "support/CPFile.h"

namespace {

// A tail without CR LF is marked instead of dropped, so a cut-off last line fails the message
// comparison: a, CR LF, b gives "a" and "b<no CR LF>". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// The dot matches neither CR nor LF, so a stray line break inside a message makes the whole match
// fail. The level may be negative.
const std::regex kHead(R"(\[(-?\d+)\] (\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}):(.*))");

TEST(Log, LineFormatAndReset) {
    CTempDir dir;
    CPLog log;
    log.SetName(dir / "trace");
    EXPECT_EQ(log.GetFileName(), dir / "trace.log");
    log.Write(0, "before reset");
    log.Reset();
    log.Write(-1, "CPUpdate : (exe_file:%s) %d%%", "updater", 5);
    // The percent signs come in as an argument, so they must reach the file unformatted.
    log.Write(2, "%s", "100% literal %d");
    const std::vector<std::string> lines = Lines(testutil::ReadFile(dir / "trace.log"));
    // The reset marker and the two later lines; the text from before Reset is gone from this file.
    ASSERT_EQ(lines.size(), 3u);
    struct Expect {
        const char* level;
        const char* message;
    };
    const Expect expect[] = {{"0", "<--- Reset --->"},
                             {"-1", "CPUpdate : (exe_file:updater) 5%"},
                             {"2", "100% literal %d"}};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kHead)) << lines[i];
        EXPECT_EQ(m[1], expect[i].level);
        EXPECT_EQ(m[3], expect[i].message);
    }
}

// Each Reset keeps the run before it as "<base>.1.log" and only that one.
TEST(Log, ResetKeepsThePreviousRunOnly) {
    CTempDir dir;
    testutil::ScopedEnv state("XDG_STATE_HOME", dir / "state");
    CPLog log;
    log.SetName("C:\\u_log");
    EXPECT_EQ(log.GetPreviousFileName(), dir / "state/u_log.1.log");
    log.Reset();  // nothing to keep yet
    EXPECT_FALSE(testutil::Exists(dir / "state/u_log.1.log"));
    log.Write(1, "run one failed");
    log.Reset();
    log.Write(0, "run two");
    // The second Reset moved run one to u_log.1.log; this one puts run two in its place.
    log.Reset();
    const std::string kept = testutil::ReadFile(dir / "state/u_log.1.log");
    EXPECT_NE(kept.find("run two"), std::string::npos);
    EXPECT_EQ(kept.find("run one"), std::string::npos);
    EXPECT_EQ(Lines(testutil::ReadFile(dir / "state/u_log.log")).size(), 1u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "state"))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, hence the sort before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"u_log.1.log", "u_log.log"}));
}

TEST(Log, DefaultAndDriveNames) {
    CTempDir dir;
    // The default name is relative, so the working folder has to be the temporary one.
    testutil::ScopedCwd cwd(dir.Path());
    testutil::ScopedEnv state("XDG_STATE_HOME", dir / "state");
    CPLog log;
    EXPECT_EQ(log.GetFileName(), "log.log");
    log.Write(0, "x");
    EXPECT_TRUE(testutil::Exists(dir / "log.log"));
    log.SetName("C:\\u_log");
    EXPECT_EQ(log.GetFileName(), dir / "state/u_log.log");
    log.Reset();  // creates the state folder on the first write
    EXPECT_EQ(Lines(testutil::ReadFile(dir / "state/u_log.log")).size(), 1u);
    log.Delete();
    EXPECT_FALSE(testutil::Exists(dir / "state/u_log.log"));
    log.Delete();  // missing: no error
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    CTempDir dir;
    CPLog log;
    log.SetName(dir / "t");
    constexpr int kThreads = 4, kLines = 200;
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.Write(t, "thread %d line %d %s", t, i, payload.c_str());
        });
    for (auto& th : threads) th.join();
    const std::vector<std::string> lines = Lines(testutil::ReadFile(dir / "t.log"));
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // next[t] is the line number due from thread t. Threads may interleave freely, but a lost,
    // repeated or reordered line breaks its own thread's count.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kHead)) << line;
        int t, i;
        ASSERT_EQ(sscanf(m[3].str().c_str(), "thread %d line %d", &t, &i), 2);
        EXPECT_EQ(m[3].str(),
                  "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + payload);
        EXPECT_EQ(i, next[t]++);  // each thread's lines keep their order
    }
}

TEST(Log, FileHeldByAnotherProcessDropsTheLine) {
    CTempDir dir;
    CPLog log;
    log.SetName(dir / "held");
    log.Write(0, "first");
    {
        // The holder can open the file unshared only because the log does not keep it open between
        // writes. Leaving this block ends the holder, so the last line gets through.
        testutil::HolderProcess holder([&] {
            static CPFile f;
            return f.Open(dir / "held.log", PF_READ) == 1;  // read, no sharing
        });
        ASSERT_TRUE(holder.ok());
        log.Write(0, "dropped");
    }
    log.Write(0, "last");
    const std::vector<std::string> lines = Lines(testutil::ReadFile(dir / "held.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":first"), std::string::npos);
    EXPECT_NE(lines[1].find(":last"), std::string::npos);
}

}  // namespace
