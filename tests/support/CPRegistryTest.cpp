#include "support/CPRegistry.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"

#include <chrono>

namespace {

TEST(Registry, KeyPaths) {
    const CPRegistry reg("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    const CPRegistry slash("Key\\", "Parent", HKEY_CURRENT_USER);
    struct Case {
        const CPRegistry* reg;
        const char* sub;
        const char* path;
    };
    const Case cases[] = {
        {&reg, nullptr, "SOFTWARE\\PelmorUpdate"},
        {&reg, "Game -   ", "SOFTWARE\\PelmorUpdate\\Game -   "},
        {&reg, "a\\b", "SOFTWARE\\PelmorUpdate\\a\\b"},
        {&slash, "x", "Parent\\Key\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.reg->GetKeyPath(c.sub), c.path);
}

#ifdef _WIN32
// Windows: the registry itself, both roots under HKEY_CURRENT_USER, Korean names included.
TEST(Registry, ReadWriteInTheCurrentUsersKeys) {
    const CPRegistry reg("PelmorUpdateTest", "SOFTWARE", HKEY_LOCAL_MACHINE);
    const CPRegistry user("PelmorUpdateTest", "SOFTWARE", HKEY_CURRENT_USER);
    // 게임 and a number of its own, so no other run's key is found.
    const std::string title =
        "\xEA\xB2\x8C\xEC\x9E\x84 " +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    EXPECT_EQ(reg.GetKeyFolder(title.c_str()),
              "HKEY_CURRENT_USER\\SOFTWARE\\PelmorUpdateTest\\" + title);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 0u);  // no key
    EXPECT_EQ(reg.CreateKey(title.c_str()), 1);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 5), 5u);  // key without the value
    EXPECT_EQ(reg.WriteDword(title.c_str(), "LastChange", 0x89ABCDEFu), 1);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 0x89ABCDEFu);
    EXPECT_EQ(user.ReadDword(title.c_str(), "LastChange", 0), 0x89ABCDEFu);  // one store
    const std::string deep = title + "\\deep\\er";
    EXPECT_EQ(reg.WriteDword(deep.c_str(), "v", 7), 1);  // the whole chain is made
    EXPECT_EQ(reg.ReadDword(deep.c_str(), "v", 0), 7u);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "v", 1), 1u);
}
#else
TEST(Registry, ReadWriteInThePerUserStore) {
    CTempDir dir;
    testutil::ScopedEnv config("XDG_CONFIG_HOME", dir.Path());
    const CPRegistry reg("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    const std::string title = "My Game -" + std::string(35, ' ');
    EXPECT_EQ(reg.GetKeyFolder(title.c_str()).rfind(dir / "PelmorUpdate/", 0), 0u);

    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 0u);  // no key
    EXPECT_EQ(reg.CreateKey(title.c_str()), 1);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 5), 5u);  // key without the value
    EXPECT_EQ(reg.WriteDword(title.c_str(), "LastChange", 0x89ABCDEFu), 1);
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 0x89ABCDEFu);
    EXPECT_EQ(reg.WriteDword("deep\\er\\key", "v", 7), 1);  // the whole chain is made
    EXPECT_EQ(reg.ReadDword("deep\\er\\key", "v", 0), 7u);
    EXPECT_EQ(reg.ReadDword("deep", "v", 1), 1u);

    // Names that could leave the store stay inside it.
    EXPECT_EQ(reg.WriteDword("../../escape", "../v", 9), 1);
    EXPECT_EQ(reg.ReadDword("../../escape", "../v", 0), 9u);
    EXPECT_FALSE(testutil::Exists(dir.Path() + "/../escape"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().string().rfind(dir / "PelmorUpdate", 0), 0u) << e.path();

    // A shorter value replaces only the low bytes; a longer one reads as the default.
    const std::string valueFile = reg.GetKeyFolder(title.c_str()) + "/LastChange";
    testutil::WriteFile(valueFile, std::string("\x11\x22", 2));
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0xAAAAAAAAu), 0xAAAA2211u);
    testutil::WriteFile(valueFile, "12345");
    EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 3), 3u);
}

TEST(Registry, LongTitlesAreStored) {
    // The self-update guard's key for a title of 25 and more Korean letters, and one whose
    // title differs only at its end.
    CTempDir dir;
    testutil::ScopedEnv config("XDG_CONFIG_HOME", dir.Path());
    const CPRegistry reg("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    for (int letters : {25, 40, 120}) {
        std::string name;
        for (int i = 0; i < letters; ++i) name += "\xEA\xB2\x8C";  // 게
        const std::string title = name + " -" + std::string(35, ' ');
        const std::string twin = name + "x -" + std::string(35, ' ');
        EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 0u) << letters;
        EXPECT_EQ(reg.WriteDword(title.c_str(), "LastChange", 1700000000u), 1) << letters;
        EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 1700000000u) << letters;
        EXPECT_EQ(reg.ReadDword(twin.c_str(), "LastChange", 7), 7u) << letters;
        EXPECT_EQ(reg.WriteDword(twin.c_str(), "LastChange", 5), 1) << letters;
        EXPECT_EQ(reg.ReadDword(title.c_str(), "LastChange", 0), 1700000000u) << letters;
        const std::string folder = reg.GetKeyFolder(title.c_str());
        EXPECT_LE(folder.size() - folder.rfind('/') - 1, 255u) << letters;
    }
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path()))
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().filename(), "LastChange") << e.path();
        }
}

TEST(Registry, UnwritableStoreFails) {
    // The store's folder lies below a plain file, so no key can be made (for root too).
    CTempDir dir;
    testutil::WriteFile(dir / "file", "x");
    testutil::ScopedEnv config("XDG_CONFIG_HOME", dir / "file");
    const CPRegistry reg("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.WriteDword("t", "LastChange", 1), 0);
    EXPECT_EQ(reg.CreateKey("t"), 0);
    EXPECT_EQ(reg.ReadDword("t", "LastChange", 4), 4u);
}
#endif  // _WIN32

}  // namespace
