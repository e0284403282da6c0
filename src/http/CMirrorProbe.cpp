/*
 * Measures several mirrors in parallel by driving one libcurl easy handle per URL through a shared
 * multi handle. Run starts the requests, then alternates between performing transfers, collecting
 * finished ones and waiting, until enough are complete, none is left, the deadline passes or a
 * cancel is seen. WriteCallback counts the bytes and cuts a transfer at its limit, so a successful
 * probe often ends in a libcurl write error, and Run looks at the figure before the result code.
 * Requests still open at the end are judged by the bytes they brought.
 */
#include "http/CMirrorProbe.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "http/CurlSetup.h"
#include "http/HttpUrl.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait, so that the options' cancel flag is seen soon.
constexpr int kPollSliceMs = 10;

uint64_t MicrosBetween(Clock::time_point a, Clock::time_point b) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
    return us > 0 ? uint64_t(us) : 1;  // one microsecond at least: a rate always has a time
}

// The URL as the channels would ask for it: scheme, host, port and the escaped path.
std::string RequestUrl(const std::string& url) {
    HttpUrlParts parts;
    // The empty string marks a URL that cannot be split; Start turns it into a figure with a
    // reason.
    if (!SplitHttpUrl(MakeFullUrl(url), &parts)) return {};
    return std::string(parts.secure ? "https://" : "http://") + parts.host + ":" +
           std::to_string(parts.port) + EscapeObjectPath(parts.object);
}

}  // namespace

// One URL's request: its easy handle, its figure and its rules.
struct CMirrorProbe::Probe {
    // Made by Start and freed at the end of Run, also when Start failed halfway.
    CURL* curl = nullptr;
    bool attached = false;  // in the multi handle
    uint64_t limit = 0;     // bytes to count
    Clock::time_point start;
    MirrorProbeFigure figure;
};

struct CMirrorProbe::Multi {
    Multi() : handle(Make()) {}
    ~Multi() {
        if (handle) curl_multi_cleanup(handle);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    CURLM* const handle;  // null when libcurl could not make one: every Run fails its URLs

private:
    static CURLM* Make() {
        InitCurl();
        return curl_multi_init();
    }
};

CMirrorProbe::CMirrorProbe() : m_multi(std::make_unique<Multi>()) {}

// Defined here because the unique_ptr needs the complete Multi to delete it.
CMirrorProbe::~CMirrorProbe() = default;

void CMirrorProbe::Cancel() {
    // The flag is set before the wake-up, so that a Run roused from its poll finds it.
    m_cancel.store(1);
    if (m_multi->handle) curl_multi_wakeup(m_multi->handle);
}

bool CMirrorProbe::CancelRequested(const Options& options) const {
    // Only m_cancel comes with a wake-up; the options' flag is noticed when a poll slice ends.
    return m_cancel.load() != 0 || (options.cancel && options.cancel->load() != 0);
}

size_t CMirrorProbe::WriteCallback(char* data, size_t size, size_t count, void* self) {
    (void)data;
    Probe& probe = *static_cast<Probe*>(self);
    const size_t n = size * count;
    // No bytes counted yet means the body is just beginning, the moment to refuse an answer
    // outside 2xx. Returning less than was offered makes libcurl end the transfer.
    if (probe.figure.bytes == 0) {
        long status = 0;
        curl_easy_getinfo(probe.curl, CURLINFO_RESPONSE_CODE, &status);
        probe.figure.status = int(status);
        if (status < 200 || status > 299) return 0;
    }
    // Bytes past the limit are not counted: with a limit of 65536 and 60000 counted, a piece of
    // 16384 adds 5536.
    probe.figure.bytes += std::min<uint64_t>(n, probe.limit - probe.figure.bytes);
    if (probe.figure.bytes < probe.limit) return n;
    // Enough: a whole answer (a mirror without ranges) is cut here.
    probe.figure.complete = true;
    // Timed here and not when Run collects the result, so that work on other mirrors in between
    // does not count.
    probe.figure.micros = MicrosBetween(probe.start, Clock::now());
    return 0;
}

bool CMirrorProbe::Start(Probe& probe, const std::string& url, const Options& options) {
    const std::string target = RequestUrl(url);
    probe.curl = curl_easy_init();
    if (target.empty() || !probe.curl) {
        probe.figure.reason = "unusable url";
        return false;
    }
    // Both ends of an HTTP range are inclusive: 65536 bytes are "0-65535". Run calls Start only
    // with bytes above 0, otherwise the subtraction would wrap.
    const std::string range = "0-" + std::to_string(options.bytes - 1);
    CURL* c = probe.curl;
    bool ok = SetUpTransferHandle(c, StartsWithNoCase(target, "https://"));
    // After the first failure no further option is set, and the single check below covers them
    // all. libcurl copies string options, so target and range may go out of scope.
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_RANGE, range.c_str());
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_TIMEOUT_MS, long(options.deadlineMs) + 1000);
    if (options.rateLimit > 0)
        set(CURLOPT_MAX_RECV_SPEED_LARGE,
            curl_off_t(std::min<uint64_t>(options.rateLimit, INT64_MAX)));
    set(CURLOPT_WRITEFUNCTION, &CMirrorProbe::WriteCallback);
    set(CURLOPT_WRITEDATA, &probe);
    set(CURLOPT_PRIVATE, &probe);
    if (!ok) {
        probe.figure.reason = "unusable url";
        return false;
    }
    // Taken before the request is handed over, so name lookup, connecting and any TLS handshake
    // are part of the measured time.
    probe.start = Clock::now();
    if (curl_multi_add_handle(m_multi->handle, c) != CURLM_OK) {
        probe.figure.reason = "unusable url";
        return false;
    }
    probe.attached = true;
    return true;
}

