// A bounded pool of extraction threads: download workers hand it complete archives and fetch
// their next item at once, so both connections stay busy while archives are inflated.
//
// Ownership: one per run, on the run's stack; it owns its threads and the jobs' closures.
// Threads: Submit, Busy and WaitForChange may be called from any thread; jobs run on the
// pool's threads, at most threads() at once. The destructor runs what was submitted and joins.
// Errors: a job must not throw (an escaping exception ends it, counted as done).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CExtractionPool {
public:
    // threads: at least 1; at most pending jobs wait beyond those running.
    CExtractionPool(unsigned threads, size_t pending);
    ~CExtractionPool();
    CExtractionPool(const CExtractionPool&) = delete;
    CExtractionPool& operator=(const CExtractionPool&) = delete;

    // Queues job, waiting while the pool is full (each wait ends when a job ends). false when
    // no thread could be started: the caller runs the job itself. ready (empty: always) says
    // whether the job would start without waiting for anything; a free thread takes the
    // oldest ready job, or the oldest job when none is. ready is called under the pool's lock,
    // from any thread, and must be quick and not throw.
    bool Submit(std::function<void()> job, std::function<bool()> ready = {});
    // Jobs queued or running.
    size_t Busy();
    // Waits until a job ends or ms pass.
    void WaitForChange(int ms);

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_work;     // a job queued, or the end
    std::condition_variable m_changed;  // a job ended
    struct Job {
        std::function<void()> run;
        std::function<bool()> ready;
    };
    std::deque<Job> m_jobs;
    size_t m_running = 0;
    size_t m_pending;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};
