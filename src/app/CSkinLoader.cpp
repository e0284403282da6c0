/*
 * Gives a window its look in a single pass through Load: the skin picture is found first, a plan
 * of sizes and colours is drawn up from it, and then the background, fonts, elements and window
 * size follow. m_default is the switch the steps share. It is settled before the plan is made, and
 * while it holds a value the element loaders take their sections from it instead of the
 * configuration. The fonts come before the elements because each shown text looks up its font slot
 * as it is loaded.
 */
#include "app/CSkinLoader.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/CUpdaterDlg.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "skin/SkinFont.h"
#include "skin/SkinPlan.h"
#include "skin/WindowShape.h"
#include "support/PathUtils.h"

namespace {
constexpr int kMaxWindowSide = kMaxSkinWindowSide;
}  // namespace

CSkinLoader::CSkinLoader(CUpdaterDlg& window, const CClientConfig& config)
    : m_window(window), m_config(config) {}

void CSkinLoader::Load(const std::string& path, const MainSection& main) {
    CUpdaterDlg& w = m_window;
    // The skin file; when none is named or it cannot be loaded, the built-in skin with its
    // own layout stands in (loading has no visible effect, so it may come first).
    CRBitmap skin;
    const std::string image = SkinImagePath(path, main.imageName);
    if (!image.empty()) skin.LoadFromFile(image);
    // Reached with nothing loaded in two cases, an empty path or a failed LoadFromFile, and both
    // lead to the built-in skin.
    if (!skin.IsLoaded()) {
        m_default.emplace(main.noticeShow == 1);
        // If the built-in picture cannot be drawn either, m_default is emptied again, so the plan
        // and the element loaders go back to the configuration's sections.
        if (!m_default->Draw(skin)) m_default.reset();
    }
    const SkinPlan plan = PlanSkin(main, m_default ? &*m_default : nullptr);
    const platform::RECT& mainImage = plan.mainImage;
    const platform::RECT& noticePos = plan.noticePos;
    const platform::COLORREF transColor = plan.transColor;
    w.m_framePos = plan.framePos;

    w.m_noupdateNoshow = main.noupdateNoshow;
    if (main.noticeShow == 1) {
        w.m_noticeUrl = main.noticeUrl;
        w.m_notice.Create(nullptr, nullptr, platform::WS_CHILD | platform::WS_VISIBLE, noticePos,
                          &w, IDC_NOTICE_VIEW);
        w.m_notice.SetNo3DBorder(true, false);
    }

    // The skin: background cut from the skin file, a buffer of its size, the shape without
    // the transparent colour.
    w.m_background.CopyFrom(skin, mainImage);
    // Sized from the background as it was really cut, not from the planned rectangle, so the two
    // bitmaps match.
    w.m_buffer.CreateCompatible(w.m_background.Width(), w.m_background.Height(), &w.m_background);
    QRegion shape;
    w.m_background.CreateRegion(shape, transColor);
    SetWindowShape(w, shape);

    for (int n = 1; n <= 10; ++n) {
        // Sections count from 1 and slots from 0: section 1 fills slot 0 and section 10 fills slot
        // 9.
        const FontSection f = m_config.ReadFontSection(n);
        // An empty section clears its slot, and the built-in fonts below rely on that to see which
        // slots are free.
        w.m_fonts[n - 1] = f.IsEmpty() ? std::nullopt
                                       : CreateSkinFont(f.name, f.size, f.weight, f.italic,
                                                        f.underline, f.strikeout);
    }
    // The built-in skin's texts name slots 0 and 1; a configured font there is kept.
    for (int slot = 0; m_default && slot < 2; ++slot)
        if (!w.m_fonts[size_t(slot)]) w.m_fonts[size_t(slot)] = CDefaultSkin::Font(slot);

    LoadTextElement(w.m_titleText, "title_text");
    // The title's words come from the window; its section gives just the look and place.
    w.m_titleText.SetText(w.GetWindowTitle());
    LoadTextElement(w.m_stateText, "state_text");
    LoadTextElement(w.m_fileName1Text, "current_file_name_1_text");
    LoadTextElement(w.m_fileName2Text, "current_file_name_2_text");
    LoadTextElement(w.m_speed1Text, "current_speed_1_text");
    LoadTextElement(w.m_speed2Text, "current_speed_2_text");
    LoadTextElement(w.m_fileCountText, "full_file_count_text");
    LoadTextElement(w.m_fullSpeedText, "full_speed_text");
    LoadTextElement(w.m_fileSizeText, "full_file_size_text");
    LoadTextElement(w.m_remainTimeText, "full_remain_time_text");
    LoadButtonElement(*w.m_btnStart, "start_button", skin);
    LoadButtonElement(*w.m_btnOption, "option_button", skin);
    LoadButtonElement(*w.m_btnHomepage, "homepage_button", skin);
    LoadButtonElement(*w.m_btnFileCheck, "file_check_button", skin);
    LoadButtonElement(*w.m_btnCancel, "cancel_button", skin);
    LoadButtonElement(*w.m_btnX, "x_button", skin);
    LoadProgressElement(w.m_fullProgress, "full_progress", skin);
    LoadProgressElement(w.m_progress1, "current_1_progress", skin);
    LoadProgressElement(w.m_progress2, "current_2_progress", skin);

    // The toolkit gives a zero-size window a default size; one pixel (masked away when the
    // skin gave no shape) stands in for it.
    const int width = std::clamp(mainImage.Width(), 1, kMaxWindowSide);
    const int height = std::clamp(mainImage.Height(), 1, kMaxWindowSide);
    w.resize(width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the area left free by panels, whose origin need not be 0: with x 0, width
        // 1920 and a window 400 wide, the left edge is 0 + 1520 / 2 = 760. Without a primary
        // screen the position is left alone.
        w.move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
    }
    // This tells Qt not to clear the window before painting, which holds only while there is a
    // buffer to cover it with.
    if (w.m_buffer.IsLoaded()) w.setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSkinLoader::LoadTextElement(CMStatic& element, const char* section) {
    const TextSection s = m_default ? m_default->Text(section) : m_config.ReadTextSection(section);
    if (!s.show) {
        element.SetVisible(0);
        return;
    }
    // The alignment bit is added to the flags the element already has; any alignment other than
    // right or centre adds nothing.
    uint32_t format = element.GetFormat();
    if (s.align == TextAlign::Right)
        format |= DT_RIGHT;
    else if (s.align == TextAlign::Center)
        format |= DT_CENTER;
    element.SetFormat(format);
    element.SetFont(m_window.FontSlot(s.fontSlot));
    element.SetColor(s.color);
    element.SetBounds(s.pos);
}

void CSkinLoader::LoadButtonElement(CImageButton& button, const char* section,
                                    const CRBitmap& skin) {
    const ButtonSection s =
        m_default ? m_default->Button(section) : m_config.ReadButtonSection(section);
    if (!s.show) {
        button.hide();
        return;
    }
    // The image rectangles are places in the skin picture, while s.pos is a place in the window.
    button.NormalImage().CopyFrom(skin, s.imageNormal);
    button.OverImage().CopyFrom(skin, s.imageOver);
    button.DownImage().CopyFrom(skin, s.imageDown);
    if (s.hasDisable) button.DisableImage().CopyFrom(skin, s.imageDisable);
    button.InitOwnerDraw();
    // The lower limit here is 0, not 1 as for the window: a reversed rectangle with width -10
    // gives an empty button.
    button.setGeometry(s.pos.left, s.pos.top, std::clamp(s.pos.Width(), 0, kMaxWindowSide),
                       std::clamp(s.pos.Height(), 0, kMaxWindowSide));
    button.update();
}

void CSkinLoader::LoadProgressElement(CMProgressCtrl& bar, const char* section,
                                      const CRBitmap& skin) {
    const ProgressSection s =
        m_default ? m_default->Bar(section) : m_config.ReadProgressSection(section);
    if (!s.show) {
        bar.SetVisible(0);
        return;
    }
    bar.SetBounds(s.pos);
    // Both pictures are cut from the caller's skin bitmap, which lives no longer than Load.
    bar.BackImage().CopyFrom(skin, s.imageBack);
    bar.BarImage().CopyFrom(skin, s.imageBar);
    bar.SetVertical(s.vertical);
}
