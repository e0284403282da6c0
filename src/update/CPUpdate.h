// The update engine: prepares a run from the local item list or from mirror addresses,
// measures the mirrors, fetches the item list when it changed, checks the installed files
// and fetches the ones that differ with two download workers.
//
// Files are named relative to the current directory, which the program sets to its own
// folder at start ("u_ver.dat", "u_dat.dat", "~u_temp0.tmp", "~u_temp1.tmp", "u_client.tmp").
//
// Ownership: the owner (the main window) holds one engine by value. The engine owns its log,
// the item list, the fetch queue with its lock and the thread of its run; each run owns two
// HTTP channels, two observers and two worker threads for its duration. `outbound` is not
// owned.
// Threads: every public operation is called on the owner's thread. The run (UpdateProc, the
// mirror measurement, the item check) goes on the engine thread, which reports OnStartUpdate,
// OnCheckItem and OnEndUpdate; workers 0 and 1 report OnItemBegin/End/Progress. The counters,
// running and last error are atomic words the owner may read at any time. The queue lock is
// never held during a transfer, an extraction or a callback.
// Errors: operations return 1 or 0; the reason is a code in GetLastError() and a log line.
// Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/CBandwidthShare.h"
#include "http/IHttpOutbound.h"
#include "support/CPCriticalSection.h"
#include "support/CPLog.h"
#include "support/CPThread.h"
#include "update/CMirrorRates.h"
#include "update/CReleaseTrust.h"
#include "update/IUpdateOutbound.h"
#include "update/UpdateFailure.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

class CPHttp;
class CExtractionPool;
class CSplitTransfer;
class CArchiveHashTap;

// An item archive whose transfer ended, its SHA-256 still being taken by the transfer's tap
// (shared with the extraction job that checks it before the archive is opened).
struct PendingHash {
    std::shared_ptr<CArchiveHashTap> tap;
    bool partial = false;  // it came through a partial file, which is discarded
};

// Item archives above this size are fetched in two ranges over both channels at once.
inline constexpr uint64_t kSplitThreshold = 64ull << 20;

// Error codes kept in the engine's last error (0: none).
inline constexpr int UPDATE_ERROR_LOAD_HEADER = 1010;    // Create(): no readable local header
inline constexpr int UPDATE_ERROR_VERSION = 1020;        // Create: no valid version file
inline constexpr int UPDATE_ERROR_THREAD = 2010;         // Update: engine thread not started
inline constexpr int UPDATE_ERROR_CREATE_HTTP = 3010;    // no mirror usable, channel not opened
inline constexpr int UPDATE_ERROR_DOWNLOAD_LIST = 3020;  // item list archive not fetched
inline constexpr int UPDATE_ERROR_LOAD_ITEM = 3030;      // item list not loaded
inline constexpr int UPDATE_ERROR_CHECK_CANCEL = 3040;   // stopped during the item check
inline constexpr int UPDATE_ERROR_WORKER_THREAD = 3050;  // a download worker not started
inline constexpr int UPDATE_ERROR_CANCEL = 3060;         // stopped while downloading
inline constexpr int UPDATE_ERROR_ITEMS_LEFT = 3070;     // workers gave up with items queued

class CPUpdate {
public:
    // Observer of one worker's channel: keeps the remaining count and forwards the channel's
    // reports to the owner's outbound with the item's file name. Runs on that worker's thread.
    class CHttpOutbound : public IHttpOutbound {
    public:
        CHttpOutbound(int worker, CPUpdate* owner);
        void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
        int32_t OnDownloadEnd(const std::string& remoteName, int32_t received,
                              int32_t size) override;
        int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                                   int32_t size) override;

