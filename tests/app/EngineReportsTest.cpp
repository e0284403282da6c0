// Reports of the engine's threads reach the window's elements through the window's thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <mutex>
#include <thread>

#include "app/CUpdaterDlg.h"
#include "app/IEventLoop.h"
#include "update/CPUpdate.h"

namespace {

using Args = std::vector<std::string>;

void Drain() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class EngineReportsTest : public ::testing::Test {
protected:
    CUpdaterDlg dlg{CCommandLine(Args{"updater", "/ui_test"})};
    CEngineReports& reports = dlg.Controller().Reports();
    void SetUp() override {
        dlg.CreateElements();
        g_nProgressCalls = 0;
    }
    // Runs fn on a thread of its own, as the engine does, then lets the window catch up.
    template <typename F>
    void FromThread(F fn) {
        std::thread(fn).join();
        Drain();
    }
};

}  // namespace

TEST_F(EngineReportsTest, WorkerReportsShowOnTheElements) {
    FromThread([&] {
        reports.OnStartUpdate(3 * 8192, 2);
        reports.OnItemBegin(0, "dir/a.bin", 8192);
        reports.OnItemBegin(1, "b.bin", 16384);
        reports.OnItemProgress(1, "b.bin", 4096, 4096, 16384);
        reports.OnItemProgress(0, "dir/a.bin", 8192, 8192, 8192);  // completes: refresh
    });
    EXPECT_EQ(dlg.TextElement(4).GetText(), "dir\\a.bin");
    EXPECT_EQ(dlg.TextElement(5).GetText(), "b.bin");
    EXPECT_EQ(dlg.TextElement(8).GetText(), "12KB/24KB");
    EXPECT_EQ(dlg.TextElement(1).GetText(), "업데이트를 진행합니다.");
    EXPECT_EQ(dlg.ProgressElement(0).GetPos(), 12288);
    EXPECT_EQ(dlg.ProgressElement(1).GetPos(), 8192);
    EXPECT_EQ(dlg.ProgressElement(2).GetPos(), 4096);
    int32_t lo = 0, hi = 0;
    dlg.ProgressElement(2).GetRange(lo, hi);
    EXPECT_EQ(hi, 16384);
    EXPECT_EQ(g_bRepaint, 1);
}

TEST_F(EngineReportsTest, CheckTextsEndWithTheLastOne) {
    FromThread([&] {
        for (const char* name : {"a.txt", "b.txt", "c/d.txt"}) reports.OnCheckItem(name);
    });
    EXPECT_EQ(dlg.TextElement(1).GetText(), "업데이트 파일을 검사합니다. 'c/d.txt'");
}

TEST_F(EngineReportsTest, WindowShowsOnlyWhenSomethingIsFetched) {
    const struct {
        int count;
        bool shown;
    } cases[] = {{0, false}, {3, true}};
    for (const auto& c : cases) {
        dlg.hide();
        FromThread([&] { reports.OnStartUpdate(0, c.count); });
        EXPECT_EQ(dlg.isVisible(), c.shown) << c.count;
    }
}

namespace {

// Notes the end of a run as the owner's thread handles it.
struct EndReceiver : CEngineReports::Receiver {
    std::mutex& lock;
    std::vector<std::string>& order;
    EndReceiver(std::mutex& l, std::vector<std::string>& o) : lock(l), order(o) {}
    void OnRunStarted(int) override {}
    void OnCheckText(const std::string&) override {}
    void OnProgress(const ProgressDisplay&) override {}
    void OnRunEnded(int) override {
        std::lock_guard<std::mutex> g(lock);
        order.push_back("handled");
    }
};

}  // namespace

// The engine's thread goes on (its "UpdateProc : end" line) only once the owner has handled
// the end of the run; on the owner's own thread the report is queued as every other one.
TEST(EngineReportsEnd, TheEngineGoesOnOnceTheEndIsHandled) {
    std::mutex lock;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(what);
    };
    const auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return order.size();
    };
    std::unique_ptr<IEventLoop> loop = MakeEventLoop();
    CPUpdate engine;
    EndReceiver receiver(lock, order);
    CEngineReports reports(receiver, engine, *loop);
    std::thread run([&] {
        reports.OnEndUpdate(1);
        note("engine goes on");
    });
    for (int i = 0; i < 400 && count() < 2; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    run.join();
    reports.OnEndUpdate(1);
    note("owner goes on");
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const std::vector<std::string> want = {"handled", "engine goes on", "owner goes on", "handled"};
    EXPECT_EQ(order, want);
}
