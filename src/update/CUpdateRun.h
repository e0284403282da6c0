// One update run's transfers: its two channels and their observers, the two download workers,
// the extraction pool and the run queue, and the split of large item archives over both
// channels. The engine makes one per run on its thread, runs its steps on the run's channels
// and hands it the checked items to fetch.
//
// Split items: a large item's worker fetches half 0 and, once its mirror answered with the
// range, offers half 1 through the queue, which the next worker to look for work takes
// before any queued item; the last half to end checks and extracts the joined archive, or
// puts the item back. No worker waits for the other's half.
//
// Ownership: on the engine thread's stack for the run; owns everything above, which ends
// with it (the workers and the pool's jobs end before Download returns). The engine is not
// owned; the run uses its log, counters, mirrors, transfers and settings.
// Threads: construction, Channels, AttachObservers, Download and Left on the engine thread;
// each worker's loop on its own thread; the split's end and the extraction jobs on whichever
// worker or pool thread ends them; CancelChannels from any thread.
// Errors: codes and results, log lines and failures noted; nothing throws.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/IHttpChannel.h"
#include "support/CPThread.h"
#include "support/CThreadChecker.h"
#include "support/CCommitGroup.h"
#include "update/CExtractionPool.h"
#include "update/CRunQueue.h"
#include "update/CWorkerOutbound.h"
#include "wire/U_ITEM.h"

class CPUpdate;
class CSplitTransfer;
class CChunkedItem;

class CUpdateRun {
public:
    explicit CUpdateRun(CPUpdate& engine);
    ~CUpdateRun();
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    // The run's two channels, for the engine's steps before the workers start.
    IHttpChannel* const* Channels() const { return m_channels; }
    // The channel index of channel among the run's, or -1.
    int IndexOf(const IHttpChannel& channel) const;
    // From here on the channels' reports go through the workers' observers.
    void AttachObservers();
    // Fetches items with both workers and waits for them and their extractions: 0, or 3050
    // when a worker could not be started (the other one then leaves after its current item).
    // Cancel, items left and the remaining count are read by the caller afterwards.
    int Download(const std::deque<const U_ITEM*>& items);
    // The items left in the queue after Download.
    std::deque<const U_ITEM*> Left() const { return m_queue.Items(); }
    // Cancels both channels' transfers; any thread.
    void CancelChannels();
    // A chunked item's plan, by its partial key, for the worker that takes the item (engine
    // thread, before Download).
    void AddChunked(const std::string& key, std::shared_ptr<CChunkedItem> plan);

private:
    using SplitPtr = std::shared_ptr<CSplitTransfer>;
    struct Worker {
        Worker(CUpdateRun* run_, int index_, const std::atomic<IUpdateOutbound*>& outbound_)
            : run(run_), index(index_), outbound(index_, outbound_) {}
        CUpdateRun* const run;
        const int index;
        CWorkerOutbound outbound;
        CPThread thread;
        int32_t moves = 0;      // to another mirror in this run, after a transfer
        int32_t liveMoves = 0;  // and while one ran
        THREAD_CHECKER(threadChecker);
    };

    static uint32_t WorkerProc(void* worker);
    void WorkerLoop(Worker& worker);
    // Waits until the first count workers have ended. While cancel is set, cancels the
    // channels and the queue before every wait of at most 100 ms, so a transfer blocked in a
    // read ends too.
    void WaitForWorkers(int count);
    void WaitForExtractions();
    // A failed attempt: logged (file: the name the line gives it) and its item put back.
    void Requeue(const U_ITEM& item, const std::string& file, int32_t attempt, int blamed);
    // An item fetched whole on worker w's channel, its extraction on the pool; the result of
    // CItemTransfer::DownloadAndUnzip (kHanded: the extraction ends the attempt).
    int DownloadWhole(Worker& w, const U_ITEM& item, int32_t attempt, const std::string& temp);

    // The item's chunked update on w's channel, when it has a plan: 1 done, 0 a failed
    // attempt, -1 no plan (or none any more): the archive is fetched.
    int DownloadChunked(Worker& w, const U_ITEM& item, int32_t attempt);
    // w fetches ranges of a chunked item the other worker offered; when it ends last it ends
    // the attempt (done, put back, or put back for the whole archive).
    void HelpChunked(Worker& w, const std::shared_ptr<CChunkedItem>& plan, const std::string& temp);
    void DropChunked(const std::string& key);

    // An item archive above the split threshold (never the list or the program's own file).
    bool IsLarge(const U_ITEM& item) const;
    // A large item is split when both workers run, neither mirror refused a range and no
    // partial of it is kept (that is continued on one channel).
    bool ShouldSplit(const U_ITEM& item, int worker);
    // A large item taken off the queue (held by the queue as a split already). As
    // DownloadWhole's: kHanded once half 0 began (the split decides the rest), the whole-file
    // result when it is not split or the mirror refused the range, 0 for a failure before
    // half 0 began.
    int DownloadSplit(Worker& w, const U_ITEM& item, int32_t attempt, const std::string& temp);
    // One half on w's channel; false when its answer never began (nothing written).
    bool FetchHalf(Worker& w, const SplitPtr& split, int half);
    void EndHalf(const SplitPtr& split, int half, int worker, bool filled, uint64_t received);
    void FinishSplit(const SplitPtr& split);
    // Describes what of a split arrived so far (SplitExtent) in its partial's description,
    // after flushing those bytes; from either half's thread (the split's description lock
    // takes turns).
    void DescribeSplit(const CSplitTransfer& split);
    // A split item's bytes that came become its partial (in two regions when the first half
    // has a hole and the second brought bytes); its file goes.
    void KeepSplitBytes(const CSplitTransfer& split);
    // Offered halves that no running worker may fetch end as failed.
    void AbandonUnreachable();

    CPUpdate& m_engine;
    std::unique_ptr<IHttpChannel> m_owned[2];  // made by the engine's transport
    IHttpChannel* m_channels[2];
    Worker m_workers[2];
    CRunQueue m_queue;
    // Chunked items' plans by partial key; m_chunkedLock guards the list (a plan itself is
    // used by the one worker that took its item).
    std::mutex m_chunkedLock;
    std::vector<std::pair<std::string, std::shared_ptr<CChunkedItem>>> m_chunked;
    // Commits the extracted files in batches (its own thread); its calls end attempts in the
    // queue: declared between the two, it ends after the pool's jobs and before the queue.
    CCommitGroup m_commit{true};
    // Extraction beside the transfers; declared last, so its jobs end before the rest goes.
    CExtractionPool m_pool;
    THREAD_CHECKER(m_engineThread);
};