        int32_t worker;
        CPUpdate* owner;      // not owned
        char file_name[256];  // file_name of the item its worker fetches; set before each transfer
        // Whether a transfer's begin and an incomplete end count in the remaining count: not for
        // the halves of a split item, which the split counts once.
        bool countsItem = true;
        // A counted transfer has begun and made no end report yet: one that fails without it
        // (a read error, a stall) is counted as not begun again by its worker.
        bool open = false;
    };

    // One mirror slot's measurement in CreateHttp.
    struct MirrorTime {
        int32_t time;  // ms to deliver a valid version file; INT32_MAX when empty or failed
        int32_t slot;
    };

    CPUpdate();
    // Stops a run and waits (bounded) until the engine thread and its workers have ended.
    virtual ~CPUpdate();
    CPUpdate(const CPUpdate&) = delete;
    CPUpdate& operator=(const CPUpdate&) = delete;

    // Prepares a run from the local "u_dat.dat": 1, or 0 with code 1010 or 1020.
    int Create();
    // Prepares a run without a local list, from two mirror URLs (either may be empty) and the
    // update name: 1, or 0 with code 1020.
    int Create(const std::string& szUrl, const std::string& szUrl2, const std::string& szName);
    // Starts the run on the engine thread. full_check 1 fetches the list again and compares
    // CRCs. 0 when a run is going (nothing changes) or with code 2010.
    int Update(int full_check);
    // Clears the last error, asks a run to end and waits for it at most 500 ms.
    void Stop();

    // Read by the owner without a lock (each value may be one step old).
    int GetRunning() const { return m_running.load(); }
    int64_t GetTotalSize() const { return m_totalSize.load(); }
    int GetTotalCount() const { return m_totalCount.load(); }
    int GetRemainCount() const { return m_remainCount.load(); }
    int GetLastError() const { return m_lastError.load(); }
    // What the last Create or run was doing when it last failed (empty: nothing failed
    // that names a step). Any thread.
    UpdateFailure GetFailure() const;
    // Set right after construction, before Update; null skips every report.
    void SetOutbound(IUpdateOutbound* outbound) { m_outbound.store(outbound); }
    IUpdateOutbound* GetOutbound() const { return m_outbound.load(); }
    // The publisher's keys, the base64 lines of public_key and public_key_2 in u_client.ini
    // (empty: none). Either one switches on signed mode. Set while no run is going.
    void SetPublicKeys(const std::string& key, const std::string& key2) {
        m_trust.SetKeys(key, key2, m_log);
    }
    bool IsSignedMode() const { return m_trust.IsSigned(); }
    // update_name of u_client.ini: in signed mode the list must name it (empty: the name of
    // the list or configuration the run was created from). Set while no run is going.
    void SetUpdateName(const std::string& name) { m_updateName = name; }
    // max_speed of u_client.ini: KB/s for both channels together (0 or less: no cap). May be
    // changed at any time; a running transfer takes it up within its next wait.
    void SetMaxSpeed(int64_t kilobytesPerSecond) {
        m_bandwidth.SetTotal(CBandwidthShare::BytesPerSecond(kilobytesPerSecond));
    }
    // Archives above bytes are split over both channels (kSplitThreshold unless set). Set
    // while no run is going.
    void SetSplitThreshold(uint64_t bytes) { m_splitThreshold = bytes; }

    // The steps of a run, public for tests; called by the run on the engine thread.
    int LoadHeader(const std::string& path);
    int LoadItem(const std::string& path);
    int DownloadVersion();
    int CreateHttp(CPHttp* channels);
    // With more than two valid mirrors and items to fetch: measures the valid mirrors'
    // throughput on the largest queued archive and re-opens the channels on the two best
    // where they differ from CreateHttp's. 1; 0 when stopped during the measurement or when
    // a channel cannot be opened again.
    int PickMirrors(CPHttp* channels);
    int CheckDownloadItem(int full_check);
    // With pool, a complete item archive is extracted there and the result is the transfer's;
    // an extraction that fails as an attempt (a hash, a joined archive) then calls onFailure
    // on the pool's thread.
    int DownloadAndUnzip(CPHttp& channel, const U_ITEM& item, const std::string& tempName,
                         CExtractionPool* pool = nullptr,
                         const std::function<void()>& onFailure = {});
    // CreateHttp's exchange sort of the four measurements by time (unsigned comparison).
    static void SortMirrors(MirrorTime pairs[U_MIRROR_COUNT]);
    // True when file_name stays inside the program folder ('\' and '/' both separate).
    static bool IsSafeItemName(const char* file_name);

    const U_HEADER& GetHeader() const { return m_header; }
    const std::vector<U_ITEM>& GetItems() const { return m_items; }
    // Copy of the fetch queue; only while no run is going.
    std::deque<U_ITEM> GetQueue() const { return m_queue; }
    int32_t GetPublishedVersion() const { return m_version; }
    uint32_t GetPublishedCrc() const { return m_datCrc; }
    const std::string& GetExeFile() const { return m_exeFile; }

    // The engine's log; the owner writes its own lines through it.
    CPLog m_log;

