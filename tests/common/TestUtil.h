// Helpers shared by the tests: whole files, file facts, scoped current directory and
// environment, a forked holder process and a shell command's output. The Windows build has
// the first four (the holder process and the shell command are Linux only).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#ifdef _WIN32
#include <chrono>
#endif

namespace testutil {

// A UTF-8 path as the file-system library takes it (on Windows a plain string would be read
// in the ANSI code page).
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Makes dir the current directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(FsPath(dir));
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
#ifdef _WIN32
        _putenv_s(name, value.c_str());
        _tzset();
#else
        setenv(name, value.c_str(), 1);
        tzset();
#endif
    }
    ~ScopedEnv() {
#ifdef _WIN32
        _putenv_s(m_name.c_str(), m_had ? m_old.c_str() : "");
        _tzset();
#else
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
        tzset();
#endif
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(FsPath(path), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes data to path, making the missing parent folders; a non-zero mtime stamps the file.
inline void WriteFile(const std::string& path, const std::string& data, time_t mtime = 0) {
    std::error_code ec;
    if (FsPath(path).has_parent_path())
        std::filesystem::create_directories(FsPath(path).parent_path(), ec);
    {
        std::ofstream f(FsPath(path), std::ios::binary | std::ios::trunc);
        f.write(data.data(), std::streamsize(data.size()));
    }
    if (mtime) {
#ifdef _WIN32
        const auto when =
            std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(mtime));
        std::filesystem::last_write_time(FsPath(path), when, ec);
#else
        const timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
#endif
    }
}

#ifdef _WIN32
// Paths are UTF-8; the C library's narrow calls would read them in the ANSI code page.
inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ec));
}
#else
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
#endif  // _WIN32

}  // namespace testutil
