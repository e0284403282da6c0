/*
 * Checks that one name has one holder at a time, through a mutex on Windows and a lock file
 * elsewhere, and that processes can be ended by file name or by program file. The two-process
 * tests let a helper take the lock first, see a second object refused, then release the helper and
 * try again. The termination tests run copies of real programs from temporary folders and check
 * which of them end.
 */
#include "support/CPSingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"
#include "platform/Process.h"
#include "support/PathUtils.h"

namespace {

#ifdef _WIN32
// Windows: a named mutex, one holder at a time (an object of this process counts as another).
TEST(SingleInstance, NamedMutexHasOneHolderAtATime) {
    // A backslash in a mutex name separates a namespace prefix, so the name must not keep one from
    // the path.
    EXPECT_EQ(CPSingleInstance::GetLockPath("C:\\Apps\\Updater.exe"), "C__Apps_Updater.exe");
    EXPECT_EQ(CPSingleInstance::GetLockPath(nullptr).find('\\'), std::string::npos);
    // The process id keeps a parallel run from holding the same name.
    const std::string name = "u_test_guard_" + std::to_string(platform::GetCurrentProcessId());
    CPSingleInstance first, second;
    EXPECT_EQ(first.Create(name.c_str()), 1);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(second.Create(name.c_str()), 0);
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_EQ(second.Create(name.c_str()), 1);
    EXPECT_TRUE(second.IsHeld());
    EXPECT_EQ(TerminateProcessesByName("no-such-program-here.exe"), 0);
}
#else
TEST(SingleInstance, LockNameFollowsThePath) {
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/42");
    EXPECT_EQ(CPSingleInstance::GetLockPath("/opt/app/updater"), "/run/user/42/_opt_app_updater");
    EXPECT_EQ(CPSingleInstance::GetLockPath("C:\\Apps\\Updater.exe"),
              "/run/user/42/C__Apps_Updater.exe");
    std::string self = GetProgramDirectory() + GetProgramFileName();
    // The expected name is built by the same rule: /opt/app/updater becomes _opt_app_updater. Null
    // and an empty string both fall back to the program's own path.
    for (char& c : self)
        if (c == '/') c = '_';
    EXPECT_EQ(CPSingleInstance::GetLockPath(nullptr), "/run/user/42/" + self);
    EXPECT_EQ(CPSingleInstance::GetLockPath(""), "/run/user/42/" + self);
}

TEST(SingleInstance, TwoProcessesOfOnePath) {
    CTempDir dir;
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", dir.Path());
    // The lock has to outlast this lambda, or the second Create below would succeed.
    testutil::HolderProcess first([] { return OneProgram().Create(nullptr) == 1; });
    ASSERT_TRUE(first.ok());
    CPSingleInstance second;
    EXPECT_EQ(second.Create(nullptr), 0);
    EXPECT_EQ(second.Create("/other/dir/updater"), 1);  // another installation
    first.Release();
    EXPECT_EQ(second.Create(nullptr), 1);
    EXPECT_EQ(second.Create(nullptr), 1);  // again in the same process
    CPSingleInstance third;
    // A lock that belongs to the whole process, as with fcntl, would let this object in.
    EXPECT_EQ(third.Create(nullptr), 0);  // another holder in this process counts too
    second.Release();
    EXPECT_EQ(third.Create(nullptr), 1);
}

TEST(SingleInstance, LongPathsKeepTheGuard) {
    // About 90 Korean letters in the folder names: the plain name would pass 255 bytes.
    CTempDir dir;
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", dir.Path());
    std::string folder;
    // Each letter is 3 bytes in UTF-8, so the folder name alone takes 270.
    for (int i = 0; i < 90; ++i) folder += "\xEB\xB0\xA9";  // 방
    const std::string path = "/home/" + folder + "/updater";
    // Differs only by one byte at the end, so simply cutting the name off at 255 would give both
    // paths one lock.
    const std::string other = "/home/" + folder + "/updater2";
    const std::string lock = CPSingleInstance::GetLockPath(path.c_str());
    ASSERT_EQ(lock.rfind(dir / "_home_\xEB\xB0\xA9", 0), 0u) << lock;
    // Taking off the folder and the slash leaves the file name's length.
    EXPECT_LE(lock.size() - dir.Path().size() - 1, 255u);
    EXPECT_NE(CPSingleInstance::GetLockPath(other.c_str()), lock);

    testutil::HolderProcess first([&] { return OneProgram().Create(path.c_str()) == 1; });
    ASSERT_TRUE(first.ok());
    CPSingleInstance second;
    EXPECT_EQ(second.Create(path.c_str()), 0);
    EXPECT_EQ(second.Create(other.c_str()), 1);
    // Create also returns 1 when the lock folder is unusable, so IsHeld is what shows that the
    // lock was really taken.
    EXPECT_TRUE(second.IsHeld());
    first.Release();
    EXPECT_EQ(second.Create(path.c_str()), 1);
    EXPECT_TRUE(second.IsHeld());
}

TEST(SingleInstance, UnusableLockFolderLetsTheProgramRun) {
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", "/nonexistent/folder");
    CPSingleInstance guard;
    EXPECT_EQ(guard.Create(nullptr), 1);
    EXPECT_FALSE(guard.IsHeld());
}

// Polls up to 1000 times with 10 ms between, about 10 seconds. After a success done() runs once
// more for the return value, so it must bear repeating; callers that fill a list clear it on each
// call.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(SingleInstance, TerminateProcessesByName) {
    CTempDir a, b;
    // The same file name in two folders, one in another case: all are ended.
    std::filesystem::copy_file("/bin/sleep", a / "U_Sleep.bin");
    std::filesystem::copy_file("/bin/sleep", b / "u_sleep.BIN");
    chmod((a / "U_Sleep.bin").c_str(), 0755);
    chmod((b / "u_sleep.BIN").c_str(), 0755);
    ASSERT_EQ(platform::WinExec(platform::QuoteArgument(a / "U_Sleep.bin") + " 30",
                                platform::SW_SHOWNORMAL),
              platform::WINEXEC_SUCCESS);
    ASSERT_EQ(platform::WinExec(platform::QuoteArgument(b / "u_sleep.BIN") + " 30",
                                platform::SW_SHOWNORMAL),
              platform::WINEXEC_SUCCESS);
    std::vector<int32_t> pids;
    // A process just started may not be listed under its new path yet.
    ASSERT_TRUE(WaitFor([&] {
        pids.clear();
        for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
            if (p.exePath == a / "U_Sleep.bin" || p.exePath == b / "u_sleep.BIN")
                pids.push_back(p.pid);
        return pids.size() == 2;
    }));
    EXPECT_EQ(TerminateProcessesByName("u_sleep.bin"), 2);
    for (int32_t pid : pids)
        EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessAlive(pid); })) << pid;
    EXPECT_EQ(TerminateProcessesByName("u_sleep.bin"), 0);
}

