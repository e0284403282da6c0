// The configuration loader applied to a real window (offscreen): skin, shape, fonts, texts,
// buttons and bars from a u_client.ini and a BMP skin made here.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <fstream>
#include <random>

#include "CTempDir.h"
#include "app/CDefaultSkin.h"
#include "app/CUpdaterDlg.h"
#include "skin/CRBitmap.h"

namespace {

using Args = std::vector<std::string>;
// The same colour as trans_color in kConfig; the two must change together or the shape check loses
// its meaning.
constexpr QRgb kMagenta = 0xFFFF00FF;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A 200 x 150 skin: magenta everywhere, the window part (40, 30, 100 x 80) blue except its
// top-left 10 x 10 corner, a one-step-off colour at (139, 109), button pictures at the top.
QImage MakeSkin() {
    QImage img(200, 150, QImage::Format_RGB32);
    img.fill(kMagenta);
    QPainter p(&img);
    p.fillRect(40, 30, 100, 80, QColor(0, 0, 255));
    // Painted after the blue, or the corner would be covered again.
    p.fillRect(40, 30, 10, 10, QColor(kMagenta));
    p.fillRect(0, 0, 30, 12, QColor(10, 20, 30));
    p.fillRect(30, 0, 30, 12, QColor(40, 50, 60));
    // The painter has to let go of the image before it is changed directly and returned.
    p.end();
    // This is the window part's last pixel: 40 + 100 - 1 and 30 + 80 - 1, so (99, 79) in the
    // window.
    img.setPixel(139, 109, qRgb(255, 0, 254));
    return img;
}

// Positions are left, top, width and height, with or without brackets and commas. Several values
// are odd on purpose of the checks below: colour parts outside 0 to 255, an unknown alignment,
// font numbers without a section, a picture of no size, and switches set to 2.
const char kConfig[] = R"([main]
name=테스트
image_name=skin.bmp
main_image=(40,30,100,80)
frame_pos=0 0 100 20
trans_color=(255,0,255)
notice_show=2
notice_url=http://127.0.0.1:1/
retry_count=2
retry_delay=5
auto_start=1
[font1]
name=DejaVu Sans
size=-12
[font10]
name=DejaVu Sans
size=-20
weight=700
[title_text]
show=1
pos=(5,5,90,14)
align=CENTER
font=font10
color=(300,20,-1)
[state_text]
show=0
pos=(1,2,3,4)
align=right
[current_file_name_1_text]
show=1
pos=(5,20,90,12)
align=right
font=font11
[current_speed_1_text]
show=1
pos=(5,35,40,12)
align=middle
font=font2
[start_button]
show=1
pos=(10,60,30,12)
image_normal=(0,0,30,12)
image_over=(30,0,30,12)
image_down=(0,0,30,12)
image_disable=(0,0,0,0)
[option_button]
show=0
pos=(50,60,30,12)
[full_progress]
show=1
pos=(10,45,80,6)
image_back=(0,20,80,6)
image_bar=(0,30,80,6)
vertical=2
[current_1_progress]
show=1
pos=(92,10,6,60)
image_back=(0,40,6,60)
image_bar=(10,40,6,60)
vertical=1
)";

class LoadClientConfigTest : public ::testing::Test {
protected:
    // Declared before the window, so the folder is made first and goes last.
    CTempDir dir{"u_app_cfg"};
    CUpdaterDlg dlg{CCommandLine(Args{"updater"})};
    void SetUp() override { dlg.CreateElements(); }
};

}  // namespace

