// A private X server for one test process: Xvfb picks a free display number itself
// (-displayfd), so parallel test runs never collide. Stopped and reaped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

class CXvfbServer {
public:
    CXvfbServer() = default;
    ~CXvfbServer();
    CXvfbServer(const CXvfbServer&) = delete;
    CXvfbServer& operator=(const CXvfbServer&) = delete;

    // Starts the server and waits (at most 20 s) until it accepts clients. False on failure.
    bool Start();
    void Stop();
    // ":N" once started.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
