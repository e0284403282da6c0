/*
 * Measures the throughput of several URLs at once from one thread. Run starts a probe per URL,
 * then loops: Step takes the events of each running request and starts its next step, and Run
 * sleeps on the one Wake the requests share until a callback, a pace, the cancel poll or the
 * deadline is due. A request goes from send to headers, then alternates between a query and a read
 * until the byte limit, the end of the body or a failure. Figures are filled in along the way and
 * finished after the loop for the probes still running.
 */
#include "http/CWinHttpProbe.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "http/CReceivePace.h"
#include "http/HttpUrl.h"

// Last: <windows.h> defines macros that would rewrite the portable declarations.
#include "http/CWinHttpRequest.h"
#include "http/WinHttpSetup.h"
#include "platform/WinText_win.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait, so that the options' cancel flag is seen soon.
constexpr auto kPollSlice = std::chrono::milliseconds(10);
// WinHTTP's own time-outs, past the probe's deadline.
constexpr auto kBackstopMargin = std::chrono::milliseconds(1000);

uint64_t MicrosBetween(Clock::time_point a, Clock::time_point b) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
    return us > 0 ? uint64_t(us) : 1;  // one microsecond at least: a rate always has a time
}

// The reason of a failed step, as a log line shows it.
std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "cannot connect";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "connection error";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "name not resolved";
        case ERROR_WINHTTP_TIMEOUT:
            return "time-out";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "secure failure";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "invalid answer";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "redirect failed";
        default:
            return "error " + std::to_string(error);
    }
}

// One URL's request and its figure.
struct Probe {
    explicit Probe(std::shared_ptr<CWinHttpRequest::Wake> wake) : request(std::move(wake)) {}
    // The request has to go before its connection. Members are destroyed after this body, so
    // without the explicit Close the connection handle would be closed first.
    ~Probe() {
        request.Close();
        if (connection) WinHttpCloseHandle(connection);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    HINTERNET connection = nullptr;
    CWinHttpRequest request;
    // Set by Start and cleared by Run once Step reports the end; a probe that still has it after
    // the loop was cut short.
    bool attached = false;  // still running
    bool pausing = false;   // its next read waits for the pace
    Clock::time_point start;
    CReceivePace pace;
    MirrorProbeFigure figure;
};

// Opens the connection and request and sends the GET. On false the figure has its reason and
// attached stays false, so Run never steps this probe.
bool Start(Probe& p, HINTERNET session, const std::string& url, const MirrorProbeOptions& options,
           Clock::duration backstop) {
    HttpUrlParts parts;
    if (!session || !SplitHttpUrl(MakeFullUrl(url), &parts)) {
        p.figure.reason = "unusable url";
        return false;
    }
    std::string host = parts.host;
    // An IPv6 literal loses its brackets for WinHttpConnect: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    p.connection = WinHttpConnect(session, platform::win::Widen(host).c_str(), parts.port, 0);
    if (!p.connection ||
        !p.request.Open(p.connection, platform::win::Widen(EscapeObjectPath(parts.object)),
                        parts.secure,
                        std::chrono::duration_cast<std::chrono::milliseconds>(backstop))) {
        p.figure.reason = "unusable url";
        return false;
    }
    // WinHttpConnect contacts no server, so name lookup, connecting and any TLS handshake fall
    // within the measured time.
    p.start = Clock::now();
    p.pace.SetRate(options.rateLimit, p.start);
    // The range's end is inclusive: 1000 bytes are asked for as 0-999. Run starts no probe when
    // bytes is 0, so the subtraction cannot wrap.
    const std::string range = "Range: bytes=0-" + std::to_string(options.bytes - 1) + "\r\n";
    // A send that fails at once is an event, seen by the first look at the probe.
    p.request.Send(platform::win::Widen(range));
    // Set whatever Send returned, so that Run calls Step, which turns a failed send's event into
    // the reason.
    p.attached = true;
    return true;
}

// Takes what the probe's request reported and starts its next step. false once it is over
// (its figure says how).
bool Step(Probe& p, uint64_t limit) {
    // Take empties the events, so each completion is acted on once.
    const CWinHttpRequest::Events e = p.request.Take();
    if (e.error) {
        p.figure.reason = ErrorText(e.error);
        return false;
    }
    if (e.sent) p.request.ReceiveResponse();
    if (e.headers) {
        p.figure.status = p.request.Status();
        if (p.figure.status >= 100 && p.figure.status < 200) {
            // An interim answer: the final one follows.
            p.request.ReceiveResponse();
            return true;
        }
        if (p.figure.status < 200 || p.figure.status > 299) {
            p.figure.reason = "status " + std::to_string(p.figure.status);
            return false;
        }
        // The first query passes the same pace check as the later ones, at the end of this
        // function.
        p.pausing = true;
    }
    // A body shorter than the limit ends here: with a limit of 1000 and a file of 600 bytes, the
    // figure is complete with 600.
    if ((e.available && e.availableBytes == 0) || (e.read && e.readBytes == 0)) {
        // The whole body came: complete when it had any byte.
        if (p.figure.bytes == 0) {
            p.figure.reason = "empty answer";
            return false;
        }
        p.figure.complete = true;
        p.figure.micros = MicrosBetween(p.start, Clock::now());
        return false;
    }
    if (e.available) {
        // Never zero, because a probe that reached the limit has already ended. With a limit of
        // 100000, 98304 bytes counted and 8192 available, at most 1696 are asked for.
        const uint64_t left = limit - p.figure.bytes;
        p.request.Read(p.pace.NextRead(
            uint32_t(std::min<uint64_t>({left, e.availableBytes, CWinHttpRequest::kBufferSize}))));
    }
    if (e.read) {
        p.figure.bytes += std::min<uint64_t>(e.readBytes, limit - p.figure.bytes);
        // The pace is told what really arrived, while the figure above is capped at the limit.
        p.pace.Received(e.readBytes, Clock::now());
        if (p.figure.bytes >= limit) {
            // Enough: a whole answer (a mirror without ranges) is cut here.
            p.figure.complete = true;
            p.figure.micros = MicrosBetween(p.start, Clock::now());
            return false;
        }
        p.pausing = true;
    }
    // While the pace still asks for a wait, pausing stays set and no step is pending; Run shortens
    // its sleep to that wait and calls again.
    if (p.pausing && p.pace.Wait(Clock::now()) <= Clock::duration::zero()) {
        p.pausing = false;
        p.request.QueryAvailable();
    }
    return true;
}

}  // namespace

