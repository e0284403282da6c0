#include "platform/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

// ---------------------------------------------------------------------------------------
// Message boxes

namespace {

constexpr uint32_t kButtonMask = 0x0000000F;
constexpr uint32_t kIconMask = 0x000000F0;
constexpr uint32_t kDefaultMask = 0x00000F00;

// The buttons of a box set up by SetUpBox; the answer is read from them.
struct BoxButtons {
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;  // only in an OK/Cancel box
};

// Fills in box as type asks. False for an unsupported button set. GUI thread only.
bool SetUpBox(QMessageBox& box, QWidget* parent, const std::string& text,
              const std::string& caption, uint32_t type, BoxButtons& buttons) {
    const uint32_t set = type & kButtonMask;
    if (set != MB_OK && set != MB_OKCANCEL) return false;

    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(caption.empty() ? QGuiApplication::applicationDisplayName()
                                       : QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    switch (type & kIconMask) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    buttons.ok = box.addButton(QMessageBox::Ok);
    if (set == MB_OKCANCEL) {
        buttons.cancel = box.addButton(QMessageBox::Cancel);
        box.setEscapeButton(buttons.cancel);
        box.setDefaultButton((type & kDefaultMask) == MB_DEFBUTTON2 ? buttons.cancel : buttons.ok);
    } else {
        box.setEscapeButton(buttons.ok);
        box.setDefaultButton(buttons.ok);
    }
    return true;
}

// A box closed without a click (window close, Esc, application quitting) answers as its
// escape button: Cancel in an OK/Cancel box, OK otherwise.
int AnswerOf(const QMessageBox& box, const BoxButtons& buttons) {
    if (box.clickedButton() == buttons.ok) return IDOK;
    return buttons.cancel ? IDCANCEL : IDOK;
}

// Blocks in the box's own event loop until it is answered. GUI thread only.
int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                   uint32_t type) {
    QMessageBox box(parent);
    BoxButtons buttons;
    if (!SetUpBox(box, parent, text, caption, type, buttons)) return 0;
    box.exec();
    return AnswerOf(box, buttons);
}

// The answer handed from the GUI thread to the asking thread. Completion finishes it when the
// box is answered, or with 0 when whatever holds the Completion goes away first (the request
// dropped unrun because the application went away, or the box destroyed unanswered), so the
// asker never waits for a box that will not come.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;

    void Finish(int answer) {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished) return;
        result = answer;
        finished = true;
        done.notify_all();
    }
};

struct Completion {
    std::shared_ptr<PendingAnswer> pending;
    int result = 0;
    ~Completion() { pending->Finish(result); }
};

// Shows the box for a waiting thread and returns at once: the GUI thread's event loop goes
// on as before instead of running the box's loop nested inside the dispatch of this request.
// The box owns itself and completion; it answers through completion when it is finished and
// deletes itself. Quitting the application closes it. GUI thread only.
void OpenMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                    uint32_t type, const std::shared_ptr<Completion>& completion) {
    auto* box = new QMessageBox(parent);
    BoxButtons buttons;
    if (!SetUpBox(*box, parent, text, caption, type, buttons)) {
        delete box;
        return;  // completion answers 0
    }
    QObject::connect(box, &QDialog::finished, box, [box, buttons, completion](int) {
        completion->result = AnswerOf(*box, buttons);
        completion->pending->Finish(completion->result);
        box->deleteLater();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, box,
                     &QDialog::reject);
    box->show();
}

}  // namespace

int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
               uint32_t type) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return 0;
    if (QThread::currentThread() == app->thread())
        return ShowMessageBox(parent, text, caption, type);

    auto pending = std::make_shared<PendingAnswer>();
    {
        auto completion = std::make_shared<Completion>();
        completion->pending = pending;
        bool posted = QMetaObject::invokeMethod(
            app,
            [completion, parent, text, caption, type] {
                OpenMessageBox(parent, text, caption, type, completion);
            },
            Qt::QueuedConnection);
        if (!posted) return 0;
    }
    // Waits as long as the user takes to answer: that is the call's purpose. It ends without
    // an answer only when the request or the box is dropped (see Completion).
    std::unique_lock<std::mutex> lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    return pending->result;
}

// ---------------------------------------------------------------------------------------
// Shell open

