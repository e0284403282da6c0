/*
 * Accepts connections on one thread and runs the handler for each on a thread of its own. The
 * accept loop and the handler threads share the list of open sockets under m_lock, while
 * m_stopLock serves only the wait for the stop. Shutdown depends on its order: flag, accept
 * thread, open sockets, handler threads.
 */
#include "RawServer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

// The accept loop looks at the stop flag this often.
constexpr int kSliceMs = 10;

}  // namespace

RawServer::RawServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = testsocket::Listen(&m_port, 16);
    if (m_listen == testsocket::kNoSocket) throw std::runtime_error("listen");
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
    {
        // Setting the flag under the lock keeps WaitStop from missing the notify between its check
        // and its sleep.
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Socket fd : m_open) shutdown(fd, testsocket::kShutBoth);
    }
    // Joined without m_lock, since each handler thread takes it to leave m_open.
    for (std::thread& t : m_threads) t.join();
    testsocket::Close(m_listen);
}

bool RawServer::WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(m_stopLock);
    return m_stopped.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return m_stopping.load(); });
}

void RawServer::AcceptLoop() {
    while (!m_stopping) {
        const Socket fd = testsocket::Accept(m_listen, kSliceMs);
        if (fd == testsocket::kNoSocket) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        m_open.push_back(fd);
        int index = m_next++;
        m_threads.emplace_back([this, fd, index] {
            m_handler(*this, fd, index);
            std::lock_guard<std::mutex> guard(m_lock);
            // Erased before the close under one lock, so the destructor cannot shut down a
            // descriptor number already reused.
            m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
            testsocket::Close(fd);
        });
    }
}

std::string RawServer::ReadRequest(Socket fd) {
    std::string head;
    char buffer[4096];
    // The size is checked before each read, so the result can reach 65535 + 4096 = 69631 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!testsocket::Ready(fd, false, 5000)) break;
        const long n = testsocket::Receive(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

bool RawServer::Send(Socket fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const long n = testsocket::SendSome(fd, data.data() + sent, data.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}
