// Start-up and paint latency of the updater window, under a private Xvfb.
//
// 1. Start-up: from the process start to the first painted frame of the window, without and
//    with the notice view (a local page), seen from outside: the updater runs in a fresh install
//    folder with /ui_test, and this program polls one opaque skin pixel of the window on the X
//    server. Baseline: a minimal toolkit program (this binary in --plain mode) that shows a
//    frameless window of the same size, measured the same way.
// 2. Paint latency: in this process, a window loaded with the same skin receives the reports
//    of two workers that "transfer" 1 MiB items in 8 KiB blocks as fast as the threads run
//    (faster than any loopback transfer); the time from a report that must refresh (the one
//    completing an item) to the next painted frame is collected. Baseline: the same window
//    with one completing report every 5 ms and no block reports.
// 3. The same latency during a real run of the engine: two workers fetch forty 2 MiB items
//    from nginx on 127.0.0.1 at full speed, against the baseline of 2.
//
// Usage: app_bench [--runs N] [--start-only]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CNginxServer.h"
#include "CPixelProbe.h"
#include "CPublisher.h"
#include "CTempDir.h"
#include "CXvfbServer.h"
#include "app/CUpdaterDlg.h"
#include "platform/Desktop.h"
#include "support/PathUtils.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The skin bitmap is 40 rows taller than this window; those extra rows hold the bar and button
// images. The sizes in the ini text of MakeInstall repeat 420 and 300 as literals, so a change
// here has to be made there too.
constexpr int kWidth = 420, kHeight = 300;
// The alpha byte is FF for Qt's painting. CPixelProbe::Read returns only 24 bits, so the
// comparison in TimeToFirstFrame masks the alpha off.
constexpr QRgb kFace = 0xFF3050A0;  // the skin's opaque colour
// Shared by both roles of this binary: the --plain child gives its window this title and the
// measuring parent searches for it.
const char kPlainTitle[] = "app_bench plain window";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile on a sorted copy: p times the last index, rounded to the nearest index,
// without interpolation. With 7 values and p = 0.5 this is 3 + 0.5, cut to index 3, the fourth
// smallest; p = 1.0 gives the maximum. An empty vector gives 0, which the ratio prints in main
// test for.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// notice: the window also shows a local notice page beside the probed pixel.
void MakeInstall(const std::string& dir, bool notice) {
    QImage skin(kWidth, kHeight + 40, QImage::Format_RGB32);
    // The whole bitmap starts as the key colour that trans_color names in the ini, so whatever
    // stays unpainted, such as the four rounded corners, is transparent in the skin.
    skin.fill(0xFFFF00FF);
    QPainter p(&skin);
    p.setBrush(QColor(kFace));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(0, 0, kWidth, kHeight, 16, 16);
    // The strip below row 300 holds the element images: a 200x10 bar at y = 300 and a 60x20 button
    // at y = 320. The image_bar, image_back and image_normal rectangles in the ini point at
    // exactly these places.
    p.fillRect(0, kHeight, 200, 10, QColor(40, 200, 90));
    p.fillRect(0, kHeight + 20, 60, 20, QColor(200, 200, 200));
    // The painter has to finish before the image it draws on is saved.
    p.end();
    skin.save(QString::fromStdString(dir + "/skin.bmp"), "BMP");
    std::ofstream ini(dir + "/u_client.ini");
    ini << "[main]\n";
    if (notice) {
        std::ofstream(dir + "/notice.html") << "<html><body>notice</body></html>";
        // These keys directly follow the [main] header, and the text appended below goes on with
        // the same section, so they belong to [main]. The notice begins at x = 300, to the right
        // of the probed pixel at x = 210.
        ini << "notice_show=1\nnotice_pos=(300,200,410,250)\nnotice_url=file://" << dir
            << "/notice.html\n";
    }
    ini << R"(name=bench
image_name=skin.bmp
main_image=(0,0,420,300)
frame_pos=(0,0,420,30)
trans_color=(255,0,255)
[font1]
name=DejaVu Sans
size=-13
[title_text]
show=1
pos=(10,8,300,16)
[state_text]
show=1
pos=(10,40,400,16)
[current_file_name_1_text]
show=1
pos=(10,70,300,16)
[current_file_name_2_text]
show=1
pos=(10,110,300,16)
[current_speed_1_text]
show=1
pos=(320,70,90,16)
align=right
[current_speed_2_text]
show=1
pos=(320,110,90,16)
align=right
[full_file_count_text]
show=1
pos=(10,150,100,16)
[full_speed_text]
show=1
pos=(120,150,100,16)
[full_file_size_text]
show=1
pos=(230,150,180,16)
[full_remain_time_text]
show=1
pos=(10,170,100,16)
[full_progress]
show=1
pos=(10,200,200,10)
image_back=(0,300,200,10)
image_bar=(0,300,200,10)
[current_1_progress]
show=1
pos=(10,90,200,10)
image_back=(0,300,200,10)
image_bar=(0,300,200,10)
[current_2_progress]
show=1
pos=(10,130,200,10)
image_back=(0,300,200,10)
image_bar=(0,300,200,10)
[start_button]
show=1
pos=(350,260,60,20)
image_normal=(0,320,60,20)
image_over=(0,320,60,20)
image_down=(0,320,60,20)
)";
}

