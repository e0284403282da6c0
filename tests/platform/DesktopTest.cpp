// The desktop services on a private X server: message boxes asked from the GUI thread and
// from a worker, shell open, and finding and activating top-level windows by exact title.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "CUrlSink.h"
#include "platform/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWaitMs = 10000;

// Processes events until pred holds or kWaitMs pass.
bool WaitFor(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Message boxes

enum class Action { ClickOk, ClickCancel, Escape, Enter };

struct BoxCase {
    const char* name;  // test name part
    const char* what;
    uint32_t type;
    Action action;
    int answer;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.what; }

class MessageBoxTest : public ::testing::TestWithParam<std::tuple<BoxCase, bool>> {};

std::string BoxTestName(const ::testing::TestParamInfo<MessageBoxTest::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_FromWorker" : "_FromGuiThread");
}

void Answer(QMessageBox* box, Action action) {
    switch (action) {
        case Action::ClickOk:
            box->button(QMessageBox::Ok)->click();
            break;
        case Action::ClickCancel:
            box->button(QMessageBox::Cancel)->click();
            break;
        case Action::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Action::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
    }
}

// Closes every box still showing, so that a box nobody answered cannot keep its asker
// waiting after the test has given up on it.
void CloseAllBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
}

// MessageBox asked on a thread of its own. The thread shares only this state, so one stuck
// in the call is left behind when the asker goes out of scope instead of blocking the test.
class BoxAsker {
public:
    BoxAsker(std::string text, std::string caption, uint32_t type)
        : m_state(std::make_shared<State>()) {
        m_thread = std::thread(
            [state = m_state, text = std::move(text), caption = std::move(caption), type] {
                state->result = platform::MessageBox(nullptr, text, caption, type);
                state->done = true;
            });
    }
    ~BoxAsker() {
        if (m_state->done)
            m_thread.join();
        else
            m_thread.detach();
    }
    BoxAsker(const BoxAsker&) = delete;
    BoxAsker& operator=(const BoxAsker&) = delete;

    bool Done() const { return m_state->done; }
    int Result() const { return m_state->result; }

    // Processes events until the call returns, calling step in between. After kWaitMs a timer
    // closes whatever box is left (a timer, so that it also fires inside a loop the box might
    // run) and the call gets kWaitMs more. False when the box had to be closed so.
    bool Wait(const std::function<void()>& step = [] {}) {
        bool rescued = false;
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            rescued = true;
            CloseAllBoxes();
        });
        rescue.start(kWaitMs);
        bool done = WaitFor([&] {
            step();
            return Done();
        });
        if (!done) {
            rescued = true;
            CloseAllBoxes();
            done = WaitFor([&] { return Done(); });
        }
        return done && !rescued;
    }

private:
    struct State {
        std::atomic<int> result{-1};
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

TEST_P(MessageBoxTest, ShownOnTheGuiThreadAndAnswered) {
    // Named, not a structured binding: Clang 14 cannot capture bindings in a lambda.
    const BoxCase& c = std::get<0>(GetParam());
    const bool fromWorker = std::get<1>(GetParam());
    const std::string text = "업데이트를 취소하시겠습니까?\r\n두 번째 줄";
    QThread* gui = QThread::currentThread();
    QThread* boxThread = nullptr;
    QString seenText, seenTitle;
    bool answered = false;
    auto handle = [&] {
        if (answered) return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxThread = box->thread();
        seenText = box->text();
        seenTitle = box->windowTitle();
        Answer(box, c.action);
        answered = true;
    };

    int result = -1;
    if (fromWorker) {
        // The GUI thread's own loop keeps running while the worker waits: the box is
        // answered from here, between two rounds of event processing, not from inside a
        // loop of the box's.
        BoxAsker asker(text, "Updater", c.type);
        EXPECT_TRUE(asker.Wait(handle)) << c.what;
        result = asker.Result();
    } else {
        // The call blocks in the box's loop; a timer answers it from there, and closes it
        // unanswered once kWaitMs pass.
        QTimer poll;
        QElapsedTimer since;
        since.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            handle();
            if (!answered && since.hasExpired(kWaitMs)) CloseAllBoxes();
        });
        poll.start(20);
        result = platform::MessageBox(nullptr, text, "Updater", c.type);
    }
    EXPECT_TRUE(answered) << c.what;
    EXPECT_EQ(result, c.answer) << c.what;
    EXPECT_EQ(boxThread, gui) << c.what;
    EXPECT_EQ(seenText.toStdString(), "업데이트를 취소하시겠습니까?\n두 번째 줄");
    EXPECT_EQ(seenTitle, "Updater");
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxTest,
    ::testing::Combine(
        ::testing::Values(BoxCase{"Ok", "ok", platform::MB_OK, Action::ClickOk, platform::IDOK},
                          BoxCase{"OkEscape", "ok, escape",
                                  platform::MB_OK | platform::MB_ICONINFORMATION, Action::Escape,
                                  platform::IDOK},
                          BoxCase{"OkCancelOk", "okcancel, ok", platform::MB_OKCANCEL,
                                  Action::ClickOk, platform::IDOK},
                          BoxCase{"OkCancelCancel", "okcancel, cancel",
                                  platform::MB_OKCANCEL | platform::MB_ICONQUESTION,
                                  Action::ClickCancel, platform::IDCANCEL},
                          BoxCase{"OkCancelEscape", "okcancel, escape", platform::MB_OKCANCEL,
                                  Action::Escape, platform::IDCANCEL},
                          BoxCase{"OkCancelEnter", "okcancel, enter", platform::MB_OKCANCEL,
                                  Action::Enter, platform::IDOK},
                          BoxCase{"OkCancelSecondDefaultEnter", "okcancel, second default, enter",
                                  platform::MB_OKCANCEL | platform::MB_DEFBUTTON2, Action::Enter,
                                  platform::IDCANCEL}),
        ::testing::Values(false, true)),
    BoxTestName);

