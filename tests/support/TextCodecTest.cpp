/*
 * Checks the UTF-8 validator, the code page 949 converter and the function that chooses between
 * them. The tables give bytes as escapes, so the expectations do not depend on the encoding of
 * this source. Converted text must itself pass the validator, whatever the input held.
 */
#include "support/TextCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCodec, Utf8Validity) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // Well-formed bit patterns are not enough: C0 AF would decode to "/", ED A0 80 to the
    // surrogate U+D800 and F4 90 80 80 to U+110000, so each must be refused.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "client -   ", true},
        {"Korean", "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8", true},  // 테스트
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"code page 949", "\xC5\xD7\xBD\xBA\xC6\xAE", false},  // 테스트
        {"Latin-1", "Caf\xE9", false},
        {"cut sequence", "\xED\x85", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"stray continuation", "a\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
}

TEST(TextCodec, CodePage949ToUtf8) {
    struct Case {
        const char* what;
        std::string text;
        std::string utf8;
    };
    // A second byte may lie in the ASCII range, as 63 does after 8C. A blank cannot be one, so
    // after B0 it survives and only B0 becomes U+FFFD.
    const Case cases[] = {
        {"Korean name", "\xC5\xD7\xBD\xBA\xC6\xAE", "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8"},
        {"extended Hangul", "\x8C\x63\xB9\xE6", "\xEB\x98\xA0\xEB\xB0\xA9"},  // 똠방
        {"mixed with ASCII", "\xC7\xD1\xB1\xDB Game", "\xED\x95\x9C\xEA\xB8\x80 Game"},
        // Latin-1 bytes: what starts no character is replaced, the rest is kept.
        {"Latin-1 at the end", "Caf\xE9", "Caf\xEF\xBF\xBD"},
        {"Latin-1 before ASCII", "M\xFCller", "M\xEF\xBF\xBDller"},
        {"lead byte before a blank", "\xB0 x", "\xEF\xBF\xBD x"},
        {"two Latin-1 letters that form one character", "\xE9\xE8", "\xE9\x83\xB5"},  // 郵
        {"ASCII", "plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp949ToUtf8(c.text), c.utf8) << c.what;
        EXPECT_TRUE(IsValidUtf8(Cp949ToUtf8(c.text))) << c.what;
    }
    // Valid UTF-8 is taken as it is, even where it would also read as code page 949.
    const std::string utf8 = "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8";
    EXPECT_EQ(Utf8FromUtf8OrCp949(utf8), utf8);
    // C5 announces a two-byte sequence, but D7 is no continuation byte, so the text fails as UTF-8
    // and is converted.
    EXPECT_EQ(Utf8FromUtf8OrCp949("\xC5\xD7\xBD\xBA\xC6\xAE"),
              Cp949ToUtf8("\xC5\xD7\xBD\xBA\xC6\xAE"));
}

}  // namespace