protected:
    // Starts one download worker; tests override it to make a start fail.
    virtual int StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int index);

private:
    struct DownloadContext {
        CPUpdate* engine;
        CPHttp* http;
        CHttpOutbound* outbound;
        int index;
        CExtractionPool* pool;          // the run's; null: extraction in the worker
        std::atomic<int32_t> failures;  // the worker's failed attempts, its extractions' too
        int32_t moves = 0;              // to another mirror in this run
    };

    using SplitPtr = std::shared_ptr<CSplitTransfer>;

    static uint32_t UpdateProc(void* engine);
    static uint32_t DownloadThreadProc(void* context);
    int RunUpdate();
    // Temporary files of a run that died: the staging folder's and the transfer files.
    void RemoveLeftovers();
    // floor: the version of the verified list installed (signed mode), or null.
    bool NeedListDownload(const int32_t* floor);
    void CancelChannels(CPHttp* channels);
    // Opens channel c on a mirror slot with its base path; the open lines say where.
    int OpenChannel(CPHttp& channel, int c, int slot, const char* where);
    // After a finished transfer: its figure, and a move of the worker's channel to a mirror
    // that delivers far more.
    void ConsiderMove(DownloadContext& ctx);
    // The line after a failed item transfer that names why the channel stopped; notes the
    // failure with the channel's full URL.
    void LogDownloadStop(const CPHttp& channel, const std::string& url, const std::string& file);
    void NoteFailure(UpdateFailure failure);
    // The full URL of remote on one of the run's channels (remote alone for another channel).
    std::string ChannelUrl(const CPHttp& channel, const std::string& remote) const;
    // Waits until the first count workers have ended. While cancel is set, cancels the
    // channels before every wait of at most 100 ms, so a transfer blocked in a read ends too.
    void WaitForWorkers(CPThread* workers, int count, CPHttp* channels);
    void CancelRunChannels();
    void SetRunChannels(CPHttp* channels);
    void LowerRemaining();
    // A transfer whose archive or program did not match its hashes: a failed attempt.
    int HashFailed();
    // An item archive's transfer through a partial file kept across attempts and runs, and
    // its check as a whole; the download result. Falls back to the worker's temporary file
    // when another worker holds the same partial.
    // With hashes the archive's hash is not waited for here: a complete transfer leaves its
    // check in pending, for VerifyArchive before the archive is opened.
    int DownloadArchive(CPHttp& channel, const U_ITEM& item, const std::string& tempName,
                        const ItemHashes* hashes, std::string& archive, bool& resumed,
                        PendingHash& pending);
    // The archive's SHA-256 (hashed while it arrived) against the record's; a mismatch is a
    // failed attempt (0), logged with shown as the archive's name. The partial it came
    // through, if any, was discarded.
    int VerifyArchive(const PendingHash& pending, const U_ITEM& item, const ItemHashes& hashes,
                      const std::string& shown, const std::string& channelUrl);
    // Partials of items the queue no longer holds go; the folder when it is empty.
    void PrunePartials();
    // Extracts an item's complete archive (shown: the name the log lines give it) and removes
    // it; 1, or 0 for a failed attempt (a hash mismatch, a joined archive that does not read).
    int ExtractArchive(const U_ITEM& item, const std::string& archive, const std::string& shown,
                       bool resumed, const std::string& channelUrl);
    bool ClaimPartial(const std::string& key);
    void ReleasePartial(const std::string& key);
    // The record goes back to the end of the queue after a failed attempt, counted against
    // failures (null: nobody's); endsSplit: in the same step a split item stops counting as
    // active, so no worker sees neither.
    void RequeueItem(const U_ITEM& item, const std::string& file, std::atomic<int32_t>* failures,
                     bool endsSplit = false);

    // Split items. A large item's worker fetches half 0 and, once its mirror answered with the
    // range, offers half 1, which the next worker to look for work takes before any queued
    // item; the last half to end checks and extracts the joined archive, or puts the item
    // back. No worker waits for the other's half.
    // An item archive above the split threshold (never the list or the program's own file).
    bool IsLarge(const U_ITEM& item) const;
    // A large item is split when both workers run, neither mirror refused a range and no
    // partial of it is kept (that is continued on one channel).
    bool ShouldSplit(const U_ITEM& item, int worker);
    // A large item taken off the queue (counted as an active split already). The download
    // result as DownloadAndUnzip's: 1 once half 0 began (the split decides the rest), the
    // whole-file result when it is not split or the mirror refused the range, 0 for a failure
    // before half 0 began.
    int DownloadSplit(DownloadContext& ctx, const U_ITEM& item, const std::string& tempName);
    // One half on ctx's channel; false when its answer never began (nothing written).
    bool FetchHalf(DownloadContext& ctx, const SplitPtr& split, int half);
    void EndHalf(const SplitPtr& split, int half, int worker, bool filled, uint64_t received);
    void FinishSplit(const SplitPtr& split);
    // A split item's bytes that came become its partial (in two regions when the first half
    // has a hole and the second brought bytes); its file goes.
    void KeepSplitBytes(const CSplitTransfer& split);
    // The first offered half worker may fetch, or null; under the queue lock.
    SplitPtr TakeOffer(int worker);
    // Offered halves that no running worker may fetch end as failed.
    void AbandonUnreachable();

    CPThread m_thread;
    CPCriticalSection m_queueLock;
    std::deque<U_ITEM> m_queue;  // guarded by m_queueLock while the workers run
    std::atomic<int32_t> m_running{0};
    std::atomic<int32_t> m_cancel{0};
    std::atomic<int64_t> m_totalSize{0};
    std::atomic<int32_t> m_totalCount{0};
    std::atomic<int32_t> m_remainCount{0};
    std::string m_exeFile;
    std::string m_updateName;
    int32_t m_version = 0;
    uint32_t m_datCrc = 0;
    int32_t m_fullCheck = 0;
    U_HEADER m_header{};
    std::vector<U_ITEM> m_items;
    std::atomic<IUpdateOutbound*> m_outbound{nullptr};
    std::atomic<int32_t> m_lastError{0};
    CReleaseTrust m_trust;             // keys and checks of signed releases
    mutable std::mutex m_failureLock;  // guards m_failure (engine thread and workers write)
    UpdateFailure m_failure;
    std::string m_channelBase[2];  // "<mirror>/<name>/<version>/" of each channel; run only
    // The mirror slot of each channel; the engine thread sets both before the workers start,
    // then each worker its own.
    int32_t m_channelMirror[2] = {0, 0};
    std::vector<int32_t> m_validMirrors;  // CreateHttp's valid slots, fastest first
    // The slots CreateHttp measured and the update name: the list fetched next may name
    // other mirrors, but the run keeps to these.
    std::string m_mirrorUrl[U_MIRROR_COUNT];
    std::string m_mirrorName;
    CMirrorRates m_rates;                      // the run's figures per mirror slot
    std::atomic<uint32_t> m_archiveSeq{0};     // names of archives handed to extraction
    CBandwidthShare m_bandwidth;               // max_speed, shared by the run's channels
    std::vector<std::string> m_partialsInUse;  // keys; guarded by m_queueLock
    uint64_t m_splitThreshold = kSplitThreshold;
    // Guarded by m_queueLock while the workers run: halves waiting for a worker, split items
    // not yet decided, workers whose mirror answered a range with something else, workers
    // that left their loop.
    std::deque<SplitPtr> m_offers;
    int32_t m_splitsActive = 0;
    bool m_rangeRefused[2] = {false, false};
    bool m_workerEnded[2] = {false, false};
    DownloadContext* m_contexts = nullptr;  // the run's two, while its workers may run

    // The running run's channels, so destruction can cancel a transfer the run would not
    // (the list fetch). No lock: Cancel takes the channel's own, and no thread holds two.
    // m_channelUsers counts destructor passes inside Cancel; the run waits for 0 after
    // clearing the pointer and before its channels go.
    std::atomic<CPHttp*> m_runChannels{nullptr};
    std::atomic<int32_t> m_channelUsers{0};
};
