// Observer of one worker's channel: forwards the channel's reports to the engine's outbound
// with the item's file name, and tells the run queue when a counted attempt's transfer
// begins (the queue keeps the remaining count).
//
// Ownership: one per worker, owned by the run; the queue and the outbound are not owned.
// Threads: the worker's (the reports come on the thread running Download); SetItem before
// each transfer on that thread. Errors: none; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/IHttpOutbound.h"
#include "support/CThreadChecker.h"
#include "update/IUpdateOutbound.h"
#include "wire/U_ITEM.h"

class CRunQueue;

class CWorkerOutbound : public IHttpOutbound {
public:
    // outbound: the engine's, read at each report (null: no report).
    CWorkerOutbound(int worker, const std::atomic<IUpdateOutbound*>& outbound);

    // The next transfer's item, named in its reports. queue (null: counts nothing, as for the
    // halves of a split item, which the split counts once): its begin begins attempt there.
    void SetItem(const U_ITEM& item, CRunQueue* queue, int32_t attempt);
    // Binds the observer to the next thread that reports (the worker's).
    void Detach() { DETACH_FROM_THREAD(m_threadChecker); }

    void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
    int32_t OnDownloadEnd(const std::string& remoteName, int32_t received, int32_t size) override;
    int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                               int32_t size) override;
    int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                           int32_t size) override;

private:
    const int32_t m_worker;
    const std::atomic<IUpdateOutbound*>& m_outbound;
    char m_fileName[256];
    CRunQueue* m_queue = nullptr;
    int32_t m_attempt = 0;
    THREAD_CHECKER(m_threadChecker);
};
