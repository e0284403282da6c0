/*
 * Feeds INI text to CProfile and checks what the lookups return. Most cases are one-line rules in
 * a parameter table; separate tests cover the length limit, integer parsing, hostile or huge input
 * and the functions that read from a path. Nearly all of them load text from memory, so only the
 * last test needs a temporary folder.
 */
#include "platform/CProfile.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"

namespace {

struct LookupCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* expected;  // null: missing (default returned)
};

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

// The default "<default>" occurs in none of the texts, which keeps a missing key apart from a key
// with an empty value, where "" must come back.
TEST_P(ProfileLookup, FollowsTheInitialisationFileRules) {
    const LookupCase& c = GetParam();
    platform::CProfile p;
    p.LoadText(c.text);
    EXPECT_EQ(p.GetString(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>")
        << c.what;
}

// A repeated section is not merged: b in the second [s] is not found. A line with '[' but no ']'
// is skipped, so the keys after it still belong to the section before. The tests are named by
// index because gtest names allow no blanks, which the descriptions contain.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileLookup,
    ::testing::Values(
        LookupCase{"plain", "[main]\nkey=value\n", "main", "key", "value"},
        LookupCase{"section and key without case", "[MaIn]\nKeY=v\n", "main", "KEY", "v"},
        LookupCase{"blanks around names and value", "  [ main ]  \n  key  =  v w  \n", "main",
                   "key", "v w"},
        LookupCase{"double quotes removed", "[s]\nk=\"  quoted  \"\n", "s", "k", "  quoted  "},
        LookupCase{"single quotes removed", "[s]\nk='x'\n", "s", "k", "x"},
        LookupCase{"unmatched quotes kept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        LookupCase{"a lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
        LookupCase{"first key wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
        LookupCase{"first section wins", "[s]\na=1\n[s]\nb=2\n", "s", "b", nullptr},
        LookupCase{"comment line", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
        LookupCase{"text after ] ignored", "[s] trailing ; stuff\nk=1\n", "s", "k", "1"},
        LookupCase{"missing key", "[s]\na=1\n", "s", "k", nullptr},
        LookupCase{"missing section", "[t]\nk=1\n", "s", "k", nullptr},
        LookupCase{"empty value is empty", "[s]\nk=\n", "s", "k", ""},
        LookupCase{"key before any section", "k=1\n[s]\n", "s", "k", nullptr},
        LookupCase{"value keeps further =", "[s]\nk=a=b\n", "s", "k", "a=b"},
        LookupCase{"CR LF and CR line ends", "[s]\r\na=1\rk=2\r\n", "s", "k", "2"},
        LookupCase{"line without = is no key", "[s]\nk\nk=2\n", "s", "k", "2"},
        LookupCase{"missing ] is no section", "[s]\nk=1\n[t\nk2=2\n", "s", "k2", "2"},
        LookupCase{"missing ] line never opens it", "[t\nk=1\n", "t", "k", nullptr},
        LookupCase{"UTF-8 text kept", "[s]\nk=\xEC\x97\x85\xEB\x8D\xB0\n", "s", "k",
                   "\xEC\x97\x85\xEB\x8D\xB0"},
        LookupCase{"byte order mark skipped", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "1"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(Profile, ValueIsCutAt1023Bytes) {
    const std::string longValue(2000, 'x');
    platform::CProfile p;
    p.LoadText("[main]\nupdate_url=" + longValue + "\n");
    EXPECT_EQ(p.GetString("main", "update_url", ""), longValue.substr(0, 1023));
    // The quotes are removed before the cut.
    p.LoadText("[main]\nk=\"" + longValue + "\"\n");
    // Cutting first would lose the closing quote and keep the opening one as part of the value.
    // The same object is loaded again here, and as the first section of a name wins, k is found
    // only if LoadText drops the earlier text.
    EXPECT_EQ(p.GetString("main", "k", ""), longValue.substr(0, 1023));
}

TEST(Profile, IntegerRules) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Digits count up to the first other character, so 12abc gives 12, while abc gives 0 and not
    // the default; 99 comes back only for an empty or missing value. 4294967297 is 2^32 + 1 and
    // wraps to 1. In " - 3" the blank after the minus ends the number, giving 0.
    const Case cases[] = {
        {"[s]\nk=42\n", 42},     {"[s]\nk=-7\n", -7},        {"[s]\nk=12abc\n", 12},
        {"[s]\nk=abc\n", 0},     {"[s]\nk=\n", 99},          {"[s]\n", 99},
        {"[s]\nk=\"15\"\n", 15}, {"[s]\nk=4294967297\n", 1}, {"[s]\nk= - 3\n", 0},
    };
    for (const Case& c : cases) {
        platform::CProfile p;
        p.LoadText(c.text);
        EXPECT_EQ(p.GetInt("s", "k", 99), c.expected) << c.text;
    }
}

TEST(Profile, BadInputGivesDefaultsWithoutCrashing) {
    std::string junk;
    // 7919 is odd, so each run of 256 steps yields every byte value once, NUL and line ends
    // included, and the junk is the same on each run. The largest product, about 792 million,
    // still fits an int.
    for (int i = 0; i < 100000; ++i) junk += char((i * 7919) % 256);
    const std::string bigLine(10 * 1024 * 1024, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Text after the junk starts on a new line, so the section must still be recognised. In the
    // NUL case the explicit length keeps the bytes after the NUL; that key is "k\0x", not "k", so
    // the next line supplies the value 2.
    const Case cases[] = {
        {"binary junk before", junk + "\n[s]\nk=1\n", "1"},
        {"binary junk only", junk, "<default>"},
        {"10 MB line before", bigLine + "\n[s]\nk=1\n", "1"},
        {"10 MB value", "[s]\nk=" + bigLine + "\n", std::string(1023, 'a')},
        {"NUL bytes in lines", std::string("[s]\nk\0x=1\nk=2\n", 15), "2"},
    };
    for (const Case& c : cases) {
        platform::CProfile p;
        p.LoadText(c.text);
        EXPECT_EQ(p.GetString("s", "k", "<default>"), c.expected) << c.what;
    }
}

TEST(Profile, FileFormsReadTheFile) {
    CTempDir dir;
    const std::string path = dir / "u_client.ini";
    testutil::WriteFile(path, "[main]\nname=Game\nretry_count=3\n");
    EXPECT_EQ(platform::GetPrivateProfileStringA("main", "name", "client", path), "Game");
    EXPECT_EQ(platform::GetPrivateProfileIntA("main", "retry_count", 0, path), 3);
    // An absent file acts like an absent key and gives the default; only Load tells the caller
    // that the file could not be read.
    EXPECT_EQ(platform::GetPrivateProfileStringA("main", "name", "client", dir / "missing.ini"),
              "client");
    platform::CProfile p;
    EXPECT_FALSE(p.Load(dir / "missing.ini"));
}

}  // namespace
