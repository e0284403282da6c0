// Helpers of the engine benchmarks: release files of random bytes, which no archive
// compresses, and an observer that waits for a run's end.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/IUpdateOutbound.h"

namespace bench {

// The engine's per-user folders below root (state, home, config, runtime) and the folders
// "mirror" and "prog", made; the environment points at them.
// This process's resident set in KiB: now (VmRSS) or its peak (VmHWM); -1 when unread.
inline int64_t ResidentKiB(const char* field = "VmRSS:") {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string name = field;
    while (std::getline(in, line))
        if (line.compare(0, name.size(), name) == 0)
            return std::strtoll(line.c_str() + name.size(), nullptr, 10);
    return -1;
}
// Starts the peak over from the resident set now (Linux 4.0 and later).
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline void UseSandbox(const std::string& root) {
    for (const char* d : {"state", "home", "config", "runtime", "mirror", "prog"})
        std::filesystem::create_directories(root + "/" + d);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
}

// size bytes from a xorshift generator seeded with seed; the folders are made.
inline void MakeRandomFile(const std::string& path, uint64_t size, uint64_t seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> buf(1 << 17);
    uint64_t s = seed | 1;
    for (uint64_t left = size; left > 0;) {
        for (uint64_t& v : buf) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            v = s;
        }
        const uint64_t n = std::min<uint64_t>(left, buf.size() * 8);
        out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n));
        left -= n;
    }
}

// Keeps the item count of the start report and waits (ten minutes at most) for the end.
// Thread-safe.
class CEndWaiter : public IUpdateOutbound {
public:
    void OnStartUpdate(int64_t, int count) override { m_count = count; }
    void OnEndUpdate(int ok) override {
        std::lock_guard<std::mutex> g(m_m);
        m_ok = ok;
        m_cv.notify_all();
    }
    void OnCheckItem(const char*) override {}
    void OnItemBegin(int, const char*, int) override {}
    void OnItemEnd(int, const char*, int, int) override {}
    void OnItemProgress(int, const char*, int, int, int) override {}
    // The end report's ok, or -1 when none came.
    int Wait() {
        std::unique_lock<std::mutex> l(m_m);
        m_cv.wait_for(l, std::chrono::minutes(10), [&] { return m_ok >= 0; });
        return m_ok;
    }
    int m_count = 0;

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    int m_ok = -1;
};

}  // namespace bench
