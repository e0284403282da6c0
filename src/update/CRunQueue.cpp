/*
 * Hands work to two workers under one mutex. Next picks, in this order, an offered half, the other
 * worker's chunk ranges, or the first queued item, and sleeps while some attempt could still
 * produce more. Taking an item opens an attempt, which Begin, Hold and End then find by its id;
 * End closes it and, on failure, queues the item again. Methods that can change what a sleeping
 * worker would get signal the condition after releasing the lock.
 */
#include "update/CRunQueue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/CThreadChecker.h"

CRunQueue::CRunQueue(std::atomic<int32_t>& remaining, const std::atomic<int32_t>* cancel,
                     std::function<bool(const U_ITEM&)> holds, int idlePassMs)
    : m_remaining(remaining),
      m_cancel(cancel),
      m_holds(std::move(holds)),
      m_idlePassMs(idlePassMs) {}

void CRunQueue::Fill(const std::deque<const U_ITEM*>& items) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items = items;
}

// The pointer is good only under the lock and until m_attempts next changes, as the vector may
// move its elements.
CRunQueue::Attempt* CRunQueue::Find(int32_t id) {
    for (Attempt& a : m_attempts)
        if (a.id == id) return &a;
    return nullptr;
}

bool CRunQueue::AnyHolds() const {
    for (const Attempt& a : m_attempts)
        if (a.holds) return true;
    return false;
}

bool CRunQueue::Cancelled() const { return m_cancelled || (m_cancel && m_cancel->load() == 1); }

CRunQueue::Work CRunQueue::Next(int worker) {
    // Maps the number onto the two-element arrays, so an index can't run past them.
    worker &= 1;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        Work work;
        // The untouched Work has kind Done. Items still queued stay there and stay counted as
        // remaining.
        if (Cancelled()) return work;
        // A half this worker's mirror can't serve stays at the front for the other worker.
        if (!m_offers.empty() && !m_rangeRefused[worker]) {
            work.kind = Work::Kind::Half;
            work.split = m_offers.front();
            m_offers.pop_front();
            return work;
        }
        for (auto it = m_chunkOffers.begin(); it != m_chunkOffers.end(); ++it) {
            if (it->worker == worker || m_rangeRefused[worker]) continue;
            work.kind = Work::Kind::Chunks;
            work.chunks = it->chunks;
            m_chunkOffers.erase(it);
            return work;
        }
        if (!m_items.empty()) {
            work.kind = Work::Kind::Item;
            const U_ITEM* item = m_items.front();
            m_items.pop_front();
            work.item = *item;
            work.attempt = m_nextAttempt++;
            // Held from here, so the other worker stays for its half.
            m_attempts.push_back({work.attempt, item, false, m_holds && m_holds(*item)});
            return work;
        }
        // Only an attempt that holds may put its item back or offer a half.
        if (!AnyHolds()) return work;
        // The engine's flag can change without a signal on this condition, so the bounded wait is
        // what gets it noticed. Each wake starts the choice over, which makes a spurious one
        // harmless.
        m_changed.wait_for(lock, std::chrono::milliseconds(m_idlePassMs));
    }
}

void CRunQueue::Begin(int32_t attempt) {
    std::lock_guard<std::mutex> lock(m_lock);
    Attempt* a = Find(attempt);
    // A repeated report for the same attempt stops here, so it lowers the count once.
    if (!a || a->begun) return;
    a->begun = true;
    int32_t cur = m_remaining.load();
    // A failed exchange reloads cur, and the loop gives up at 0, so the count can't turn negative
    // even if the owner changes it meanwhile.
    while (cur > 0 && !m_remaining.compare_exchange_weak(cur, cur - 1)) {
    }
}

void CRunQueue::Hold(int32_t attempt, bool holds) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Attempt* a = Find(attempt)) a->holds = holds;
    }
    // An attempt that lets go must wake the sleeper, which may now be Done.
    m_changed.notify_all();
}

void CRunQueue::End(int32_t attempt, bool failed, int blamed) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Attempt* a = Find(attempt);
        // A second End for one attempt finds nothing, so its item can't be queued twice.
        if (!a) return;
        if (failed) {
            m_items.push_back(a->item);
            if (blamed == 0 || blamed == 1) ++m_failures[blamed];
            // Counts as not begun again.
            if (a->begun) m_remaining.fetch_add(1);
        }
        *a = m_attempts.back();
        // The last entry was copied over the ended one, so dropping the tail removes it without
        // shifting; the order of attempts doesn't matter.
        m_attempts.pop_back();
    }
    m_changed.notify_all();
}

bool CRunQueue::Spent(int worker) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // With a cap of 2, the third failure is the one that spends the worker.
    return m_failures[worker & 1] > kMaxFailures;
}

void CRunQueue::Offer(const SplitPtr& split) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_offers.push_back(split);
    }
    m_changed.notify_all();
}

void CRunQueue::OfferChunks(int worker, const std::shared_ptr<CChunkedItem>& chunks) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_chunkOffers.push_back({worker & 1, chunks});
    }
    m_changed.notify_all();
}

void CRunQueue::OfferAgain(const SplitPtr& split) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_offers.push_front(split);
    }
    m_changed.notify_all();
}

void CRunQueue::SetRangeRefused(int worker, bool refused) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_rangeRefused[worker & 1] = refused;
    }
    m_changed.notify_all();
}

bool CRunQueue::MaySplit(int worker) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const int self = worker & 1, other = 1 - self;
    return !m_rangeRefused[self] && !m_rangeRefused[other] && !m_workerEnded[other];
}

void CRunQueue::EndWorker(int worker) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_workerEnded[worker & 1] = true;
    }
    m_changed.notify_all();
}

std::deque<CRunQueue::SplitPtr> CRunQueue::TakeUnreachable() {
    std::deque<SplitPtr> lost;
    std::lock_guard<std::mutex> lock(m_lock);
    bool reachable = false;
    // One worker that still runs and has no refused range is enough. If worker 0 ended and worker
    // 1 was refused, the halves are taken out; the swap empties the queue, so each goes to one
    // caller.
    for (int w = 0; w < 2; ++w) reachable |= !m_workerEnded[w] && !m_rangeRefused[w];
    if (!reachable) lost.swap(m_offers);
    return lost;
}

void CRunQueue::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

std::deque<const U_ITEM*> CRunQueue::Items() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
}

bool CRunQueue::CheckCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // For example, with 5 items, 4 begun and 1 of those failed, the count is 5 - 4 + 1 = 2, and
    // the queue holds the untaken item and the returned one.
    const bool ok = m_attempts.empty() && m_remaining.load() == int32_t(m_items.size());
#if UPDATER_THREAD_CHECKS || !defined(NDEBUG)
    if (!ok) {
        fprintf(stderr, "CRunQueue: remaining count %d, items left %zu, attempts in flight %zu\n",
                int(m_remaining.load()), m_items.size(), m_attempts.size());
        abort();
    }
#endif
    return ok;
}
