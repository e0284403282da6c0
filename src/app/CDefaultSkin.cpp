#include "app/CDefaultSkin.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <array>

#include "skin/CRBitmap.h"

namespace {

constexpr int W = CDefaultSkin::kWidth;

QColor Q(platform::COLORREF c) {
    return QColor(platform::GetRValue(c), platform::GetGValue(c), platform::GetBValue(c));
}

platform::RECT R(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

struct TextSpec {
    const char* section;
    platform::RECT pos;  // before the notice shift
    TextAlign align;
    int font;
    platform::COLORREF color;
};

struct ButtonSpec {
    const char* section;
    platform::RECT pos;  // before the notice shift (the X button stays in the title bar)
    const char* label;
    platform::COLORREF face;
};

constexpr platform::COLORREF kText = platform::RGB(0xe8, 0xec, 0xf2);
constexpr platform::COLORREF kDim = platform::RGB(0x9a, 0xa6, 0xb8);

const std::array<TextSpec, 10> kTexts = {{
    {"title_text", R(12, 9, 300, 18), TextAlign::Left, 1, kText},
    {"state_text", R(12, 44, W - 24, 18), TextAlign::Left, 1, kText},
    {"current_file_name_1_text", R(12, 72, 300, 16), TextAlign::Left, 0, kDim},
    {"current_speed_1_text", R(312, 72, W - 324, 16), TextAlign::Right, 0, kDim},
    {"current_file_name_2_text", R(12, 108, 300, 16), TextAlign::Left, 0, kDim},
    {"current_speed_2_text", R(312, 108, W - 324, 16), TextAlign::Right, 0, kDim},
    {"full_file_count_text", R(12, 170, 110, 16), TextAlign::Left, 0, kText},
    {"full_file_size_text", R(122, 170, 176, 16), TextAlign::Center, 0, kText},
    {"full_speed_text", R(298, 170, W - 310, 16), TextAlign::Right, 0, kText},
    {"full_remain_time_text", R(84, 192, W - 96, 16), TextAlign::Left, 0, kText},
}};

// Bars: before the notice shift.
constexpr int kBarWorker1Y = 90, kBarWorker2Y = 126, kBarFullY = 150;
constexpr int kWorkerBarH = 8, kFullBarH = 14;

const std::array<ButtonSpec, 6> kButtons = {{
    {"x_button", R(W - 32, 6, 24, 22), "X", CDefaultSkin::kTitleBar},
    {"file_check_button", R(12, 250, 78, 32), "파일 검사", CDefaultSkin::kButtonFace},
    {"homepage_button", R(96, 250, 78, 32), "홈페이지", CDefaultSkin::kButtonFace},
    {"option_button", R(180, 250, 60, 32), "옵션", CDefaultSkin::kButtonFace},
    {"cancel_button", R(246, 250, 66, 32), "취소", CDefaultSkin::kButtonFace},
    {"start_button", R(318, 250, W - 330, 32), "시작", CDefaultSkin::kStartFace},
}};

// Where the pictures lie in the skin image, below the background: one row of four state
// pictures per button, then the bars' pictures.
platform::RECT ButtonPicture(int button, int state, const platform::RECT& pos, int top) {
    const int w = pos.right - pos.left, h = pos.bottom - pos.top;
    return R(state * (W / 4), top + button * 34, w, h);
}

QColor Shade(QColor c, int percent) {
    return percent >= 100 ? c.lighter(percent) : c.darker(10000 / percent);
}

}  // namespace

CDefaultSkin::CDefaultSkin(bool notice) : m_notice(notice) {}

QFont CDefaultSkin::Font(int slot) {
    QFont f(QStringLiteral("NanumGothic"));
    f.setPixelSize(slot == 1 ? 13 : 12);
    f.setWeight(slot == 1 ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

TextSection CDefaultSkin::Text(const std::string& section) const {
    TextSection s;
    for (const TextSpec& t : kTexts) {
        if (section != t.section) continue;
        const int dy = section == "title_text" ? 0 : Shift();
        s.show = true;
        s.pos = {t.pos.left, t.pos.top + dy, t.pos.right, t.pos.bottom + dy};
        s.align = t.align;
        s.fontSlot = t.font;
        s.color = t.color;
    }
    return s;
}

ButtonSection CDefaultSkin::Button(const std::string& section) const {
    ButtonSection s;
    const int top = Height();
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const ButtonSpec& b = kButtons[i];
        if (section != b.section) continue;
        const int dy = section == "x_button" ? 0 : Shift();
        s.show = true;
        s.pos = {b.pos.left, b.pos.top + dy, b.pos.right, b.pos.bottom + dy};
        s.imageNormal = ButtonPicture(int(i), 0, b.pos, top);
        s.imageOver = ButtonPicture(int(i), 1, b.pos, top);
        s.imageDown = ButtonPicture(int(i), 2, b.pos, top);
        s.imageDisable = ButtonPicture(int(i), 3, b.pos, top);
        s.hasDisable = true;
    }
    return s;
}

ProgressSection CDefaultSkin::Bar(const std::string& section) const {
    ProgressSection s;
    const int pictures = Height() + int(kButtons.size()) * 34;
    int y = 0, h = 0;
    if (section == "full_progress") {
        y = kBarFullY, h = kFullBarH;
    } else if (section == "current_1_progress") {
        y = kBarWorker1Y, h = kWorkerBarH;
    } else if (section == "current_2_progress") {
        y = kBarWorker2Y, h = kWorkerBarH;
    } else {
        return s;
    }
    s.show = true;
    s.pos = R(12, y + Shift(), W - 24, h);
    s.imageBack = R(0, pictures, W - 24, h);
    s.imageBar = R(0, pictures + kFullBarH + 2, W - 24, h);
    return s;
}

bool CDefaultSkin::Draw(CRBitmap& skin) const {
    const int height = Height() + int(kButtons.size()) * 34 + 2 * (kFullBarH + 2);
    QImage image(W, height, QImage::Format_RGB32);
    if (image.isNull()) return false;
    image.fill(Q(kTransparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);

    // The background: rounded corners cut away (the transparent colour stays there).
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, W, Height()), 8, 8);
    p.fillPath(body, Q(kBackground));
    p.save();
    p.setClipPath(body);
    p.fillRect(0, 0, W, 34, Q(kTitleBar));
    p.fillRect(0, 34, W, 1, Q(kBarFill));
    p.restore();
    p.setPen(Q(kDim));
    p.setFont(Font(0));
    p.drawText(QRect(12, 192 + Shift(), 70, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("남은 시간"));
    // The bars draw only their filled part: their empty troughs are the background's.
    for (const char* bar : {"full_progress", "current_1_progress", "current_2_progress"}) {
        const platform::RECT r = Bar(bar).pos;
        p.fillRect(r.left, r.top, r.right - r.left, r.bottom - r.top, Q(kBarBack));
    }
    if (m_notice) {
        const platform::RECT n = NoticePos();
        p.fillRect(n.left - 1, n.top - 1, n.right - n.left + 2, n.bottom - n.top + 2, Q(kBarBack));
    }

    // Button pictures: normal, mouse over, pressed, disabled.
    const int top = Height();
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const ButtonSpec& b = kButtons[i];
        const int w = b.pos.right - b.pos.left, h = b.pos.bottom - b.pos.top;
        for (int state = 0; state < 4; ++state) {
            const platform::RECT r = ButtonPicture(int(i), state, b.pos, top);
            QColor face = Q(b.face);
            QColor text = Q(kText);
            if (state == 1) face = Shade(face, 125);
            if (state == 2) face = Shade(face, 80);
            if (state == 3) {
                face = Q(kButtonFace).darker(140);
                text = Q(kDim).darker(130);
            }
            p.fillRect(r.left, r.top, w, h, face);
            if (b.face != kTitleBar) {
                p.setPen(face.lighter(130));
                p.drawRect(r.left, r.top, w - 1, h - 1);
            }
            p.setPen(text);
            p.setFont(Font(state == 3 ? 0 : 1));
            p.drawText(QRect(r.left, r.top + (state == 2 ? 1 : 0), w, h), Qt::AlignCenter,
                       QString::fromUtf8(b.label));
        }
    }

    // Bar pictures: the back with a frame, the fill with a lighter top line.
    const int pictures = top + int(kButtons.size()) * 34;
    p.fillRect(0, pictures, W - 24, kFullBarH, Q(kBarBack));
    p.fillRect(0, pictures + kFullBarH + 2, W - 24, kFullBarH, Q(kBarFill));
    p.fillRect(0, pictures + kFullBarH + 2, W - 24, 1, Q(kBarFill).lighter(130));
    p.end();
    return skin.CreateFromImage(image);
}