TEST_F(LoadClientConfigTest, AppliesSkinShapeFontsAndElements) {
    const QImage skin = MakeSkin();
    // image_name carries no folder, so the skin is saved beside the configuration. BMP keeps each
    // colour exactly, which the pixel one step off magenta depends on.
    ASSERT_TRUE(skin.save(QString::fromStdString(dir / "skin.bmp"), "BMP"));
    WriteText(dir / "u_client.ini", kConfig);
    ASSERT_EQ(dlg.LoadClientConfig(dir / "u_client.ini"), 1);

    EXPECT_EQ(dlg.GetWindowTitle(), "테스트 -" + std::string(35, ' '));
    EXPECT_EQ(dlg.size(), QSize(100, 80));
    EXPECT_EQ(dlg.Controller().GetRetryCount(), 2);
    EXPECT_EQ(dlg.GetFrameRect(), (platform::RECT{0, 0, 100, 20}));
    // An address alone does not bring the notice view, and neither does notice_show=2.
    EXPECT_FALSE(dlg.HasNoticeView());

    // Shape: the window part without the magenta corner; one step off magenta stays.
    QRegion want(0, 0, 100, 80);
    want -= QRegion(0, 0, 10, 10);
    // The symmetric difference is empty only when both regions cover the same pixels, so a hole
    // too many fails as well as one too few.
    EXPECT_TRUE((dlg.mask() ^ want).isEmpty());

    // Section numbers start at 1 and slots at 0: [font1] fills slot 0 and [font10] slot 9.
    ASSERT_NE(dlg.FontSlot(0), nullptr);
    ASSERT_NE(dlg.FontSlot(9), nullptr);
    EXPECT_EQ(dlg.FontSlot(1), nullptr);

    const CMStatic& title = dlg.TextElement(0);
    EXPECT_EQ(title.GetText(), dlg.GetWindowTitle());
    // Width and height become right and bottom: 5 + 90 = 95 and 5 + 14 = 19.
    EXPECT_EQ(title.GetBounds(), (platform::RECT{5, 5, 95, 19}));
    EXPECT_EQ(title.GetFormat(), DT_CENTER);
    // Each colour part keeps its low eight bits: 300 - 256 = 44, and -1 becomes 255.
    EXPECT_EQ(title.GetColor(), platform::RGB(44, 20, 255));
    EXPECT_EQ(title.GetFont(), dlg.FontSlot(9));

    const CMStatic& state = dlg.TextElement(1);  // show 0: nothing else read
    EXPECT_EQ(state.GetVisible(), 0);
    EXPECT_EQ(state.GetBounds(), platform::RECT{});
    EXPECT_EQ(state.GetFormat(), 0u);

    const CMStatic& name1 = dlg.TextElement(4);
    EXPECT_EQ(name1.GetVisible(), 1);
    // For file names the alignment is added to the path shortening and does not replace it.
    EXPECT_EQ(name1.GetFormat(), DT_PATH_ELLIPSIS | DT_RIGHT);
    EXPECT_EQ(name1.GetFont(), dlg.FontSlot(0));  // font11: slot 0

    // Unlike font11, which has no slot and falls back to slot 0, font2 names a real slot that
    // stays empty, and the element then gets no font.
    const CMStatic& speed1 = dlg.TextElement(2);
    EXPECT_EQ(speed1.GetFormat(), 0u);     // "middle" stays left
    EXPECT_EQ(speed1.GetFont(), nullptr);  // font2 is an empty slot

    CImageButton* start = dlg.Button(IDC_START_BUTTON);
    EXPECT_FALSE(start->isHidden());
    EXPECT_EQ(start->geometry(), QRect(10, 60, 30, 12));
    EXPECT_EQ(start->CurrentImage(), &start->NormalImage());
    EXPECT_EQ(start->NormalImage().GetPixel(0, 0), platform::RGB(10, 20, 30));
    // The last pixel of the 30 x 12 picture shows that the whole rectangle was cut out, at its
    // offset of 30.
    EXPECT_EQ(start->OverImage().GetPixel(29, 11), platform::RGB(40, 50, 60));
    EXPECT_FALSE(start->DisableImage().IsLoaded());
    CImageButton* option = dlg.Button(IDC_OPTION_BUTTON);
    EXPECT_TRUE(option->isHidden());
    EXPECT_EQ(option->CurrentImage(), nullptr);

    // Only vertical=1 makes a bar vertical; the 2 given for this one leaves it horizontal.
    EXPECT_EQ(dlg.ProgressElement(0).GetFormat() & CMProgressCtrl::kVertical, 0u);
    EXPECT_EQ(dlg.ProgressElement(0).GetBounds(), (platform::RECT{10, 45, 90, 51}));
    EXPECT_NE(dlg.ProgressElement(1).GetFormat() & CMProgressCtrl::kVertical, 0u);
    EXPECT_EQ(dlg.ProgressElement(2).GetVisible(), 0);  // no section
}

