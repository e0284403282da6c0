/*
 * Checks the path helpers in two ways: string functions run through tables of input and expected
 * output, and functions that touch the disk work on real temporary folders. Tests that depend on
 * the current directory hold a ScopedCwd declared after their CTempDir. Locals are destroyed in
 * reverse order, so the process has left the folder before it is removed.
 */
#include "support/PathUtils.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"

namespace {

TEST(PathUtils, SplitPath) {
    struct Case {
        const char* path;
        const char* dir;
        const char* nameExt;
        const char* name;
        const char* ext;
    };
    // Backslashes come back as slashes, and the last dot of the final component splits name from
    // extension. So "name.tar.gz" gives "name.tar" and "gz", ".hidden" gives an empty name, and
    // the dot in "a.b/c" belongs to the folder and yields no extension.
    const Case cases[] = {
        {"/dir/name.ext", "/dir/", "name.ext", "name", "ext"},
        {"\\dir\\name.ext", "/dir/", "name.ext", "name", "ext"},
        {"/dir/name", "/dir/", "name", "name", ""},
        {"name.tar.gz", "", "name.tar.gz", "name.tar", "gz"},
        {"a.b/c", "a.b/", "c", "c", ""},
        {"dir/", "dir/", "", "", ""},
        {"/x/.hidden", "/x/", ".hidden", "", "hidden"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string root, dir, nameExt, name, ext;
        SplitPath(c.path, &root, &dir, &nameExt, &name, &ext);
        // The root is "/" even for relative and empty paths, so it does not tell whether a path
        // was absolute.
        EXPECT_EQ(root, "/") << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(nameExt, c.nameExt) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    SplitPath("/a/b.c", nullptr, nullptr, nullptr, nullptr, nullptr);  // every output optional
    std::string name;
    // A single name is cut to 255 bytes, here from 400, while the 403-byte directory below comes
    // back whole.
    SplitPath("/d/" + std::string(400, 'n') + ".e", nullptr, nullptr, nullptr, &name, nullptr);
    EXPECT_EQ(name.size(), 255u);
    const std::string deep = "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    std::string dir;
    SplitPath(deep + "f.txt", nullptr, &dir, nullptr, nullptr, nullptr);
    EXPECT_EQ(dir, deep);
}

TEST(PathUtils, Tokenize) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"(255, 0,128)", {"255", "0", "128"}},
        {"", {}},
        {" ((,)) ", {}},
        {"a", {"a"}},
        {"\r\n1\t2\n", {"1", "2"}},
    };
    for (const Case& c : cases) {
        // The old element proves that the vector is replaced, not appended to, even when the text
        // holds no token.
        std::vector<std::string> tokens{"stale"};
        EXPECT_EQ(Tokenize(tokens, c.text, " (),\r\t\n"), int(c.tokens.size())) << c.text;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST(PathUtils, CreateDirectoriesTopDown) {
    CTempDir dir;
    testutil::ScopedCwd cwd(dir.Path());
    struct Case {
        const char* path;
        std::vector<const char*> made;
    };
    // Only what stands before the last separator becomes folders: "a\\b\\file.zip" makes a and
    // a/b, while the trailing slash of "c/d//e/" makes e a folder too.
    const Case cases[] = {
        {"a\\b\\file.zip", {"a", "a/b"}},
        {"c/d//e/", {"c", "c/d", "c/d/e"}},
        {"file.txt", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateDirectories(c.path), 1);
        for (const char* d : c.made) EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
    }
    EXPECT_FALSE(testutil::Exists("file.txt"));
    EXPECT_EQ(CreateDirectories(dir / "abs/x/y.bin"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "abs/x"));
    EXPECT_EQ(CreateDirectories("/rootfile"), 1);
}

// Linux's root and separators; on Windows "/" is a drive's root and canonical() gives '\'.
#ifndef _WIN32
TEST(PathUtils, CurrentDirectory) {
    CTempDir dir;
    testutil::ScopedCwd cwd("/");
    std::filesystem::create_directory(dir / "sub");
    // Expected paths start from the resolved folder, so a symbolic link on the way to it cannot
    // cause a mismatch.
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    struct Case {
        std::string path;
        int ok;
        std::string after;
    };
    // Row order matters: each row starts in the directory the previous one left, and a failed
    // change must keep it. The last row therefore still expects "/sub/".
    const Case cases[] = {
        {"", 0, "/"},  {real + "/sub/", 1, real + "/sub/"}, {real + "//", 1, real + "/"},
        {"/", 1, "/"}, {real + "\\sub", 1, real + "/sub/"}, {real + "/missing", 0, real + "/sub/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetCurrentDir(c.path) != 0, c.ok == 1) << c.path;
        EXPECT_EQ(GetCurrentDir(), c.after) << c.path;
    }
}
#endif

TEST(PathUtils, FindAndRemove) {
    CTempDir dir;
    testutil::WriteFile(dir / "item_1.dat", "12345");
    testutil::WriteFile(dir / "ro.txt", "r");
    chmod((dir / "ro.txt").c_str(), 0444);
    platform::FIND_DATA e;
    EXPECT_EQ(FindFile(dir.Path() + "\\item_?.dat", &e), 1);
    EXPECT_EQ(e.cFileName, "item_1.dat");
    EXPECT_EQ(e.nFileSizeLow, 5u);
    EXPECT_EQ(FindFile(dir / "*.dat", nullptr), 1);
    EXPECT_EQ(FindFile(dir / "*.zip", &e), 0);
    EXPECT_EQ(FindFile(dir / "ro.txt", &e), 1);
    EXPECT_TRUE(e.dwFileAttributes & platform::FILE_ATTRIBUTE_READONLY);
    // Removal must also work on a file without write permission.
    RemoveFile(dir / "ro.txt");
    EXPECT_FALSE(testutil::Exists(dir / "ro.txt"));
    RemoveFile(dir / "ro.txt");  // missing: nothing happens
}

TEST(PathUtils, ProgramNameAndDirectory) {
#ifdef _WIN32
    EXPECT_EQ(GetProgramFileName(), "support_tests.exe");
#else
    EXPECT_EQ(GetProgramFileName(), "support_tests");
#endif
    const std::string dir = GetProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(testutil::Exists(dir + GetProgramFileName()));
}

}  // namespace