TEST(MessageBoxTest2, UnsupportedButtonSetShowsNothing) {
    constexpr uint32_t kYesNo = 0x4;
    EXPECT_EQ(platform::MessageBox(nullptr, "x", "", kYesNo), 0);
    BoxAsker asker("x", "", kYesNo);
    ASSERT_TRUE(asker.Wait());
    EXPECT_EQ(asker.Result(), 0);
}

// Leaving the application's loop closes a box a worker waits on, so that the worker can be
// joined: quit() closes the windows, exit() does not.
TEST(MessageBoxTest2, QuittingReleasesAWaitingWorker) {
    const std::pair<const char*, void (*)()> ways[] = {
        {"quit", [] { QCoreApplication::quit(); }},
        {"exit", [] { QCoreApplication::exit(0); }},
    };
    for (const auto& [what, leave] : ways) {
        BoxAsker asker("x", "Updater", platform::MB_OKCANCEL);
        ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; })) << what;
        QTimer::singleShot(0, qApp, leave);
        QApplication::exec();
        EXPECT_TRUE(asker.Wait()) << what;
        EXPECT_EQ(asker.Result(), platform::IDCANCEL) << what;
    }
}

// ---------------------------------------------------------------------------------------
// Shell open

TEST(ShellExecute, OpenHandsTheAddressToTheDesktop) {
    CUrlSink sink;
    QDesktopServices::setUrlHandler("http", &sink, "open");
    struct Case {
        const char* operation;
        const char* file;
        bool ok;
        const char* url;
    };
    const Case cases[] = {
        {"open", "http://127.0.0.1:9/notice?a=1&b=2", true, "http://127.0.0.1:9/notice?a=1&b=2"},
        {"", "http://127.0.0.1:9/x", true, "http://127.0.0.1:9/x"},
        {"open", "www.example.com", true, "http://www.example.com"},
        {"print", "http://127.0.0.1:9/x", false, nullptr},
        {"open", "", false, nullptr},
    };
    for (const Case& c : cases) {
        sink.urls.clear();
        EXPECT_EQ(platform::ShellExecute(c.operation, c.file), c.ok) << c.file;
        if (c.url) {
            ASSERT_EQ(sink.urls.size(), 1) << c.file;
            EXPECT_EQ(sink.urls.first().toString().toStdString(), c.url);
        } else {
            EXPECT_TRUE(sink.urls.isEmpty()) << c.file;
        }
    }
    QDesktopServices::unsetUrlHandler("http");
}

// ---------------------------------------------------------------------------------------
// Top-level windows

std::unique_ptr<QWidget> ShowWindow(const QString& title) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(title);
    w->resize(200, 100);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

