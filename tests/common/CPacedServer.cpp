/*
 * Serves files from a folder over HTTP at a set pace, with delays, canned statuses and byte ranges
 * chosen by path. Start opens the listening socket and runs Accept on a thread, which gives each
 * connection its own thread in Serve; Serve answers one request through SendAll and closes. The
 * request list and the thread list are shared under m_lock. Waits are cut into short slices that
 * look at m_stop, so the destructor can join the threads soon after setting it.
 */
#include "CPacedServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kPacedChunk = 4096;
constexpr int kSliceMs = 10;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value of a request header (name with its colon, any case), or empty.
std::string HeaderValue(const std::string& request, const std::string& name) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The leading line break ties the match to the start of a header line, so the name is not
    // found inside another header or the request line. The search uses the lower-case copy, but
    // the value is cut from the original and keeps its case.
    std::string key = "\r\n" + name;
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    const size_t end = request.find("\r\n", at);
    std::string value = request.substr(at, end - at);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

}  // namespace

CPacedServer::CPacedServer(std::string root) : m_root(std::move(root)) {}

CPacedServer::~CPacedServer() {
    // The order matters: once the acceptor is joined, no further thread can be added to the list.
    // The threads are then joined outside the lock, because Serve takes m_lock itself and would
    // otherwise deadlock. The listening socket is closed last, when Accept no longer uses it.
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m_lock);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads) t.join();
    if (m_listen != testsocket::kNoSocket) testsocket::Close(m_listen);
}

bool CPacedServer::Start() {
    m_listen = testsocket::Listen(&m_port, 64);
    if (m_listen == testsocket::kNoSocket) return false;
    m_acceptor = std::thread([this] { Accept(); });
    return true;
}

std::vector<std::string> CPacedServer::Requests() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

// The first rule whose suffix matches wins, so specific suffixes belong before general ones; an
// empty suffix matches every path.
int CPacedServer::RuleFor(const std::vector<Rule>& rules, const std::string& path, int none) const {
    for (const Rule& r : rules)
        if (EndsWith(path, r.suffix)) return r.value;
    return none;
}

void CPacedServer::Accept() {
    while (!m_stop) {
        const testsocket::Socket fd = testsocket::Accept(m_listen, kSliceMs);
        // No connection within the slice: go round and look at m_stop again.
        if (fd == testsocket::kNoSocket) continue;
        std::lock_guard<std::mutex> g(m_lock);
        m_threads.emplace_back([this, fd] { Serve(fd); });
    }
}

// Sends every byte, paced when asked; false when the peer went or the server stops.
bool CPacedServer::SendAll(testsocket::Socket fd, const char* data, size_t n, bool paced) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    size_t done = 0;
    size_t phaseDone = 0;  // of the bytes sent at the current pace
    bool slow = false;
    while (done < n) {
        if (m_stop) return false;
        size_t take = n - done;
        // Up to m_slowAfter bytes go at m_pace, and the piece is cut so that the change falls
        // exactly there. The clock and phaseDone then restart, so the slow phase is measured on
        // its own.
        if (paced && m_slowAfter > 0 && !slow) {
            if (done >= m_slowAfter) {
                slow = true;
                start = Clock::now();
                phaseDone = 0;
            } else {
                take = std::min<size_t>(take, m_slowAfter - done);
            }
        }
        const uint64_t pace = slow ? m_slowPace : m_pace;
        if (paced && pace > 0) {
            // Bytes due by now at the pace; wait in slices until the next chunk is.
            const double due =
                std::chrono::duration<double>(Clock::now() - start).count() * double(pace);
            // One chunk may run ahead of the pace. At 40960 bytes a second the first 4096 go at
            // once; the next would make 8192, which needs 4096 due, so it waits until 100 ms.
            if (double(phaseDone) + double(std::min(take, kPacedChunk)) >
                due + double(kPacedChunk)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            take = std::min(take, kPacedChunk);
        }
        if (!testsocket::Ready(fd, true, kSliceMs)) continue;
        const long sent = testsocket::SendSome(fd, data + done, take);
        if (sent <= 0) return false;
        done += size_t(sent);
        phaseDone += size_t(sent);
        // Only paced bytes count, so m_sent covers bodies and not headers.
        if (paced) m_sent += uint64_t(sent);
    }
    return true;
}

void CPacedServer::Serve(testsocket::Socket fd) {
    std::string request;
    char buf[4096];
    // 500 rounds of 10 ms slices give a silent client about five seconds to finish its headers.
    for (int i = 0; i < 500 && !m_stop && request.find("\r\n\r\n") == std::string::npos; ++i) {
        if (!testsocket::Ready(fd, false, kSliceMs)) continue;
        const long n = testsocket::Receive(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    const std::string path = target.substr(0, target.find('?'));
    const std::string range = HeaderValue(request, "Range:");
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A ranged request is recorded as, for example, "/a.bin bytes=0-99", so a test can tell it
        // from a full one.
        m_requests.push_back(range.empty() ? path : path + " " + range);
    }
    for (int waited = RuleFor(m_delays, path, 0); waited > 0 && !m_stop; waited -= kSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));

    std::string body;
    int status = RuleFor(m_statuses, path, 200);
    if (status == 200 && path.find("..") == std::string::npos) {
        std::ifstream in(m_root + path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        if (in)
            body = all.str();
        else
            status = 404;
    } else if (status == 200) {
        status = 404;
    }
    std::string head;
    // For a body of 150 bytes, "bytes=100-199" has its end cut to 149 and returns 50 bytes as
    // "100-149/150"; "bytes=100-" gives the same. A start past the end leaves the status at 200
    // with the whole body.
    if (status == 200 && m_ranges && range.rfind("bytes=", 0) == 0 && !body.empty()) {
        const size_t dash = range.find('-');
        const uint64_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
        uint64_t last = dash != std::string::npos && dash + 1 < range.size()
                            ? std::strtoull(range.c_str() + dash + 1, nullptr, 10)
                            : body.size() - 1;
        last = std::min<uint64_t>(last, body.size() - 1);
        if (first <= last) {
            head = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n";
            body = body.substr(first, last - first + 1);
            status = 206;
        }
    }
    if (status == 200) head = "HTTP/1.0 200 OK\r\n";
    // Still empty for any status other than 200 and 206: a rule's status or a 404 goes out without
    // a body.
    if (head.empty()) {
        head = "HTTP/1.0 " + std::to_string(status) + " Canned\r\n";
        body.clear();
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(fd, head.data(), head.size(), false)) SendAll(fd, body.data(), body.size(), true);
    shutdown(fd, testsocket::kShutWrite);
    testsocket::Close(fd);
}
