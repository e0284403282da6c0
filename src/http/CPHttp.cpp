#include "http/CPHttp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "http/CBandwidthShare.h"
#include "http/CHttpTransfer.h"
#include "http/CurlSetup.h"
#include "http/HttpUrl.h"
#include "http/TransferWatch.h"
#include "support/CPFile.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: reads of up to this much of the connection at once. Under a
// receive limit libcurl's own size: it reads many buffers before it looks at the limit again,
// so a larger one lets bursts past it.
constexpr long kReceiveBuffer = 512L << 10;
constexpr long kLimitedReceiveBuffer = CURL_MAX_WRITE_SIZE;
constexpr auto kFailedSendPause = std::chrono::milliseconds(100);
// Longest single wait in curl_multi_poll; the watch's rules are checked at least this often.
constexpr int64_t kMaxPollMs = 60000;
constexpr size_t kMaxContentLengthText = 31;
// Validators and ranges longer than this are cut; no real server sends one.
constexpr size_t kMaxHeaderText = 256;

std::string TrimmedHeaderValue(const char* data, size_t n, size_t nameLength) {
    size_t b = nameLength, e = n;
    while (b < e && (data[b] == ' ' || data[b] == '\t')) ++b;
    while (e > b && (data[e - 1] == '\r' || data[e - 1] == '\n' || data[e - 1] == ' ' ||
                     data[e - 1] == '\t'))
        --e;
    return std::string(data + b, e - b);
}

bool HeaderIs(const char* data, size_t n, const char* name) {
    return StartsWithNoCase(std::string_view(data, n), name);
}

// The server's URL with the object path as it is (a "/" put in front when it has none);
// empty when libcurl cannot make it.
std::string RequestUrl(CURLU* server, std::string object) {
    if (object.empty() || object[0] != '/') object.insert(0, "/");
    std::string query;
    size_t mark = object.find('?');
    if (mark != std::string::npos) {
        query = object.substr(mark + 1);
        object.erase(mark);
    }
    std::string result;
    if (CURLU* url = curl_url_dup(server)) {
        char* text = nullptr;
        if (curl_url_set(url, CURLUPART_PATH, EscapeObjectPath(object).c_str(), 0) == CURLUE_OK &&
            (mark == std::string::npos ||
             curl_url_set(url, CURLUPART_QUERY, EscapeObjectPath(query).c_str(), 0) == CURLUE_OK) &&
            curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
            result = text;
        curl_free(text);
        curl_url_cleanup(url);
    }
    return result;
}

}  // namespace

// The channel's libcurl state. Created with the channel and kept until its end, so that Cancel
// may always take the lock.
struct CPHttp::Handles {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;  // changed only under multiLock (Cancel reads it)
    std::mutex multiLock;
    CURLU* server = nullptr;  // scheme, host and port of every request
    curl_slist* headers = nullptr;
    curl_slist* requestHeaders = nullptr;  // headers and If-Range, for one request
    int64_t rate = 0;                      // receive limit set on curl (0: none)
};

// One Download in progress: the local side (CHttpTransfer) and the answer's headers as libcurl
// hands them over. libcurl calls into it on the thread running Download; no exception leaves
// a callback. The first reason to stop wins.
class CPHttp::Transfer : public CHttpTransfer {
public:
    using CHttpTransfer::CHttpTransfer;

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->OnHeader(data, size * count);
    }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* self) {
        const size_t n = size * count;
        return static_cast<Transfer*>(self)->OnBody(data, n) ? n : 0;
    }

    bool m_done = false;  // libcurl is done with the request, with m_result
    CURLcode m_result = CURLE_OK;
    bool m_headersDone = false;

private:
    size_t OnHeader(const char* data, size_t n) noexcept {
        if (m_headersDone) return n;  // trailers after a chunked body
        try {
            return OnHeaderLine(data, n);
        } catch (...) {  // no memory for a header's text
            Stop(HttpStop::Observer);
            return 0;
        }
    }

    size_t OnHeaderLine(const char* data, size_t n) {
        HttpAnswer& a = m_answer;
        if (HeaderIs(data, n, "HTTP/")) {
            // A new response (after an interim answer or a redirect) starts afresh.
            a = HttpAnswer{};
            m_hasLocation = false;
            const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
            for (const char* p = space ? space + 1 : data + n;
                 p < data + n && *p >= '0' && *p <= '9' && a.status < 1000; ++p)
                a.status = a.status * 10 + (*p - '0');
            m_status = a.status;
        } else if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
            if (a.status >= 100 && a.status < 200) return n;
            // libcurl follows a 3xx with a Location itself; its next response comes.
            if (a.status >= 300 && a.status < 400 && m_hasLocation) return n;
            m_headersDone = true;
            return Begin(a) ? n : 0;
        } else if (HeaderIs(data, n, "Content-Length:")) {
            a.contentLength = TrimmedHeaderValue(data, n, 15).substr(0, kMaxContentLengthText);
            a.hasContentLength = true;
        } else if (HeaderIs(data, n, "Location:")) {
            m_hasLocation = true;
        } else if (HeaderIs(data, n, "Content-Range:")) {
            a.contentRange = TrimmedHeaderValue(data, n, 14).substr(0, kMaxHeaderText);
        } else if (HeaderIs(data, n, "ETag:")) {
            a.etag = TrimmedHeaderValue(data, n, 5).substr(0, kMaxHeaderText);
        } else if (HeaderIs(data, n, "Last-Modified:")) {
            a.lastModified = TrimmedHeaderValue(data, n, 14).substr(0, kMaxHeaderText);
        }
        return n;
    }

    HttpAnswer m_answer;
    bool m_hasLocation = false;
};

