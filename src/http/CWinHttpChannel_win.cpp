#include "http/CWinHttpChannel.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "http/CBandwidthShare.h"
#include "http/CHttpTransfer.h"
#include "http/CReceivePace.h"
#include "http/HttpUrl.h"
#include "http/TransferWatch.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

// Last: <windows.h> defines macros that would rewrite the portable declarations.
#include "http/CWinHttpRequest.h"
#include "http/WinHttpSetup.h"
#include "platform/WinText_win.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFailedSendPause = std::chrono::milliseconds(100);
// Bytes that follow within this gap belong to one burst (see Run).
constexpr auto kBurstGap = std::chrono::milliseconds(50);
// Longest single wait; the watch's rules are checked at least this often.
constexpr auto kMaxWait = std::chrono::milliseconds(60000);
constexpr size_t kMaxContentLengthText = 31;
// Validators and ranges longer than this are cut; no real server sends one.
constexpr size_t kMaxHeaderText = 256;
// The headers of every request, as the libcurl channel sends them; WinHTTP adds Host,
// User-Agent and, for HTTP/1.0, Connection: Keep-Alive, and no Accept unless asked.
constexpr wchar_t kHeaders[] =
    L"Content-Type: application/x-www-form-urlencoded\r\n"
    L"Pragma: no-cache\r\n"
    L"Cache-Control: no-cache\r\n";

// A host as WinHttpConnect takes it: a name or IPv4 address of the characters a URL's host
// may hold, or an IPv6 address (hex digits, ':' and '.'), without brackets.
bool UsableHost(const std::string& host) {
    // An IPv6 address has two colons at least ("127.0.0.1:80" is a host with a port).
    const bool ipv6 = std::count(host.begin(), host.end(), ':') >= 2;
    if (host.empty()) return false;
    for (const unsigned char c : host) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (ipv6 ? !(hex || c == ':' || c == '.')
                 : !(hex || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c >= 0x80 ||
                     std::string_view("-._~!$&'()*+,;=").find(char(c)) != std::string_view::npos))
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& text, size_t most) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, std::min(e - b, most));
}

uint64_t MicrosSince(Clock::time_point t0) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
    return uint64_t(std::max<int64_t>(us.count(), 0));
}

}  // namespace

// The channel's WinHTTP state. Created with the channel and kept until its end, so that Cancel
// may always reach the wake-up.
struct CWinHttpChannel::Handles {
    Handles() : wake(std::make_shared<CWinHttpRequest::Wake>()), request(wake) {}
    ~Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    const std::shared_ptr<CWinHttpRequest::Wake> wake;
    CWinHttpRequest request;  // the Download's; closed when it returns
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    bool secure = false;
    std::wstring userName, password;
    bool credentials = false;
};

// One Download's request as it goes.
struct CWinHttpChannel::Drive {
    Clock::time_point start = Clock::now();
    bool headersDone = false;
    bool done = false;  // the request is over: the body's end came, or an error (error)
    DWORD error = 0;
    uint64_t received = 0;  // body bytes read
    CReceivePace pace;
};

CWinHttpChannel::CWinHttpChannel() : m_handles(std::make_unique<Handles>()) {}

// Not checked: the owner may destroy the channel on another thread than the one that ran the
// last Download, once that Download has returned.
CWinHttpChannel::~CWinHttpChannel() { CloseHandles(); }

int CWinHttpChannel::Open(const std::string& server, const char* userName, const char* password,
                          uint16_t port, int secure) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    Close();

    std::string rest = server;
    bool isSecure = secure == 1;
    if (StartsWithNoCase(rest, "http://")) {
        rest.erase(0, 7);
    } else if (StartsWithNoCase(rest, "https://")) {
        rest.erase(0, 8);
        isSecure = true;
    }
    std::string host = rest;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        host = rest.substr(0, slash);
        SetPath(rest.substr(slash + 1));
    }
    if (!UsableHost(host)) return 0;
    Handles& h = *m_handles;
    h.session = OpenWinHttpSession();
    if (!h.session) return 0;
    const INTERNET_PORT number = port != 0  ? port
                                 : isSecure ? INTERNET_DEFAULT_HTTPS_PORT
                                            : INTERNET_DEFAULT_HTTP_PORT;
    h.connection = WinHttpConnect(h.session, platform::win::Widen(host).c_str(), number, 0);
    if (!h.connection) {
        CloseHandles();
        return 0;
    }
    h.secure = isSecure;
    h.credentials = userName || password;
    if (userName) h.userName = platform::win::Widen(userName);
    if (password) h.password = platform::win::Widen(password);
    return 1;
}

