// The notice view in a real browser on a private X server: the external object as page
// script sees it, the border and context menu the host decides, reloads, and a view that is
// never given a page.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

#include "CUrlSink.h"
#include "platform/Desktop.h"
#include "webview/CPBrowserControl.h"
#include "webview/CPControlSite.h"
#include "webview/CPWebBrowser.h"
#include "webview/IDocHostUIHandler.h"
#include "webview/WebEngineSetup.h"

namespace {

// The browser's sandbox setting must be made before the application object exists.
const bool kWebEnginePrepared = (PrepareWebEngine(), true);

// One limit, 30 seconds, serves page loads, script results, the wait for the first paint and the
// wait for the context menu answer, so a slow machine delays a test rather than failing it early.
constexpr int kLoadTimeoutMs = 30000;

// Runs script in the page and returns its result as text ("" on time-out).
QString Evaluate(QWebEngineView* view, const QString& script) {
    // Stays empty when the script's result converts to no text or the time runs out, so a caller
    // that must tell the two apart needs a script that returns some text.
    QString out;
    bool done = false;
    QEventLoop loop;
    // runJavaScript returns at once and delivers the result through a callback later, so the
    // nested event loop below turns it into a blocking call.
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        out = v.toString();
        done = true;
        loop.quit();
    });
    // The loop is the timer's receiver. When the result comes first and this function returns, the
    // loop is destroyed and the pending timer has nothing left to call.
    QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
    // The flag is checked first because a quit sent before exec has started would not end the
    // loop.
    if (!done) loop.exec();
    return out;
}

// Fixture that gives each test a shown parent window, a folder for its pages and one browser
// object. A test calls CreateView first, then Open, and then asks the page through Evaluate; View
// and Open need the view that CreateView makes.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_parent = std::make_unique<QWidget>();
        m_parent->resize(640, 480);
        m_parent->show();
        // The view comes into being only after the window's first frame. Waiting for exposure here
        // lets the tests use View() directly after CreateView().
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_parent.get()));
    }
    void TearDown() override {
        // The browser window is taken down while its parent still exists. Resetting the parent
        // first would delete its Qt children from under m_browser.
        m_browser.DestroyWindow();
        m_parent.reset();
    }

    // Makes the view as a visible child with control id 2005. The rectangle holds edges, not a
    // size: left 10, top 20, right 410 and bottom 320 give a view of 400 by 300 at (10, 20).
    bool CreateView() {
        if (!m_browser.Create(nullptr, nullptr, platform::WS_CHILD | platform::WS_VISIBLE,
                              platform::RECT{10, 20, 410, 320}, m_parent.get(), 2005))
            return false;
        // Each test starts without a border; EmptyUrlOpensNothing relies on this when it expects a
        // frame width of 0.
        m_browser.SetNo3DBorder(true, false);
        return true;
    }

    // Writes a page into the temporary folder and returns its file URL as text. The file object
    // closes on return, so the content is on disk before the caller navigates. Pages written in
    // one test share the folder, which lets one link to another by bare name.
    QString WritePage(const QString& name, const QByteArray& html) {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(html);
        return QUrl::fromLocalFile(f.fileName()).toString();
    }

    QWebEngineView* View() { return m_browser.Control()->View(); }

    // Navigates and waits for the page to finish loading.
    bool Open(const std::string& url) {
        // The spy must exist before Navigate, or the signal could pass unseen. Its one argument
        // tells whether the load succeeded, so a page that finishes with an error makes Open
        // return false.
        QSignalSpy finished(View(), &QWebEngineView::loadFinished);
        m_browser.Navigate(url);
        return finished.wait(kLoadTimeoutMs) && finished.first().first().toBool();
    }

    // Waits until the page's first paint (of anything but the blank background) has been
    // shown: the renderer drops clicks and keys until then, and on a busy machine that comes
    // well after loadFinished. Input to the page waits for this.
    bool Painted() {
        // Polls the page's own list of paint entries. "0" means nothing has been painted yet, and
        // an empty answer means Evaluate got no result in time; both lead to another try after 50
        // ms until the limit has passed.
        QElapsedTimer waited;
        waited.start();
        const QString count = QStringLiteral("performance.getEntriesByType('paint').length");
        for (QString n = Evaluate(View(), count); n.isEmpty() || n == "0";
             n = Evaluate(View(), count)) {
            if (waited.hasExpired(kLoadTimeoutMs)) return false;
            QTest::qWait(50);
        }
        return true;
    }

    // The folder and its pages are removed when the fixture object is destroyed, which is after
    // TearDown has closed the browser that reads them.
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_parent;
    CPWebBrowser m_browser;
};

