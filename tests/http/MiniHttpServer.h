// For the Windows build of the tests: the few parts of cpp-httplib's server that LocalServer's
// users take (Get routes by regular expression; Request's target, matches and remote_port;
// Response's status, set_content and set_redirect; keep-alive connections), over
// TestSocket.h, under the same names, so the tables run unchanged under Wine. Debian's
// cpp-httplib is a library built for Linux only (its header declares, its .so defines).
//
// Threads: routes are set before bind_to_any_port; listen_after_bind accepts on its caller's
// thread and serves each connection on a thread of its own until stop (any thread), which it
// then joins; every wait is a slice of 10 ms that looks at the stop flag.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSocket.h"

namespace httplib {

struct Request {
    std::string method;
    std::string target;  // as sent, with any query
    std::string path;    // the target without its query
    std::string head;    // the whole request head
    int remote_port = 0;
    std::smatch matches;  // of the route's expression over path
};

struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    void set_content(const std::string& content, const char* type) {
        body = content;
        headers.emplace_back("Content-Type", type);
    }
    void set_redirect(const std::string& url) {
        status = 302;
        headers.emplace_back("Location", url);
    }
};

class Server {
public:
    using Handler = std::function<void(const Request&, Response&)>;

    Server() = default;
    virtual ~Server() {
        stop();
        if (m_listen != testsocket::kNoSocket) testsocket::Close(m_listen);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Server& Get(const std::string& pattern, Handler handler) {
        m_routes.emplace_back(std::regex(pattern), std::move(handler));
        return *this;
    }

    // 127.0.0.1 only, whatever host says; the port, or -1.
    int bind_to_any_port(const std::string& /*host*/) {
        uint16_t port = 0;
        m_listen = testsocket::Listen(&port, 64);
        return m_listen == testsocket::kNoSocket ? -1 : port;
    }

    bool listen_after_bind() {
        std::vector<std::thread> connections;
        while (!m_stop) {
            const testsocket::Socket fd = testsocket::Accept(m_listen, kSliceMs);
            if (fd == testsocket::kNoSocket) continue;
            connections.emplace_back([this, fd] {
                Serve(fd);
                testsocket::Close(fd);
            });
        }
        for (std::thread& t : connections) t.join();
        return true;
    }

    void stop() { m_stop = true; }

private:
    static constexpr int kSliceMs = 10;

    static int PeerPort(testsocket::Socket fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
        return ntohs(peer.sin_port);
    }

    static bool HasHeader(const std::string& head, const std::string& line) {
        std::string lower = head;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("\r\n" + line + "\r\n") != std::string::npos;
    }

    // Reads the next request head into *head; false at the end of the connection or at stop.
    bool ReadHead(testsocket::Socket fd, std::string* pending, std::string* head) {
        for (;;) {
            const size_t end = pending->find("\r\n\r\n");
            if (end != std::string::npos) {
                *head = pending->substr(0, end + 4);
                pending->erase(0, end + 4);
                return true;
            }
            if (m_stop) return false;
            if (!testsocket::Ready(fd, false, kSliceMs)) continue;
            char buffer[4096];
            const long n = testsocket::Receive(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending->append(buffer, size_t(n));
        }
    }

    void Serve(testsocket::Socket fd) {
        const int port = PeerPort(fd);
        std::string pending, head;
        while (ReadHead(fd, &pending, &head)) {
            Request q;
            q.head = head;
            q.remote_port = port;
            std::istringstream line(head.substr(0, head.find("\r\n")));
            std::string version;
            line >> q.method >> q.target >> version;
            q.path = q.target.substr(0, q.target.find('?'));
            Response r;
            bool routed = false;
            for (auto& [expression, handler] : m_routes) {
                if (q.method == "GET" && std::regex_match(q.path, q.matches, expression)) {
                    handler(q, r);
                    routed = true;
                    break;
                }
            }
            if (!routed) r.status = 404;
            // HTTP/1.1 keeps the connection unless told not to; HTTP/1.0 only when asked.
            const bool keep = version == "HTTP/1.1" ? !HasHeader(head, "connection: close")
                                                    : HasHeader(head, "connection: keep-alive");
            std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " Answer\r\n";
            for (const auto& [name, value] : r.headers) answer += name + ": " + value + "\r\n";
            answer += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            answer += keep ? "Connection: Keep-Alive\r\n\r\n" : "Connection: close\r\n\r\n";
            answer += r.body;
            for (size_t sent = 0; sent < answer.size();) {
                const long n = testsocket::SendSome(fd, answer.data() + sent, answer.size() - sent);
                if (n <= 0) return;
                sent += size_t(n);
            }
            if (!keep) return;
        }
    }

    std::vector<std::pair<std::regex, Handler>> m_routes;
    testsocket::Socket m_listen = testsocket::kNoSocket;
    std::atomic<bool> m_stop{false};
};

}  // namespace httplib
