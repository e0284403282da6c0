// A raw server that answers every request with one canned answer and keeps the last
// request head. Threads: the server's own thread answers; Head may be read from any thread.
#pragma once

#include <mutex>
#include <string>

#include "RawServer.h"

class CannedServer {
public:
    explicit CannedServer(std::string answer)
        : m_answer(std::move(answer)), m_server([this](RawServer&, RawServer::Socket fd, int) {
              std::string head = RawServer::ReadRequest(fd);
              {
                  std::lock_guard<std::mutex> lock(m_lock);
                  m_head = head;
              }
              RawServer::Send(fd, m_answer);
          }) {}
    uint16_t Port() const { return m_server.Port(); }
    std::string Head() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_head;
    }

private:
    std::string m_answer;
    std::mutex m_lock;
    std::string m_head;
    RawServer m_server;
};