TEST_F(LoadClientConfigTest, WithoutASkinImageTheBuiltInSkinStandsIn) {
    // No file; garbage; a skin that is not a BMP with a huge main_image; no image_name with
    // element sections of its own (the built-in layout does not read them).
    std::string garbage(1 << 20, '\0');
    // A fixed seed gives the same megabyte of bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char& c : garbage) c = char(rng());
    WriteText(dir / "garbage.ini", garbage);
    WriteText(dir / "skin.bmp", "GIF89a not a bitmap");
    // The skin file exists here but cannot be read as a picture, so the giant main_image must not
    // reach the window size. The colour and the position have too few numbers as well.
    WriteText(dir / "huge.ini",
              "[main]\nimage_name=skin.bmp\nmain_image=(0,0,100000,2000000000)\n"
              "trans_color=(1,2)\n[title_text]\nshow=1\npos=(1,2)\n");
    WriteText(dir / "plain.ini",
              "[main]\nname=demo\nupdate_url=http://127.0.0.1:1\n[state_text]\nshow=0\n");
    const CDefaultSkin skin(false);
    for (const char* name : {"missing.ini", "garbage.ini", "huge.ini", "plain.ini"}) {
        // A new window for each file, so nothing loaded from one configuration can pass for the
        // result of the next.
        CUpdaterDlg d{CCommandLine(Args{"updater"})};
        d.CreateElements();
        EXPECT_EQ(d.LoadClientConfig(dir / name), 1) << name;
        EXPECT_FALSE(d.HasNoticeView());
        EXPECT_EQ(d.width(), CDefaultSkin::kWidth) << name;
        EXPECT_EQ(d.height(), CDefaultSkin::kHeight) << name;
        EXPECT_EQ(d.GetFrameRect(), skin.FramePos()) << name;
        for (int id : {IDC_START_BUTTON, IDC_OPTION_BUTTON, IDC_FILE_CHECK_BUTTON,
                       IDC_HOMEPAGE_BUTTON, IDCANCEL_BUTTON, IDC_X_BUTTON}) {
            EXPECT_FALSE(d.Button(id)->isHidden()) << name << " " << id;
            EXPECT_GT(d.Button(id)->width(), 0) << name << " " << id;
        }
        // This covers plain.ini in particular, whose show=0 for the state text must have no
        // effect.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(d.TextElement(i).GetVisible(), 1) << name << i;
        EXPECT_EQ(d.TextElement(1).GetBounds(), skin.Text("state_text").pos) << name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(d.ProgressElement(i).GetVisible(), 1) << name;
        EXPECT_EQ(d.ProgressElement(0).GetBounds(), skin.Bar("full_progress").pos) << name;
        ASSERT_NE(d.FontSlot(0), nullptr);
        // The built-in skin brings its own fonts, although none of the readable files has a font
        // section.
        ASSERT_NE(d.FontSlot(1), nullptr);
    }
    // The notice view gets its place in the built-in layout, and the window grows by it.
    WriteText(dir / "notice.ini", "[main]\nnotice_show=1\nnotice_url=about:blank\n");
    CUpdaterDlg d{CCommandLine(Args{"updater"})};
    d.CreateElements();
    d.LoadClientConfig(dir / "notice.ini");
    EXPECT_TRUE(d.HasNoticeView());
    EXPECT_EQ(d.height(), CDefaultSkin::kHeight + CDefaultSkin::kNoticeHeight);
    // The layout depends on whether there is a notice view, so the positions are compared with a
    // second skin built for that case; the state text has to start at or below the notice's lower
    // edge.
    const CDefaultSkin withNotice(true);
    EXPECT_EQ(d.TextElement(1).GetBounds(), withNotice.Text("state_text").pos);
    EXPECT_GE(withNotice.Text("state_text").pos.top, withNotice.NoticePos().bottom);
}

TEST(ToolTipText, LinesBreakAtBlanksBeyondTheWidth) {
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    const QFontMetrics m(font);
    // Measured with the same font and not fixed in pixels, so "aaaa bbbb" fits exactly whatever
    // the font's real widths are. A line of just this width stays whole, the blanks at a break
    // vanish however many there are, existing breaks are kept, and a word wider than the limit
    // gets a line of its own without being split.
    const int w = m.horizontalAdvance("aaaa bbbb");
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"short\nline", "short\nline"},
        {"aaaa bbbb cccc", "aaaa bbbb\ncccc"},
        {"aaaa bbbb     cccc dd", "aaaa bbbb\ncccc dd"},
        {"x\naaaaaaaaaaaaaaaaaaaa bb", "x\naaaaaaaaaaaaaaaaaaaa\nbb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUpdaterDlg::WrapTipText(c.text, m, w).toStdString(), c.want) << c.text;
}
