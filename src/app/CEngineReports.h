// Brings the engine's reports to its owner's thread. The engine's run thread and its two
// download workers call the IUpdateOutbound methods; those feed the progress meter and post
// everything else through the owner's event loop to the thread that created this object,
// where the Receiver gets them. At most one progress hand-over and one check text are pending at a
// time, and each delivers the latest values, so a busy owner never falls behind the workers.
//
// Threads: IUpdateOutbound methods and Detach from any thread; the Receiver is called on the
// creating thread only. OnEndUpdate from another thread waits (bounded, ended by Detach)
// until the Receiver has handled the end of the run, so the engine's last lines follow it. The
// report lock guards the meter and the pending state; it is never held while the Receiver runs.
// Detach (the owner's destructor calls it before the engine goes) cuts the reports off: afterwards
// they touch nothing. The loop outlives the reports and drops the calls still pending when it goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/CProgressMeter.h"
#include "app/IEventLoop.h"
#include "support/CThreadChecker.h"
#include "update/IUpdateOutbound.h"

class CPUpdate;

class CEngineReports final : public IUpdateOutbound {
public:
    // The reports as they arrive on the owner's thread.
    class Receiver {
    public:
        virtual void OnRunStarted(int totalCount) = 0;
        virtual void OnCheckText(const std::string& text) = 0;
        virtual void OnProgress(const ProgressDisplay& progress) = 0;
        virtual void OnRunEnded(int ok) = 0;

    protected:
        ~Receiver() = default;
    };

    // engine is asked for its item counts when a worker begins an item; it must outlive the
    // reports (Detach first). loop is the owner's; it must outlive the reports.
    CEngineReports(Receiver& receiver, const CPUpdate& engine, IEventLoop& loop);
    ~CEngineReports();
    CEngineReports(const CEngineReports&) = delete;
    CEngineReports& operator=(const CEngineReports&) = delete;

    void Detach();

    // IUpdateOutbound: any thread.
    void OnStartUpdate(int64_t total_size, int total_count) override;
    void OnEndUpdate(int ok) override;
    void OnCheckItem(const char* file_name) override;
    void OnItemBegin(int worker, const char* file_name, int size) override;
    void OnItemEnd(int worker, const char* file_name, int received, int size) override;
    void OnItemKept(int worker, const char* file_name, int kept, int received, int size) override;
    void OnItemProgress(int worker, const char* file_name, int chunk, int received,
                        int size) override;

private:
    // Queues fn to the owner's thread. Caller holds m_lock and has seen m_alive.
    void Post(std::function<void()> fn);
    // Caller holds m_lock.
    void PostProgress();
    void DeliverProgress();
    void DeliverCheckText();

    Receiver& m_receiver;
    const CPUpdate& m_engine;
    IEventLoop& m_loop;
    std::mutex m_lock;
    std::condition_variable m_endHandled;  // an end of a run handled, or Detach
    uint64_t m_endsPosted = 0;             // guarded by m_lock
    uint64_t m_endsHandled = 0;            // guarded by m_lock
    std::thread::id m_owner;               // the creating thread
    bool m_alive = true;
    bool m_progressPosted = false;
    std::string m_checkText;  // latest check text not yet delivered
    CProgressMeter m_meter;
    THREAD_CHECKER(m_threadChecker);  // the owner's thread, where the Receiver runs
};
