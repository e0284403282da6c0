// Helpers shared by the tests: whole files, file facts, scoped current directory and
// environment, a forked holder process and a shell command's output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace testutil {

// Makes dir the current directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }

private:
    std::filesystem::path m_old;
};

// Sets an environment variable for the scope (and TZ changes take effect at once).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
        tzset();
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes data to path, making the missing parent folders; a non-zero mtime stamps the file.
inline void WriteFile(const std::string& path, const std::string& data, time_t mtime = 0) {
    std::error_code ec;
    if (std::filesystem::path(path).has_parent_path())
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(data.data(), std::streamsize(data.size()));
    }
    if (mtime) {
        const timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline time_t MTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

inline uint32_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0xFFFFFFFF;
}

// A child process that runs setup (e.g. opens a file), tells the parent it is ready, and
// keeps its state until released or the parent's deadline passes. Always reaped.
class HolderProcess {
public:
    // setup returns false to report failure to the parent.
    explicit HolderProcess(const std::function<bool()>& setup, int holdMs = 10000) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            char ok = setup() ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            struct pollfd p {
                release[0], POLLIN, 0
            };
            poll(&p, 1, holdMs);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char ok = '0';
        struct pollfd p {
            ready[0], POLLIN, 0
        };
        if (poll(&p, 1, 10000) == 1 && read(ready[0], &ok, 1) == 1) m_ok = ok == '1';
        close(ready[0]);
    }
    ~HolderProcess() { Release(); }
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_pid; }
    // Lets the child end and waits for it.
    void Release() {
        if (m_release >= 0) {
            close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_ok = false;
};

// Runs a command line through the shell; exit code and combined output.
inline std::pair<int, std::string> RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, ""};
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace testutil