TEST(SingleInstance, TerminateSparesTheCaller) {
    // A uniquely named copy of the helper asks to end its own name: it survives and finds 0.
    CTempDir dir;
    const std::string helper = dir / "Self_Ender.bin";
    std::filesystem::copy_file(FOUNDATION_HELPER, helper);
    chmod(helper.c_str(), 0755);
    FILE* p = popen((platform::QuoteArgument(helper) + " terminate-self").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[32] = {};
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    // The pipe is closed before the output is asserted on, since a failed ASSERT leaves the test
    // at once.
    const int status = pclose(p);
    ASSERT_TRUE(got);
    EXPECT_STREQ(buf, "0\n");
    // Had the helper ended itself, the status would not be a normal exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Copies of the program file are ended: the file itself and a hard link to it (the same
// file); a copy of the same name in another folder (another installation) is left alone.
TEST(SingleInstance, TerminateCopiesOfProgramEndsOnlyThisFile) {
    CTempDir a, b;
    const std::string program = a / "u_copy.bin";
    std::filesystem::copy_file(FOUNDATION_HELPER, program);
    chmod(program.c_str(), 0755);
    std::filesystem::create_hard_link(program, a / "u_link.bin");
    std::filesystem::copy_file(program, b / "u_copy.bin");
    chmod((b / "u_copy.bin").c_str(), 0755);
    const std::string started[] = {program, a / "u_link.bin", b / "u_copy.bin"};
    for (const std::string& path : started)
        ASSERT_EQ(
            platform::WinExec(platform::QuoteArgument(path) + " sleep", platform::SW_SHOWNORMAL),
            platform::WINEXEC_SUCCESS);
    // Whole entries are kept because the path decides below which process should have ended.
    std::vector<platform::PROCESS_ENTRY> sleepers;
    ASSERT_TRUE(WaitFor([&] {
        sleepers.clear();
        for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
            for (const std::string& path : started)
                if (p.exePath == path) sleepers.push_back(p);
        return sleepers.size() == 3;
    }));
    // The caller runs from the program file too but spares itself, so the count is 2: the sleeper
    // started from the file and the one started from its hard link.
    FILE* p = popen((platform::QuoteArgument(program) + " terminate-copies").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[32] = {};
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got);
    EXPECT_STREQ(buf, "2\n");
    for (const platform::PROCESS_ENTRY& s : sleepers) {
        if (s.exePath == b / "u_copy.bin") {
            EXPECT_TRUE(platform::IsProcessAlive(s.pid)) << "another installation's copy ended";
            // The spared copy is still running and has to be stopped here.
            platform::TerminateProcessById(s.pid);
        } else {
            EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessAlive(s.pid); })) << s.exePath;
        }
    }
}
#endif  // _WIN32

}  // namespace
