// Skin timings: the window shape of a large skin (mask scan against one union per run) and
// painting the whole window with ten texts and three bars. Offscreen; prints ratios against
// baselines measured in the same run.
#include "skin/CMProgressCtrl.h"
#include "skin/CMStatic.h"
#include "skin/CRBitmap.h"
#include "skin/SkinFont.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Calls f until minSeconds have passed and returns the mean time of a call. It runs at least once:
// a call of 1.5 s with a minimum of 1.0 s gives one call and 1.5.
template <typename F>
double SecondsPerCall(F&& f, double minSeconds) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed / calls;
}

constexpr platform::COLORREF kKey = platform::RGB(255, 0, 255);

// 1024 x 768: an opaque body with a 48-pixel border where half the pixels are the key.
void NoisySkin(CRBitmap& skin) {
    const int w = 1024, h = 768, border = 48;
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same noise, and so the same region, in each run.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x < border || y < border || x >= w - border || y >= h - border;
            const bool key = edge && (rng() & 1);
            // x ^ y is at most 1023, so body colours lie between 0x203040 and 0x20343F and never
            // equal the key. Only the random half of the border becomes transparent.
            image.setPixel(x, y, key ? 0xFFFF00FF : 0xFF000000u | (0x203040 + (x ^ y)));
        }
    skin.CreateFromImage(image);
}

void RegionBench() {
    CRBitmap skin;
    NoisySkin(skin);
    QRegion fast, runs;
    // The slow method is the baseline. Both regions are kept, as the print below checks with their
    // symmetric difference that they cover the same pixels.
    const double tRuns = SecondsPerCall([&] { skin.CreateRegionByRuns(runs, kKey); }, 1.0);
    const double tFast = SecondsPerCall([&] { skin.CreateRegion(fast, kKey); }, 1.0);
    std::printf(
        "CreateRegion 1024x768, noisy border: per-run unions %.1f ms, mask scan %.2f ms, "
        "ratio %.1fx; same pixels: %s; %d rectangles\n",
        tRuns * 1e3, tFast * 1e3, tRuns / tFast, (fast ^ runs).isEmpty() ? "yes" : "NO",
        fast.rectCount());
}

class Window : public QWidget {
public:
    CRBitmap background, buffer;
    bool elements = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (elements) {
            CMWnd::PaintWindow(painter, background, buffer);
        } else {  // baseline: the background alone, through the same buffer
            buffer.BitBlt(0, 0, background.Width(), background.Height(), background, 0, 0);
            painter.drawImage(0, 0, buffer.Image());
        }
    }
};

void PaintBench() {
    const int w = 480, h = 600;
    Window window;
    // Qt then does not clear the widget before paintEvent, so the timing holds the painting code
    // and not an extra fill.
    window.setAttribute(Qt::WA_OpaquePaintEvent);
    window.resize(w, h);
    window.background.CreateFromImage([&] {
        QImage image(w, h, QImage::Format_RGB32);
        // A gradient from x * 3 above the blue byte and y / 3 in it: x = 100, y = 300 gives
        // 0x012C64.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixel(x, y, 0xFF000000u | (x * 3) << 8 | y / 3);
        return image;
    }());
    // Both paths of paintEvent draw through this buffer, so it needs the window's size before the
    // first paint.
    window.buffer.CreateCompatible(w, h);

    // Sizes -12, -14 and -16 with weights 400, 700 and 400. The vector is filled before the texts
    // are given addresses of its elements, since growth could move them.
    std::vector<QFont> fonts;
    for (int i = 0; i < 3; ++i)
        fonts.push_back(*CreateSkinFont("NanumGothic", -12 - 2 * i, 400 + 300 * (i % 2), 0, 0, 0));
    std::unique_ptr<CMStatic> texts[10];
    const char* samples[] = {"업데이트 -",
                             "업데이트를 진행합니다.",
                             "12KB/초",
                             "34KB/초",
                             "data\\textures\\landscape_very_long_name.pak",
                             "bin\\u_client.exe",
                             "3/10",
                             "1234KB/56789KB",
                             "1024KB/초",
                             "2분 5초"};
    for (int i = 0; i < 10; ++i) {
        texts[i] = std::make_unique<CMStatic>();
        // The two paths, 4 and 5, are shortened with an ellipsis; of the others, 1 and 7 are
        // centred.
        const uint32_t format =
            (i == 4 || i == 5) ? DT_PATH_ELLIPSIS : (i % 3 == 1 ? DT_CENTER : 0);
        texts[i]->Create(samples[i], format, {20, 20 + i * 40, 460, 50 + i * 40});
        // Texts 0, 4 and 8 get fonts 0, 1 and 2; the others get none of these.
        texts[i]->SetFont(i % 4 == 0 ? &fonts[i % 3] : nullptr);
        texts[i]->SetColor(platform::RGB(255, 255, 255));
    }
    CMProgressCtrl bars[3];
    for (int i = 0; i < 3; ++i) {
        // The last text ends at y = 410, so the bars from 430 on overlap none.
        bars[i].Create(0, {20, 430 + i * 30, 460, 450 + i * 30});
        bars[i].BarImage().CreateCompatible(440, 20);
        bars[i].BarImage().FillSolidRect({0, 0, 440, 20}, platform::RGB(0, 120, 255));
        bars[i].BackImage().CreateCompatible(440, 20);
        bars[i].SetPos(30 * (i + 1));
    }
    window.show();
    // The first display is handled here, outside the timed calls.
    QApplication::processEvents();

    int frame = 0;
    window.elements = false;
    // repaint() paints before it returns, so each call is one whole frame.
    const double tBase = SecondsPerCall([&] { window.repaint(); }, 1.0);
    window.elements = true;
    const double tFull = SecondsPerCall(
        [&] {
            bars[0].SetPos(++frame % 100);  // a changing value, as during a run
            window.repaint();
        },
        2.0);
    std::printf(
        "Paint %dx%d, ten texts and three bars: %.0f frames/s (%.2f ms); background "
        "alone %.0f frames/s; elements cost %.1fx the background copy\n",
        w, h, 1 / tFull, tFull * 1e3, 1 / tBase, tFull / tBase);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the QApplication, which reads it; a platform chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegionBench();
    PaintBench();
    return 0;
}
