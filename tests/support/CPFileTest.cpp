/*
 * Runs CPFile on real files in a temporary folder. The tests cover which modes open, create or
 * empty a file, how reads, writes and seeks move the position, and what an object without an open
 * file returns. The last test adds a second process, since sharing depends on the holder's mode as
 * well as the opener's.
 */
#include "support/CPFile.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"
#include "support/PathUtils.h"

namespace {

TEST(File, ModesOpenAndCreate) {
    CTempDir dir;
    const std::string existing = dir / "e.txt";
    struct Case {
        const char* what;
        uint32_t mode;
        bool exists;
        int result;
        const char* contentAfter;  // null: file must not exist afterwards
    };
    const Case cases[] = {
        {"read existing", 0x001, true, 1, "hello world!"},
        {"read missing", 0x001, false, 0, nullptr},
        {"read ignores create", 0x101, true, 1, "hello world!"},
        {"shared read", 0x011, true, 1, "hello world!"},
        {"write keeps content", 0x002, true, 1, "hello world!"},
        {"write creates", 0x002, false, 1, ""},
        {"create empties", 0x104, true, 1, ""},
        {"create makes", 0x104, false, 1, ""},
    };
    for (const Case& c : cases) {
        // Removing the file first gives each row its own start, whatever the row before created or
        // emptied.
        std::remove(existing.c_str());
        if (c.exists) testutil::WriteFile(existing, "hello world!");
        CPFile f;
        EXPECT_EQ(f.Open(existing, c.mode), c.result) << c.what;
        EXPECT_EQ(f.IsOpen(), c.result == 1) << c.what;
        if (c.result) {
            EXPECT_EQ(f.GetMode(), c.mode);
            EXPECT_EQ(f.GetPath(), existing);
            EXPECT_EQ(f.Seek(0, 1), 0u) << c.what;
        }
        f.Close();
        if (c.contentAfter) {
            EXPECT_EQ(testutil::ReadFile(existing), c.contentAfter) << c.what;
        } else {
            EXPECT_FALSE(testutil::Exists(existing)) << c.what;
        }
    }
}

TEST(File, ReadWriteSeekLength) {
    CTempDir dir;
    const std::string path = dir / "f.bin";
    testutil::WriteFile(path, "abcdefghijkl");
    CPFile f;
    ASSERT_EQ(f.Open(path, 0x002), 1);
    EXPECT_EQ(f.Write("XY", 2), 2u);  // overwrites from the start
    EXPECT_EQ(f.Write("XY", 0), 0u);
    EXPECT_EQ(f.GetLength(), 12u);
    EXPECT_EQ(f.Seek(0, 1), 2u);  // position kept by GetLength
    EXPECT_EQ(f.Seek(-2, 2), 10u);
    // Twenty back from 10 lies before the start, so the seek fails and the position stays at 10.
    // The line then lands there: "end" plus CR LF is 5 bytes, which makes the file 15 bytes long.
    EXPECT_EQ(f.Seek(-20, 1), 0xFFFFFFFFu);
    EXPECT_EQ(f.WriteLine("end"), 5u);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 0u);  // write-only
    f.Close();
    EXPECT_EQ(testutil::ReadFile(path), "XYcdefghijend\r\n");

    ASSERT_EQ(f.Open(path, 0x001), 1);
    EXPECT_EQ(f.Read(buf, 0), 0u);
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "XYcd");
    EXPECT_EQ(f.Write("z", 1), 0u);  // read-only
    // The first four bytes are already read, so the duplicate goes on at "ef".
    std::unique_ptr<CPFile> dup = f.Duplicate();
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->GetPath(), path);
    EXPECT_EQ(dup->GetMode(), 0x001u);
    EXPECT_EQ(dup->Read(buf, 2), 2u);  // shares the position
    EXPECT_EQ(std::string(buf, 2), "ef");
    f.Close();
    EXPECT_EQ(f.Reopen(), 0);  // the duplicate still holds the file unshared
    dup.reset();
    // Reopen uses the path and mode kept through Close, and starts again at byte 0.
    EXPECT_EQ(f.Reopen(), 1);
    EXPECT_EQ(f.Read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "XY");

    // 0 is a valid position, so a failed Seek returns 0xFFFFFFFF where the other calls return 0 or
    // null.
    CPFile closed;
    EXPECT_EQ(closed.Read(buf, 2), 0u);
    EXPECT_EQ(closed.Write("a", 1), 0u);
    EXPECT_EQ(closed.WriteLine("a"), 0u);
    EXPECT_EQ(closed.Seek(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(closed.Reopen(), 0);
    EXPECT_EQ(closed.Duplicate(), nullptr);
}

TEST(File, CreateOnReadOnlyFileFails) {
    CTempDir dir;
    const std::string path = dir / "ro.bin";
    testutil::WriteFile(path, "old");
    chmod(path.c_str(), 0444);
    CPFile f;
    if (geteuid() != 0) {  // root writes regardless of the mode
        EXPECT_EQ(f.Open(path, 0x104), 0);
        EXPECT_EQ(testutil::ReadFile(path), "old");
    }
    RemoveFile(path);
    EXPECT_EQ(f.Open(path, 0x104), 1);
}

TEST(File, BackslashIsASeparator) {
    CTempDir dir;
    std::filesystem::create_directory(dir / "sub");
    testutil::WriteFile(dir / "sub/x.txt", "x");
    CPFile f;
    EXPECT_EQ(f.Open(dir.Path() + "\\sub\\x.txt", 0x001), 1);
    EXPECT_EQ(f.GetPath(), dir / "sub/x.txt");
}

// Sharing between two processes: the other process holds the file with the first mode,
// this one opens it with the second.
TEST(File, SharingBetweenProcesses) {
    CTempDir dir;
    const std::string path = dir / "shared.bin";
    testutil::WriteFile(path, "data");
    struct Case {
        uint32_t held;
        uint32_t opened;
        int result;
    };
    // Each side has to admit the other. Two 0x011 readers share the file, but a 0x001 on either
    // side refuses. A 0x012 holder admits readers, yet a 0x011 opener still fails against it,
    // because that opener does not admit the holder's writing.
    const Case cases[] = {
        {0x001, 0x001, 0}, {0x001, 0x011, 0}, {0x011, 0x011, 1}, {0x011, 0x001, 0},
        {0x011, 0x002, 0}, {0x002, 0x011, 0}, {0x002, 0x002, 0}, {0x104, 0x011, 0},
        {0x012, 0x011, 0}, {0x011, 0x104, 0}, {0x041, 0x041, 1},
    };
    for (const Case& c : cases) {
        testutil::HolderProcess holder([&] {
            // Static, so the file stays open after the lambda returns; a local object would close
            // it on destruction.
            static CPFile f;
            return f.Open(path, c.held) == 1;
        });
        ASSERT_TRUE(holder.ok()) << std::hex << c.held;
        CPFile f;
        EXPECT_EQ(f.Open(path, c.opened), c.result)
            << std::hex << "held 0x" << c.held << " opened 0x" << c.opened;
        f.Close();
        // A 0x104 holder has emptied the file itself, so its row has no content to compare.
        if (c.held != 0x104) {
            EXPECT_EQ(testutil::ReadFile(path), "data");  // never emptied by a failed open
        }
        holder.Release();
        // Once the holder has ended, every mode opens.
        EXPECT_EQ(f.Open(path, c.opened), 1);
        f.Close();
        // A 0x104 open above empties the file, so the next row needs its data back.
        testutil::WriteFile(path, "data");
    }
}

}  // namespace
