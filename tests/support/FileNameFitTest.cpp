#include "support/FileNameFit.h"

#include <gtest/gtest.h>

#include <QString>
#include <set>

namespace {

std::string Repeat(const std::string& unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

bool IsValidUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8() ==
           QByteArray(s.data(), qsizetype(s.size()));
}

const std::string kHan = "\xED\x95\x9C";       // 한, three bytes
const std::string kHanEscaped = "%ED%95%9C";   // the same as escapes
const std::string kFace = "\xF0\x9F\x98\x80";  // a four-byte character

TEST(FitFileName, LongNamesAreCutAtCharactersAndHashed) {
    struct Case {
        const char* what;
        std::string name;
        size_t kept;  // bytes of the readable part; npos: the name stays as it is
    };
    const size_t whole = std::string::npos;
    const Case cases[] = {
        {"short", "_opt_app_updater", whole},
        {"empty", "", whole},
        {"exactly the limit", std::string(255, 'a'), whole},
        {"one byte over", std::string(256, 'a'), 222},
        {"Korean letters", "_" + Repeat(kHan, 100), 220},  // 1 + 73 whole letters
        {"Korean, one byte shifted", "__" + Repeat(kHan, 100), 221},
        {"four-byte characters", Repeat(kFace, 70), 220},
        {"escaped letters", Repeat(kHanEscaped, 30), 216},  // 24 whole letters of 9 bytes
        {"escape at the cut", std::string(221, 'a') + Repeat("%20", 20), 221},
        {"stray continuation bytes", std::string(300, '\x80'), 222},
    };
    for (const Case& c : cases) {
        const std::string fitted = FitFileName(c.name);
        if (c.kept == whole) {
            EXPECT_EQ(fitted, c.name) << c.what;
            continue;
        }
        EXPECT_LE(fitted.size(), kMaxFileNameBytes) << c.what;
        ASSERT_GT(fitted.size(), 33u) << c.what;
        EXPECT_EQ(fitted.size(), c.kept + 33) << c.what;
        EXPECT_EQ(fitted.substr(0, c.kept), c.name.substr(0, c.kept)) << c.what;
        EXPECT_EQ(fitted[c.kept], '~') << c.what;
        EXPECT_EQ(fitted.find_first_not_of("0123456789abcdef", c.kept + 1), std::string::npos)
            << c.what;
        if (IsValidUtf8(c.name)) {
            EXPECT_TRUE(IsValidUtf8(fitted)) << c.what;
        }
        EXPECT_EQ(FitFileName(c.name), fitted) << c.what;  // the same name every time
    }
}

TEST(FitFileName, NamesThatDifferOnlyPastTheCutStayApart) {
    const std::string head = "_home_" + Repeat(kHan, 90) + "_";
    std::set<std::string> seen;
    for (const char* tail : {"a_updater", "b_updater", "a_updater2", "a_Updater"})
        EXPECT_TRUE(seen.insert(FitFileName(head + tail)).second) << tail;
    // A smaller limit leaves room for what the caller adds.
    const std::string fitted = FitFileName(head, 200);
    EXPECT_LE(fitted.size(), 200u);
    EXPECT_TRUE(IsValidUtf8(fitted));
}

TEST(FitFileName, TheHashIsTheStartOfTheNamesSha256) {
    // Stored names (the registry's files, the single-instance locks) are found again by it,
    // so its digits are those of every earlier version.
    EXPECT_EQ(FitFileName(std::string(256, 'a')),
              std::string(222, 'a') + "~02d7160d77e18c6447be80c2e355c7ed");
}

}  // namespace
