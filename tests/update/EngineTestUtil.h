// Helpers of the engine tests: a sandbox (program folder, per-user folders), files, zips
// made with the product's zip writer, item lists, and a recorder of the engine's reports.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "update/IUpdateOutbound.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

namespace fs = std::filesystem;

using testutil::MTime;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::WriteFile;

inline uint32_t Crc(const std::string& s) {
    return uint32_t(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A zip of (name, data) entries dated 2020-01-01 00:00, its folder made when missing.
inline bool WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::vector<testutil::ZipSpec> specs;
    for (const auto& [name, data] : entries)
        specs.push_back({name, data, Z_DEFLATED, testutil::DosDate(2020, 1, 1, 0, 0, 0), 0});
    return testutil::WriteZip(path, specs);
}

// A socket listening on a free port of 127.0.0.1 (its number in *port).
inline int ListenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A request's head read from connection c, waiting at most 5 s; what came when it is cut.
inline std::string ReadRequestHead(int c) {
    std::string head;
    char buf[2048];
    for (int i = 0; i < 50 && head.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
    }
    return head;
}

// n bytes of a seeded generator: the same for the same seed, incompressible.
inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// How often what occurs in text.
inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

inline std::string VerBytes(int32_t version, uint32_t crc) {
    U_VER v{};
    SetFourcc(v.fourcc, U_VER_FOURCC);
    v.version = version;
    v.dat_crc = crc;
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

inline U_HEADER MakeHeader(const std::string& name, int32_t version, int32_t count) {
    U_HEADER h{};
    SetFourcc(h.fourcc, U_HEADER_FOURCC);
    h.u_version = U_HEADER_U_VERSION;
    h.version = version;
    h.item_count = count;
    CopyField(h.name, name);
    return h;
}

inline U_ITEM MakeItem(const std::string& file_name, const std::string& url, uint32_t size = 0) {
    U_ITEM it{};
    it.enabled = 1;
    CopyField(it.file_name, file_name);
    CopyField(it.url, url);
    it.file_size = size;
    return it;
}

inline std::string DatBytes(const U_HEADER& h, const std::vector<U_ITEM>& items) {
    std::string s(reinterpret_cast<const char*>(&h), sizeof h);
    for (const U_ITEM& it : items) s.append(reinterpret_cast<const char*>(&it), sizeof it);
    return s;
}

// Program folder and per-user folders of one test; the engine's log goes to state/u_log.log.
// Makes the program folder the current directory and restores the old one at the end.
class CUpdateSandbox {
public:
    CUpdateSandbox() : m_root("u_engine") {
        for (const char* d : {"prog", "state", "home", "config", "runtime"})
            fs::create_directories(m_root / d);
        setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
        m_oldCwd = fs::current_path().string();
        fs::current_path(m_root / "prog");
    }
    ~CUpdateSandbox() {
        std::error_code ec;
        fs::current_path(m_oldCwd, ec);
    }
    std::string Prog() const { return m_root / "prog"; }
    std::string Prog(const std::string& rel) const { return m_root / ("prog/" + rel); }
    std::string Root() const { return m_root.Path(); }
    std::string Log() const { return ReadFile(m_root / "state/u_log.log"); }
    // Entries of the sandbox outside the program and per-user folders (should stay empty).
    std::vector<std::string> Strays() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(m_root.Path())) {
            std::string n = e.path().filename().string();
            if (n != "prog" && n != "state" && n != "home" && n != "config" && n != "runtime")
                out.push_back(n);
        }
        return out;
    }

private:
    CTempDir m_root;
    std::string m_oldCwd;
};

// Records the engine's reports; thread-safe. WaitEnd waits (bounded) for OnEndUpdate.
class CRecorder : public IUpdateOutbound {
public:
    void OnStartUpdate(int64_t total_size, int total_count) override {
        std::lock_guard<std::mutex> g(m);
        starts.push_back({total_size, total_count});
    }
    void OnEndUpdate(int ok) override {
        std::lock_guard<std::mutex> g(m);
        ends.push_back(ok);
        cv.notify_all();
    }
    void OnCheckItem(const char* file_name) override {
        std::lock_guard<std::mutex> g(m);
        checked.push_back(file_name);
    }
    void OnItemBegin(int worker, const char* file_name, int) override {
        std::lock_guard<std::mutex> g(m);
        begun.push_back(file_name);
        ++beginsByWorker[worker & 1];
        cv.notify_all();
    }
    void OnItemEnd(int, const char* file_name, int received, int size) override {
        std::lock_guard<std::mutex> g(m);
        endsOfItems.push_back({file_name, received == size});
    }
    void OnItemProgress(int, const char*, int chunk, int, int) override {
        std::lock_guard<std::mutex> g(m);
        progressBytes += chunk;
    }

    // ok of the first OnEndUpdate, or -1 when none came within timeout_ms.
    int WaitEnd(int timeout_ms = 60000) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return !ends.empty(); });
        return ends.empty() ? -1 : ends.front();
    }
    // Waits until both workers have begun a transfer.
    bool WaitBothBegun(int timeout_ms) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(timeout_ms),
                           [&] { return beginsByWorker[0] > 0 && beginsByWorker[1] > 0; });
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int64_t, int>> starts;
    std::vector<int> ends;
    std::vector<std::string> checked;
    std::vector<std::string> begun;
    std::vector<std::pair<std::string, bool>> endsOfItems;
    int beginsByWorker[2] = {0, 0};
    long long progressBytes = 0;
};