TEST(WindowSearch, TitleMustMatchExactlyIncludingTrailingSpaces) {
    const QString title = QStringLiteral("업데이터 Notice  ");
    auto w = ShowWindow(title);
    const std::string cls = platform::GetWindowClass(w.get());
    ASSERT_FALSE(cls.empty());
    const platform::NativeWindow id = platform::NativeWindow(w->winId());
    ASSERT_TRUE(
        WaitFor([&] { return platform::FindTopLevelWindow(cls, title.toStdString()) == id; }));

    struct Case {
        std::string windowClass;
        std::string title;
        bool found;
    };
    const Case cases[] = {
        {cls, "업데이터 Notice  ", true},
        {"", "업데이터 Notice  ", true},
        {cls, "업데이터 Notice", false},
        {cls, "업데이터 Notice ", false},
        {cls, "업데이터 Notice   ", false},
        {cls, "업데이터 notice  ", false},
        {"SomeOtherClass", "업데이터 Notice  ", false},
        {cls, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::FindTopLevelWindow(c.windowClass, c.title), c.found ? id : 0)
            << "[" << c.windowClass << "] [" << c.title << "]";

    // A renamed window is no longer found under its old title.
    w->setWindowTitle(title + " - Close Wait");
    EXPECT_TRUE(
        WaitFor([&] { return platform::FindTopLevelWindow(cls, title.toStdString()) == 0; }));
    EXPECT_EQ(platform::FindTopLevelWindow(cls, (title + " - Close Wait").toStdString()), id);
}

// A foreign window with only the old-style WM_NAME and its own WM_CLASS.
TEST(WindowSearch, FindsAForeignWindowByWmNameAndClass) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(d, w, "plain title ");
    char name[] = "plain", cls[] = "PlainClass";
    XClassHint hint{name, cls};
    XSetClassHint(d, w, &hint);
    XMapWindow(d, w);
    XSync(d, False);

    struct Case {
        const char* windowClass;
        const char* title;
        bool found;
    };
    const Case cases[] = {{"PlainClass", "plain title ", true},
                          {"", "plain title ", true},
                          {"plain", "plain title ", false},  // the instance part is not the class
                          {"PlainClass", "plain title", false}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::FindTopLevelWindow(c.windowClass, c.title),
                  c.found ? platform::NativeWindow(w) : 0)
            << c.windowClass << "/" << c.title;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// A window manager lists only mapped windows; a hidden window is found all the same. The
// test plays that manager's list on its own connection.
TEST(WindowSearch, FindsHiddenWindowsBesidesTheManagersList) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    auto make = [&](const char* title, bool map) {
        Window w = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
        XStoreName(d, w, title);
        char name[] = "hidden", cls[] = "HiddenClass";
        XClassHint hint{name, cls};
        XSetClassHint(d, w, &hint);
        if (map) XMapWindow(d, w);
        return w;
    };
    const Window shown = make("listed window", true);
    const Window hidden = make("hidden window", false);
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    long ids[] = {long(shown)};
    XChangeProperty(d, root, clientList, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(ids), 1);
    XSync(d, False);

    EXPECT_EQ(platform::FindTopLevelWindow("HiddenClass", "listed window"),
              platform::NativeWindow(shown));
    EXPECT_EQ(platform::FindTopLevelWindow("HiddenClass", "hidden window"),
              platform::NativeWindow(hidden));

    XDeleteProperty(d, root, clientList);
    XDestroyWindow(d, shown);
    XDestroyWindow(d, hidden);
    XCloseDisplay(d);
}

Window FocusedWindow(Display* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

TEST(WindowSearch, ActivateGivesTheWindowTheFocus) {
    auto first = ShowWindow("first window");
    auto second = ShowWindow("second window");
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::string cls = platform::GetWindowClass(first.get());
    for (const char* title : {"first window", "second window", "first window"}) {
        platform::NativeWindow id = 0;
        ASSERT_TRUE(WaitFor([&] { return (id = platform::FindTopLevelWindow(cls, title)) != 0; }));
        EXPECT_TRUE(platform::ActivateTopLevelWindow(id));
        EXPECT_EQ(FocusedWindow(d), Window(id)) << title;
    }
    XCloseDisplay(d);
}

TEST(WindowSearch, ActivateLeavesAHiddenWindowHidden) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    EXPECT_TRUE(platform::ActivateTopLevelWindow(platform::NativeWindow(w)));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attributes));
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

TEST(WindowSearch, ActivateAGoneWindowFails) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    EXPECT_FALSE(platform::ActivateTopLevelWindow(platform::NativeWindow(gone)));
    EXPECT_FALSE(platform::ActivateTopLevelWindow(0));
    XCloseDisplay(d);
}

// With a window manager that announces _NET_ACTIVE_WINDOW the request goes to it. The test
// plays that manager on its own connection.
TEST(WindowSearch, ActivateAsksTheWindowManager) {
    auto w = ShowWindow("managed window");
    Display* wm = XOpenDisplay(nullptr);
    ASSERT_NE(wm, nullptr);
    Window root = DefaultRootWindow(wm);
    Atom supported = XInternAtom(wm, "_NET_SUPPORTED", False);
    Atom active = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
    long atoms[] = {long(active)};
    XChangeProperty(wm, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 1);
    XSelectInput(wm, root, SubstructureRedirectMask);
    XSync(wm, False);

    const platform::NativeWindow id = platform::NativeWindow(w->winId());
    EXPECT_TRUE(platform::ActivateTopLevelWindow(id));
    XEvent event{};
    bool got = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        while (XPending(wm)) {
            XNextEvent(wm, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) got = true;
        }
        if (!got) QTest::qWait(20);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(event.xclient.window, Window(id));
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_EQ(event.xclient.data.l[0], 2);

    XDeleteProperty(wm, root, supported);
    XCloseDisplay(wm);
}

}  // namespace
