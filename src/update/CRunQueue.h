// The items a run still has to fetch and what its two workers take next: a queued item, the
// second half of a split item one worker offered the other, the ranges of a chunked item the
// other offered, or the end. Keeps every attempt
// in flight, so the remaining count (items not yet begun, as the owner shows it) is lowered
// once when an attempt's transfer begins and raised again once when a begun attempt fails
// and its item goes back; each worker's failures, against the cap; which worker's mirror
// refused a range and which worker left.
//
// An idle worker waits on the queue's condition, woken when an item goes back, a half is
// offered, an attempt others wait for ends, a worker leaves, or the run is cancelled; each
// pass of its wait is bounded.
//
// Ownership: one per run, owned by the run; it holds copies of the records and shares the
// offered splits with the workers fetching them. remaining is the engine's.
// Threads: any; one lock and one condition, the lock held while calling out only for the
// holds predicate (see the constructor).
// Errors: none; nothing throws but allocation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "wire/U_ITEM.h"

class CSplitTransfer;
class CChunkedItem;

class CRunQueue {
public:
    using SplitPtr = std::shared_ptr<CSplitTransfer>;
    // A worker whose failed attempts exceed this leaves the run.
    static constexpr int32_t kMaxFailures = 2;
    // Longest pass of an idle worker's wait; every change it waits for wakes it before.
    static constexpr int kIdlePassMs = 1000;

    struct Work {
        enum class Kind { Done, Item, Half, Chunks };
        Kind kind = Kind::Done;
        U_ITEM item{};        // Item: the record
        int32_t attempt = 0;  // Item: the attempt, for Begin, Hold and End
        SplitPtr split;       // Half: the split whose second half to fetch
        std::shared_ptr<CChunkedItem> chunks;  // Chunks: the item whose ranges to help fetch
    };

    // remaining: the owner's count, already the number of items; cancel (optional): the
    // engine's flag, read at each pass of a wait. holds: whether an attempt at an item holds
    // the other worker from the start (a large item, which may offer a half); called under the
    // queue's lock, it must be quick, take no lock and not throw. idlePassMs: the longest pass
    // of a wait.
    CRunQueue(std::atomic<int32_t>& remaining, const std::atomic<int32_t>* cancel,
              std::function<bool(const U_ITEM&)> holds, int idlePassMs = kIdlePassMs);
    CRunQueue(const CRunQueue&) = delete;
    CRunQueue& operator=(const CRunQueue&) = delete;

    // The items to fetch, in order, before any worker runs: views of the loaded list's records
    // (not owned), which outlive the queue; a worker's Work carries a copy of its record.
    void Fill(const std::deque<const U_ITEM*>& items);
    // What worker (0 or 1) does next: an offered half it may fetch, else the first item (a
    // new attempt), else Done once nothing can come (no attempt holds the workers) or the run
    // is cancelled; in between it waits.
    Work Next(int worker);
    // The attempt's transfer began: the item is no longer counted as remaining (once).
    void Begin(int32_t attempt);
    // Whether the attempt holds idle workers (a split that may offer a half or put the item
    // back, an extraction that may fail): while one does, Next waits instead of Done.
    void Hold(int32_t attempt, bool holds);
    // The attempt is over. failed: the item goes back to the end of the queue, counted as
    // remaining again when it had begun, and as a failure of worker blamed (-1: nobody's).
    void End(int32_t attempt, bool failed, int blamed);
    // Whether worker's failures exceed the cap.
    bool Spent(int worker) const;

    // worker offers the second half of split to the other.
    void Offer(const SplitPtr& split);
    // worker offers the other the ranges of its chunked item still to fetch; taken like a
    // half, by the other worker only.
    void OfferChunks(int worker, const std::shared_ptr<CChunkedItem>& chunks);
    // A half worker could not fetch (its mirror refused the range) goes first again.
    void OfferAgain(const SplitPtr& split);
    // Whether worker's mirror refused a range (false again after a move to another mirror).
    void SetRangeRefused(int worker, bool refused);
    // A large item is split by worker when both workers run and neither mirror refused a range.
    bool MaySplit(int worker) const;
    // worker left its loop (or never started).
    void EndWorker(int worker);
    // The offered halves no running worker may fetch, taken out (for the caller to end them
    // as failed).
    std::deque<SplitPtr> TakeUnreachable();
    // Next answers Done from now on; waiting workers wake.
    void Cancel();

    // The items left, in order.
    std::deque<const U_ITEM*> Items() const;
    // After the run (no attempt in flight): the remaining count equals the items left. With
    // thread checks on (and in Debug builds) a mismatch is written to stderr and aborts;
    // true otherwise.
    bool CheckCount() const;

private:
    struct Attempt {
        int32_t id;
        const U_ITEM* item;
        bool begun;
        bool holds;
    };
    Attempt* Find(int32_t id);
    bool AnyHolds() const;
    bool Cancelled() const;

    std::atomic<int32_t>& m_remaining;
    const std::atomic<int32_t>* const m_cancel;
    const std::function<bool(const U_ITEM&)> m_holds;
    const int m_idlePassMs;
    mutable std::mutex m_lock;  // guards what follows
    std::condition_variable m_changed;
    std::deque<const U_ITEM*> m_items;
    std::vector<Attempt> m_attempts;  // in flight
    int32_t m_nextAttempt = 1;
    std::deque<SplitPtr> m_offers;
    struct ChunkOffer {
        int worker;
        std::shared_ptr<CChunkedItem> chunks;
    };
    std::deque<ChunkOffer> m_chunkOffers;
    int32_t m_failures[2] = {0, 0};
    bool m_rangeRefused[2] = {false, false};
    bool m_workerEnded[2] = {false, false};
    bool m_cancelled = false;
};
