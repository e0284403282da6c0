// A TCP server on 127.0.0.1 (free port) that hands every accepted connection to a handler on
// a thread of its own: for answers that a real server would not give (none, cut, stalled).
// The destructor stops accepting, shuts every open connection down and joins all threads.
// Over TestSocket.h, so it serves the tests under Wine as well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSocket.h"

class RawServer {
public:
    using Socket = testsocket::Socket;
    // fd: the connection (closed by the server when the handler returns); index: 0 for the
    // first connection, then 1, 2, ...
    using Handler = std::function<void(RawServer& server, Socket fd, int index)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    uint16_t Port() const { return m_port; }
    // Waits at most ms for the server to stop; true when it is stopping.
    bool WaitStop(int ms);

    // The request head (up to the empty line), or what came before EOF or 5 s of silence.
    static std::string ReadRequest(Socket fd);
    // false when the peer went before all of data was sent.
    static bool Send(Socket fd, const std::string& data);

private:
    void AcceptLoop();

    Handler m_handler;
    Socket m_listen = testsocket::kNoSocket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::vector<Socket> m_open;
    std::vector<std::thread> m_threads;
    int m_next = 0;
};