// Starts argv with DISPLAY set, returns the pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& display,
            const std::string& stateDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        // rfind with position 0 tests for a prefix: it returns 0, thus false, when s starts with
        // the text. A variable is kept only if it has none of the three prefixes, so the values
        // added below have no inherited duplicates and no inherited Qt platform choice reaches the
        // child.
        if (s.rfind("DISPLAY=", 0) && s.rfind("XDG_", 0) && s.rfind("QT_QPA_", 0)) env.push_back(s);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("XDG_STATE_HOME=" + stateDir);
    env.push_back("XDG_CONFIG_HOME=" + stateDir);
    std::vector<char*> a, e;
    // posix_spawn takes non-const pointers but does not change the strings. The pointers refer
    // into argv, which outlives the call.
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    // Has to come before the loop that fills e: a later push_back could reallocate env and leave
    // the collected pointers dangling.
    env.push_back("XDG_RUNTIME_DIR=" + stateDir);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's stdout and stderr go to /dev/null, so its messages do not mix with the printed
    // results.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be the path of the program. It returns
    // an error number rather than setting errno; every failure becomes -1 for the caller.
    const int rc = posix_spawn(&pid, a[0], &files, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// Milliseconds from the spawn until the window titled title shows kFace at (x, y); -1 when
// it does not within 20 s. The process is ended afterwards.
double TimeToFirstFrame(const std::vector<std::string>& argv, const std::string& display,
                        const std::string& stateDir, const std::string& title, int x, int y) {
    // The X connection is opened before the clock starts, so its cost is not part of the measured
    // time.
    CPixelProbe probe(display);
    if (!probe.IsOpen()) return -1;
    const auto t0 = Clock::now();
    const pid_t pid = Spawn(argv, display, stateDir);
    double result = -1;
    while (pid > 0 && Clock::now() - t0 < std::chrono::seconds(20)) {
        uint32_t rgb = 0;
        const platform::NativeWindow w = platform::FindTopLevelWindow("", title);
        // Finding the window is not enough: it may exist before it is mapped or painted. Only the
        // skin colour at the probed pixel proves a frame, and until then a failed read just means
        // another round.
        if (w && probe.Read(w, x, y, rgb) && rgb == (kFace & 0xFFFFFF)) {
            result = Ms(Clock::now() - t0);
            break;
        }
        // The pause limits the resolution: a frame is noticed up to about half a millisecond late,
        // plus the time of the lookup and the read. It also leaves processor time to the process
        // being measured.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (pid > 0) {
        // The child has no reason to exit by itself, so it is killed. waitpid then reaps it and
        // makes sure it has ended before the next start, which may look for a window with the same
        // title.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return result;
}

// The baseline child: one frameless widget that fills itself with kFace, so the same probe
// recognises its first frame. It runs until TimeToFirstFrame kills it.
int PlainMain(int argc, char** argv) {
    QApplication app(argc, argv);
    struct Plain : QWidget {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kFace)); }
    } w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    w.setWindowTitle(kPlainTitle);
    w.resize(kWidth, kHeight);
    w.show();
    return app.exec();
}

