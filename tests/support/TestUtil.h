// Helpers for the foundation tests: temporary folders, files, a forked holder process and
// zip fixtures written with minizip's writer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "u_found_XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        if (p) m_path = p;
    }
    ~TempDir() {
        std::error_code ec;
        // Read-only files and folders must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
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

// One entry of a zip fixture.
struct ZipSpec {
    std::string name;
    std::string data;
    int method = Z_DEFLATED;  // 0 stored, Z_DEFLATED, or another number (data stored as is)
    uint32_t dosDate = 0;     // date << 16 | time; 0 leaves minizip's default
    uint32_t unixMode = 0;    // when set: made by a Unix host with these mode bits
};

inline uint32_t DosDate(int y, int mo, int d, int h, int mi, int s) {
    return uint32_t(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2));
}

// Sets the method field of every header that names name (local and central).
inline void PatchMethod(std::string& zip, const std::string& name, int method) {
    struct Kind {
        const char* sig;
        size_t methodAt, nameLenAt, nameAt;
    };
    const Kind kinds[] = {{"PK\x03\x04", 8, 26, 30}, {"PK\x01\x02", 10, 28, 46}};
    for (const Kind& k : kinds) {
        for (size_t pos = zip.find(k.sig); pos != std::string::npos;
             pos = zip.find(k.sig, pos + 4)) {
            if (pos + k.nameAt > zip.size()) break;
            const size_t len =
                uint8_t(zip[pos + k.nameLenAt]) | (uint8_t(zip[pos + k.nameLenAt + 1]) << 8);
            if (zip.compare(pos + k.nameAt, len, name) != 0 || len != name.size()) continue;
            zip[pos + k.methodAt] = char(method & 0xFF);
            zip[pos + k.methodAt + 1] = char(method >> 8);
        }
    }
}

inline bool WriteZip(const std::string& path, const std::vector<ZipSpec>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (const ZipSpec& e : entries) {
        zip_fileinfo fi{};
        fi.dosDate = e.dosDate ? e.dosDate : DosDate(2010, 5, 3, 12, 0, 0);
        uLong madeBy = 0;
        if (e.unixMode) {
            fi.external_fa = uLong(e.unixMode | 0100000) << 16;
            madeBy = (3u << 8) | 20;
        }
        const int method = e.method == Z_DEFLATED ? Z_DEFLATED : 0;
        if (zipOpenNewFileInZip4_64(z, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method,
                                    method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0,
                                    0) != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.empty() &&
            zipWriteInFileInZip(z, e.data.data(), unsigned(e.data.size())) != ZIP_OK)
            ok = false;
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    bool patched = false;
    std::string bytes;
    for (const ZipSpec& e : entries) {
        if (e.method == 0 || e.method == Z_DEFLATED) continue;
        if (!patched) bytes = ReadFile(path);
        PatchMethod(bytes, e.name, e.method);
        patched = true;
    }
    if (patched) WriteFile(path, bytes);
    return ok;
}

}  // namespace testutil
