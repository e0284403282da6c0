// A canned mirror in the test process: serves the files below a folder over HTTP/1.0 on
// 127.0.0.1 and a free port, each body sent at a set pace, so tests can make mirrors of
// different speeds without timing anything. Answers range requests (206) unless told not
// to, and can delay or refuse the answers to paths that end in a given text.
//
// Threads: setters are called before Start; Requests from any thread. One thread accepts,
// one thread serves each connection (one request, then the connection is closed). The
// destructor ends every one of them (bounded: paced sends wake at least every 10 ms). Over
// TestSocket.h, so it serves the tests under Wine as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSocket.h"

class CPacedServer {
public:
    explicit CPacedServer(std::string root);
    ~CPacedServer();
    CPacedServer(const CPacedServer&) = delete;
    CPacedServer& operator=(const CPacedServer&) = delete;

    // Bytes per second of every body (0: as fast as the socket takes them).
    void SetPace(uint64_t bytesPerSecond) { m_pace = bytesPerSecond; }
    // Once a body has sent bytes, the rest of it comes at slowPace bytes per second (a mirror
    // that is fast only for its first bytes). 0 bytes: never.
    void SetSlowAfter(uint64_t bytes, uint64_t slowPace) {
        m_slowAfter = bytes;
        m_slowPace = slowPace;
    }
    // false: a Range header is ignored and the whole file comes with 200.
    void SetRanges(bool ranges) { m_ranges = ranges; }
    // Answers to paths ending in suffix come after ms.
    void SetDelay(const std::string& suffix, int ms) { m_delays.push_back({suffix, ms}); }
    // Paths ending in suffix get this status and no body.
    void SetStatus(const std::string& suffix, int status) {
        m_statuses.push_back({suffix, status});
    }

    bool Start();
    uint16_t Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // "PATH" or "PATH bytes=A-B" for each request so far.
    std::vector<std::string> Requests() const;
    // Body bytes sent so far, over every answer.
    uint64_t SentBytes() const { return m_sent.load(); }

private:
    struct Rule {
        std::string suffix;
        int value;
    };
    void Accept();
    void Serve(testsocket::Socket fd);
    bool SendAll(testsocket::Socket fd, const char* data, size_t n, bool paced);
    int RuleFor(const std::vector<Rule>& rules, const std::string& path, int none) const;

    std::string m_root;
    uint64_t m_pace = 0;
    uint64_t m_slowAfter = 0;
    uint64_t m_slowPace = 0;
    bool m_ranges = true;
    std::vector<Rule> m_delays;
    std::vector<Rule> m_statuses;
    testsocket::Socket m_listen = testsocket::kNoSocket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_acceptor;
    mutable std::mutex m_lock;  // guards m_threads and m_requests
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_requests;
};
