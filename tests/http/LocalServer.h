// An in-process HTTP (or HTTPS) server on 127.0.0.1 and a free port. Routes are set on
// Http() before Start(); the destructor stops the server and joins its thread. cpp-httplib on
// Linux; on Windows the stand-in of MiniHttpServer.h, without TLS.
#pragma once

#ifdef _WIN32
#include "MiniHttpServer.h"
#else
#include <httplib.h>
#endif

#include <memory>
#include <stdexcept>
#include <thread>

class LocalServer {
public:
    LocalServer() : m_server(std::make_unique<httplib::Server>()) {}
#ifndef _WIN32
    // HTTPS with the given certificate chain and key.
    LocalServer(const std::string& certFile, const std::string& keyFile)
        : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {}
#endif
    ~LocalServer() {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& Http() { return *m_server; }

    void Start() {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("bind");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
    }
    uint16_t Port() const { return static_cast<uint16_t>(m_port); }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