int CWinHttpChannel::Fetch(const char* remoteName, const char* localFile, int32_t size,
                           const HttpBounds& bounds, const HttpResume* resume) {
    Handles& h = *m_handles;
    ClearResults();
    if (!h.connection) return 0;
    m_cancel.store(0);
    if (!remoteName) return 0;

    const std::string remote = remoteName;
    std::string local;
    if (localFile)
        local = localFile;
    else
        SplitPath(remote, nullptr, nullptr, &local, nullptr, nullptr);

    const TransferLimits limits = LimitsFor(bounds, resume);
    if (!m_block) m_block.reset(new (std::nothrow) char[kHttpWriteBlock]);
    if (!m_block) return 0;
    CHttpTransfer transfer(CHttpTransfer::Channel{*this, m_cancel, m_validator, m_resumedFrom},
                           remote, local, size, limits, resume, m_block.get());
    Drive drive;
    if (bandwidth) bandwidth->Join();
    const bool started = StartRequest(transfer, limits, resume);
    if (started) {
        Run(transfer, drive);
        m_receivedBytes = drive.received;
        m_elapsedMicros = MicrosSince(drive.start);
    }
    if (bandwidth) bandwidth->Leave();
    // Closes the request; the connection stays open for the next request only when the
    // answer was read to its end.
    h.request.Close();
    return started ? Finish(transfer, drive) : 0;
}

bool CWinHttpChannel::StartRequest(CHttpTransfer& transfer, const TransferLimits& limits,
                                   const HttpResume* resume) {
    Handles& h = *m_handles;
    std::string object = m_basePath + transfer.Remote();
    if (object.empty() || object[0] != '/') object.insert(0, "/");
    if (!h.request.Open(h.connection, platform::win::Widen(EscapeObjectPath(object)), h.secure,
                        WinHttpBackstop(limits.answer, limits.stall, limits.total)))
        return false;
    if (h.credentials) {
        WinHttpSetOption(h.request.Handle(), WINHTTP_OPTION_USERNAME, h.userName.data(),
                         DWORD(h.userName.size()));
        WinHttpSetOption(h.request.Handle(), WINHTTP_OPTION_PASSWORD, h.password.data(),
                         DWORD(h.password.size()));
    }
    std::wstring headers = kHeaders;
    if (resume && (resume->from > 0 || resume->to > resume->from)) {
        std::string range = "Range: bytes=" + std::to_string(resume->from) + "-";
        if (resume->to > resume->from) range += std::to_string(resume->to - 1);
        headers += platform::win::Widen(range + "\r\n");
        if (!resume->validator.empty())
            headers += platform::win::Widen("If-Range: " + resume->validator + "\r\n");
    }
    // A send that fails at once is an event of the request, seen by Run as a failed
    // connection (the pause after a request without an answer included).
    h.request.Send(headers);
    return true;
}

