// One asynchronous WinHTTP request (Windows only: included by *_win.cpp alone). Its thread
// starts each step (send, receive the answer, read) and waits on a Wake for the step's
// completion, for another thread's wake-up (a Cancel) or for its own next deadline; WinHTTP's
// callbacks only record what happened and wake that thread. So every wait is the caller's,
// bounded by its TransferWatch, and a Cancel ends a wait at once; the owning thread then
// closes the request itself.
//
// Asynchronous mode rather than blocking calls on a thread per request: the rules of a
// transfer (answer time-out, total deadline, stall, speed floor) are waits of our own, checked
// by TransferWatch, instead of socket time-outs that can express only some of them; a Cancel
// is a wake-up, after which the owning thread closes its own handle (no close from another
// thread racing a call in progress, no handle freed under another thread); and the probe
// drives all its mirrors from its caller's thread, as libcurl's multi interface does.
//
// Ownership: the object owns its request handle and the callbacks' state with the read
// buffer until Close; from then on the state is WinHTTP's, freed by the handle's last callback
// (WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING), so a step still pending never writes into freed
// memory and Close never waits (under Wine a pending answer holds the handle until the
// server answers or goes).
// Threads: every member but the Wake's Notify is called by the owning thread. Errors: results;
// a failed step is an event with its Win32 error code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// WinText_win.h brings <windows.h> after the platform types it would otherwise rewrite.
#include "platform/WinText_win.h"

#include <winhttp.h>

class CWinHttpRequest {
public:
    // The waits of one thread over its requests' callbacks and other threads' wake-ups.
    // Shared (shared_ptr) by the owner and the state of each of its requests.
    class Wake {
    public:
        // Any thread: the next (or the running) Wait returns.
        void Notify();
        // Returns once notified since the last Wait returned (true), or after at most
        // `longest` (false).
        bool Wait(std::chrono::steady_clock::duration longest);

        std::mutex& Lock() { return m_lock; }
        // With Lock() held.
        void NotifyLocked();

    private:
        std::mutex m_lock;
        std::condition_variable m_changed;
        bool m_pending = false;
    };

    // What the callbacks reported since the last Take.
    struct Events {
        bool sent = false;       // WinHttpSendRequest done
        bool headers = false;    // the final answer's headers are in
        bool available = false;  // a query done: availableBytes can be read at once (0: the end)
        uint32_t availableBytes = 0;
        bool read = false;  // a read done, with readBytes
        uint32_t readBytes = 0;
        DWORD error = 0;  // a step failed (ERROR_WINHTTP_*)
        bool Any() const { return sent || headers || available || read || error != 0; }
    };

    explicit CWinHttpRequest(std::shared_ptr<Wake> wake);
    ~CWinHttpRequest();
    CWinHttpRequest(const CWinHttpRequest&) = delete;
    CWinHttpRequest& operator=(const CWinHttpRequest&) = delete;

    // A GET of object (escaped already; sent as it is) over connection, HTTP/1.0, over TLS when
    // secure, with the redirect and time-out settings of WinHttpSetup. false: no request.
    bool Open(HINTERNET connection, const std::wstring& object, bool secure,
              std::chrono::milliseconds backstop);
    // Each starts one step; false when it could not start (the error is then an event).
    bool Send(const std::wstring& headers);
    bool ReceiveResponse();
    // Asks how much of the body can be read at once; WinHTTP's read of more than that waits
    // for the rest (under Wine until the buffer is full), so every read follows a query.
    bool QueryAvailable();
    // Reads up to n bytes (at most kBufferSize) into Buffer().
    bool Read(uint32_t n);
    const char* Buffer() const;
    static constexpr uint32_t kBufferSize = 64 * 1024;

    Events Take();
    HINTERNET Handle() const { return m_request; }

    // The answer's status (0 when unknown) and a header as text (empty when it has none).
    int Status() const;
    bool Header(DWORD query, std::string* value) const;

    // Closes the handle: a pending step is abandoned, its callbacks come to the state alone.
    // Never waits. Idempotent.
    void Close();

private:
    struct State;
    static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                  DWORD length);
    bool Started(BOOL ok);

    std::shared_ptr<Wake> m_wake;
    State* m_state = nullptr;  // WinHTTP's after Close, freed by the last callback
    HINTERNET m_request = nullptr;
};