CPHttp::CPHttp() : m_handles(std::make_unique<Handles>()) { InitCurl(); }

// Not checked: the owner may destroy the channel on another thread than the one that ran the
// last Download, once that Download has returned.
CPHttp::~CPHttp() { CloseHandles(); }

int CPHttp::Open(const std::string& server, const char* userName, const char* password,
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
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        host = rest.substr(0, slash);
        SetPath(rest.substr(slash + 1));
    }
    if (host.empty() || !SetUpServer(host, isSecure)) return 0;
    if (port != 0 && curl_url_set(m_handles->server, CURLUPART_PORT, std::to_string(port).c_str(),
                                  0) != CURLUE_OK)
        return 0;
    if (!SetUpHeaders()) return 0;
    return SetUpHandles(isSecure, userName, password) ? 1 : 0;
}

// Scheme and host of every request; an IPv6 address is put in brackets.
bool CPHttp::SetUpServer(const std::string& host, bool secure) {
    std::string name = host;
    unsigned char address[16];
    if (inet_pton(AF_INET6, name.c_str(), address) == 1) name = "[" + name + "]";
    CURLU*& server = m_handles->server;
    server = curl_url();
    return server &&
           curl_url_set(server, CURLUPART_SCHEME, secure ? "https" : "http", 0) == CURLUE_OK &&
           curl_url_set(server, CURLUPART_HOST, name.c_str(), 0) == CURLUE_OK;
}

bool CPHttp::SetUpHeaders() {
    const char* headers[] = {
        "Content-Type: application/x-www-form-urlencoded", "Pragma: no-cache",
        "Cache-Control: no-cache",
        // HTTP/1.0 closes after each answer unless asked to keep the connection.
        "Connection: Keep-Alive",
        "Accept:",  // no accept types
    };
    for (const char* h : headers) {
        curl_slist* next = curl_slist_append(m_handles->headers, h);
        if (!next) return false;
        m_handles->headers = next;
    }
    return true;
}

// The easy handle with every option of the channel's requests, and the multi handle that
// drives them. Published only once fully set up: a channel whose Open failed refuses every
// Download.
bool CPHttp::SetUpHandles(bool secure, const char* userName, const char* password) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!curl || !multi) return false;

    bool ok = SetUpTransferHandle(curl.get(), secure);
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(curl.get(), option, value) == CURLE_OK;
    };
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_HTTPHEADER, m_handles->headers);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (userName) set(CURLOPT_USERNAME, userName);
    if (password) set(CURLOPT_PASSWORD, password);
    set(CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
    set(CURLOPT_WRITEFUNCTION, &Transfer::WriteCallback);
    if (!ok) return false;

    std::lock_guard<std::mutex> lock(m_handles->multiLock);
    m_handles->curl = curl.release();
    m_handles->multi = multi.release();
    return true;
}