// The script copies what it reads into two paragraphs while the page loads, so the external object
// must be in place before the page's own scripts run. Setting it up after loadFinished would leave
// the first paragraph without "Wibble".
TEST_F(BrowserTest, PageScriptReadsWibbleFromExternal) {
    ASSERT_TRUE(CreateView());
    const QString url =
        WritePage("notice.html",
                  "<html><body><p id='v'></p><p id='other'></p><script>"
                  "document.getElementById('v').textContent = window.external.xxyyzz;"
                  "document.getElementById('other').textContent = typeof window.external.nothing;"
                  "</script></body></html>");
    ASSERT_TRUE(Open(url.toStdString()));
    EXPECT_EQ(Evaluate(View(), "document.getElementById('v').textContent"), "Wibble");
    EXPECT_EQ(Evaluate(View(), "document.getElementById('other').textContent"), "undefined");
    // The address comes back exactly as it was given to Navigate.
    EXPECT_EQ(m_browser.GetLocationURL(), url.toStdString());
}

// A call of the property answers nothing and the script goes on; every read of it as a
// value still gives "Wibble"; a name the object does not answer stays undefined.
TEST_F(BrowserTest, PageScriptCallsExternalPropertyAndGoesOn) {
    ASSERT_TRUE(CreateView());
    // The paragraph starts as "stopped" and is overwritten after the call, so an exception thrown
    // by calling the property would leave that word for the check below. The joined text tests the
    // call's answer, two conversions to string, a loose comparison and an unknown name, in that
    // order.
    const QString url = WritePage(
        "call.html",
        "<html><body><p id='r'>stopped</p><script>"
        "var got = window.external.xxyyzz();"
        "document.getElementById('r').textContent = [typeof got, String(window.external.xxyyzz),"
        " window.external.xxyyzz + '', window.external.xxyyzz == 'Wibble',"
        " typeof window.external.nothing].join(',');"
        "Promise.resolve(window.external.xxyyzz).then(function (v) { document.title = v; });"
        "</script></body></html>");
    ASSERT_TRUE(Open(url.toStdString()));
    EXPECT_EQ(Evaluate(View(), "document.getElementById('r').textContent"),
              "undefined,Wibble,Wibble,true,undefined");
    // Promise.resolve treats a value with a callable then member as another promise. The title
    // becomes "Wibble" only if the property's value does not pass for one and reaches the callback
    // as usable text.
    EXPECT_EQ(Evaluate(View(), "document.title"), "Wibble");
}

TEST_F(BrowserTest, ViewIsAChildAtItsRectangle) {
    ASSERT_TRUE(CreateView());
    QWidget* w = m_browser.GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), m_parent.get());
    // The edges 10, 20, 410 and 320 become position (10, 20) and size 410 - 10 = 400 by 320 - 20 =
    // 300.
    EXPECT_EQ(w->geometry(), QRect(10, 20, 400, 300));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(m_browser.GetDlgCtrlID(), 2005u);
    // A second Create on an object that already has its window is refused, even with a valid
    // parent and a new id.
    EXPECT_FALSE(m_browser.Create(nullptr, nullptr, platform::WS_CHILD, platform::RECT{},
                                  m_parent.get(), 1));
}

TEST_F(BrowserTest, BorderFollowsHostFlags) {
    ASSERT_TRUE(CreateView());
    auto* frame = m_browser.Control();
    // Each case pairs the switch value with the host flags it must produce and with whether the
    // widget then draws a frame.
    struct Case {
        int on;
        DWORD flags;
        bool framed;
    };
    // The order on, off, on shows that the border can come back and be removed again on the same
    // live view, without a new page load.
    const Case cases[] = {
        {1, DOCHOSTUIFLAG_NO3DBORDER, false}, {0, 0, true}, {1, DOCHOSTUIFLAG_NO3DBORDER, false}};
    for (const Case& c : cases) {
        m_browser.SetNo3DBorder(c.on, 0);
        EXPECT_EQ(m_browser.Site()->GetHostFlags(), c.flags) << c.on;
        // The flag and the widget are checked together: the site must report the new flags, and
        // the frame width must already have followed when SetNo3DBorder returns.
        EXPECT_EQ(frame->frameWidth() > 0, c.framed) << c.on;
    }
}

