#include "RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

RawServer::RawServer(Handler handler) : m_handler(std::move(handler)) {
    if (pipe(m_stopPipe) != 0) throw std::runtime_error("pipe");
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("listen");
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
    (void)!write(m_stopPipe[1], "x", 1);
    m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int fd : m_open) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : m_threads) t.join();
    close(m_listen);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
}

bool RawServer::WaitStop(int ms) {
    pollfd p{m_stopPipe[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

void RawServer::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        m_open.push_back(fd);
        int index = m_next++;
        m_threads.emplace_back([this, fd, index] {
            m_handler(*this, fd, index);
            std::lock_guard<std::mutex> guard(m_lock);
            m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
            close(fd);
        });
    }
}

std::string RawServer::ReadRequest(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

void RawServer::Send(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}