bool ShellExecute(const std::string& operation, const std::string& file) {
    if (!operation.empty() && operation != "open") return false;
    if (file.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QUrl url = QUrl::fromUserInput(QString::fromStdString(file), QDir::currentPath());
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------------------------------
// Top-level windows (X11)

namespace {

// Windows can vanish between listing and reading; such errors are expected and ignored.
// Xlib's handler is process-wide: installed only for the duration of one search.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class XSession {
public:
    XSession() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) m_previous = XSetErrorHandler(IgnoreXError);
    }
    ~XSession() {
        if (!m_display) return;
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
        XCloseDisplay(m_display);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    Display* display() const { return m_display; }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

// Caps what a foreign window's property may make us read.
constexpr long kMaxPropertyLongs = 1 << 16;

bool ReadProperty(Display* d, Window w, Atom property, Atom type, std::vector<unsigned char>& data,
                  int& format, unsigned long& items) {
    Atom actualType = None;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    items = 0;
    format = 0;
    if (XGetWindowProperty(d, w, property, 0, kMaxPropertyLongs, False, type, &actualType, &format,
                           &items, &after, &raw) != Success)
        return false;
    bool ok = raw && actualType != None && (type == AnyPropertyType || actualType == type);
    if (ok) {
        size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        data.assign(raw, raw + items * unit);
    }
    if (raw) XFree(raw);
    return ok;
}

bool WindowTitle(const XSession& x, Window w, std::string& title) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (ReadProperty(x.display(), w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), data, format,
                     items) &&
        format == 8) {
        title.assign(data.begin(), data.end());
        return true;
    }
    XTextProperty text{};
    if (!XGetWMName(x.display(), w, &text) || !text.value) return false;
    char** list = nullptr;
    int count = 0;
    bool ok = false;
    if (Xutf8TextPropertyToTextList(x.display(), &text, &list, &count) >= Success && list &&
        count > 0) {
        title = list[0];
        ok = true;
    }
    if (list) XFreeStringList(list);
    XFree(text.value);
    return ok;
}

// The class part of WM_CLASS ("instance\0class\0").
bool WindowClass(Display* d, Window w, std::string& windowClass) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    windowClass = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// Client windows: the window manager's list first, when there is one, then every window
// with a WM_CLASS found below the root (frames of a reparenting manager are looked through).
// The manager lists mapped windows only; the walk adds hidden ones, which the search must
// find too (a first copy may run with its window not yet shown).
void CollectClients(const XSession& x, std::vector<Window>& out) {
    Display* d = x.display();
    Window root = DefaultRootWindow(d);
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (ReadProperty(d, root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW, data, format, items) &&
        format == 32) {
        const long* ids = reinterpret_cast<const long*>(data.data());
        for (unsigned long i = 0; i < items; ++i) out.push_back(Window(ids[i]));
    }
    const std::set<Window> listed(out.begin(), out.end());
    constexpr int kMaxDepth = 3;
    constexpr size_t kMaxWindows = 100000;
    std::vector<std::pair<Window, int>> stack{{root, 0}};
    while (!stack.empty() && out.size() < kMaxWindows) {
        auto [w, depth] = stack.back();
        stack.pop_back();
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) continue;
        for (unsigned int i = 0; i < count; ++i) {
            XClassHint hint{};
            if (XGetClassHint(d, children[i], &hint)) {
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                if (!listed.count(children[i])) out.push_back(children[i]);
            } else if (depth + 1 < kMaxDepth) {
                stack.push_back({children[i], depth + 1});
            }
        }
        if (children) XFree(children);
    }
}

bool Supports(const XSession& x, Atom feature) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (!ReadProperty(x.display(), DefaultRootWindow(x.display()), x.atom("_NET_SUPPORTED"),
                      XA_ATOM, data, format, items) ||
        format != 32)
        return false;
    const long* atoms = reinterpret_cast<const long*>(data.data());
    for (unsigned long i = 0; i < items; ++i)
        if (Atom(atoms[i]) == feature) return true;
    return false;
}

}  // namespace

NativeWindow FindTopLevelWindow(const std::string& windowClass, const std::string& title) {
    XSession x;
    if (!x.display()) return 0;
    std::vector<Window> clients;
    CollectClients(x, clients);
    for (Window w : clients) {
        std::string name, cls;
        if (!WindowTitle(x, w, name) || name != title) continue;
        if (!windowClass.empty() && (!WindowClass(x.display(), w, cls) || cls != windowClass))
            continue;
        return NativeWindow(w);
    }
    return 0;
}

std::string GetWindowClass(QWidget* window) {
    if (!window || !window->window()->testAttribute(Qt::WA_WState_Created)) return std::string();
    XSession x;
    if (!x.display()) return std::string();
    std::string cls;
    WindowClass(x.display(), Window(window->window()->winId()), cls);
    return cls;
}

bool ActivateTopLevelWindow(NativeWindow window) {
    if (!window) return false;
    XSession x;
    Display* d = x.display();
    if (!d) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, Window(window), &attributes)) return false;
    Atom active = x.atom("_NET_ACTIVE_WINDOW");
    if (Supports(x, active)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // asked on the user's behalf, as a pager would
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Raised only: a window its program keeps hidden stays hidden, and only a shown one
        // can take the focus.
        XRaiseWindow(d, Window(window));
        if (attributes.map_state == IsViewable)
            XSetInputFocus(d, Window(window), RevertToParent, CurrentTime);
    }
    XSync(d, False);
    return true;
}

// ---------------------------------------------------------------------------------------

bool IsSuperUser() { return geteuid() == 0; }

bool HasDisplay() {
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0) return true;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (!(platform && *platform) && wayland && *wayland) return true;
    return XSession().display() != nullptr;
}

}  // namespace platform