TEST_F(BrowserTest, RefreshOneReloadsTheCurrentPage) {
    ASSERT_TRUE(CreateView());
    // sessionStorage survives a reload in the same view, so n counts how often the page has run:
    // the first load turns a missing value into 0 + 1 = 1, and one reload makes it 2.
    const QString url = WritePage("count.html",
                                  "<html><body><script>"
                                  "sessionStorage.n = String(Number(sessionStorage.n || 0) + 1);"
                                  "</script></body></html>");
    ASSERT_TRUE(Open(url.toStdString()));
    ASSERT_EQ(Evaluate(View(), "sessionStorage.n"), "1");

    // Created before the flags change so that the reload's signal is caught.
    QSignalSpy finished(View(), &QWebEngineView::loadFinished);
    // The last argument selects the reload. This call passes 0 and the next one 1, and the count
    // of 2 below fits a single further run of the page.
    m_browser.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO, 0);
    m_browser.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER, 1);
    ASSERT_TRUE(finished.wait(kLoadTimeoutMs));
    EXPECT_EQ(Evaluate(View(), "sessionStorage.n"), "2");
    EXPECT_EQ(m_browser.GetLocationURL(), url.toStdString());
}

TEST_F(BrowserTest, EmptyUrlOpensNothing) {
    ASSERT_TRUE(CreateView());
    QSignalSpy started(View(), &QWebEngineView::loadStarted);
    m_browser.Navigate("");
    // Nothing signals that a load did not happen, so the test gives one half a second to start
    // before it checks that none did.
    QTest::qWait(500);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(m_browser.GetLocationURL(), "");
    EXPECT_TRUE(View()->url().isEmpty());
    EXPECT_EQ(m_browser.Control()->frameWidth(), 0);
}

// The browser engine starts only once the window's first frame is out, so the window shows as
// fast as one without a notice view; a page asked for before that opens once the view is made.
TEST(BrowserStartTest, TheViewIsMadeAfterTheWindowsFirstFrame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath("first.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body>first</body></html>");
    page.close();
    const QString url = QUrl::fromLocalFile(page.fileName()).toString();

    // The window is made here and not by the fixture because Create has to be called before the
    // window is shown, while the fixture's parent is already exposed.
    QWidget top;
    top.resize(640, 480);
    CPWebBrowser browser;
    ASSERT_TRUE(browser.Create(nullptr, nullptr, platform::WS_CHILD | platform::WS_VISIBLE,
                               platform::RECT{10, 20, 410, 320}, &top, 2005));
    top.show();
    // The address is given while no web view exists. GetLocationURL answers with it right away,
    // and the view must open it later without a second Navigate.
    browser.Navigate(url.toStdString());
    // No events have been processed since show(), so the first frame cannot have been handled yet
    // and the engine view must still be missing.
    EXPECT_EQ(top.findChild<QWebEngineView*>(), nullptr);
    EXPECT_EQ(browser.GetLocationURL(), url.toStdString());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    QWebEngineView* view = nullptr;
    // The view is made from the event loop some time after exposure, so the test looks for it up
    // to 100 times at 20 ms, about two seconds.
    for (int i = 0; i < 100 && !view; ++i) {
        QTest::qWait(20);
        view = top.findChild<QWebEngineView*>();
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, browser.Control()->View());
    // The view already carries the address that was asked for before it was made.
    EXPECT_EQ(view->url().toString(), url);
    // Closes the browser while its parent window is still alive, the same order as in the
    // fixture's TearDown.
    browser.DestroyWindow();
}