// Runs the request until it is over or a rule, a cancel or the observer stops it. Each step
// (send, answer, the query of what can be read, the read of it) is started here and waited for;
// between two waits, what has come is reported and the watch is asked; each wait lasts until a
// callback comes, a Cancel wakes it, the watch's next verdict is due or the pace allows the next
// read.
void CWinHttpChannel::Run(CHttpTransfer& transfer, Drive& drive) {
    Handles& h = *m_handles;
    enum class Step { Sending, Answering, Pausing, Querying, Reading } step = Step::Sending;
    for (;;) {
        const CWinHttpRequest::Events e = h.request.Take();
        if (e.error) {
            drive.done = true;
            drive.error = e.error;
            return;
        }
        if (step == Step::Sending && e.sent) {
            step = Step::Answering;
            h.request.ReceiveResponse();
        } else if (step == Step::Answering && e.headers) {
            const int status = h.request.Status();
            if (status >= 100 && status < 200) {
                // An interim answer: the final one follows.
                h.request.ReceiveResponse();
            } else {
                drive.headersDone = true;
                if (!Answer(transfer)) return;
                step = Step::Pausing;
            }
        } else if (step == Step::Querying && e.available) {
            if (e.availableBytes == 0) {
                drive.done = true;
                return;
            }
            step = Step::Reading;
            h.request.Read(
                std::min(e.availableBytes, drive.pace.NextRead(CWinHttpRequest::kBufferSize)));
        } else if (step == Step::Reading && e.read) {
            if (e.readBytes == 0) {
                drive.done = true;
                return;
            }
            drive.received += e.readBytes;
            drive.pace.Received(e.readBytes, Clock::now());
            if (!transfer.OnBody(h.request.Buffer(), e.readBytes)) return;
            step = Step::Pausing;
        }

        // Whole report blocks at once; a shorter rest once no more bytes follow at once.
        if (drive.headersDone && !transfer.FlushWholeBlocks()) return;
        if (m_cancel.load()) {
            transfer.Stop(HttpStop::Cancelled, drive.headersDone);
            return;
        }
        const Clock::time_point now = Clock::now();
        const TransferVerdict verdict = transfer.m_watch.Check(now);
        if (verdict != TransferVerdict::GoOn) {
            transfer.Stop(verdict);
            return;
        }
        Clock::duration wait =
            std::min<Clock::duration>(transfer.m_watch.UntilNextCheck(now), kMaxWait);
        if (step == Step::Pausing) {
            // The share is read afresh before each read: channels join and leave the cap.
            drive.pace.SetRate(bandwidth ? bandwidth->Share() : 0, now);
            const Clock::duration pause = drive.pace.Wait(now);
            if (pause <= Clock::duration::zero()) {
                step = Step::Querying;
                h.request.QueryAvailable();
                continue;
            }
            wait = std::min(wait, pause);
        }
        if (transfer.HasBuffered()) {
            // WinHTTP hands a burst over in reads of its buffer's size: the bytes that follow
            // at once are reported with those before them, as libcurl reports one read.
            const bool more = h.wake->Wait(std::min<Clock::duration>(wait, kBurstGap));
            if (m_cancel.load()) {
                transfer.Stop(HttpStop::Cancelled);
                return;
            }
            if (more) continue;
            if (!transfer.FlushRest()) return;
            continue;
        }
        h.wake->Wait(wait);
        if (m_cancel.load()) {
            transfer.Stop(HttpStop::Cancelled);
            return;
        }
    }
}

// The final answer's headers are in: the transfer checks them and begins.
bool CWinHttpChannel::Answer(CHttpTransfer& transfer) {
    const CWinHttpRequest& r = m_handles->request;
    HttpAnswer answer;
    answer.status = r.Status();
    std::string text;
    answer.hasContentLength = r.Header(WINHTTP_QUERY_CONTENT_LENGTH, &text);
    answer.contentLength = Trimmed(text, kMaxContentLengthText);
    if (r.Header(WINHTTP_QUERY_CONTENT_RANGE, &text))
        answer.contentRange = Trimmed(text, kMaxHeaderText);
    if (r.Header(WINHTTP_QUERY_ETAG, &text)) answer.etag = Trimmed(text, kMaxHeaderText);
    if (r.Header(WINHTTP_QUERY_LAST_MODIFIED, &text))
        answer.lastModified = Trimmed(text, kMaxHeaderText);
    return transfer.Begin(answer);
}

// The result of a driven transfer: the end reported, or the partial file kept or removed,
// and the pause after a request that got no answer.
int CWinHttpChannel::Finish(CHttpTransfer& transfer, const Drive& drive) {
    // A body shorter than its Content-Length was cut (WinHTTP ends it without an error).
    const bool whole =
        drive.error == 0 && (!transfer.HasDeclared() || drive.received == transfer.Declared());
    // Bytes that came before the end of the body (or before a read error) are reported.
    if (!transfer.Stopped() && drive.done && transfer.m_began && transfer.FlushRest() && whole &&
        transfer.RegionFilled() && transfer.End()) {
        if (m_cancel.load()) transfer.Stop(HttpStop::Cancelled);
    } else {
        transfer.Stop(HttpStop::Network);
        if (transfer.m_keepPartial)
            transfer.End();
        else
            transfer.Discard();
        const bool noAnswer =
            transfer.m_stop == HttpStop::TimedOut || transfer.m_stop == HttpStop::Network;
        if (noAnswer && !drive.headersDone && !m_cancel.load())
            std::this_thread::sleep_for(kFailedSendPause);
    }
    m_stop = transfer.m_stop;
    m_status = transfer.m_status;
    return m_stop == HttpStop::None ? 1 : 0;
}

void CWinHttpChannel::Cancel() {
    m_cancel.exchange(1);
    m_handles->wake->Notify();
}

void CWinHttpChannel::Close() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    CloseHandles();
}

void CWinHttpChannel::CloseHandles() {
    Cancel();
    Handles& h = *m_handles;
    h.request.Close();
    if (h.connection) WinHttpCloseHandle(h.connection);
    if (h.session) WinHttpCloseHandle(h.session);
    h.connection = nullptr;
    h.session = nullptr;
    h.credentials = false;
    h.userName.clear();
    h.password.clear();
    m_basePath.clear();
}
