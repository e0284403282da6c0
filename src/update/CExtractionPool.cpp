/*
 * Runs submitted closures on a fixed set of threads behind a bounded queue. Submitters and threads
 * share the job deque under one lock: one condition wakes threads for work, the other wakes
 * submitters and waiters when a job has ended. Destruction raises the ending flag and joins once
 * the queue has drained.
 */
#include "update/CExtractionPool.h"

#include <algorithm>

#include "platform/ThreadName.h"

CExtractionPool::CExtractionPool(unsigned threads, size_t pending)
    : m_pending(std::max<size_t>(pending, 1)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        try {
            m_threads.emplace_back([this] { Run(); });
        } catch (...) {
            break;  // fewer threads; with none, Submit refuses
        }
    }
}

CExtractionPool::~CExtractionPool() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
}

bool CExtractionPool::Submit(std::function<void()> job, std::function<bool()> ready) {
    if (m_threads.empty()) return false;
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_jobs.size() < m_pending; });
    m_jobs.push_back({std::move(job), std::move(ready)});
    m_work.notify_one();
    return true;
}

size_t CExtractionPool::Busy() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jobs.size() + m_running;
}

void CExtractionPool::WaitForChange(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // An idle pool has no job end to signal, so waiting here would only sleep out the full ms.
    if (m_jobs.empty() && m_running == 0) return;
    m_changed.wait_for(lock, std::chrono::milliseconds(ms));
}

void CExtractionPool::Run() {
    platform::SetCurrentThreadName("u_extract");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [&] { return m_ending || !m_jobs.empty(); });
        if (m_jobs.empty()) return;  // ending, and everything submitted has run
        auto pick = std::find_if(m_jobs.begin(), m_jobs.end(),
                                 [](const Job& j) { return !j.ready || j.ready(); });
        if (pick == m_jobs.end()) pick = m_jobs.begin();
        // Moved out first, since erase destroys the queue's entry.
        std::function<void()> job = std::move(pick->run);
        m_jobs.erase(pick);
        ++m_running;
        // The job runs unlocked so others can submit meanwhile; m_running was raised before that,
        // so Busy counts the job without a gap.
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        lock.lock();
        --m_running;
        m_changed.notify_all();
    }
}