TEST_F(BrowserTest, NewWindowRequestsGoToTheUsersBrowser) {
    CUrlSink sink;
    // While these handlers are set, QDesktopServices passes http and file addresses to the sink
    // instead of starting a program. The file handler is there so that a local file handed to the
    // desktop would be recorded and counted.
    QDesktopServices::setUrlHandler("http", &sink, "open");
    QDesktopServices::setUrlHandler("file", &sink, "open");
    ASSERT_TRUE(CreateView());
    const QString next = WritePage("next.html", "<html><body>next</body></html>");
    // With no body margin and two blocks of 100 pixels each, the first link covers y 0 to 99 and
    // the second y 100 to 199. The clicks at y 50 and y 150 depend on this layout.
    const QString url =
        WritePage("links.html",
                  "<html><body style='margin:0'>"
                  "<a id='blank' target='_blank' href='http://127.0.0.1:9/blank?a=1'"
                  " style='display:block;height:100px'>new window</a>"
                  "<a id='same' href='next.html' style='display:block;height:100px'>same view</a>"
                  "</body></html>");
    ASSERT_TRUE(Open(url.toStdString()));
    ASSERT_TRUE(Painted());
    // Mouse events have to go to the inner widget that takes input for the web view, which is its
    // focus proxy, and not to the QWebEngineView itself.
    QWidget* target = View()->focusProxy();
    ASSERT_NE(target, nullptr);
    // Waits for at least n recorded addresses, up to 200 rounds of 50 ms, about ten seconds. It
    // returns as soon as enough have arrived, so a check for no further address needs its own
    // pause.
    const auto waitUrls = [&](qsizetype n) {
        for (int i = 0; i < 200 && sink.urls.size() < n; ++i) QTest::qWait(50);
        return sink.urls.size() >= n;
    };

    // A real click on a link with target="_blank".
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, 50));
    ASSERT_TRUE(waitUrls(1));
    EXPECT_EQ(sink.urls.at(0).toString(), "http://127.0.0.1:9/blank?a=1");

    // window.open from the page's script; a local file stays out of the desktop's hands.
    Evaluate(View(), "window.open('" + next + "'); window.open('http://127.0.0.1:9/open'); 1");
    // The script opens the local file first and the http address second. If the file were handed
    // over, it would take the second place in the list, and the next check would see it instead of
    // the http address.
    ASSERT_TRUE(waitUrls(2));
    EXPECT_EQ(sink.urls.at(1).toString(), "http://127.0.0.1:9/open");
    // Leaves time for a late extra address before the count is checked again.
    QTest::qWait(300);
    EXPECT_EQ(sink.urls.size(), 2);
    EXPECT_EQ(m_browser.GetLocationURL(), url.toStdString());  // the view stayed

    // The page's own navigation stays in the view.
    QSignalSpy finished(View(), &QWebEngineView::loadFinished);
    // This click lands in the second block, a plain link without a target, so the same view must
    // load next.html and the sink must stay at two entries.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, 150));
    ASSERT_TRUE(finished.wait(kLoadTimeoutMs));
    EXPECT_EQ(m_browser.GetLocationURL(), next.toStdString());
    EXPECT_EQ(sink.urls.size(), 2);
    // The handlers are process-wide and point at the local sink, so they are removed before the
    // sink goes out of scope.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("file");
}

// Tells whether the text has at least one precomposed Hangul syllable, the Unicode range U+AC00 to
// U+D7A3. A text that mixes Korean with Latin letters or digits passes too.
bool HasHangul(const QString& text) {
    return text.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]")));
}

TEST_F(BrowserTest, TheViewSpeaksKorean) {
    // The process runs under LANG=C (see the test's environment).
    InstallKoreanTranslations();
    // The view is made after the translations are installed, because the language must already be
    // set when the browser comes up.
    ASSERT_TRUE(CreateView());
    // A server that records the request's language header and answers with a small page.
    QTcpServer server;
    // Listens on a free port chosen by the system; the address below is built from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // The socket pointer is captured by value because it is a local of the outer handler,
        // which has returned by the time data arrives. The server and the request text live in the
        // test body and can be captured by reference.
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            request += socket->readAll();
            // A request may arrive in several pieces, so the answer waits for the blank line that
            // ends the headers.
            if (!request.contains("\r\n\r\n")) return;
            // The length of 20 counts the body's bytes: 6 for the opening tag, 6 for the word, 7
            // for the closing tag and 1 for the line feed. It must change with the body.
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\n"
                "Connection: close\r\n\r\n<html>notice</html>\n");
            socket->disconnectFromHost();
        });
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/";
    ASSERT_TRUE(Open(base + "notice"));
    EXPECT_TRUE(Evaluate(View(), "navigator.language").startsWith("ko"))
        << Evaluate(View(), "navigator.language").toStdString();
    // The match begins at a line break, so the name is found only at the start of a header line.
    // Header names are case-insensitive in HTTP, and the captured value runs up to the carriage
    // return.
    const QRegularExpressionMatch language =
        QRegularExpression("\r\nAccept-Language: *([^\r]*)",
                           QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(request));
    ASSERT_TRUE(language.hasMatch()) << request.toStdString();
    EXPECT_TRUE(language.captured(1).startsWith("ko")) << language.captured(1).toStdString();

    // The browser's own context menu, opened by a real right click.
    ASSERT_TRUE(Painted());
    // The control reports through this signal that it has decided about the menu, so the test does
    // not have to guess when the popup is ready.
    QSignalSpy answered(m_browser.Control(), &CPBrowserControl::contextMenuAnswered);
    QTest::mouseClick(View()->focusProxy(), Qt::RightButton, {}, QPoint(60, 60));
    ASSERT_TRUE(answered.wait(kLoadTimeoutMs));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    // The texts are copied before the menu is closed, and separators are skipped because they
    // carry no text to translate.
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    menu->close();
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& t : texts) EXPECT_TRUE(HasHangul(t)) << t.toStdString();

    // The error page of an address that does not answer.
    server.close();
    // With the listener closed, the connection fails. The load still ends with loadFinished, so
    // the test waits for the signal without asking for success.
    QSignalSpy finished(View(), &QWebEngineView::loadFinished);
    m_browser.Navigate(base + "gone");
    ASSERT_TRUE(finished.wait(kLoadTimeoutMs));
    QString text;
    // The error page's text may show up after the signal, so it is read repeatedly, with 50 pauses
    // of 100 ms at most. The script allows for a document that has no body yet.
    for (int i = 0; i < 50 && !HasHangul(text); ++i) {
        QTest::qWait(100);
        text = Evaluate(View(), "document.body ? document.body.innerText : ''");
    }
    EXPECT_TRUE(HasHangul(text)) << text.toStdString();
}

