// The desktop services on a private X server: message boxes asked from the GUI thread and
// from a worker, shell open, and finding and activating top-level windows by exact title.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "platform/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Limit in milliseconds for each wait in these tests; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 10000;

// Processes events until pred holds or kWaitMs pass.
bool WaitFor(const std::function<bool()>& pred) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // qWait keeps the GUI thread's events going between checks. Boxes asked for by a worker
        // depend on this, since they are shown on the thread that waits here.
        QTest::qWait(20);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Message boxes

enum class Action { ClickOk, ClickCancel, Escape, Enter };

// One row of the table: a label for failure messages, the flags for the box, what the simulated
// user does and the answer code expected from it.
struct BoxCase {
    const char* what;
    uint32_t type;
    Action action;
    int answer;
};

// The second part of the parameter says whether the box is asked for from a worker thread (true)
// or from the GUI thread (false).
class MessageBoxTest : public ::testing::TestWithParam<std::tuple<BoxCase, bool>> {};

// Answers the box that is showing as the case says and reports what it saw.
void Answer(QMessageBox* box, Action action) {
    // The two clicks name their button directly, so the box must have it. The two keys go to the
    // box itself, which decides what Escape and Enter mean; this is how the escape and default
    // buttons are tested.
    switch (action) {
    case Action::ClickOk: box->button(QMessageBox::Ok)->click(); break;
    case Action::ClickCancel: box->button(QMessageBox::Cancel)->click(); break;
    case Action::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
    case Action::Enter: QTest::keyClick(box, Qt::Key_Return); break;
    }
}

TEST_P(MessageBoxTest, ShownOnTheGuiThreadAndAnswered) {
    const auto& [c, fromWorker] = GetParam();
    const std::string text = "업데이트를 취소하시겠습니까?\r\n두 번째 줄";
    QThread* gui = QThread::currentThread();
    QThread* boxThread = nullptr;
    QString seenText, seenTitle;
    bool answered = false;
    auto handle = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may be the active modal widget a moment before it is visible. Returning false
        // leaves it to the next timer tick.
        if (!box || !box->isVisible()) return false;
        // What the box shows is copied before it is answered, because the answer closes it and
        // lets the MessageBox call finish.
        boxThread = box->thread();
        seenText = box->text();
        seenTitle = box->windowTitle();
        Answer(box, c.action);
        answered = true;
        return true;
    };

    // The box runs a nested event loop on the GUI thread; a timer answers it from there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer keeps firing after the box is gone, and the flag stops it from answering a
        // second time.
        if (!answered) handle();
    });
    poll.start(20);
    int result = -1;
    if (fromWorker) {
        auto future = std::async(std::launch::async,
                                 [&] { return MessageBox(nullptr, text, "Updater", c.type); });
        // The GUI thread must go on processing events while the worker asks. Calling get()
        // straight away would block the very thread that has to show the box, and neither side
        // could continue.
        ASSERT_TRUE(WaitFor([&] {
            return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        })) << c.what;
        result = future.get();
    } else {
        result = MessageBox(nullptr, text, "Updater", c.type);
    }
    EXPECT_TRUE(answered) << c.what;
    EXPECT_EQ(result, c.answer) << c.what;
    // The box belongs to the GUI thread in both variants, even when the call came from the worker.
    EXPECT_EQ(boxThread, gui) << c.what;
    // The CR LF in the given text arrives in the box as a single line feed.
    EXPECT_EQ(seenText.toStdString(), "업데이트를 취소하시겠습니까?\n두 번째 줄");
    EXPECT_EQ(seenTitle, "Updater");
}

// Seven boxes combined with two calling threads give 14 tests. Escape answers IDOK when OK is the
// only button and IDCANCEL when there is a Cancel button. Enter takes the default button: OK
// normally, Cancel with MB_DEFBUTTON2.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxTest,
    ::testing::Combine(
        ::testing::Values(BoxCase{"ok", MB_OK, Action::ClickOk, IDOK},
                          BoxCase{"ok, escape", MB_OK | MB_ICONINFORMATION, Action::Escape, IDOK},
                          BoxCase{"okcancel, ok", MB_OKCANCEL, Action::ClickOk, IDOK},
                          BoxCase{"okcancel, cancel", MB_OKCANCEL | MB_ICONQUESTION,
                                  Action::ClickCancel, IDCANCEL},
                          BoxCase{"okcancel, escape", MB_OKCANCEL, Action::Escape, IDCANCEL},
                          BoxCase{"okcancel, enter", MB_OKCANCEL, Action::Enter, IDOK},
                          BoxCase{"okcancel, second default, enter",
                                  MB_OKCANCEL | MB_DEFBUTTON2, Action::Enter, IDCANCEL}),
        ::testing::Values(false, true)));

