#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"

namespace {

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
    for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern;
}

TEST(FileSystem, FindFirstFileTakesTheSmallestMatch) {
    CTempDir dir;
    testutil::WriteFile(dir / "b.txt", "bb");
    testutil::WriteFile(dir / "a.txt", "a");
    testutil::WriteFile(dir / "c.bin", "ccc");
    FIND_DATA d;
    ASSERT_TRUE(FindFirstFileA(dir / "*.txt", d));
    EXPECT_EQ(d.cFileName, "a.txt");
    EXPECT_EQ(d.nFileSizeLow, 1u);
    ASSERT_TRUE(FindFirstFileA(dir / "c.bin", d));
    EXPECT_EQ(d.nFileSizeLow, 3u);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(FindFirstFileA(dir / "*.exe", d));
    EXPECT_FALSE(FindFirstFileA(dir / "missing", d));
    EXPECT_FALSE(FindFirstFileA(dir / "nodir/*", d));
}

TEST(FileSystem, FullPathFoldsDots) {
    CTempDir dir;
    testutil::ScopedCwd cwd(dir.Path());
    const std::string here = GetCurrentDirectoryA();
    EXPECT_EQ(GetFullPathName("a/./b/../c.txt"), here + "/a/c.txt");
    EXPECT_EQ(GetFullPathName("/x/../../y"), "/y");
    EXPECT_EQ(GetFullPathName("/"), "/");
}

TEST(FileSystem, LockFileIsExclusiveAcrossProcesses) {
    CTempDir dir;
    const std::string path = dir / "lock";
    testutil::HolderProcess holder(
        [&] { return TryLockFile(path, nullptr) != INVALID_FILE_HANDLE; });
    ASSERT_TRUE(holder.ok());
    bool held = false;
    EXPECT_EQ(TryLockFile(path, &held), INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    EXPECT_EQ(LockExistingFile(path, &held), INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    holder.Release();
    FileHandle h = TryLockFile(path, &held);
    EXPECT_NE(h, INVALID_FILE_HANDLE);
    CloseFileHandle(h);
    EXPECT_EQ(LockExistingFile(dir / "missing", &held), INVALID_FILE_HANDLE);
    EXPECT_FALSE(held);
}

TEST(FileSystem, HandlesAreCloseOnExec) {
    CTempDir dir;
    testutil::WriteFile(dir / "f", "x");
    FileHandle h =
        OpenFileHandle(dir / "f", FileAccess::Read, FileShare::Read, FileCreate::OpenExisting);
    ASSERT_NE(h, INVALID_FILE_HANDLE);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    FileHandle d = DuplicateFileHandle(h);
    EXPECT_TRUE(fcntl(d, F_GETFD) & FD_CLOEXEC);
    CloseFileHandle(d);
    CloseFileHandle(h);
}

}  // namespace