TEST(MessageBoxTexts, ButtonsAreKorean) {
    InstallKoreanTranslations();
    // Pairs a box type with the button texts expected for it, in the order used for the comparison
    // below.
    struct Case {
        uint32_t type;
        QStringList buttons;
    };
    const Case cases[] = {{platform::MB_OK, {"확인"}}, {platform::MB_OKCANCEL, {"확인", "취소"}}};
    for (const Case& c : cases) {
        QStringList seen;
        // MessageBox does not return until the box is closed, so the code that reads and closes it
        // is queued beforehand and runs from an event loop while the call is blocked.
        QTimer::singleShot(0, [&] {
            for (int i = 0; i < 100 && !QApplication::activeModalWidget(); ++i) QTest::qWait(20);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            for (QAbstractButton* b : box->buttons()) seen << b->text();
            // Closes the box whatever buttons it has; the result of the call plays no part in this
            // test.
            box->done(0);
        });
        platform::MessageBox(nullptr, "업데이트를 취소하시겠습니까?", "",
                             c.type | platform::MB_ICONQUESTION);
        // The order of buttons in a box depends on the platform's style, so the texts seen are put
        // into the expected order first. An unexpected text has index -1, sorts to the front and
        // still makes the comparison fail.
        std::sort(seen.begin(), seen.end(), [&](const QString& a, const QString& b) {
            return c.buttons.indexOf(a) < c.buttons.indexOf(b);
        });
        EXPECT_EQ(seen, c.buttons) << seen.join(",").toStdString();
    }
}

// Adds a parameter, the context menu switch, to the browser fixture, so each value runs with a
// fresh parent window and view.
class ContextMenuTest : public BrowserTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ContextMenuTest, MenuFollowsTheSwitch) {
    const DWORD on = GetParam();
    ASSERT_TRUE(CreateView());
    // The switch is set on the control site, which the browser control consults when the right
    // click arrives.
    m_browser.Site()->SetContextMenuSwitch(on);
    ASSERT_TRUE(Open(WritePage("menu.html", "<html><body style='height:100%'>text</body></html>")
                         .toStdString()));
    ASSERT_TRUE(Painted());
    QWidget* target = View()->focusProxy();
    ASSERT_NE(target, nullptr);

    QSignalSpy answered(m_browser.Control(), &CPBrowserControl::contextMenuAnswered);
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(60, 60));
    ASSERT_TRUE(answered.wait(kLoadTimeoutMs));
    // The signal comes for both switch values and carries the decision. With the switch at 0 the
    // test can therefore check for a missing menu right after the answer instead of waiting out a
    // time limit.
    EXPECT_EQ(answered.first().first().toBool(), on != 0);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(menu != nullptr, on != 0);
    // An open popup holds the mouse and keyboard, so it is closed before the fixture takes the
    // window down.
    if (menu) menu->close();
}

INSTANTIATE_TEST_SUITE_P(Switch, ContextMenuTest, ::testing::Values(DWORD(1), DWORD(0)));

TEST(WebBrowser, WithoutAWindowEverythingIsANoOp) {
    CPWebBrowser browser;
    EXPECT_FALSE(browser.HasWindow());
    // Without a parent Create fails and leaves the object as it was, so the calls that follow run
    // with no window, no site and no page. The address passed to Navigate is not remembered
    // either.
    EXPECT_FALSE(browser.Create(nullptr, nullptr, 0, platform::RECT{}, nullptr, 2005));
    browser.SetNo3DBorder(1, 0);
    browser.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER, 1);
    browser.Navigate("http://127.0.0.1:1/");
    EXPECT_EQ(browser.GetLocationURL(), "");
    EXPECT_EQ(browser.Site(), nullptr);
}

}  // namespace
