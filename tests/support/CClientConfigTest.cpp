/*
 * Pins down how CClientConfig turns the text of an ini file into typed values. The first tests
 * hand bare strings to the static parsers for font slots, rectangles, colours and alignment; the
 * later ones write a real file through ConfigOf and read it back by key or by whole section. A
 * read trace collects "section/key" entries, so some tests check which keys were looked up as well
 * as the values that came out. Malformed or absent input is expected to end in defaults.
 */
#include "support/CClientConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CTempDir.h"
#include "TestUtil.h"

namespace {

// Each call writes the same u_client.ini in dir, so a test that calls this more than once must
// finish reading the earlier config before the next call.
CClientConfig ConfigOf(CTempDir& dir, const std::string& text) {
    const std::string path = dir / "u_client.ini";
    testutil::WriteFile(path, text);
    return CClientConfig(path);
}

TEST(ClientConfig, FontSlotRule) {
    struct Case {
        const char* value;
        int slot;
    };
    // The number is read from the fifth character on, whatever the first four are, and the slot is
    // one less: "xxxx3" gives 2. Numbers outside 1 to 10 fall back to slot 0, which is also what
    // font1 gives, so the result alone does not tell a bad value from the first font.
    const Case cases[] = {{"font10", 9}, {"font1", 0},  {"font11", 0}, {"font0", 0},
                          {"font", 0},   {"f", 0},      {"", 0},       {"xxxx3", 2},
                          {"font-2", 0}, {"font5x", 4}, {"FONT7", 6},  {"font 8", 7}};
    for (const Case& c : cases) EXPECT_EQ(CClientConfig::ParseFontSlot(c.value), c.slot) << c.value;
}

TEST(ClientConfig, RectangleGrammar) {
    struct Case {
        const char* value;
        platform::RECT rc;
    };
    // The text holds x, y, width and height, the RECT holds edges: 10, 20, 100, 30 becomes right
    // 10 + 100 = 110 and bottom 20 + 30 = 50. Runs of brackets, commas and white space count as
    // one separator, and numbers after the fourth are ignored. With two or three numbers only the
    // corner is kept, at zero size; with fewer the result is all zeros.
    const Case cases[] = {
        {"(10, 20, 100, 30)", {10, 20, 110, 50}},
        {"10 20 100 30", {10, 20, 110, 50}},
        {"((10,,20)),100,\t30\r\n", {10, 20, 110, 50}},
        {"(1,2,3,4,5,6)", {1, 2, 4, 6}},
        {"(-5,-5,10,10)", {-5, -5, 5, 5}},
        {"(7,8,9)", {7, 8, 7, 8}},
        {"(7,8)", {7, 8, 7, 8}},
        {"(7)", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"(a,b,c,d)", {0, 0, 0, 0}},
        {"(3x,4y,5,6)", {3, 4, 8, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(CClientConfig::ParseRect(c.value), c.rc) << c.value;
}

TEST(ClientConfig, ColourGrammar) {
    struct Case {
        const char* value;
        platform::COLORREF colour;
    };
    // Each component keeps only its low eight bits: 300 becomes 300 - 256 = 44 and -1 becomes 255.
    // A word that is no number counts as 0 but still takes its place, whereas fewer than three
    // components make the whole colour 0.
    const Case cases[] = {
        {"(300,20,-1)", platform::RGB(44, 20, 255)},
        {"(255, 0,128)", platform::RGB(255, 0, 128)},
        {"255 0 128 99", platform::RGB(255, 0, 128)},
        {"(1,2)", 0},
        {"", 0},
        {"(256,512,-256)", 0},
        {"(x,1,2)", platform::RGB(0, 1, 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(CClientConfig::ParseColor(c.value), c.colour) << c.value;
}

TEST(ClientConfig, AlignIgnoresCase) {
    struct Case {
        const char* value;
        TextAlign align;
    };
    // Left doubles as the fallback, so a misspelt or empty value cannot be told from a real
    // "left".
    const Case cases[] = {{"CENTER", TextAlign::Center}, {"center", TextAlign::Center},
                          {"Right", TextAlign::Right},   {"left", TextAlign::Left},
                          {"middle", TextAlign::Left},   {"", TextAlign::Left},
                          {"centre", TextAlign::Left}};
    for (const Case& c : cases) EXPECT_EQ(CClientConfig::ParseAlign(c.value), c.align) << c.value;
}

TEST(ClientConfig, ReadersUseTheFileRules) {
    CTempDir dir;
    const std::string longUrl(2000, 'u');
    CClientConfig cfg = ConfigOf(dir,
                                 "[MAIN]\n"
                                 "Update_URL=" +
                                     longUrl +
                                     "\n"
                                     "name = \"My Game\" \n"
                                     "retry_count=3x\n"
                                     "retry_delay=\n"
                                     "trans_color=(255,0,255)\n"
                                     "frame_pos=0 0 300 20\n"
                                     "[main]\n"
                                     "auto_start=1\n");
    // The section stands as [MAIN] and the key as Update_URL, so this lookup also needs both
    // matched without regard to case. Of the 2000 characters, 1023 come back.
    EXPECT_EQ(cfg.ReadString("main", "update_url"), longUrl.substr(0, 1023));
    // The quotes and the blanks around them are dropped, the blank inside them stays.
    EXPECT_EQ(cfg.ReadString("Main", "NAME", "client"), "My Game");
    EXPECT_EQ(cfg.ReadString("main", "missing", "dflt"), "dflt");
    EXPECT_EQ(cfg.ReadInt("main", "retry_count", 9), 3);
    // A key that is present with an empty value gives the caller's default, just as a missing one
    // does.
    EXPECT_EQ(cfg.ReadInt("main", "retry_delay", 9), 9);
    EXPECT_EQ(cfg.ReadInt("main", "auto_start", 0), 0);  // only the first [main] counts
    EXPECT_EQ(cfg.ReadColor("main", "trans_color"), platform::RGB(255, 0, 255));
    EXPECT_EQ(cfg.ReadColor("main", "missing"), 0u);
    platform::RECT rc{1, 1, 1, 1};
    cfg.ReadRect("main", "frame_pos", rc);
    EXPECT_EQ(rc, (platform::RECT{0, 0, 300, 20}));
    // rc still holds the frame rectangle from the read above; a missing key overwrites it with
    // zeros instead of leaving it alone.
    cfg.ReadRect("main", "missing", rc);
    EXPECT_EQ(rc, (platform::RECT{0, 0, 0, 0}));
}

TEST(ClientConfig, TextsInCodePage949AreReadAsUtf8) {
    // A file written by a Korean system: the name, a font face and the client's command in
    // code page 949; a Latin-1 name; and a name already in UTF-8.
    CTempDir dir;
    // The second byte of the last letter in name, 0x63, is also ASCII "c", so a decoder that took
    // bytes below 0x80 for plain text would split the pair.
    CClientConfig cfg = ConfigOf(dir,
                                 "[main]\n"
                                 "name=\xC5\xD7\xBD\xBA\xC6\xAE \x8C\x63\n"  // 테스트 똠
                                 "app_name=\xB0\xD4\xC0\xD3.sh\n"            // 게임.sh
                                 "app_param=-user=\xE9t\xE9\n"               // Latin-1 été
                                 "update_url=http://127.0.0.1/\n"
                                 "retry_count=3\xB0\n"
                                 "[font1]\n"
                                 "name=\xB1\xBC\xB8\xB2\n"  // 굴림
                                 "size=12\n"
                                 "[other]\n"
                                 "name=\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8\n");  // UTF-8
    EXPECT_EQ(cfg.ReadMainSection().name, "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8 \xEB\x98\xA0");
    EXPECT_EQ(cfg.ReadString("main", "app_name"), "\xEA\xB2\x8C\xEC\x9E\x84.sh");
    // 0xE9 followed by "t" is no valid pair in code page 949, nor is 0xE9 at the end. Each becomes
    // U+FFFD (EF BF BD in UTF-8), and the "t" between them is not swallowed.
    EXPECT_EQ(cfg.ReadString("main", "app_param"), "-user=\xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_EQ(cfg.ReadString("main", "update_url"), "http://127.0.0.1/");
    EXPECT_EQ(cfg.ReadInt("main", "retry_count", 0), 3);
    EXPECT_EQ(cfg.ReadFontSection(1).name, "\xEA\xB5\xB4\xEB\xA6\xBC");
    // Comes back unchanged although the same file holds code page 949 text, so the encoding is not
    // chosen once for the whole file.
    EXPECT_EQ(cfg.ReadString("other", "name"), "\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8");
}

TEST(ClientConfig, MainSectionDefaultsAndNoticeRule) {
    CTempDir dir;
    struct Case {
        const char* text;
        int32_t noticeShow;
        bool noticeRead;
    };
    // Only the value 1 makes the reader go on to the notice's address and position. A 2 is still
    // reported in noticeShow, but the keys behind it stay unread; without the key the value is 0.
    const Case cases[] = {
        {"[main]\nnotice_show=1\nnotice_url=http://n\nnotice_pos=(1,2,3,4)\n", 1, true},
        {"[main]\nnotice_show=2\nnotice_url=http://n\nnotice_pos=(1,2,3,4)\n", 2, false},
        {"[main]\nnotice_url=http://n\n", 0, false},
    };
    for (const Case& c : cases) {
        CClientConfig cfg = ConfigOf(dir, c.text);
        std::vector<std::string> trace;
        cfg.SetReadTrace(&trace);
        const MainSection m = cfg.ReadMainSection();
        EXPECT_EQ(m.noticeShow, c.noticeShow);
        // The trace tells a key that was skipped from one that was read and came out empty.
        const bool urlRead =
            std::find(trace.begin(), trace.end(), "main/notice_url") != trace.end();
        EXPECT_EQ(urlRead, c.noticeRead) << c.text;
        EXPECT_EQ(m.noticeUrl, c.noticeRead ? "http://n" : "");
        EXPECT_EQ(m.noticePos, c.noticeRead ? (platform::RECT{1, 2, 4, 6}) : platform::RECT{});
        EXPECT_EQ(m.name, "client");
        EXPECT_EQ(m.updateName, "");
    }
}

TEST(ClientConfig, PublisherKeysAreReadFromMain) {
    CTempDir dir;
    // Both values end in "=", which must survive, so a line is split at its first "=" only. The
    // public_key under [font1] comes first in the file and must not be picked up.
    CClientConfig cfg = ConfigOf(dir,
                                 "[font1]\npublic_key=elsewhere\n[main]\n"
                                 "public_key = \"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\"\n"
                                 "PUBLIC_KEY_2=PUPuvp3OodUYe+PVgSvyqchBa1qVO4uaOtJRs1ztR+s=\n");
    const MainSection m = cfg.ReadMainSection();
    EXPECT_EQ(m.publicKey, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    EXPECT_EQ(m.publicKey2, "PUPuvp3OodUYe+PVgSvyqchBa1qVO4uaOtJRs1ztR+s=");
    const MainSection none = ConfigOf(dir, "[main]\nname=x\n").ReadMainSection();
    EXPECT_EQ(none.publicKey, "");
    EXPECT_EQ(none.publicKey2, "");
}

TEST(ClientConfig, SectionReaders) {
    CTempDir dir;
    CClientConfig cfg = ConfigOf(dir,
                                 "[state_text]\nshow=1\npos=(10,20,100,30)\nalign=CENTER\n"
                                 "font=font3\ncolor=(300,20,-1)\n"
                                 "[title_text]\nshow=0\npos=(1,1,1,1)\n"
                                 "[start_button]\nshow=1\npos=(5,5,50,20)\n"
                                 "image_normal=(0,0,50,20)\nimage_over=(50,0,50,20)\n"
                                 "image_down=(100,0,50,20)\nimage_disable=(150,0,0,20)\n"
                                 "[x_button]\nshow=2\nimage_disable=(150,0,10,-1)\n"
                                 "[full_progress]\nshow=1\npos=(0,100,200,10)\n"
                                 "image_back=(0,50,200,10)\nimage_bar=(0,60,200,10)\nvertical=1\n"
                                 "[current_1_progress]\nshow=1\nvertical=2\n"
                                 "[font3]\nname=Nanum Gothic\nsize=-12\nweight=700\n"
                                 "italic=256\nunderline=1\nstrikeout=0\n"
                                 "[font4]\nname=\nsize=12\n");
    std::vector<std::string> trace;
    cfg.SetReadTrace(&trace);

    TextSection t = cfg.ReadTextSection("state_text");
    EXPECT_TRUE(t.show);
    EXPECT_EQ(t.pos, (platform::RECT{10, 20, 110, 50}));
    EXPECT_EQ(t.align, TextAlign::Center);
    // "font3" becomes the zero-based slot 2, while ReadFontSection further down takes the
    // section's own number, 3.
    EXPECT_EQ(t.fontSlot, 2);
    EXPECT_EQ(t.color, platform::RGB(44, 20, 255));

    trace.clear();
    t = cfg.ReadTextSection("title_text");
    EXPECT_FALSE(t.show);
    // A section that is not shown costs one lookup: its pos stands in the file but is not read.
    EXPECT_EQ(trace, std::vector<std::string>{"title_text/show"});

    ButtonSection b = cfg.ReadButtonSection("start_button");
    EXPECT_TRUE(b.show);
    EXPECT_EQ(b.imageOver, (platform::RECT{50, 0, 100, 20}));
    EXPECT_FALSE(b.hasDisable);  // zero width
    b = cfg.ReadButtonSection("x_button");
    // show=2 counts as on here, whereas vertical=2 below does not switch vertical on.
    EXPECT_TRUE(b.show);
    EXPECT_TRUE(b.hasDisable);  // positive width, non-zero (negative) height

    ProgressSection p = cfg.ReadProgressSection("full_progress");
    EXPECT_TRUE(p.vertical);
    EXPECT_EQ(p.imageBar, (platform::RECT{0, 60, 200, 70}));
    EXPECT_FALSE(cfg.ReadProgressSection("current_1_progress").vertical);
    trace.clear();
    // There is no such section in the file, which reads as not shown, again after a single lookup.
    EXPECT_FALSE(cfg.ReadProgressSection("current_2_progress").show);
    EXPECT_EQ(trace.size(), 1u);

    FontSection f = cfg.ReadFontSection(3);
    EXPECT_EQ(f.name, "Nanum Gothic");
    EXPECT_EQ(f.size, -12);
    EXPECT_EQ(f.weight, 700);
    EXPECT_FALSE(f.italic);  // only the low eight bits count
    EXPECT_TRUE(f.underline);
    EXPECT_FALSE(f.strikeout);
    trace.clear();
    // An empty name ends the reading, so size stays 0 despite size=12 in the file.
    f = cfg.ReadFontSection(4);
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(trace, std::vector<std::string>{"font4/name"});
}

TEST(ClientConfig, BadFilesGiveDefaults) {
    CTempDir dir;
    std::string junk;
    // 131 is odd, so the bytes run through all 256 values before they repeat, NUL, line ends and
    // brackets among them.
    for (int i = 0; i < 50000; ++i) junk += char((i * 131) % 256);
    const std::string big(10 * 1024 * 1024, 'z');
    // After the junk come an unclosed section header, keys without "=", a 10 MB line without "="
    // and a 10 MB value. None of them may yield a name or a retry count, and the oversized image
    // name must come back within 1023 characters.
    const std::string texts[] = {
        junk,
        "[main\nname=broken\n",
        "[main]\nname\nretry_count\n",
        "[main]\n" + big + "\n",
        "[main]\nimage_name=" + big + "\n",
    };
    for (const std::string& text : texts) {
        CClientConfig cfg = ConfigOf(dir, text);
        const MainSection m = cfg.ReadMainSection();
        EXPECT_EQ(m.name, "client");
        EXPECT_EQ(m.retryCount, 0);
        EXPECT_LE(m.imageName.size(), 1023u);
    }
    CClientConfig missing(dir / "none.ini");
    EXPECT_EQ(missing.ReadMainSection().name, "client");
}

}  // namespace