int CPHttp::Fetch(const char* remoteName, const char* localFile, int32_t size,
                  const HttpBounds& bounds, const HttpResume* resume) {
    Handles& h = *m_handles;
    ClearResults();
    if (!h.curl || !h.multi) return 0;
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
    Transfer transfer(CHttpTransfer::Channel{*this, m_cancel, m_validator, m_resumedFrom}, remote,
                      local, size, limits, resume, m_block.get());
    if (bandwidth) bandwidth->Join();
    const bool started = StartRequest(transfer, resume);
    if (started) {
        Drive(transfer);
        curl_off_t received = 0, micros = 0;
        if (curl_easy_getinfo(h.curl, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
            curl_easy_getinfo(h.curl, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK) {
            m_receivedBytes = uint64_t(std::max<curl_off_t>(received, 0));
            m_elapsedMicros = uint64_t(std::max<curl_off_t>(micros, 0));
        }
    }
    if (bandwidth) bandwidth->Leave();
    // Closes the request; the connection stays open for the next request only when the
    // answer was read to its end.
    if (started) curl_multi_remove_handle(h.multi, h.curl);
    curl_easy_setopt(h.curl, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_slist_free_all(h.requestHeaders);
    h.requestHeaders = nullptr;
    return started ? Finish(transfer) : 0;
}

bool CPHttp::StartRequest(Transfer& transfer, const HttpResume* resume) {
    Handles& h = *m_handles;
    const std::string url = RequestUrl(h.server, m_basePath + transfer.Remote());
    if (url.empty() || curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (resume && (resume->from > 0 || resume->to > resume->from)) {
        std::string range = std::to_string(resume->from) + "-";
        if (resume->to > resume->from) range += std::to_string(resume->to - 1);
        if (curl_easy_setopt(h.curl, CURLOPT_RANGE, range.c_str()) != CURLE_OK) return false;
        if (!resume->validator.empty()) {
            for (curl_slist* header = h.headers; header; header = header->next) {
                curl_slist* next = curl_slist_append(h.requestHeaders, header->data);
                if (!next) return false;
                h.requestHeaders = next;
            }
            const std::string ifRange = "If-Range: " + resume->validator;
            curl_slist* next = curl_slist_append(h.requestHeaders, ifRange.c_str());
            if (!next) return false;
            h.requestHeaders = next;
            if (curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.requestHeaders) != CURLE_OK)
                return false;
        }
    }
    ApplyRate();
    // Refused: libcurl keeps its own size.
    curl_easy_setopt(h.curl, CURLOPT_BUFFERSIZE,
                     h.rate > 0 ? kLimitedReceiveBuffer : kReceiveBuffer);
    return curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
           curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
           curl_multi_add_handle(h.multi, h.curl) == CURLM_OK;
}

// Keeps the receive limit at the channel's share of the cap; libcurl reads it as it goes.
void CPHttp::ApplyRate() {
    const uint64_t share = bandwidth ? bandwidth->Share() : 0;
    const int64_t rate = int64_t(std::min<uint64_t>(share, INT64_MAX));
    if (rate == m_handles->rate) return;
    if (curl_easy_setopt(m_handles->curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(rate)) ==
        CURLE_OK)
        m_handles->rate = rate;
}

// Runs the request until libcurl is done with it or a rule, a cancel or a callback stops it.
// Between two waits, what has come is reported and the watch is asked; each wait lasts until
// data comes, a Cancel wakes it, or the watch's next verdict is due.
void CPHttp::Drive(Transfer& transfer) {
    CURLM* const multi = m_handles->multi;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            transfer.Stop(HttpStop::Network);
            return;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_handles->curl) {
                transfer.m_done = true;
                transfer.m_result = msg->data.result;
            }
        }
        if (transfer.m_done || transfer.Stopped()) return;

        if (transfer.m_headersDone && !transfer.FlushRest()) return;
        ApplyRate();
        if (m_cancel.load()) {
            transfer.Stop(HttpStop::Cancelled, transfer.m_headersDone);
            return;
        }
        const Clock::time_point now = Clock::now();
        TransferVerdict verdict = transfer.m_watch.Check(now);
        if (verdict != TransferVerdict::GoOn) {
            transfer.Stop(verdict);
            return;
        }
        auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(transfer.m_watch.UntilNextCheck(now));
        curl_multi_poll(multi, nullptr, 0,
                        static_cast<int>(std::min<int64_t>(ms.count(), kMaxPollMs)), nullptr);
        if (m_cancel.load()) {
            transfer.Stop(HttpStop::Cancelled);
            return;
        }
    }
}

// The result of a driven transfer: the end reported, or the partial file kept or removed,
// and the pause after a request that got no answer.
int CPHttp::Finish(Transfer& transfer) {
    // Bytes that came before the end of the body (or before a read error) are reported.
    if (!transfer.Stopped() && transfer.m_done && transfer.m_began && transfer.FlushRest() &&
        transfer.m_result == CURLE_OK && transfer.RegionFilled() && transfer.End()) {
        if (m_cancel.load()) transfer.Stop(HttpStop::Cancelled);
    } else {
        transfer.Stop(HttpStop::Network);
        if (transfer.m_keepPartial)
            transfer.End();
        else
            transfer.Discard();
        // The send failed or the time ran out: the request is closed already.
        const bool noAnswer =
            transfer.m_stop == HttpStop::TimedOut || transfer.m_stop == HttpStop::Network;
        if (noAnswer && !transfer.m_headersDone && !m_cancel.load())
            std::this_thread::sleep_for(kFailedSendPause);
    }
    m_stop = transfer.m_stop;
    m_status = transfer.m_status;
    return m_stop == HttpStop::None ? 1 : 0;
}

void CPHttp::Cancel() {
    m_cancel.exchange(1);
    std::lock_guard<std::mutex> lock(m_handles->multiLock);
    if (m_handles->multi) curl_multi_wakeup(m_handles->multi);
}

void CPHttp::Close() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    CloseHandles();
}

void CPHttp::CloseHandles() {
    Cancel();
    Handles& h = *m_handles;
    if (h.curl) curl_easy_cleanup(h.curl);
    h.rate = 0;
    CURLM* multi;
    {
        std::lock_guard<std::mutex> lock(h.multiLock);
        multi = h.multi;
        h.multi = nullptr;
        h.curl = nullptr;
    }
    if (multi) curl_multi_cleanup(multi);
    curl_url_cleanup(h.server);
    h.server = nullptr;
    curl_slist_free_all(h.headers);
    h.headers = nullptr;
    m_basePath.clear();
}