std::vector<MirrorProbeFigure> CMirrorProbe::Run(const std::vector<std::string>& urls,
                                                 const Options& options) {
    m_cancelled = false;
    // Each probe is allocated on its own because libcurl holds its address until the handle is
    // cleaned up.
    std::vector<std::unique_ptr<Probe>> probes;
    for (size_t i = 0; i < urls.size(); ++i) probes.push_back(std::make_unique<Probe>());
    // Each request's own timeout is 1000 ms longer, so a slow mirror is measured at this deadline
    // instead of failing with a timeout.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.deadlineMs);
    const size_t enough = options.enough > 0 ? options.enough : urls.size();
    size_t complete = 0, running = 0;
    // Without a multi handle or a byte count nothing is started, yet the caller still gets one
    // figure per URL.
    if (m_multi->handle && options.bytes > 0) {
        for (size_t i = 0; i < urls.size(); ++i) {
            probes[i]->limit = options.bytes;
            running += Start(*probes[i], urls[i], options) ? 1 : 0;
        }
    }
    const auto detach = [&](Probe& p) {
        if (!p.attached) return;
        curl_multi_remove_handle(m_multi->handle, p.curl);
        p.attached = false;
        --running;
    };

    while (running > 0 && complete < enough) {
        if (CancelRequested(options)) {
            m_cancelled = true;
            break;
        }
        int active = 0;
        if (curl_multi_perform(m_multi->handle, &active) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi->handle, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Probe* p = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
            if (!p) continue;
            // Copied out first, since the message is no longer valid once detach removes the
            // handle.
            const CURLcode result = msg->data.result;
            if (!p->figure.complete && result == CURLE_OK && p->figure.bytes > 0) {
                // A body shorter than the probe: all of it came.
                p->figure.complete = true;
                p->figure.micros = MicrosBetween(p->start, Clock::now());
            }
            // Tested before the result code: a probe cut at its limit is a success although
            // libcurl reports an error for it.
            if (p->figure.complete) {
                p->figure.state = MirrorProbeFigure::State::Measured;
                ++complete;
            } else if (p->figure.status != 0 &&
                       (p->figure.status < 200 || p->figure.status > 299)) {
                p->figure.reason = "status " + std::to_string(p->figure.status);
            } else if (result == CURLE_HTTP_RETURNED_ERROR) {
                // With CURLOPT_FAILONERROR a status of 400 or above ends the transfer without a
                // call to WriteCallback, so the status is fetched here.
                long status = 0;
                curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &status);
                p->figure.status = int(status);
                p->figure.reason = "status " + std::to_string(status);
            } else {
                p->figure.reason = result == CURLE_OK ? "empty answer" : curl_easy_strerror(result);
            }
            detach(*p);
        }
        if (running == 0 || complete >= enough) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        // Rounded up: 0.4 ms left gives a wait of 1 ms, where 0 would make the loop spin until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int wait = int(std::min<int64_t>(left, options.cancel ? kPollSliceMs : left));
        curl_multi_poll(m_multi->handle, nullptr, 0, wait, nullptr);
    }

    // What is still going is measured by what it brought so far.
    const Clock::time_point end = Clock::now();
    std::vector<MirrorProbeFigure> figures;
    for (auto& p : probes) {
        if (p->attached) {
            if (p->figure.bytes > 0) {
                p->figure.state = MirrorProbeFigure::State::Measured;
                p->figure.micros = MicrosBetween(p->start, end);
            } else {
                p->figure.state = MirrorProbeFigure::State::NoData;
            }
            // A cancel overrides the figures of requests still open; those already finished keep
            // their result.
            if (m_cancelled) {
                p->figure.state = MirrorProbeFigure::State::Failed;
                p->figure.reason = "cancelled";
            }
            detach(*p);
        }
        if (p->curl) curl_easy_cleanup(p->curl);
        figures.push_back(p->figure);
    }
    // Cleared at the end and not at the start, so that a Cancel made before Run still ends it.
    m_cancel.store(0);
    return figures;
}