std::vector<MirrorProbeFigure> CWinHttpProbe::Run(const std::vector<std::string>& urls,
                                                  const MirrorProbeOptions& options,
                                                  bool* cancelled) {
    bool wasCancelled = false;
    const auto wake = std::make_shared<CWinHttpRequest::Wake>();
    // Taken before any handle is opened, so the set-up below counts against the deadline too.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.deadlineMs);
    // Zero asks for a complete figure from every URL.
    const size_t enough = options.enough > 0 ? options.enough : urls.size();
    HINTERNET session = options.bytes > 0 ? OpenWinHttpSession() : nullptr;
    std::vector<std::unique_ptr<Probe>> probes;
    size_t complete = 0, running = 0;
    for (const std::string& url : urls) {
        // A URL that cannot be started gets a probe as well, which keeps the figures in step with
        // urls.
        probes.push_back(std::make_unique<Probe>(wake));
        if (options.bytes > 0)
            running += Start(*probes.back(), session, url, options,
                             std::chrono::milliseconds(options.deadlineMs) + kBackstopMargin)
                           ? 1
                           : 0;
    }

    while (running > 0 && complete < enough) {
        if (options.cancel && options.cancel->load() != 0) {
            wasCancelled = true;
            break;
        }
        // Stays at the maximum when no probe is pausing; the deadline or the poll slice then sets
        // the wait.
        Clock::duration pause = Clock::duration::max();
        for (auto& p : probes) {
            if (!p->attached) continue;
            if (!Step(*p, options.bytes)) {
                p->attached = false;
                // Closed at once, so that a finished mirror takes no more bandwidth from those
                // still being measured.
                p->request.Close();
                --running;
                if (p->figure.complete) {
                    p->figure.state = MirrorProbeFigure::State::Measured;
                    ++complete;
                }
            } else if (p->pausing) {
                pause = std::min(pause, p->pace.Wait(Clock::now()));
            }
        }
        // Checked again before sleeping, since the pass above may have ended the last probe
        // needed.
        if (running == 0 || complete >= enough) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        Clock::duration wait = deadline - now;
        if (options.cancel) wait = std::min<Clock::duration>(wait, kPollSlice);
        // A callback that came after its probe's Step has left the Wake pending, so this returns
        // at once. With 500 ms left, a cancel flag and a pause of 3 ms, it waits 3 ms at most.
        wake->Wait(std::min(wait, pause));
    }

    // What is still going is measured by what it brought so far.
    const Clock::time_point end = Clock::now();
    std::vector<MirrorProbeFigure> figures;
    for (auto& p : probes) {
        if (p->attached) {
            if (p->figure.bytes > 0) {
                p->figure.state = MirrorProbeFigure::State::Measured;
                // Bytes so far over the time up to the common end; complete stays false.
                p->figure.micros = MicrosBetween(p->start, end);
            } else {
                p->figure.state = MirrorProbeFigure::State::NoData;
            }
            // Overrides the state just set, but leaves bytes and micros. Probes that ended before
            // the cancel keep their own result.
            if (wasCancelled) {
                p->figure.state = MirrorProbeFigure::State::Failed;
                p->figure.reason = "cancelled";
            }
        }
        figures.push_back(p->figure);
    }
    // Closes requests and connections before the session they were opened from.
    probes.clear();
    if (session) WinHttpCloseHandle(session);
    if (cancelled) *cancelled = wasCancelled;
    return figures;
}
