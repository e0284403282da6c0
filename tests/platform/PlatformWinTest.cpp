// What the Win32 implementations do beyond the shared tests: Korean (UTF-8) names through the
// wide calls, the system's sharing modes in place of locks, positioned reads, the system's
// file times and zone, programs started with a changed environment, the process table.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "CTempDir.h"
#include "TestUtil.h"
#include "platform/CProfile.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Process.h"
#include "platform/SecretFile.h"
#include "platform/ThreadName.h"
#include "platform/UserDirs.h"
#include "support/TextUtils.h"

namespace {

namespace p = platform;

// Written as UTF-8 bytes so that the names don't depend on the character set the compiler assumes
// for the source. The file name also holds a space.
const std::string kKoreanFile =
    "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 "
    "\xED\x8C\x8C\xEC\x9D\xBC.txt";                         // 업데이트 파일.txt
const std::string kKoreanDir = "\xED\x8F\xB4\xEB\x8D\x94";  // 폴더
// Used as an ini value, a program argument and an environment value. Its space means that the
// argument has to be quoted.
const std::string kKoreanText = "\xEC\x95\x88\xEB\x85\x95 \xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94";

// Generous: the first program a fresh Wine prefix starts on a busy machine may take seconds.
bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    // Only the sleeps are counted, not the time done() takes, so a slow check stretches the limit.
    // The default allows 3000 rounds of 10 ms.
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep; with ms 0 it is the only one.
    return done();
}

