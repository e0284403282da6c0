// CReleaseWalker on release folders with links and special files: what is listed under which
// path with whose content, and what refuses the release, naming the entry.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CReleaseWalker.h"
#include "CTempDir.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& data) { testutil::WriteFile(path, data); }

std::string Read(const fs::path& path) { return testutil::ReadFile(path); }

void Link(const std::string& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// A listening-free Unix socket bound at path.
bool MakeSocket(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.string().size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), path.string().size());
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST(CReleaseWalker, LinksInsideArePublishedAsCopiesAndAnythingElseRefusesTheRelease) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& rel, const fs::path& outside)> make;
        // Published: "path=content" per file, in order; refused: the error text.
        std::vector<std::string> files;
        int links;
        std::string error;
    } cases[] = {
        {"plain files in folders",
         [](const fs::path& r, const fs::path&) {
             Write(r / "a.txt", "a");
             Write(r / "bin/b", "b");
             fs::create_directories(r / "empty/dir");
         },
         {"a.txt=a", "bin/b=b"},
         0,
         ""},
        {"shared-library links to a file inside",
         [](const fs::path& r, const fs::path&) {
             Write(r / "lib/libx.so.1.2", "elf");
             Link("libx.so.1.2", r / "lib/libx.so.1");
             Link("libx.so.1", r / "lib/libx.so");
         },
         {"lib/libx.so=elf", "lib/libx.so.1=elf", "lib/libx.so.1.2=elf"},
         2,
         ""},
        {"absolute link to a file inside",
         [](const fs::path& r, const fs::path&) {
             Write(r / "data/real.bin", "real");
             Link((r / "data/real.bin").string(), r / "abs.bin");
         },
         {"abs.bin=real", "data/real.bin=real"},
         1,
         ""},
        {"link to a folder inside",
         [](const fs::path& r, const fs::path&) {
             Write(r / "v2/a.txt", "a2");
             Write(r / "v2/sub/b.txt", "b2");
             Link("sub/b.txt", r / "v2/link.txt");
             Link("v2", r / "current");
         },
         {"current/a.txt=a2", "current/link.txt=b2", "current/sub/b.txt=b2", "v2/a.txt=a2",
          "v2/link.txt=b2", "v2/sub/b.txt=b2"},
         2,  // v2/link.txt is met twice but counted once
         ""},
        {"link to a file outside",
         [](const fs::path& r, const fs::path& o) {
             Write(r / "a.txt", "a");
             Write(o / "secret", "s");
             Link((o / "secret").string(), r / "outside");
         },
         {},
         0,
         ""},  // error filled in below: it names the outside path
        {"relative link out of the release",
         [](const fs::path& r, const fs::path&) {
             Write(r / "lib/a", "a");
             Link("../../escape", r / "lib/up");
             Write(r.parent_path() / "escape", "e");
         },
         {},
         0,
         "link points outside the release folder: lib/up -> ../../escape"},
        {"link to a folder outside",
         [](const fs::path& r, const fs::path& o) {
             Write(o / "x/file", "x");
             Link("/etc", r / "etc");
         },
         {},
         0,
         "link points outside the release folder: etc -> /etc"},
        {"dangling link",
         [](const fs::path& r, const fs::path&) {
             Write(r / "a.txt", "a");
             Link("missing.txt", r / "gone");
         },
         {},
         0,
         "dangling link: gone -> missing.txt"},
        {"folder link loop",
         [](const fs::path& r, const fs::path&) {
             Write(r / "lib/a", "a");
             Link("..", r / "lib/up");
         },
         {},
         0,
         "link loop: lib/up -> .."},
        {"folder link to a folder holding the release",
         [](const fs::path& r, const fs::path&) {
             Write(r / "lib/a", "a");
             Link("../..", r / "lib/up");
         },
         {},
         0,
         "link loop: lib/up -> ../.."},
        {"folder link back into its own folder",
         [](const fs::path& r, const fs::path&) {
             Write(r / "a/x", "x");
             Link("../b", r / "a/tob");
             Link("../a", r / "b/toa");
         },
         {},
         0,
         "link loop: a/tob/toa -> ../a"},
        {"links pointing at each other",
         [](const fs::path& r, const fs::path&) {
             Link("two", r / "one");
             Link("one", r / "two");
         },
         {},
         0,
         "link loop: one -> two"},
        {"FIFO",
         [](const fs::path& r, const fs::path&) {
             Write(r / "a.txt", "a");
             ASSERT_EQ(mkfifo((r / "pipe").c_str(), 0644), 0);
         },
         {},
         0,
         "special file (FIFO): pipe"},
        {"link to a FIFO inside",
         [](const fs::path& r, const fs::path&) {
             ASSERT_EQ(mkfifo((r / "pipe").c_str(), 0644), 0);
             Link("pipe", r / "a_link");
         },
         {},
         0,
         "link to a special file (FIFO): a_link -> pipe"},
        {"socket",
         [](const fs::path& r, const fs::path&) { ASSERT_TRUE(MakeSocket(r / "s/sock")); },
         {},
         0,
         "special file (socket): s/sock"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        CTempDir tmp("u_walk");
        const fs::path release = fs::path(tmp.Path()) / "release";
        const fs::path outside = fs::path(tmp.Path()) / "outside";
        fs::create_directories(release);
        fs::create_directories(outside);
        c.make(release, outside);
        if (std::string(c.label) == "link to a file outside")
            c.error = "link points outside the release folder: outside -> " +
                      (outside / "secret").string();

        std::vector<ReleaseFile> files = {ReleaseFile{}};
        int links = -1;
        std::string error;
        const bool ok = CReleaseWalker(1000).Walk(fs::canonical(release), files, links, error);
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_TRUE(ok) << error;
        std::vector<std::string> got;
        for (const ReleaseFile& f : files) {
            got.push_back(f.rel + "=" + Read(f.source));
            EXPECT_TRUE(S_ISREG(f.mode)) << f.rel;
            EXPECT_EQ(f.size, Read(f.source).size()) << f.rel;
            // What is read lies inside the release, whatever the link said.
            EXPECT_EQ(fs::canonical(f.source).string().rfind(fs::canonical(release).string(), 0),
                      0u)
                << f.rel;
        }
        EXPECT_EQ(got, c.files);
        EXPECT_EQ(links, c.links);
    }
}

TEST(CReleaseWalker, CapsTheFilesALinkedFolderMultiplies) {
    CTempDir tmp("u_walk");
    const fs::path release = fs::path(tmp.Path()) / "release";
    for (int i = 0; i < 4; ++i) Write(release / "d" / std::to_string(i), "x");
    for (int i = 0; i < 4; ++i) Link("d", release / ("l" + std::to_string(i)));
    std::vector<ReleaseFile> files;
    int links = 0;
    std::string error;
    EXPECT_TRUE(CReleaseWalker(20).Walk(fs::canonical(release), files, links, error)) << error;
    EXPECT_EQ(files.size(), 20u);
    EXPECT_FALSE(CReleaseWalker(19).Walk(fs::canonical(release), files, links, error));
    EXPECT_EQ(error, "too many files");
}
