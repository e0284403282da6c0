// CChanger in process: which new copies replace the program, and that whichever program is
// left in place is started with the pass-through text. The programs are small shell scripts
// that write a marker file; WaitForExit finds none of them running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CChanger.h"
#include "CTempDir.h"
#include "ZipFixture.h"
#include "support/CPLog.h"

namespace fs = std::filesystem;

namespace {

using testutil::ReadFile;
using testutil::WriteZip;

void WriteAll(const std::string& path, const std::string& data, mode_t mode = 0644) {
    testutil::WriteFile(path, data);
    chmod(path.c_str(), mode);
}

// A program that records which copy ran and with what argument.
std::string Script(const std::string& which, const std::string& marker) {
    return "#!/bin/sh\nprintf '%s|%s' " + which + " \"$1\" > '" + marker + ".part' && mv '" +
           marker + ".part' '" + marker + "'\n";
}

#ifndef _WIN32
// The marker's content once the started program wrote it; empty after 10 s without one.
std::string WaitForMarker(const std::string& marker) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(marker)) return ReadFile(marker);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}
#endif

}  // namespace

TEST(CChanger, NamesAndProgramsItAccepts) {
    for (const char* name : {"updater", "u_client.tmp", "a b", "..x"})
        EXPECT_TRUE(CChanger::IsPlainName(name)) << name;
    for (const char* name : {"", ".", "..", "dir/updater", "dir\\updater", "/updater"})
        EXPECT_FALSE(CChanger::IsPlainName(name)) << name;

    CTempDir dir("u_changer");
    WriteAll(dir / "elf",
             "\x7f"
             "ELF and the rest");
    WriteAll(dir / "script", "#!");
    WriteAll(dir / "text", "echo hello");
    WriteAll(dir / "empty", "");
    fs::create_directory(dir / "folder");
#ifdef _WIN32
    // A Windows program, also in a folder of a Korean name (폴더); ELF and scripts are not.
    WriteAll(dir / "\xED\x8F\xB4\xEB\x8D\x94/program.exe", "MZ and the rest");  // parent made
    EXPECT_TRUE(CChanger::LooksRunnable(dir / "\xED\x8F\xB4\xEB\x8D\x94/program.exe"));
    for (const char* name : {"elf", "script", "text", "empty", "folder", "missing"})
        EXPECT_FALSE(CChanger::LooksRunnable(dir / name)) << name;
#else
    EXPECT_TRUE(CChanger::LooksRunnable(dir / "elf"));
    EXPECT_TRUE(CChanger::LooksRunnable(dir / "script"));
    for (const char* name : {"text", "empty", "folder", "missing"})
        EXPECT_FALSE(CChanger::LooksRunnable(dir / name)) << name;
#endif
}

// The programs here are shell scripts: Linux only so far (the Windows form needs a test
// program of its own to start).
#ifndef _WIN32
TEST(CChanger, RunReplacesOnlyWithOneRunnableFileAndStartsWhatIsInPlace) {
    enum Source { kRaw, kZipOne, kZipTwo, kText, kMissing };
    struct Case {
        const char* label;
        Source source;
        int code;
        const char* started;  // which copy ran
    } cases[] = {
        {"raw program", kRaw, CChanger::kReplaced, "new"},
        {"zip of the program", kZipOne, CChanger::kReplaced, "new"},
        {"zip of two files", kZipTwo, CChanger::kKeptOld, "old"},
        {"not a program", kText, CChanger::kKeptOld, "old"},
        {"no new copy", kMissing, CChanger::kKeptOld, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CTempDir dir("u_changer");
        const std::string marker = dir / "started";
        WriteAll(dir / "game_updater", Script("old", marker), 0755);
        const std::string source = dir / "u_client.tmp";
        switch (c.source) {
            case kRaw:
                WriteAll(source, Script("new", marker));
                break;
            case kZipOne:
                ASSERT_TRUE(WriteZip(source, {{"game_updater", Script("new", marker)}}));
                break;
            case kZipTwo:
                ASSERT_TRUE(WriteZip(
                    source, {{"game_updater", Script("new", marker)}, {"other", "#!/bin/sh\n"}}));
                break;
            case kText:
                WriteAll(source, "new copy, but no program");
                break;
            case kMissing:
                break;
        }
        CPLog log;
        log.SetName(dir / "u_changer");
        CChanger changer(dir.Path(), log);
        EXPECT_EQ(
            changer.Run({"game_updater", "u_client.tmp", "game_updater", "/app_param", "x y"}),
            c.code);
        EXPECT_EQ(WaitForMarker(marker), std::string(c.started) + "|/app_param x y");
        EXPECT_FALSE(fs::exists(source)) << "the fetched copy is removed";
        EXPECT_NE(fs::status(dir / "game_updater").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().rfind(".u_changer.", 0), std::string::npos)
                << "stage left behind: " << entry.path();
    }
}
#endif  // _WIN32

TEST(CChanger, BadArgumentsTouchNothing) {
    CTempDir dir("u_changer");
    const std::string marker = dir / "started";
    WriteAll(dir / "game_updater", Script("old", marker), 0755);
    WriteAll(dir / "u_client.tmp", Script("new", marker));
    CPLog log;
    log.SetName(dir / "u_changer");
    CChanger changer(dir.Path(), log);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"game_updater", "u_client.tmp"},
             {"game_updater", "../u_client.tmp", "game_updater"},
             {"game_updater", "u_client.tmp", "/bin/sh"},
         })
        EXPECT_EQ(changer.Run(args), CChanger::kUsage) << args.size();
    EXPECT_EQ(ReadFile(dir / "u_client.tmp"), Script("new", marker));
    EXPECT_EQ(ReadFile(dir / "game_updater"), Script("old", marker));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker)) << "nothing may be started";
}
