// A real nginx serving a folder on 127.0.0.1 for tests and benchmarks.
//
// Start writes a configuration into a temporary folder of its own (pid file, logs and temp
// paths all there), picks a free port, runs nginx as a child with "daemon off" in its own
// process group and waits (bounded) until the port accepts connections. Stop, also called by
// the destructor, ends nginx (TERM, then KILL of the group after a bounded wait), reaps it and
// removes the temporary folder. Works as root (workers then run as root too, so they can read
// private temp folders) and as another user. One thread uses an object at a time.
#pragma once

#include <string>
#include <sys/types.h>

class CNginxServer {
public:
    CNginxServer() = default;
    ~CNginxServer();
    CNginxServer(const CNginxServer&) = delete;
    CNginxServer& operator=(const CNginxServer&) = delete;

    // Serves root (an existing folder). extra is placed inside the server block, e.g.
    // "location /slow/ { limit_rate 100k; }". Returns false with a reason in Error().
    bool Start(const std::string& root, const std::string& extra = "");
    void Stop();

    bool IsRunning() const { return m_pid > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    // Text of the access log ("$request $status"); requests are logged as they end.
    std::string AccessLog() const;
    std::string ErrorLog() const;
    const std::string& Error() const { return m_error; }

    // A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
    static int FreePort();

private:
    bool StartOnce(const std::string& root, const std::string& extra);

    std::string m_dir;
    std::string m_error;
    pid_t m_pid = -1;
    int m_port = 0;
};