// Latencies are in milliseconds, one per painted frame that had a refresh pending. A run that
// fails early returns the defaults: no latencies and zero rates.
struct LatencyResult {
    std::vector<double> latency;
    double paintsPerSecond = 0;
    double reportsPerSecond = 0;
};

// Runs the window for `seconds` with the given feeders; collects report-to-frame latencies.
LatencyResult MeasureLatency(const std::string& installDir, bool fullSpeed, double seconds) {
    CUpdaterDlg dlg(CCommandLine(std::vector<std::string>{"app_bench", "/ui_test"}));
    dlg.CreateElements();
    dlg.LoadClientConfig(installDir + "/u_client.ini");
    dlg.show();
    QApplication::processEvents();

    std::atomic<int64_t> pendingSince{0};  // ns of the oldest refresh not yet painted
    std::vector<double> latency;
    // Taking the mark and clearing it is one atomic step, so a refresh marked by a worker at the
    // same moment is either counted with this frame or kept for the next one. Frames without a
    // pending refresh add no value. Dividing the nanoseconds by 1e6 gives milliseconds.
    QObject::connect(&dlg, &CUpdaterDlg::Painted, [&] {
        const int64_t since = pendingSince.exchange(0);
        if (since) latency.push_back((Clock::now().time_since_epoch().count() - since) / 1e6);
    });
    // Sets the mark only if none is pending. When three items complete between two frames, the
    // first one's time stays and the frame yields one latency, that of the longest wait.
    auto markRefresh = [&] {
        int64_t zero = 0;
        pendingSince.compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
    };

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reports{0};
    // 1 MiB in 8 KiB blocks makes 128 progress reports per item. The item size has to stay a
    // multiple of the block size, or got would never equal kItem and no refresh would be marked.
    constexpr int kItem = 1 << 20, kBlock = 8192;
    CEngineReports& bridge = dlg.Controller().Reports();
    // Announces 1000 items; 1,048,576 * 1000 = 1,048,576,000 still fits the int in which the
    // product is computed.
    bridge.OnStartUpdate(kItem * 1000, 1000);
    auto worker = [&](int w) {
        // stop is tested in both loops, so a worker leaves after the current block and the join
        // below does not wait for the rest of an item.
        while (!stop) {
            bridge.OnItemBegin(w, w ? "data/b.pak" : "data/a.pak", kItem);
            for (int got = kBlock; got <= kItem && !stop; got += kBlock) {
                // Marked before the report is sent: the window may paint as soon as the bridge has
                // it, and a later mark would miss that frame and be charged to the next one.
                if (got == kItem) markRefresh();
                bridge.OnItemProgress(w, "x", kBlock, got, kItem);
                ++reports;
            }
        }
    };
    // Each round is one item completed by a single block, so every progress report marks a
    // refresh. The 5 ms pause allows at most about 200 reports a second.
    auto light = [&] {
        while (!stop) {
            bridge.OnItemBegin(0, "data/a.pak", kItem);
            markRefresh();
            bridge.OnItemProgress(0, "x", kItem, kItem, kItem);
            ++reports;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::vector<std::thread> threads;
    if (fullSpeed) {
        threads.emplace_back(worker, 0);
        threads.emplace_back(worker, 1);
    } else {
        threads.emplace_back(light);
    }
    // The count is read after the window was shown, so the frames of its first display do not
    // enter the rate.
    const uint64_t paints0 = dlg.PaintCount();
    const auto t0 = Clock::now();
    // The calling thread is the window's thread and has to keep handling events while the feeders
    // run; without this loop the window would not repaint and no latency would be collected.
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    // The threads use the locals of this function by reference, so they have to be joined before
    // it returns.
    for (auto& t : threads) t.join();
    const double elapsed = Ms(Clock::now() - t0) / 1000;
    // Handles what the feeders left behind. The latencies are copied only afterwards, so a last
    // frame painted here still counts.
    QApplication::processEvents();
    LatencyResult r;
    r.latency = latency;
    r.paintsPerSecond = double(dlg.PaintCount() - paints0) / elapsed;
    r.reportsPerSecond = double(reports) / elapsed;
    return r;
}

// The latency probe between the engine and the window's report bridge.
class CReportProbe : public IUpdateOutbound {
public:
    // Keeps a reference, not a copy: next has to live longer than the probe.
    explicit CReportProbe(IUpdateOutbound& next) : m_next(next) {}
    // The same scheme as in MeasureLatency: 0 means nothing is pending, otherwise the time in
    // nanoseconds of the oldest completing report not yet painted.
    std::atomic<int64_t> pendingSince{0};
    std::atomic<uint64_t> reports{0};
    // -1 until the end report arrives, then its ok value. MeasureLoopbackRun waits for it to leave
    // -1 and takes 1 as success.
    std::atomic<int> ended{-1};
    void OnStartUpdate(int64_t total_size, int total_count) override {
        m_next.OnStartUpdate(total_size, total_count);
    }
    void OnCheckItem(const char* file_name) override { m_next.OnCheckItem(file_name); }
    void OnItemBegin(int worker, const char* name, int size) override {
        m_next.OnItemBegin(worker, name, size);
    }
    void OnItemEnd(int worker, const char* name, int received, int size) override {
        m_next.OnItemEnd(worker, name, received, size);
    }
    void OnItemProgress(int worker, const char* name, int chunk, int received, int size) override {
        // Only the report that completes an item starts a latency; it is marked before forwarding,
        // so the time spent in the bridge is included.
        if (received == size) {
            int64_t zero = 0;
            pendingSince.compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
        }
        ++reports;
        m_next.OnItemProgress(worker, name, chunk, received, size);
    }
    void OnEndUpdate(int ok) override {
        m_next.OnEndUpdate(ok);
        // Set after forwarding: when the waiting loop sees the end, the window's bridge has
        // already had the report.
        ended = ok;
    }

private:
    IUpdateOutbound& m_next;
};

// Publishes a release of `items` random 2 MiB files (they do not compress) into root/www for
// the mirror at url.
bool MakeMirror(const std::string& root, int items, const std::string& url) {
    const std::string release = root + "/release";
    CreateDirectories(release + "/data/x");
    std::vector<char> block(1 << 20);
    // The fixed start value gives the same files in each run. The generator is not restarted per
    // file, so the files differ from one another.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < items; ++i) {
        std::ofstream out(release + "/data/f" + std::to_string(i) + ".bin", std::ios::binary);
        // The 1 MiB block is refilled and written twice, which makes 2 MiB per file; 40 items are
        // 80 MiB in all.
        for (int mb = 0; mb < 2; ++mb) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = char(x);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    PublishOptions options;
    options.release = release;
    options.name = "bench";
    options.version = 1;
    options.out = root + "/www";
    // The release is published for the address of the server that is already running, which is why
    // nginx starts before this is called.
    options.mirrors = {url};
    PublishResult result;
    std::string error;
    CPublisher publisher;
    if (!publisher.Publish(options, result, error)) {
        std::fprintf(stderr, "app_bench: publish failed: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Builds a mirror and a second install folder below root, then lets the real engine of a window
// update from it while the probe times the frames. If the server or the publishing fails, the
// empty result is returned and main prints zeros.
LatencyResult MeasureLoopbackRun(const std::string& skinInstall, const std::string& root) {
    CNginxServer nginx;
    LatencyResult r;
    CreateDirectories(root + "/www/x");
    CreateDirectories(root + "/install/x");
    if (!nginx.Start(root + "/www")) {
        std::fprintf(stderr, "app_bench: nginx: %s\n", nginx.Error().c_str());
        return r;
    }
    if (!MakeMirror(root, 40, nginx.Url())) return r;
    std::ifstream in(skinInstall + "/u_client.ini");
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reuses the skin's ini and inserts the update address and name right after the [main] header.
    // The 7 is the length of "[main]\n"; MakeInstall writes that header first, so it is found.
    ini.replace(ini.find("[main]\n"), 7,
                "[main]\nupdate_url=" + nginx.Url() + "\nupdate_name=bench\n");
    std::ofstream(root + "/install/u_client.ini") << ini;
    {
        std::ifstream s(skinInstall + "/skin.bmp", std::ios::binary);
        std::ofstream d(root + "/install/skin.bmp", std::ios::binary);
        d << s.rdbuf();
    }
    // The engine names its files relative to the current directory.
    SetCurrentDir(root + "/install");
    CUpdaterDlg dlg(CCommandLine(std::vector<std::string>{"app_bench", "/ui_test"}));
    CReportProbe probe(dlg.Controller().Reports());
    // The probe takes the bridge's place before the run starts, so it sees the start report as
    // well as all later ones.
    dlg.Controller().Engine().SetOutbound(&probe);
    dlg.CreateElements();
    dlg.LoadClientConfig(root + "/install/u_client.ini");
    dlg.show();
    QApplication::processEvents();
    std::vector<double> latency;
    QObject::connect(&dlg, &CUpdaterDlg::Painted, [&] {
        const int64_t since = probe.pendingSince.exchange(0);
        if (since) latency.push_back((Clock::now().time_since_epoch().count() - since) / 1e6);
    });
    const uint64_t paints0 = dlg.PaintCount();
    const auto t0 = Clock::now();
    // Calls the timer handler directly, so the run begins here, right after the clock was read,
    // instead of waiting for a timer.
    dlg.Controller().OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);
    // Ends with the end report or after two minutes. The window's events are handled in this loop,
    // as the frames being measured are painted from it.
    while (probe.ended < 0 && Clock::now() - t0 < std::chrono::seconds(120))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = Ms(Clock::now() - t0) / 1000;
    QApplication::processEvents();
    // The probe goes before the window: the engine reports to the window's bridge again.
    dlg.Controller().Engine().SetOutbound(&dlg.Controller().Reports());
    r.latency = latency;
    r.paintsPerSecond = double(dlg.PaintCount() - paints0) / elapsed;
    r.reportsPerSecond = double(probe.reports) / elapsed;
    // Also covers the timeout, where ended is still -1. The latencies collected so far are
    // returned all the same.
    if (probe.ended != 1)
        std::fprintf(stderr, "app_bench: the loopback run did not succeed (code %d)\n",
                     dlg.Controller().Engine().GetLastError());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else: the baseline child has to use the DISPLAY it was given and must
    // not start an X server of its own.
    if (argc > 1 && std::string(argv[1]) == "--plain") return PlainMain(argc, argv);
    int runs = 7;
    bool startOnly = false;
    // The loop stops one short of the end, so --runs always has a value after it. Zero, a negative
    // number or text that atoi reads as 0 becomes 1 run.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, atoi(argv[i + 1]));
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--start-only") startOnly = true;

    // Declared before the QApplication, so it is destroyed after it and the server outlives the
    // toolkit's connection.
    CXvfbServer xvfb;
    if (!xvfb.Start()) {
        std::fprintf(stderr, "app_bench: Xvfb did not start\n");
        return 1;
    }
    CTempDir install("u_app_bench");
    CTempDir state("u_app_bench_state");
    // The environment has to be complete before the QApplication is built, because it picks its
    // platform and connects to the display there.
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", state.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", state.Path().c_str(), 1);
    // Qt expects the runtime folder to be accessible to its owner only.
    chmod(state.Path().c_str(), 0700);
    // An inherited setting such as offscreen would keep the windows away from the X server.
    unsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    CTempDir noticeInstall("u_app_bench_notice");
    MakeInstall(install.Path(), false);
    MakeInstall(noticeInstall.Path(), true);

    // The updater binary lives next to this one; it reads u_client.ini from its own folder.
    const std::string self = GetProgramDirectory();
    const std::string updater = install / "updater";
    const std::string noticeUpdater = noticeInstall / "updater";
    for (const std::string& copy : {updater, noticeUpdater}) {
        std::ifstream in(self + "updater", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
        out.close();
        // A file written through a stream has no execute permission, and the copy could not be
        // spawned without it.
        chmod(copy.c_str(), 0755);
    }

    std::vector<double> plain, skinned, withNotice;
    // The updater's window title to look for: the name= value of the ini, a dash and 35 spaces, 42
    // characters in all.
    const std::string title = "bench -" + std::string(35, ' ');
    // The three variants take turns within each round, so a slow change in the machine's load
    // touches all of them alike.
    for (int i = 0; i < runs; ++i) {
        plain.push_back(TimeToFirstFrame({self + "app_bench", "--plain"}, xvfb.Display(),
                                         state.Path(), kPlainTitle, kWidth / 2, kHeight / 2));
        // (210, 250) is bare skin: the lowest bar ends at y = 210 and the button starts at x =
        // 350, so no element covers the probed colour.
        skinned.push_back(TimeToFirstFrame({updater, "/ui_test"}, xvfb.Display(), state.Path(),
                                           title, kWidth / 2, 250));
        withNotice.push_back(TimeToFirstFrame({noticeUpdater, "/ui_test"}, xvfb.Display(),
                                              state.Path(), title, kWidth / 2, 250));
    }
    const double p50Plain = Percentile(plain, 0.5), p50Skinned = Percentile(skinned, 0.5);
    const double p50Notice = Percentile(withNotice, 0.5);
    std::printf(
        "start-up to first painted frame (median of %d): updater %.1f ms, plain window "
        "%.1f ms, ratio %.2f\n",
        runs, p50Skinned, p50Plain, p50Plain > 0 ? p50Skinned / p50Plain : 0.0);
    std::printf(
        "start-up to first painted frame with the notice view: %.1f ms (goal <= 300 ms), "
        "ratio to the plain window %.2f\n",
        p50Notice, p50Plain > 0 ? p50Notice / p50Plain : 0.0);
    if (startOnly) return 0;

    // The light run comes first; its median is the divisor of both latency ratios below.
    const LatencyResult idle = MeasureLatency(install.Path(), false, 2.0);
    const LatencyResult busy = MeasureLatency(install.Path(), true, 3.0);
    const double idle50 = Percentile(idle.latency, 0.5), busy50 = Percentile(busy.latency, 0.5);
    std::printf("paint latency, light reports: p50 %.2f ms, p95 %.2f ms, %.0f frames/s\n", idle50,
                Percentile(idle.latency, 0.95), idle.paintsPerSecond);
    std::printf(
        "paint latency, two workers at full speed (%.0f block reports/s): p50 %.2f ms, "
        "p95 %.2f ms, max %.2f ms, %.0f frames/s\n",
        busy.reportsPerSecond, busy50, Percentile(busy.latency, 0.95),
        Percentile(busy.latency, 1.0), busy.paintsPerSecond);
    // A run without frames has a median of 0; the ratio is then printed as 0 instead of dividing
    // by it.
    std::printf("paint latency ratio (full speed / light, p50): %.2f\n",
                idle50 > 0 ? busy50 / idle50 : 0.0);

    CTempDir loop("u_app_bench_loop");
    const LatencyResult run = MeasureLoopbackRun(install.Path(), loop.Path());
    const double run50 = Percentile(run.latency, 0.5);
    std::printf(
        "paint latency, engine run from loopback nginx (%.0f block reports/s): p50 %.2f "
        "ms, p95 %.2f ms, max %.2f ms, %.0f frames/s\n",
        run.reportsPerSecond, run50, Percentile(run.latency, 0.95), Percentile(run.latency, 1.0),
        run.paintsPerSecond);
    std::printf("paint latency ratio (loopback run / light, p50): %.2f\n",
                idle50 > 0 ? run50 / idle50 : 0.0);
    return 0;
}
