/*
 * Passes one download worker's transfer callbacks on to the engine's current observer, adding the
 * worker's index and the name of its item. SetItem has to run before a transfer's callbacks, since
 * they report the name, queue and attempt it stored.
 */
#include "update/CWorkerOutbound.h"

#include <cstring>

#include "update/CRunQueue.h"

// The atomic is held by reference, so it must outlive this object, and a changed observer is seen
// at the next callback.
CWorkerOutbound::CWorkerOutbound(int worker, const std::atomic<IUpdateOutbound*>& outbound)
    : m_worker(worker), m_outbound(outbound) {
    memset(m_fileName, 0, sizeof m_fileName);
}

void CWorkerOutbound::SetItem(const U_ITEM& item, CRunQueue* queue, int32_t attempt) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    static_assert(sizeof item.file_name >= sizeof m_fileName, "file_name shorter than the copy");
    memcpy(m_fileName, item.file_name, sizeof m_fileName);
    // A name that fills the whole buffer loses its last character here, so observers get a
    // terminated string.
    m_fileName[sizeof m_fileName - 1] = 0;
    m_queue = queue;
    m_attempt = attempt;
}

void CWorkerOutbound::OnDownloadBegin(const std::string&, int32_t size) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // With a null queue the attempt is not marked as begun, but the observer still hears of it.
    if (m_queue) m_queue->Begin(m_attempt);
    // One load serves both the test and the call, so a pointer cleared in between is not
    // dereferenced as null.
    if (IUpdateOutbound* out = m_outbound.load()) out->OnItemBegin(m_worker, m_fileName, size);
}

int32_t CWorkerOutbound::OnDownloadEnd(const std::string&, int32_t received, int32_t size) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (IUpdateOutbound* out = m_outbound.load())
        out->OnItemEnd(m_worker, m_fileName, received, size);
    return 1;
}

int32_t CWorkerOutbound::OnDownloadProgress(const std::string&, int32_t chunk, int32_t received,
                                            int32_t size) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (IUpdateOutbound* out = m_outbound.load())
        out->OnItemProgress(m_worker, m_fileName, chunk, received, size);
    return 1;
}

int32_t CWorkerOutbound::OnDownloadKept(const std::string&, int32_t kept, int32_t received,
                                        int32_t size) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (IUpdateOutbound* out = m_outbound.load())
        out->OnItemKept(m_worker, m_fileName, kept, received, size);
    return 1;
}
