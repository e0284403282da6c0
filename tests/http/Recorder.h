// IHttpOutbound that records every report as text ("begin NAME SIZE", "progress CHUNK
// RECEIVED SIZE", "end RECEIVED SIZE") and lets a test wait for or hook the first progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/IHttpOutbound.h"

class Recorder : public IHttpOutbound {
public:
    void OnDownloadBegin(const std::string& remoteName, int32_t size) override {
        Add("begin " + remoteName + " " + std::to_string(size));
    }
    int32_t OnDownloadEnd(const std::string&, int32_t received, int32_t size) override {
        Add("end " + std::to_string(received) + " " + std::to_string(size));
        return 0;
    }
    int32_t OnDownloadProgress(const std::string&, int32_t chunk, int32_t received,
                               int32_t size) override {
        Add("progress " + std::to_string(chunk) + " " + std::to_string(received) + " " +
            std::to_string(size));
        if (onProgress) onProgress();
        return 0;
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    // True once an event starting with prefix was recorded (waits at most 10 s).
    bool WaitFor(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& e : m_events)
                if (e.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

    std::function<void()> onProgress;  // called on the downloading thread after each record

private:
    void Add(std::string e) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(std::move(e));
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};