TEST(MessageBoxTest2, UnsupportedButtonSetShowsNothing) {
    constexpr uint32_t kYesNo = 0x4;
    // A button set outside the supported ones returns 0 at once. If a box did appear, this call
    // would block, since nothing here answers it.
    EXPECT_EQ(MessageBox(nullptr, "x", "", kYesNo), 0);
    // The same request from a worker must also come back by itself with 0, while the GUI thread
    // keeps handling events.
    auto future = std::async(std::launch::async, [] { return MessageBox(nullptr, "x", "", kYesNo); });
    ASSERT_TRUE(WaitFor([&] {
        return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(future.get(), 0);
}

// ---------------------------------------------------------------------------------------
// Shell open

class UrlSink : public QObject {
    Q_OBJECT
public:
    // The addresses in the order in which they were handed over.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls the handler by its name as text, so this has to remain a slot named
    // open that takes a QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

TEST(ShellExecute, OpenHandsTheAddressToTheDesktop) {
    UrlSink sink;
    QDesktopServices::setUrlHandler("http", &sink, "open");
    // ok is the expected return value; a null url means that nothing may reach the desktop.
    struct Case { const char* operation; const char* file; bool ok; const char* url; };
    const Case cases[] = {
        {"open", "http://127.0.0.1:9/notice?a=1&b=2", true, "http://127.0.0.1:9/notice?a=1&b=2"},
        {"", "http://127.0.0.1:9/x", true, "http://127.0.0.1:9/x"},
        {"open", "www.example.com", true, "http://www.example.com"},
        {"print", "http://127.0.0.1:9/x", false, nullptr},
        {"open", "", false, nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a count of 1 means this call handed over exactly one
        // address.
        sink.urls.clear();
        EXPECT_EQ(ShellExecute(c.operation, c.file), c.ok) << c.file;
        if (c.url) {
            ASSERT_EQ(sink.urls.size(), 1) << c.file;
            EXPECT_EQ(sink.urls.first().toString().toStdString(), c.url);
        } else {
            EXPECT_TRUE(sink.urls.isEmpty()) << c.file;
        }
    }
    // The handler is process-wide and refers to the local sink, so it is removed before the test
    // ends.
    QDesktopServices::unsetUrlHandler("http");
}

// ---------------------------------------------------------------------------------------
// Top-level windows

std::unique_ptr<QWidget> ShowWindow(const QString& title) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(title);
    w->resize(200, 100);
    w->show();
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. The window is handed back even if it was not exposed in time.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

TEST(WindowSearch, TitleMustMatchExactlyIncludingTrailingSpaces) {
    // The title ends in two spaces; the cases below vary just that number and the letter case.
    const QString title = QStringLiteral("업데이터 Notice  ");
    auto w = ShowWindow(title);
    // The class is read from the window itself, so the test does not depend on how the test
    // program is named.
    const std::string cls = GetWindowClass(w.get());
    ASSERT_FALSE(cls.empty());
    const NativeWindow id = NativeWindow(w->winId());
    // The title reaches the X server some time after show(), so the first search is repeated until
    // it succeeds. The table below can then expect its answers at once.
    ASSERT_TRUE(WaitFor([&] { return FindTopLevelWindow(cls, title.toStdString()) == id; }));

    struct Case { std::string windowClass; std::string title; bool found; };
    // An empty class matches a window of any class, but an empty title does not match any title.
    // One or three trailing spaces fail just as none does, and so does a lower-case n.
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
        EXPECT_EQ(FindTopLevelWindow(c.windowClass, c.title), c.found ? id : 0)
            << "[" << c.windowClass << "] [" << c.title << "]";

    // A renamed window is no longer found under its old title.
    w->setWindowTitle(title + " - Close Wait");
    // The old title is the beginning of the new one, so this also shows that a matching beginning
    // is not enough.
    EXPECT_TRUE(WaitFor([&] { return FindTopLevelWindow(cls, title.toStdString()) == 0; }));
    EXPECT_EQ(FindTopLevelWindow(cls, (title + " - Close Wait").toStdString()), id);
}

// A foreign window with only the old-style WM_NAME and its own WM_CLASS.
TEST(WindowSearch, FindsAForeignWindowByWmNameAndClass) {
    // A connection of its own makes the window foreign to Qt: the search has to find it through
    // the X server and not through the program's widgets.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    // XStoreName sets WM_NAME alone, so no _NET_WM_NAME exists and the search has to fall back to
    // the older property.
    XStoreName(d, w, "plain title ");
    char name[] = "plain", cls[] = "PlainClass";
    // WM_CLASS holds two strings, first the instance name and then the class. They differ here so
    // that the table can tell which one is compared.
    XClassHint hint{name, cls};
    XSetClassHint(d, w, &hint);
    XMapWindow(d, w);
    // Waits until the server has handled all the requests above. The search runs on another
    // connection and could otherwise look before the window is there.
    XSync(d, False);

    struct Case { const char* windowClass; const char* title; bool found; };
    const Case cases[] = {{"PlainClass", "plain title ", true},
                          {"", "plain title ", true},
                          {"plain", "plain title ", false},  // the instance part is not the class
                          {"PlainClass", "plain title", false}};
    for (const Case& c : cases)
        EXPECT_EQ(FindTopLevelWindow(c.windowClass, c.title), c.found ? NativeWindow(w) : 0)
            << c.windowClass << "/" << c.title;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// Asks the server which window has the keyboard focus at this moment, without going through Qt's
// own view of it.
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
    const std::string cls = GetWindowClass(first.get());
    // Going to the first, the second and back to the first window makes at least the last two
    // steps real changes of focus, whichever window had it at the start.
    for (const char* title : {"first window", "second window", "first window"}) {
        NativeWindow id = 0;
        // The lambda stores the id while it waits, so the loop below has the window as soon as the
        // title is found.
        ASSERT_TRUE(WaitFor([&] { return (id = FindTopLevelWindow(cls, title)) != 0; }));
        EXPECT_TRUE(ActivateTopLevelWindow(id));
        // The focus is read without any waiting, so the activation must have taken effect on the
        // server by the time the call returns.
        EXPECT_EQ(FocusedWindow(d), Window(id)) << title;
    }
    XCloseDisplay(d);
}

TEST(WindowSearch, ActivateAGoneWindowFails) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Creating and destroying a window yields an id that was valid once and now refers to nothing.
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    // The call must report failure and leave the program running. Xlib's default handler ends the
    // process on an error, so an unhandled one for the missing window would stop the whole test
    // run.
    EXPECT_FALSE(ActivateTopLevelWindow(NativeWindow(gone)));
    EXPECT_FALSE(ActivateTopLevelWindow(0));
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
    // Xlib expects property data of format 32 as an array of long, even where long has 64 bits; an
    // array of 32-bit integers would be read wrongly.
    long atoms[] = {long(active)};
    XChangeProperty(wm, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 1);
    // A window manager selects this mask on the root window, and requests sent to the root for the
    // manager are delivered to the client holding it. The X server grants it to one client at a
    // time.
    XSelectInput(wm, root, SubstructureRedirectMask);
    // The announcement must be on the server before the activation looks for it, since the two use
    // different connections.
    XSync(wm, False);

    const NativeWindow id = NativeWindow(w->winId());
    // True here means that the request was sent: the test's manager has not read a single event
    // yet.
    EXPECT_TRUE(ActivateTopLevelWindow(id));
    XEvent event{};
    bool got = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        // The root window brings other events as well, so the queue is emptied and only a client
        // message of the wanted type counts.
        while (XPending(wm)) {
            XNextEvent(wm, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) got = true;
        }
        if (!got) QTest::qWait(20);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(event.xclient.window, Window(id));
    EXPECT_EQ(event.xclient.format, 32);
    // The first data item of _NET_ACTIVE_WINDOW says who is asking. In the window manager
    // specification 2 stands for pagers and similar tools, while 1 would be an ordinary
    // application.
    EXPECT_EQ(event.xclient.data.l[0], 2);

    // The property sits on the root window and would outlive this connection. Left behind, it
    // would make later activations ask a manager that no longer exists.
    XDeleteProperty(wm, root, supported);
    XCloseDisplay(wm);
}

}  // namespace

#include "test_desktop.moc"
