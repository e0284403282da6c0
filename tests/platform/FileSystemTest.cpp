/*
 * Runs the file calls against real files in a fresh CTempDir and compares results with values
 * worked out by hand. Name matching and FindFirstFileA are checked on every platform; the
 * remaining tests depend on Linux behaviour and are compiled only without _WIN32. Where another
 * process matters, a HolderProcess keeps a file locked while the test tries it, or RunInChild
 * changes the child's umask and hands its findings back as text. Checks of errno come straight
 * after the failing call, before another call can change it.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"
#ifndef _WIN32
#include "ChildProcess.h"
#endif

namespace {

// A star may take nothing, a question mark needs exactly one character, and letter case counts.
// For "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; without the final c there is nothing
// left to match. The DOS habit is kept too: "*.*" accepts a name with no dot and "readme.*"
// accepts plain "readme", but "a.*" does not accept "ab".
TEST(FileSystem, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "a.txt", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.bin", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"abc", "ABC", false},
        {"*", "", true},
        {"**x", "x", true},
        {"?*", "", false},
        {"*.*", "noext", true},
        {"readme.*", "readme", true},
        {"readme.*", "readme.md", true},
        {"a.*", "ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MatchWildcard(c.pattern, c.name), c.match) << c.pattern;
}

// b.txt is written first, so an answer in order of creation would give the wrong name.
TEST(FileSystem, FindFirstFileTakesTheSmallestMatch) {
    CTempDir dir;
    testutil::WriteFile(dir / "b.txt", "bb");
    testutil::WriteFile(dir / "a.txt", "a");
    testutil::WriteFile(dir / "c.bin", "ccc");
    platform::FIND_DATA d;
    ASSERT_TRUE(platform::FindFirstFileA(dir / "*.txt", d));
    EXPECT_EQ(d.cFileName, "a.txt");
    EXPECT_EQ(d.nFileSizeLow, 1u);
    // A plain name works as a pattern. The same record is reused, so size 3 shows that it was
    // filled again.
    ASSERT_TRUE(platform::FindFirstFileA(dir / "c.bin", d));
    EXPECT_EQ(d.nFileSizeLow, 3u);
#ifdef _WIN32
    EXPECT_EQ(d.dwFileAttributes, platform::FILE_ATTRIBUTE_ARCHIVE);  // as the system sets it
#else
    EXPECT_EQ(d.dwFileAttributes, platform::FILE_ATTRIBUTE_NORMAL);
#endif
    // No match, a missing plain name and a missing folder all give the same false.
    EXPECT_FALSE(platform::FindFirstFileA(dir / "*.exe", d));
    EXPECT_FALSE(platform::FindFirstFileA(dir / "missing", d));
    EXPECT_FALSE(platform::FindFirstFileA(dir / "nodir/*", d));
}

// The rest is Linux's: '/' roots, flock across processes, descriptors, the umask, /proc.
// PlatformWinTest.cpp holds the Windows forms.
#ifndef _WIN32
TEST(FileSystem, FullPathFoldsDots) {
    CTempDir dir;
    testutil::ScopedCwd cwd(dir.Path());
    const std::string here = platform::GetCurrentDirectoryA();
    // Folding works on the text alone, since no folder a or b exists: "." is dropped and ".."
    // takes away "b".
    EXPECT_EQ(platform::GetFullPathName("a/./b/../c.txt"), here + "/a/c.txt");
    // The first ".." removes x and the second stays at the root, leaving "/y".
    EXPECT_EQ(platform::GetFullPathName("/x/../../y"), "/y");
    EXPECT_EQ(platform::GetFullPathName("/"), "/");
}

TEST(FileSystem, LockFileIsExclusiveAcrossProcesses) {
    CTempDir dir;
    const std::string path = dir / "lock";
    // The lambda never closes the handle it gets, because the lock lasts only as long as that
    // handle stays open.
    testutil::HolderProcess holder(
        [&] { return platform::TryLockFile(path, nullptr) != platform::INVALID_FILE_HANDLE; });
    ASSERT_TRUE(holder.ok());
    bool held = false;
    EXPECT_EQ(platform::TryLockFile(path, &held), platform::INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    EXPECT_EQ(platform::LockExistingFile(path, &held), platform::INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    // Must come before the next attempt. The lock file itself is still there, so it is the lock
    // and not the file's existence that counts.
    holder.Release();
    platform::FileHandle h = platform::TryLockFile(path, &held);
    EXPECT_NE(h, platform::INVALID_FILE_HANDLE);
    platform::CloseFileHandle(h);
    // held separates a file in use from other failures: here the handle is invalid but held is
    // false.
    EXPECT_EQ(platform::LockExistingFile(dir / "missing", &held), platform::INVALID_FILE_HANDLE);
    EXPECT_FALSE(held);
}

TEST(FileSystem, HandlesAreCloseOnExec) {
    CTempDir dir;
    testutil::WriteFile(dir / "f", "x");
    platform::FileHandle h =
        platform::OpenFileHandle(dir / "f", platform::FileAccess::Read, platform::FileShare::Read,
                                 platform::FileCreate::OpenExisting);
    ASSERT_NE(h, platform::INVALID_FILE_HANDLE);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    // The flag belongs to each descriptor and a plain dup would clear it, so the copy is checked
    // by itself.
    platform::FileHandle d = platform::DuplicateFileHandle(h);
    EXPECT_TRUE(fcntl(d, F_GETFD) & FD_CLOEXEC);
    platform::CloseFileHandle(d);
    platform::CloseFileHandle(h);
}

// The umask as the kernel shows it now.
long ShownUmask() {
    std::string status = testutil::ReadFile("/proc/self/status");
    const size_t at = status.find("Umask:");
    // The 6 skips "Umask:", strtol skips the blank after it, and base 8 turns "0022" into 18.
    // Without such a line the result is -1.
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 8);
}

// GetUmask gives the mask of the program's start and never sets one, not even for a moment:
// files another thread creates meanwhile keep the mask in force.
TEST(FileSystem, UmaskIsReadOnceAndNeverSet) {
    // Holds only while nothing in this process has changed the mask, which is why the change below
    // is made in a child.
    EXPECT_EQ(long(platform::GetUmask()), ShownUmask());
    CTempDir dir;
    const std::string got = RunInChild([&] {
        const uint32_t atStart = platform::GetUmask();
        umask(077);
        std::atomic<bool> done{false};
        int wrong = 0;
        std::thread maker([&] {
            const std::string path = dir / "f";
            for (int i = 0; i < 20000; ++i) {
                // 0666 under mask 077 gives 0600. If GetUmask set the mask to 0 even briefly, a
                // file made then would get 0666 and be counted. The mode applies only on creation,
                // hence the unlink in every round.
                const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                struct stat st {};
                if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600) ++wrong;
                if (fd >= 0) close(fd);
                unlink(path.c_str());
            }
            done = true;
        });
        // The call stands before the && so that GetUmask keeps running against the maker thread
        // even after a mismatch.
        bool same = true;
        while (!done) same = platform::GetUmask() == atStart && same;
        // wrong is a plain int, so it may be read only after the join.
        maker.join();
        return std::to_string(wrong) + " " + (same ? "same" : "changed") + " " +
               std::to_string(ShownUmask());
    });
    EXPECT_EQ(got, "0 same 63");  // 077
}

// Free space, mount ids, flushing; errno tells why.
TEST(FileSystem, SpaceFlushAndErrorText) {
    CTempDir dir;
    uint64_t free = 0, a = 0, b = 0;
    ASSERT_TRUE(platform::GetFreeDiskSpace(dir.Path(), free));
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(platform::GetFreeDiskSpace(dir / "missing/x", free));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(platform::GetFileSystemId(dir.Path(), a));
    ASSERT_TRUE(platform::GetFileSystemId("/proc", b));
    EXPECT_NE(a, b);
    testutil::WriteFile(dir / "f", "x");
    platform::FileHandle h =
        platform::OpenFileHandle(dir / "f", platform::FileAccess::Write, platform::FileShare::None,
                                 platform::FileCreate::OpenExisting);
    EXPECT_TRUE(platform::StartFileWriteback(h, 0, 1));
    EXPECT_TRUE(platform::SyncFileData(h));
    // Must be closed before the holder below opens the same file with FileShare::None, or that
    // open would be refused.
    platform::CloseFileHandle(h);
    EXPECT_EQ("x", testutil::ReadFile(dir / "f"));
    EXPECT_FALSE(platform::SyncFileData(platform::INVALID_FILE_HANDLE));
    EXPECT_FALSE(platform::StartFileWriteback(platform::INVALID_FILE_HANDLE, 0, 1));
    EXPECT_TRUE(platform::SyncDirectory(dir.Path()));
    EXPECT_FALSE(platform::SyncDirectory(dir / "f"));
    EXPECT_EQ(errno, ENOTDIR);
    // A held lock says so in errno.
    testutil::HolderProcess holder([&] {
        return platform::OpenFileHandle(
                   dir / "f", platform::FileAccess::Write, platform::FileShare::None,
                   platform::FileCreate::OpenExisting) != platform::INVALID_FILE_HANDLE;
    });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(
        platform::OpenFileHandle(dir / "f", platform::FileAccess::Write, platform::FileShare::None,
                                 platform::FileCreate::OpenExisting),
        platform::INVALID_FILE_HANDLE);
    EXPECT_EQ(errno, EWOULDBLOCK);
}

#endif  // _WIN32

}  // namespace
