/*
 * Runs one WinHTTP request asynchronously, recording each completion as an event for the owning
 * thread. Open ties a heap-allocated State to the handle as its callback context; each step then
 * returns at once, and Callback sets the matching event and wakes the thread, which collects it
 * with Take. The Wake's mutex guards the events, since callbacks may come on WinHTTP's threads. A
 * caller has one step pending at a time and starts the next after its event. Close hands the State
 * over to the handle's last callback.
 */
#include "http/CWinHttpRequest.h"

#include <string>
#include <utility>

// Last: <windows.h> defines macros that would rewrite the portable declarations.
#include "http/WinHttpSetup.h"
#include "platform/WinText_win.h"

// What the callbacks write and the owner takes, under the Wake's lock; the read buffer, which
// WinHTTP fills until the handle is closed.
struct CWinHttpRequest::State {
    explicit State(std::shared_ptr<Wake> w) : wake(std::move(w)) {}
    // A share of its own, because callbacks can still come after the request object and its owner
    // are gone.
    std::shared_ptr<Wake> wake;
    Events events;
    char buffer[kBufferSize];
};

void CWinHttpRequest::Wake::Notify() {
    std::lock_guard<std::mutex> lock(m_lock);
    NotifyLocked();
}

// For callers that hold the lock already, as Callback does; Notify would lock the same mutex
// twice.
void CWinHttpRequest::Wake::NotifyLocked() {
    m_pending = true;
    m_changed.notify_all();
}

bool CWinHttpRequest::Wake::Wait(std::chrono::steady_clock::duration longest) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The flag covers both a notification made before the wait, which returns at once, and a
    // spurious wake-up, which goes on waiting.
    const bool woken = m_changed.wait_for(lock, longest, [&] { return m_pending; });
    // Notifications merge: three callbacks before a Wait give one return, so the caller must look
    // at each of its requests after it.
    m_pending = false;
    return woken;
}

CWinHttpRequest::CWinHttpRequest(std::shared_ptr<Wake> wake) : m_wake(std::move(wake)) {}

CWinHttpRequest::~CWinHttpRequest() { Close(); }

void CALLBACK CWinHttpRequest::Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                        DWORD length) {
    auto* state = reinterpret_cast<State*>(context);  // NOLINT(performance-no-int-to-ptr)
    if (!state) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The last callback of the handle, after the owner let go of it: WinHTTP is done with
        // the state and its buffer.
        delete state;
        return;
    }
    // Declared before the lock guard and so destroyed after it: the mutex outlives its unlocking
    // even if the state's own share goes.
    const std::shared_ptr<Wake> wake = state->wake;
    std::lock_guard<std::mutex> lock(wake->Lock());
    Events& e = state->events;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            e.sent = true;
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            e.headers = true;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            e.available = true;
            // Zero marks the end of the body.
            e.availableBytes =
                info && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            e.read = true;
            // For a completed read, info is the buffer and length the number of bytes put in it.
            e.readBytes = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            e.error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        }
        default:
            // Other notifications, such as the handle's creation, change no event and wake nobody.
            return;
    }
    wake->NotifyLocked();
}

bool CWinHttpRequest::Open(HINTERNET connection, const std::wstring& object, bool secure,
                           std::chrono::milliseconds backstop) {
    // Reopening abandons the earlier request; its state goes to its own last callback and a new
    // one is made below.
    Close();
    // The object is escaped by us and sent as it is: WinHTTP neither escapes nor folds it.
    const DWORD flags = (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                        WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", object.c_str(), L"HTTP/1.0",
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) return false;
    auto state = std::make_unique<State>(m_wake);
    auto context = reinterpret_cast<DWORD_PTR>(state.get());
    // The context is set before the callback, so that a callback finds its state from the first
    // one on.
    if (!SetUpWinHttpRequest(request, backstop) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(
            request, &CWinHttpRequest::Callback,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        // No callback of ours was set or none can come yet: closed at once.
        WinHttpSetStatusCallback(request, nullptr, 0, 0);
        // With the callback removed first, closing cannot report HANDLE_CLOSING to it and delete
        // the state, which the unique_ptr frees on this path.
        WinHttpCloseHandle(request);
        return false;
    }
    m_request = request;
    // From here no smart pointer owns the state; Callback deletes it once the handle is closed.
    m_state = state.release();
    return true;
}

bool CWinHttpRequest::Started(BOOL ok) {
    if (ok) return true;
    // Read before taking the lock, as a later call could change the thread's last error.
    const DWORD error = GetLastError();
    std::lock_guard<std::mutex> lock(m_wake->Lock());
    m_state->events.error = error ? error : ERROR_WINHTTP_INTERNAL_ERROR;
    return false;
}

bool CWinHttpRequest::Send(const std::wstring& headers) {
    if (!m_request) return false;
    // A length of -1 has WinHTTP measure the null-terminated headers. The context given here is
    // the same state that Open set, so later callbacks keep finding it.
    return Started(WinHttpSendRequest(
        m_request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        headers.empty() ? 0 : DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
        reinterpret_cast<DWORD_PTR>(m_state)));
}

bool CWinHttpRequest::ReceiveResponse() {
    if (!m_request) return false;
    return Started(WinHttpReceiveResponse(m_request, nullptr));
}

bool CWinHttpRequest::QueryAvailable() {
    if (!m_request) return false;
    return Started(WinHttpQueryDataAvailable(m_request, nullptr));
}

bool CWinHttpRequest::Read(uint32_t n) {
    if (!m_request) return false;
    // The count pointer is null because an asynchronous read reports its count through the
    // callback. A larger n is cut to the buffer: 100000 becomes 65536.
    return Started(
        WinHttpReadData(m_request, m_state->buffer, n < kBufferSize ? n : kBufferSize, nullptr));
}

const char* CWinHttpRequest::Buffer() const { return m_state ? m_state->buffer : nullptr; }

CWinHttpRequest::Events CWinHttpRequest::Take() {
    if (!m_state) return {};
    // Copy and reset share one lock, so an event recorded by a callback meanwhile is kept for the
    // next Take.
    std::lock_guard<std::mutex> lock(m_wake->Lock());
    Events e = m_state->events;
    m_state->events = Events{};
    return e;
}

int CWinHttpRequest::Status() const {
    DWORD status = 0, size = sizeof status;
    if (!m_request ||
        !WinHttpQueryHeaders(m_request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status < 1000 ? int(status) : 0;
}

bool CWinHttpRequest::Header(DWORD query, std::string* value) const {
    value->clear();
    if (!m_request) return false;
    // Validators and ranges are short; a longer header is refused as none.
    wchar_t text[512];
    // In bytes, both ways: on success it leaves out the terminator, so a five-character value
    // gives 10 and is divided by sizeof(wchar_t) below.
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(m_request, query, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    *value = platform::win::Narrow(std::wstring_view(text, size / sizeof(wchar_t)));
    return true;
}

void CWinHttpRequest::Close() {
    if (!m_request) return;
    // From here on the state belongs to the callbacks: the last one frees it.
    m_state = nullptr;
    // The last callback may already run inside this call and free the state, which is why m_state
    // is cleared before it.
    WinHttpCloseHandle(m_request);
    m_request = nullptr;
}
