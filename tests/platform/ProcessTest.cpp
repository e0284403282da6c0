/*
 * Tests command line splitting and quoting, then, outside Windows, starts real programs through
 * WinExec and looks at what they leave behind. Each started program is a small shell script, or a
 * copy of sleep, in a temporary directory. WinExec reports only that a program began, so the tests
 * learn its effects by polling with WaitFor for an output file or a process table entry. The
 * current directory, PATH and other variables are state of the whole test process, which scoped
 * helpers change for the length of a test.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"

namespace {

using Args = std::vector<std::string>;

// Backslashes are special only before a quote: two and a quote give one backslash and a working
// quote, one and a quote give a plain quote character, and a\\b keeps both. The program name
// follows a simpler rule, so in "c:\dir\" x the quote after the last backslash still closes the
// name. Only space and tab separate arguments; newline, carriage return and vertical tab stay
// inside them.
TEST(Process, SplitCommandLineRules) {
    struct Case {
        const char* line;
        Args args;
    };
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"my prog\" \"a b\" c", {"my prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \\\\\"a b\\\\\"", {"prog", "\\a b\\"}},
        {"prog \\\"a", {"prog", "\"a"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},
        {"prog \"\"", {"prog", ""}},
        {"c:\\dir\\prog.exe x", {"c:\\dir\\prog.exe", "x"}},
        {"\"c:\\dir\\\" x", {"c:\\dir\\", "x"}},
        {"prog a\nb\r\vc", {"prog", "a\nb\r\vc"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Process, QuoteArgumentRoundTrips) {
    const Args values = {
        "plain", "two words", "", "quote\"inside", "tail\\", "a\\\"b", "\\\\server\\share dir\\"};
    for (const std::string& v : values) {
        for (bool always : {false, true}) {
            const std::string quoted = platform::QuoteArgument(v, always);
            if (always) {
                EXPECT_EQ(quoted.front(), '"');
            }
            // The value goes after a program name because the first word is split by different
            // backslash rules.
            const Args split = platform::SplitCommandLine("prog " + quoted);
            // Stops the test here on a wrong count, since split[1] would be out of range if the
            // argument had vanished.
            ASSERT_EQ(split.size(), 2u) << v;
            EXPECT_EQ(split[1], v);
        }
    }
    // Without the second parameter, a value that needs no quotes comes back unchanged.
    EXPECT_EQ(platform::QuoteArgument("plain"), "plain");
}

// Programs written as shell scripts, and /proc: Linux only (PlatformWinTest.cpp starts a
// Windows program of its own).
#ifndef _WIN32
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    // Time is counted in sleeps, not read from a clock: the default 10000 allows 1000 sleeps of 10
    // ms, and slow checks lengthen the total.
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

void WriteScript(const std::string& path, const std::string& body) {
    testutil::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // The execute bit lets the script be started by its path, with the #! line naming the shell.
    chmod(path.c_str(), 0755);
}

int ZombieChildren() {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = testutil::ReadFile(e.path().string() + "/stat");
        // The name in parentheses may itself hold spaces or a ')', so fields are counted from the
        // last one. In "42 (a b) Z 17" it is at 7, the state at 9 and the parent's id starts at
        // 11.
        const size_t close = stat.rfind(')');
        // Skips /proc entries that are no process, and text too short to hold a parent id.
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = stat[close + 2];
        const int ppid = atoi(stat.c_str() + close + 4);
        if (ppid == getpid() && state == 'Z') ++count;
    }
    return count;
}

TEST(Process, WinExecPrefersTheCurrentDirectoryThenPath) {
    CTempDir dir, bin;
    const std::string out = dir / "out.txt";
    WriteScript(dir / "tool", "printf 'local %s|%s' \"$1\" \"$2\" > " + out);
    WriteScript(bin / "tool", "printf 'path' > " + out);
    WriteScript(bin / "other", "printf 'other %s' \"$1\" > " + out);
    testutil::ScopedCwd cwd(dir.Path());
    testutil::ScopedEnv path("PATH", bin.Path() + ":/usr/bin:/bin");

    EXPECT_EQ(platform::WinExec("tool a \"b c\"", platform::SW_SHOWNORMAL),
              platform::WINEXEC_SUCCESS);
    // Comparing the whole text also waits out the moment when the shell has created the file but
    // printf has not filled it.
    ASSERT_TRUE(WaitFor([&] { return testutil::ReadFile(out) == "local a|b c"; }));
    std::remove(out.c_str());
    EXPECT_EQ(platform::WinExec("other x", platform::SW_SHOWNORMAL), platform::WINEXEC_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return testutil::ReadFile(out) == "other x"; }));
    EXPECT_EQ(platform::FindProgram("sub\\tool"), "");
    // Ended children must be reaped without the caller's help. The count covers the whole test
    // process, so children left by earlier tests would show here too.
    EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(Process, WinExecFailures) {
    CTempDir dir;
    testutil::ScopedCwd cwd(dir.Path());
    testutil::WriteFile(dir / "plain.txt", "not a program");
    testutil::WriteFile(dir / "junk", std::string("\x01\x02\x03\x04", 4));
    // Executable but in no format the system can run, so the lookup succeeds and the start itself
    // has to fail.
    chmod((dir / "junk").c_str(), 0755);
    struct Case {
        const char* line;
        bool ok;
    };
    const Case cases[] = {{"", false},
                          {"   ", false},
                          {"no-such-program-here", false},
                          {"plain.txt", false},
                          {"./junk", false}};
    for (const Case& c : cases) {
        const uint32_t r = platform::WinExec(c.line, platform::SW_SHOWNORMAL);
        // WinExec's convention: results above 31 mean success, lower ones are error codes.
        EXPECT_EQ(r > 31, c.ok) << c.line << " gave " << r;
    }
}

TEST(Process, WinExecChangesTheStartedProgramsEnvironmentAlone) {
    CTempDir dir;
    const std::string out = dir / "env.txt";
    // Each variable's value as the program sees it, "-" when it is not set.
    WriteScript(dir / "env",
                "printf '%s|%s|%s' \"${U_TEST_SET--}\" \"${U_TEST_NEW--}\" "
                "\"${U_TEST_KEPT--}\" > " +
                    out + ".tmp; mv " + out + ".tmp " + out);
    testutil::ScopedEnv set("U_TEST_SET", "parent");
    testutil::ScopedEnv kept("U_TEST_KEPT", "inherited");
    unsetenv("U_TEST_NEW");
    const struct {
        const char* label;
        platform::EnvironmentChanges changes;
        const char* seen;
    } cases[] = {
        {"none", {}, "parent|-|inherited"},
        {"replaced", {{"U_TEST_SET", "child"}}, "child|-|inherited"},
        {"added", {{"U_TEST_NEW", "new value=with sign"}}, "parent|new value=with sign|inherited"},
        {"both, empty value", {{"U_TEST_SET", ""}, {"U_TEST_NEW", "x"}}, "|x|inherited"},
    };
    for (const auto& c : cases) {
        // A file left by the previous case would end the wait below at once. The script's rename
        // makes the file appear complete.
        std::remove(out.c_str());
        ASSERT_EQ(platform::WinExec(platform::QuoteArgument(dir / "env"), platform::SW_SHOWNORMAL,
                                    c.changes),
                  platform::WINEXEC_SUCCESS)
            << c.label;
        ASSERT_TRUE(WaitFor([&] { return testutil::Exists(out); })) << c.label;
        EXPECT_EQ(testutil::ReadFile(out), c.seen) << c.label;
        // Ours stays as it was.
        EXPECT_STREQ(getenv("U_TEST_SET"), "parent") << c.label;
        EXPECT_EQ(getenv("U_TEST_NEW"), nullptr) << c.label;
        EXPECT_STREQ(getenv("U_TEST_KEPT"), "inherited") << c.label;
    }
    // A name the environment cannot hold starts nothing.
    std::remove(out.c_str());
    // An entry is stored as NAME=value, so an empty name or one containing '=' cannot be
    // expressed.
    for (const char* name : {"", "A=B"}) {
        EXPECT_LT(platform::WinExec(platform::QuoteArgument(dir / "env"), platform::SW_SHOWNORMAL,
                                    {{name, "x"}}),
                  32u)
            << name;
    }
    EXPECT_FALSE(testutil::Exists(out));
}

TEST(Process, StartedProgramsInheritNoDescriptors) {
    CTempDir dir;
    const int leaked = ::open((dir / "x").c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which the child may rightly have open.
    ASSERT_GE(leaked, 3);
    // $$ is the script's own process id, so ls lists the shell's descriptors and not those of ls.
    WriteScript(dir / "fds", "ls /proc/$$/fd > " + (dir / "fds.tmp") + "; mv " + (dir / "fds.tmp") +
                                 " " + (dir / "fds.txt"));
    EXPECT_EQ(platform::WinExec(platform::QuoteArgument(dir / "fds"), platform::SW_SHOWNORMAL),
              platform::WINEXEC_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return testutil::Exists(dir / "fds.txt"); }));
    const std::string listing = testutil::ReadFile(dir / "fds.txt");
    EXPECT_EQ(listing.find(std::to_string(leaked) + "\n"), std::string::npos) << listing;
    ::close(leaked);
}

TEST(Process, ProcessTableFindsAndEndsByFileName) {
    CTempDir dir;
    // The unique path lets the search below match this process alone, whatever other sleep
    // programs are running.
    const std::string copy = dir / "Sleeper.BIN";
    std::filesystem::copy_file("/bin/sleep", copy);
    chmod(copy.c_str(), 0755);
    ASSERT_EQ(platform::WinExec(platform::QuoteArgument(copy) + " 30", platform::SW_SHOWNORMAL),
              platform::WINEXEC_SUCCESS);
    int32_t pid = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
            if (p.exePath == copy) pid = p.pid;
        return pid != 0;
    }));
    EXPECT_TRUE(platform::IsProcessAlive(pid));
    EXPECT_TRUE(platform::TerminateProcessById(pid));
    // The signal's effect is not immediate, so the end of the process is polled for.
    EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessAlive(pid); }));
    EXPECT_FALSE(platform::IsProcessAlive(-1));
    bool self = false;
    // The list must include the caller, with exeFile as the bare file name; renaming the test
    // binary breaks this check.
    for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
        if (p.pid == platform::GetCurrentProcessId()) self = p.exeFile == "platform_tests";
    EXPECT_TRUE(self);
}

#endif  // _WIN32

}  // namespace
