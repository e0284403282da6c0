/*
 * Paints a complete skin into one image: the window background first, then a picture of each
 * button in four states, then the two bar pictures. Positions, sizes and colours come from the
 * base class, so a change of layout there moves what is drawn here. Draw finishes by handing the
 * image to the CRBitmap, whose result it returns.
 */
#include "app/CDefaultSkin.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "skin/CRBitmap.h"

namespace {

constexpr int W = CDefaultSkin::kWidth;

QColor Q(platform::COLORREF c) {
    return QColor(platform::GetRValue(c), platform::GetGValue(c), platform::GetBValue(c));
}

// Scales brightness to percent, which must be above 0 because it is a divisor. Qt's darker() takes
// the inverse factor: 80 becomes darker(125), which divides the brightness by 1.25.
QColor Shade(QColor c, int percent) {
    return percent >= 100 ? c.lighter(percent) : c.darker(10000 / percent);
}

}  // namespace

CDefaultSkin::CDefaultSkin(bool notice) : CDefaultSkinLayout(notice) {}

QFont CDefaultSkin::Font(int slot) {
    QFont f(QStringLiteral("NanumGothic"));
    f.setPixelSize(slot == 1 ? 13 : 12);
    f.setWeight(slot == 1 ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

bool CDefaultSkin::Draw(CRBitmap& skin) const {
    QImage image(W, ImageHeight(), QImage::Format_RGB32);
    // QImage is null when its memory cannot be allocated.
    if (image.isNull()) return false;
    image.fill(Q(kTransparent));
    QPainter p(&image);
    // Smoothed corner pixels would be blends that no longer equal the transparent colour.
    p.setRenderHint(QPainter::Antialiasing, false);

    // The background: rounded corners cut away (the transparent colour stays there).
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, W, Height()), kCornerRadius, kCornerRadius);
    p.fillPath(body, Q(kBackground));
    p.save();
    // Without the clip the title bar's rectangle would paint over the cut upper corners.
    p.setClipPath(body);
    p.fillRect(0, 0, W, kTitleBarHeight, Q(kTitleBar));
    p.fillRect(0, kTitleBarHeight, W, 1, Q(kBarFill));
    p.restore();
    p.setPen(Q(kDim));
    p.setFont(Font(0));
    const platform::RECT label = RemainLabel();
    p.drawText(QRect(label.left, label.top, label.right - label.left, label.bottom - label.top),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kRemainLabel));
    // The bars draw only their filled part: their empty troughs are the background's.
    for (const char* bar : kBars) {
        const platform::RECT r = Bar(bar).pos;
        p.fillRect(r.left, r.top, r.right - r.left, r.bottom - r.top, Q(kBarBack));
    }
    if (Notice()) {
        const platform::RECT n = NoticePos();
        // One pixel larger on each side than the notice area, hence the 2 added to width and
        // height.
        p.fillRect(n.left - 1, n.top - 1, n.right - n.left + 2, n.bottom - n.top + 2, Q(kBarBack));
    }

    // Button pictures: normal, mouse over, pressed, disabled.
    for (size_t i = 0; i < kButtonCount; ++i) {
        const ButtonSpec& b = ButtonAt(i);
        const int w = b.pos.right - b.pos.left, h = b.pos.bottom - b.pos.top;
        for (int state = 0; state < 4; ++state) {
            const platform::RECT r = ButtonPicture(i, state);
            QColor face = Q(b.face);
            QColor text = Q(kText);
            if (state == 1) face = Shade(face, 125);
            if (state == 2) face = Shade(face, 80);
            if (state == 3) {
                face = Q(kButtonFace).darker(140);
                text = Q(kDim).darker(130);
            }
            p.fillRect(r.left, r.top, w, h, face);
            // Buttons with the title bar's own colour get no frame.
            if (b.face != kTitleBar) {
                p.setPen(face.lighter(130));
                // A one-pixel pen makes drawRect cover one pixel more than the given size, so w -
                // 1 and h - 1 keep the frame inside the picture.
                p.drawRect(r.left, r.top, w - 1, h - 1);
            }
            p.setPen(text);
            p.setFont(Font(state == 3 ? 0 : 1));
            // The pressed label sits one pixel lower.
            p.drawText(QRect(r.left, r.top + (state == 2 ? 1 : 0), w, h), Qt::AlignCenter,
                       QString::fromUtf8(b.label));
        }
    }

    // Bar pictures: the back with a frame, the fill with a lighter top line.
    const int pictures = BarPicturesTop();
    p.fillRect(0, pictures, W - 24, kFullBarH, Q(kBarBack));
    // The fill starts two pixels below the end of the back picture.
    p.fillRect(0, pictures + kFullBarH + 2, W - 24, kFullBarH, Q(kBarFill));
    p.fillRect(0, pictures + kFullBarH + 2, W - 24, 1, Q(kBarFill).lighter(130));
    // Painting must be finished before the image is handed on.
    p.end();
    return skin.CreateFromImage(image);
}