// Reads from the current position and leaves it at the end. A failed read ends the loop just as
// the end of the file does, so an error shows up only as text that is too short.
std::string ReadAll(p::FileHandle h) {
    std::string out;
    char buf[256];
    for (int64_t n; (n = p::ReadFileHandle(h, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

// The test program beside this one (tests/platform/WinChild.cpp).
std::string ChildProgram() {
    // The path uses '/' here, unlike Windows' own. Without a slash, npos + 1 wraps to 0 and the
    // bare program name is left.
    const std::string self = p::GetModuleFileNameA();
    return self.substr(0, self.find_last_of('/') + 1) + "platform_child.exe";
}

TEST(WinFileSystem, KoreanNamesThroughEveryCall) {
    CTempDir dir;
    const std::string file = dir / kKoreanFile;
    p::FileHandle h = p::OpenFileHandle(file, p::FileAccess::Write, p::FileShare::None,
                                        p::FileCreate::CreateAlways);
    ASSERT_NE(h, p::INVALID_FILE_HANDLE);
    EXPECT_EQ(p::WriteFileHandle(h, "new", 3), 3);
    // Closed before the file is read by name, since FileShare::None would keep that reader out.
    p::CloseFileHandle(h);
    EXPECT_EQ(testutil::ReadFile(file), "new");
    EXPECT_NE(p::GetFileAttributesA(file), p::INVALID_FILE_ATTRIBUTES);

    p::FIND_DATA found;
    ASSERT_TRUE(p::FindFirstFileA(dir / "*.txt", found));
    // The name has to come back from the wide search result as the same UTF-8 bytes.
    EXPECT_EQ(found.cFileName, kKoreanFile);
    EXPECT_EQ(found.nFileSizeLow, 3u);

    // Replaced over an existing file of another Korean name.
    const std::string target = dir / (kKoreanDir + ".txt");
    // "old" is as long as "new", so the content and not the size shows whether the replacement
    // took place.
    testutil::WriteFile(target, "old");
    ASSERT_TRUE(p::MoveFileReplace(file, target));
    EXPECT_EQ(testutil::ReadFile(target), "new");
    EXPECT_FALSE(testutil::Exists(file));

    // Both the ini file's name and the value in it are Korean. The default passed below is empty,
    // so a failed lookup can't pass for the value.
    testutil::WriteFile(dir / (kKoreanDir + ".ini"), "[main]\nname=" + kKoreanText + "\n");
    EXPECT_EQ(p::GetPrivateProfileStringA("main", "name", "", dir / (kKoreanDir + ".ini")),
              kKoreanText);

    ASSERT_TRUE(p::CreateDirectoryA(dir / kKoreanDir));
    {
        // The block ends before RemoveDirectoryA because Windows won't remove a folder that is a
        // process's current one; the end of the scope puts the earlier folder back.
        testutil::ScopedCwd cwd(dir.Path());
        ASSERT_TRUE(p::SetCurrentDirectoryA(kKoreanDir));
        const std::string here = p::GetCurrentDirectoryA();
        // Only the ending is compared, so it doesn't matter how the system spells the path of the
        // temporary folder.
        EXPECT_EQ(here.substr(here.size() - kKoreanDir.size()), kKoreanDir);
        EXPECT_EQ(here.find('\\'), std::string::npos) << here;
        EXPECT_EQ(p::GetFullPathName("a/./b/../c.txt"), here + "/a/c.txt");
    }
    EXPECT_TRUE(p::RemoveDirectoryA(dir / kKoreanDir));
    EXPECT_TRUE(p::DeleteFileA(target));
    // The second call finds the name already gone and has to say so.
    EXPECT_FALSE(p::DeleteFileA(target));
}

TEST(WinFileSystem, SharingModesDecideWhoMayOpen) {
    CTempDir dir;
    const std::string path = dir / "f";
    testutil::WriteFile(path, "x");
    using A = p::FileAccess;
    using S = p::FileShare;
    struct Case {
        const char* what;
        A firstAccess;
        S firstShare;
        A secondAccess;
        S secondShare;
        bool secondOpens;
    };
    // Two opens go together only if each one's access is allowed by the other's sharing. In the
    // fifth row the writer lets readers in, but the new reader shares only reading and so rejects
    // the writer already there: refused. The order of opening doesn't change the rule, which is
    // why both sides are listed in each row.
    const Case cases[] = {
        {"nothing shared keeps readers out", A::Write, S::None, A::Read, S::ReadWrite, false},
        {"readers beside a reader", A::Read, S::Read, A::Read, S::Read, true},
        {"no writer beside a reader sharing reads", A::Read, S::Read, A::Write, S::ReadWrite,
         false},
        {"a reader beside a writer sharing reads", A::Write, S::Read, A::Read, S::ReadWrite, true},
        {"no reader asking for no writers beside a writer", A::Write, S::ReadWrite, A::Read,
         S::Read, false},
        {"writers beside a writer sharing all", A::ReadWrite, S::ReadWrite, A::Write, S::ReadWrite,
         true},
    };
    for (const Case& c : cases) {
        p::FileHandle first =
            p::OpenFileHandle(path, c.firstAccess, c.firstShare, p::FileCreate::OpenExisting);
        ASSERT_NE(first, p::INVALID_FILE_HANDLE) << c.what;
        // Cleared so that a value left by an earlier row can't satisfy the check below.
        errno = 0;
        p::FileHandle second =
            p::OpenFileHandle(path, c.secondAccess, c.secondShare, p::FileCreate::OpenExisting);
        EXPECT_EQ(second != p::INVALID_FILE_HANDLE, c.secondOpens) << c.what;
        if (!c.secondOpens) {
            // A sharing conflict gives the same errno as a held lock does on Linux, so callers
            // need one test for both.
            EXPECT_EQ(errno, EWOULDBLOCK) << c.what;
        }
        // Refused rows pass INVALID_FILE_HANDLE here, so the call has to put up with it.
        p::CloseFileHandle(second);
        p::CloseFileHandle(first);
    }

    // A lock file is held by one open at a time; an existing file is free only when unopened.
    bool held = false;
    // The file doesn't exist yet: TryLockFile makes it, whereas LockExistingFile below fails on a
    // missing one.
    p::FileHandle lock = p::TryLockFile(dir / "lock", &held);
    ASSERT_NE(lock, p::INVALID_FILE_HANDLE);
    EXPECT_EQ(p::TryLockFile(dir / "lock", &held), p::INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    p::CloseFileHandle(lock);
    // Closing the handle is what frees the lock; the file left behind doesn't stop the next
    // holder.
    lock = p::TryLockFile(dir / "lock", &held);
    EXPECT_NE(lock, p::INVALID_FILE_HANDLE);
    p::CloseFileHandle(lock);
    p::FileHandle reader =
        p::OpenFileHandle(path, A::Read, S::ReadWrite, p::FileCreate::OpenExisting);
    // The reader shares everything, yet the lock is refused, because it asks for the file with
    // nobody else in it.
    EXPECT_EQ(p::LockExistingFile(path, &held), p::INVALID_FILE_HANDLE);
    EXPECT_TRUE(held);
    p::CloseFileHandle(reader);
    lock = p::LockExistingFile(path, &held);
    EXPECT_NE(lock, p::INVALID_FILE_HANDLE);
    p::CloseFileHandle(lock);
    EXPECT_EQ(p::LockExistingFile(dir / "missing", &held), p::INVALID_FILE_HANDLE);
    // False tells the caller that the file is missing and not merely in use; the handle is invalid
    // in both cases.
    EXPECT_FALSE(held);
}

// The engine moves an archive that its hashing thread still reads, as Linux allows.
TEST(WinFileSystem, AnOpenFileMovesAndIsStillRead) {
    CTempDir dir;
    testutil::WriteFile(dir / "a", "0123456789");
    p::FileHandle h = p::OpenFileHandle(dir / "a", p::FileAccess::Read, p::FileShare::ReadWrite,
                                        p::FileCreate::OpenExisting);
    ASSERT_NE(h, p::INVALID_FILE_HANDLE);
    testutil::WriteFile(dir / "b", "old");
    // Windows renames a file that is open elsewhere only if that handle was opened with delete
    // sharing, so OpenFileHandle has to ask for it. Without it this move would fail.
    ASSERT_TRUE(p::MoveFileReplace(dir / "a", dir / "b"));
    // The handle follows the file and not its name, so it still reads the moved data and nothing
    // of the old b.
    EXPECT_EQ(ReadAll(h), "0123456789");
    p::CloseFileHandle(h);
    EXPECT_EQ(testutil::ReadFile(dir / "b"), "0123456789");
}

// What the engine's commit and staging sweep do on Linux, where a lock never stops a rename:
// a file still open for writing (nothing shared) is put in place over a target its own lock
// holds, and a file the sweep holds is removed by it; another open is refused meanwhile.
TEST(WinFileSystem, HeldFilesAreReplacedAndRemovedByTheirHolder) {
    CTempDir dir;
    testutil::WriteFile(dir / "target", "old");
    // Kept open through the move below, as a commit would do with a file it has just written.
    p::FileHandle temp = p::OpenFileHandle(dir / "temp", p::FileAccess::Write, p::FileShare::None,
                                           p::FileCreate::CreateAlways);
    ASSERT_NE(temp, p::INVALID_FILE_HANDLE);
    ASSERT_EQ(p::WriteFileHandle(temp, "new", 3), 3);
    bool held = true;
    p::FileHandle lock = p::LockExistingFile(dir / "target", &held);
    ASSERT_NE(lock, p::INVALID_FILE_HANDLE);
    // Even a reader that shares everything is refused, so the target is truly held when the
    // replacement starts.
    EXPECT_EQ(p::OpenFileHandle(dir / "target", p::FileAccess::Read, p::FileShare::ReadWrite,
                                p::FileCreate::OpenExisting),
              p::INVALID_FILE_HANDLE);
    // Takes the lock handle as well as the two names, since the target's own holder would
    // otherwise stand in the way. The test doesn't close that handle afterwards; the variable is
    // simply reused for the next lock.
    EXPECT_TRUE(p::MoveFileReplaceLocked(lock, dir / "temp", dir / "target"));
    // temp was opened with nothing shared and now is the target, so it must be closed before the
    // content can be read by name.
    p::CloseFileHandle(temp);
    EXPECT_EQ(testutil::ReadFile(dir / "target"), "new");
    EXPECT_EQ(p::GetFileAttributesA(dir / "temp"), p::INVALID_FILE_ATTRIBUTES);

    // This lock is on the new file, which took over the name.
    lock = p::LockExistingFile(dir / "target", &held);
    ASSERT_NE(lock, p::INVALID_FILE_HANDLE);
    EXPECT_TRUE(p::DeleteFileA(dir / "target"));
    p::CloseFileHandle(lock);
    // Looked up only after the lock is closed, because Windows may keep a deleted file's name
    // until its last handle goes.
    EXPECT_EQ(p::GetFileAttributesA(dir / "target"), p::INVALID_FILE_ATTRIBUTES);
}

TEST(WinFileSystem, PositionedReadsAndLengthKeepThePosition) {
    CTempDir dir;
    testutil::WriteFile(dir / "f", "0123456789");
    p::FileHandle h = p::OpenFileHandle(dir / "f", p::FileAccess::ReadWrite, p::FileShare::None,
                                        p::FileCreate::OpenExisting);
    ASSERT_NE(h, p::INVALID_FILE_HANDLE);
    // Position 2 is the marker for the whole test: the calls with an offset and the change of
    // length must leave it alone. On Windows a read at an offset through a synchronous handle
    // moves the position by itself, so keeping it takes deliberate work in ReadFileHandleAt.
    ASSERT_EQ(p::SeekFileHandle(h, 2, 0), 2);
    char buf[8] = {};
    ASSERT_EQ(p::ReadFileHandleAt(h, buf, 3, 7), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    // Overwrites bytes 8 and 9, so the file is now "01234567ab" and the read at 7 gives "7ab".
    ASSERT_EQ(p::WriteFileHandleAt(h, "ab", 2, 8), 2);
    EXPECT_EQ(p::ReadFileHandleAt(h, buf, 3, 7), 3);
    EXPECT_EQ(std::string(buf, 3), "7ab");
    EXPECT_EQ(p::ReadFileHandleAt(h, buf, 3, 10), 0);  // at the end
    // Failure is -1, which keeps it apart from the 0 that means the end of the file.
    EXPECT_EQ(p::WriteFileHandleAt(p::INVALID_FILE_HANDLE, "ab", 2, 0), -1);
    // Cuts the file to "012345".
    ASSERT_TRUE(p::SetFileHandleLength(h, 6));
    // A move of 0 from the current place (1) only reports the position. It is still 2, so ReadAll
    // then gets "2345".
    EXPECT_EQ(p::SeekFileHandle(h, 0, 1), 2);
    EXPECT_EQ(ReadAll(h), "2345");
    ASSERT_TRUE(p::SetFileHandleLength(h, 8));  // extended with zeros
    // Counted from the end (2), so this returns the new length.
    EXPECT_EQ(p::SeekFileHandle(h, 0, 2), 8);
    EXPECT_TRUE(p::SyncFileData(h));
    EXPECT_FALSE(p::StartFileWriteback(h, 0, 8));  // no such call here
    p::FileHandle copy = p::DuplicateFileHandle(h);
    EXPECT_NE(copy, p::INVALID_FILE_HANDLE);
    // Closing the copy leaves h usable; each handle is closed separately.
    p::CloseFileHandle(copy);
    p::CloseFileHandle(h);
    // The length 8 is given because a string built from the literal alone would stop at the first
    // zero byte.
    EXPECT_EQ(testutil::ReadFile(dir / "f"), std::string("012345\0\0", 8));
}

TEST(WinFileSystem, FailuresSayWhyInErrno) {
    CTempDir dir;
    testutil::WriteFile(dir / "f", "x");
    struct Case {
        const char* what;
        // Held as a function so that each call runs inside the loop, right after errno is cleared.
        std::function<bool()> call;
        int error;
    };
    // The codes are the POSIX ones, so callers can test errno alike on both systems. Opening a
    // folder needs care: Windows answers it with a plain access denied, and EISDIR has to be told
    // apart from a real refusal.
    const Case cases[] = {
        {"open a missing file",
         [&] {
             return p::OpenFileHandle(dir / "missing", p::FileAccess::Read, p::FileShare::Read,
                                      p::FileCreate::OpenExisting) != p::INVALID_FILE_HANDLE;
         },
         ENOENT},
        {"open a folder",
         [&] {
             return p::OpenFileHandle(dir.Path(), p::FileAccess::Read, p::FileShare::Read,
                                      p::FileCreate::OpenExisting) != p::INVALID_FILE_HANDLE;
         },
         EISDIR},
        {"flush a file as a folder", [&] { return p::SyncDirectory(dir / "f"); }, ENOTDIR},
        {"move a missing file", [&] { return p::MoveFileReplace(dir / "missing", dir / "g"); },
         ENOENT},
        {"make a folder that is there", [&] { return p::CreateDirectoryA(dir.Path()); }, EEXIST},
        {"remove a missing folder", [&] { return p::RemoveDirectoryA(dir / "missing"); }, ENOENT},
        {"free space of a missing folder",
         [&] {
             uint64_t free = 0;
             return p::GetFreeDiskSpace(dir / "missing/x", free);
         },
         ENOENT},
    };
    for (const Case& c : cases) {
        // Without this a call that fails but never sets errno could pass on the code of the row
        // before.
        errno = 0;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    uint64_t free = 0, a = 0, b = 0;
    EXPECT_TRUE(p::GetFreeDiskSpace(dir.Path(), free));
    EXPECT_GT(free, 0u);
    // A file's path is accepted too, and below it leads to the same file system id as its folder.
    EXPECT_TRUE(p::GetFreeDiskSpace(dir / "f", free));
    EXPECT_TRUE(p::GetFileSystemId(dir.Path(), a));
    EXPECT_TRUE(p::GetFileSystemId(dir / "f", b));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(p::SyncDirectory(dir.Path()));
    EXPECT_TRUE(p::CanCreateFileIn(dir.Path()));
    EXPECT_FALSE(p::CanCreateFileIn(dir / "missing"));
    p::FIND_DATA d;
    EXPECT_EQ(p::FindFirstFileA(dir / "*", d), true);  // no "." or ".."
    // f is the only entry in the folder. A plain Windows search for "*" would give "." first.
    EXPECT_EQ(d.cFileName, "f");
}

TEST(WinFileSystem, AttributesAndSecretFiles) {
    CTempDir dir;
    const std::string path = dir / "f";
    testutil::WriteFile(path, "x");
    ASSERT_TRUE(p::SetFileReadOnly(path));
    EXPECT_TRUE(p::GetFileAttributesA(path) & p::FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(p::SetFileMode(path, 0644));  // the owner's write bit clears read-only
    EXPECT_FALSE(p::GetFileAttributesA(path) & p::FILE_ATTRIBUTE_READONLY);
    // 0444 lacks the owner's write bit, 0200, so read-only comes back; 0644 above has it.
    ASSERT_TRUE(p::SetFileMode(path, 0444));
    EXPECT_TRUE(p::GetFileAttributesA(path) & p::FILE_ATTRIBUTE_READONLY);
    // Windows refuses to delete a read-only file, so the attribute should not be left on when the
    // folder is cleared.
    ASSERT_TRUE(p::SetFileAttributesNormal(path));
    // Windows shows NORMAL here, Wine ARCHIVE: neither read-only nor hidden in any case.
    EXPECT_EQ(p::GetFileAttributesA(path) & (p::FILE_ATTRIBUTE_READONLY | p::FILE_ATTRIBUTE_HIDDEN),
              0u);
    EXPECT_TRUE(p::GetFileAttributesA(dir.Path()) & p::FILE_ATTRIBUTE_DIRECTORY);

    const std::string secret = dir / "key";
    p::FileHandle h = p::CreateSecretFile(secret);
    ASSERT_NE(h, p::INVALID_FILE_HANDLE);
    EXPECT_EQ(p::WriteFileHandle(h, "k", 1), 1);
    EXPECT_TRUE(p::CloseSecretFile(h));
    errno = 0;
    // The first handle is already closed, so this refusal comes from the file being there and not
    // from sharing. EEXIST and the unchanged "k" confirm it.
    EXPECT_EQ(p::CreateSecretFile(secret), p::INVALID_FILE_HANDLE);  // never overwritten
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testutil::ReadFile(secret), "k");
}

TEST(WinFileTime, TimesByNameAndTheZoneAgree) {
    CTempDir dir;
    const std::string path = dir / kKoreanFile;
    testutil::WriteFile(path, "x");
    // The weekday is given as 0 although that day was a Monday; the conversion takes only the date
    // and ignores it.
    p::SYSTEMTIME st{2010, 5, 0, 3, 12, 34, 56, 789};
    p::FILETIME t;
    ASSERT_TRUE(p::SystemTimeToFileTime(st, t));
    // 789 ms plus 1234 steps of 100 ns is 0.7891234 s, so a time cut to milliseconds anywhere on
    // the way would not match.
    t = p::FILETIME::From(t.Value() + 1234);  // below a millisecond
    ASSERT_TRUE(p::SetFileTimeByName(path, &t, &t, &t));
    p::FILETIME c, a, w;
    ASSERT_TRUE(p::GetFileTimeByName(path, &c, &a, &w));
    EXPECT_EQ(w, t);
    EXPECT_EQ(a, t);
    EXPECT_EQ(c, t);  // Windows keeps and sets the creation time

    // The local shift is the offset in force now, both ways.
    p::FILETIME local, back;
    // The date of t plays no part: in a zone an hour ahead that has summer time, a run in January
    // shifts this May time by 3600 s, or 36000000000 steps, even though clocks there were two
    // hours ahead in May.
    ASSERT_TRUE(p::FileTimeToLocalFileTime(t, local));
    EXPECT_EQ(int64_t(local.Value()) - int64_t(t.Value()),
              p::GetLocalUtcOffsetSeconds() * 10000000);
    ASSERT_TRUE(p::LocalFileTimeToFileTime(local, back));
    EXPECT_EQ(back, t);
    p::TIME_ZONE_INFORMATION tzi;
    // The machine's own zone is unknown here, so only failure is ruled out.
    EXPECT_NE(p::GetTimeZoneInformation(tzi), p::TIME_ZONE_ID_INVALID);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    int64_t s = 0, ns = 0;
    p::FileTimeToUnix(p::GetSystemTimeAsFileTime(), s, ns);
    // Two clocks are read one after the other and both are cut to whole seconds, so they may
    // differ by a little.
    EXPECT_LE(std::abs(s - now), 2);
}

TEST(WinProcess, StartedProgramsGetTheirArgumentsAndEnvironment) {
    CTempDir dir;
    const std::string out = dir / "out.txt";
    const std::string child = ChildProgram();
    ASSERT_TRUE(testutil::Exists(child)) << child;
    // Set in this process, so the first case shows that a child inherits it when no changes are
    // given.
    testutil::ScopedEnv set("U_TEST_VAR", "parent");
    const struct {
        const char* label;
        p::EnvironmentChanges changes;
        // What the child should write: its arguments after the path, joined by '|', then '#' and
        // the variable's value. Windows ignores case in variable names, so "u_test_var" must
        // replace U_TEST_VAR and not add a second one beside it.
        std::string seen;
    } cases[] = {
        {"inherited", {}, "a|" + kKoreanText + "#parent"},
        {"replaced, the name in another case",
         {{"u_test_var", kKoreanText}},
         "a|" + kKoreanText + "#" + kKoreanText},
    };
    for (const auto& c : cases) {
        // Removed before each start. Otherwise the wait below would end at once on the previous
        // round's file and compare the wrong text.
        std::remove(out.c_str());
        // WinExec takes one command line, so each part that may hold a space is quoted by itself.
        const std::string line = p::QuoteArgument(child) + " write " + p::QuoteArgument(out) +
                                 " a " + p::QuoteArgument(kKoreanText);
        ASSERT_EQ(p::WinExec(line, p::SW_HIDE, c.changes), p::WINEXEC_SUCCESS) << c.label;
        // WinExec returns once the program has started, not when it has finished, hence the wait
        // for its output.
        ASSERT_TRUE(WaitFor([&] { return testutil::Exists(out); })) << c.label;
        EXPECT_EQ(testutil::ReadFile(out), c.seen) << c.label;
    }
    // As with the Win32 call of that name, results below 32 are errors.
    EXPECT_LT(p::WinExec("no-such-program-here", p::SW_HIDE), 32u);
    // '=' separates name and value in the environment, so a name that contains one is refused
    // before anything can start.
    EXPECT_LT(p::WinExec(p::QuoteArgument(child), p::SW_HIDE, {{"A=B", "x"}}), 32u);

    // Found by name in the current folder, with or without ".exe".
    testutil::ScopedCwd cwd(child.substr(0, child.find_last_of('/')));
    EXPECT_EQ(p::FindProgram("platform_child"), p::GetCurrentDirectoryA() + "/platform_child.exe");
    EXPECT_EQ(p::FindProgram("platform_child.exe"),
              p::GetCurrentDirectoryA() + "/platform_child.exe");
    // A name that isn't found gives an empty string.
    EXPECT_EQ(p::FindProgram("platform_child.bin"), "");
}

TEST(WinProcess, ProcessTableFindsAndEnds) {
    // A copy of its own (the child needs no DLL), so no other test's child is found or ended.
    CTempDir dir;
    // The mixed-case name also exercises the comparison below, which ignores case as Windows file
    // names do.
    const std::string copy = dir / "Sleeper.exe";
    std::filesystem::copy_file(testutil::FsPath(ChildProgram()), testutil::FsPath(copy));
    // The long sleep keeps the child alive while the table is searched.
    ASSERT_EQ(p::WinExec(p::QuoteArgument(copy) + " sleep 30000", p::SW_HIDE), p::WINEXEC_SUCCESS);
    // 0 means not found yet. The new process may not show in the table at once, so the list is
    // fetched again in every round.
    int32_t pid = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const p::PROCESS_ENTRY& e : p::ListProcesses())
            if (EqualNoCase(e.exePath, copy)) pid = e.pid;
        return pid != 0;
    }));
    EXPECT_TRUE(p::IsProcessAlive(pid));
    EXPECT_TRUE(p::TerminateProcessById(pid));
    // Ending a process isn't immediate, so its end is waited for. Windows also keeps a running
    // program's file from being deleted, and the copy lies in the temporary folder.
    EXPECT_TRUE(WaitFor([&] { return !p::IsProcessAlive(pid); }));
    EXPECT_FALSE(p::IsProcessAlive(-1));
    // Stays false if this process is missing from its own list, so the check covers both the
    // entry's presence and its fields.
    bool self = false;
    for (const p::PROCESS_ENTRY& e : p::ListProcesses())
        if (e.pid == p::GetCurrentProcessId())
            self = e.exeFile == "platform_tests.exe" && e.exeKnown && e.exeInode != 0;
    EXPECT_TRUE(self);
}

TEST(WinUserDirs, FoldersAndThreadNames) {
    for (const std::string& d : {p::GetUserHomeDir(), p::GetUserStateDir(), p::GetUserConfigDir(),
                                 p::GetUserRuntimeDir()}) {
        EXPECT_FALSE(d.empty());
        EXPECT_EQ(d.find('\\'), std::string::npos) << d;
        // Callers can add "/name" without getting a double slash.
        EXPECT_NE(d.back(), '/') << d;
        EXPECT_TRUE(p::GetFileAttributesA(d) & p::FILE_ATTRIBUTE_DIRECTORY) << d;
    }
    // Set only after the loop, which has to see the real folders. The backslashes become '/' and
    // the last one is dropped.
    testutil::ScopedEnv state("LOCALAPPDATA", "C:\\state\\");
    EXPECT_EQ(p::GetUserStateDir(), "C:/state");
    // Done in a thread of its own, so the thread running the tests keeps its name.
    std::thread([] {
        EXPECT_TRUE(p::SetCurrentThreadName("u_worker_with_a_long_name"));
        // The name is cut to its first 15 characters, the same limit as on Linux.
        EXPECT_EQ(p::GetCurrentThreadName(), "u_worker_with_a");
    }).join();
}

}  // namespace
