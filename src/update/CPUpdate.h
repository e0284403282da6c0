// The update engine: prepares a run from the local item list or from mirror addresses,
// measures the mirrors, fetches the item list when it changed, checks the installed files
// and fetches the ones that differ with two download workers.
//
// Files are named relative to the current directory, which the program sets to its own
// folder at start ("u_ver.dat", "u_dat.dat", "~u_temp0.tmp", "~u_temp1.tmp", "u_client.tmp").
//
// Ownership: the owner (the main window) holds one engine by value. The engine owns its log,
// the item list, the fetch queue the item check fills, the mirror choice, the item transfer
// and the thread of its run; each run (CUpdateRun, on the engine thread's stack) owns two
// HTTP channels, two observers, two worker threads, the extraction pool and the run queue
// for its duration. `outbound` is not owned.
// Threads: every public operation is called on the owner's thread (checked), the steps too
// when no run is going. The run (UpdateProc: its steps in order, the mirror measurement, the
// item check) goes on the engine thread, which reports OnStartUpdate, OnCheckItem and
// OnEndUpdate; workers 0 and 1 report OnItemBegin/End/Progress. The counters, running and
// last error are atomic words the owner may read at any time. No engine lock is held during
// a transfer, an extraction or a callback.
// Errors: operations return 1 or 0; the reason is a code in GetLastError() and a log line.
// Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/CBandwidthShare.h"
#include "http/IHttpChannel.h"
#include "http/IHttpTransport.h"
#include "support/CPLog.h"
#include "support/CPThread.h"
#include "support/CThreadChecker.h"
#include "update/CFailureNote.h"
#include "update/CItemTransfer.h"
#include "update/CMirrorChoice.h"
#include "update/CReleaseTrust.h"
#include "update/IUpdateOutbound.h"
#include "update/UpdateFailure.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

class CExtractionPool;
class CUpdateRun;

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
    // One mirror slot's measurement in CreateHttp.
    using MirrorTime = CMirrorChoice::MirrorTime;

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
    // The files of the last run whose archives arrived but could not be put in place (a
    // full disk, a file held open): the run counts them as done and may succeed without
    // them. Any thread; complete once OnEndUpdate was called.
    std::vector<std::string> GetFilesLeft() const { return m_transfer.FilesLeft(); }
    // What the last Create or run was doing when it last failed (empty: nothing failed
    // that names a step). Any thread.
    UpdateFailure GetFailure() const;
    // Set right after construction, before Update; null skips every report.
    void SetOutbound(IUpdateOutbound* outbound);
    IUpdateOutbound* GetOutbound() const { return m_outbound.load(); }
    // The publisher's keys, the base64 lines of public_key and public_key_2 in u_client.ini
    // (empty: none). Either one switches on signed mode. Set while no run is going.
    void SetPublicKeys(const std::string& key, const std::string& key2);
    bool IsSignedMode() const { return m_trust.IsSigned(); }
    // update_name of u_client.ini: in signed mode the list must name it (empty: the name of
    // the list or configuration the run was created from). Set while no run is going.
    void SetUpdateName(const std::string& name);
    // max_speed of u_client.ini: KB/s for both channels together (0 or less: no cap). May be
    // changed at any time; a running transfer takes it up within its next wait.
    void SetMaxSpeed(int64_t kilobytesPerSecond);
    // Archives above bytes are split over both channels (kSplitThreshold unless set). Set
    // while no run is going.
    void SetSplitThreshold(uint64_t bytes);
    // Whether items with a chunk map are updated from their installed file (default on; off:
    // every item comes as a whole archive, as without the map). Set while no run is going.
    void SetChunkedUpdates(bool on);

    // The steps of a run, public for tests; called by the run on the engine thread, by a
    // test on the owner's while no run is going.
    int LoadHeader(const std::string& path);
    int LoadItem(const std::string& path);
    int DownloadVersion();
    // Opens channels[0] and channels[1] on the two fastest mirrors.
    int CreateHttp(IHttpChannel* const* channels);
    // With more than two valid mirrors and items to fetch: measures the valid mirrors'
    // throughput on the largest queued archive and re-opens the channels on the two best
    // where they differ from CreateHttp's. 1; 0 when stopped during the measurement or when
    // a channel cannot be opened again.
    int PickMirrors(IHttpChannel* const* channels);
    int CheckDownloadItem(int full_check);
    // With pool, a complete item archive is extracted there and the result is the transfer's;
    // an extraction that fails as an attempt (a hash, a joined archive) then calls onFailure
    // on the pool's thread.
    int DownloadAndUnzip(IHttpChannel& channel, const U_ITEM& item, const std::string& tempName,
                         CExtractionPool* pool = nullptr,
                         const std::function<void()>& onFailure = {});
    // CreateHttp's exchange sort of the four measurements by time (unsigned comparison).
    static void SortMirrors(MirrorTime pairs[U_MIRROR_COUNT]);
    // True when file_name stays inside the program folder ('\' and '/' both separate).
    static bool IsSafeItemName(const char* file_name);

    const U_HEADER& GetHeader() const { return m_header; }
    const std::vector<U_ITEM>& GetItems() const { return m_items; }
    // Copy of the fetch queue; only while no run is going.
    std::deque<U_ITEM> GetQueue() const {
        std::deque<U_ITEM> copy;
        for (const U_ITEM* item : m_queue) copy.push_back(*item);
        return copy;
    }
    int32_t GetPublishedVersion() const { return m_version; }
    uint32_t GetPublishedCrc() const { return m_datCrc; }
    const std::string& GetExeFile() const { return m_exeFile; }

    // The engine's log; the owner writes its own lines through it.
    CPLog m_log;

protected:
    // Starts one download worker; tests override it to make a start fail.
    virtual int StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int index);

private:
    friend class CUpdateRun;  // a run uses its engine's log, counters, mirrors and settings

    static uint32_t UpdateProc(void* engine);
    int RunUpdate();
    // The run's steps after the engine thread started, in order, on run's channels; 0 or the
    // error code.
    int RunSteps(CUpdateRun& run);
    // Temporary files of a run that died: the staging folder's and the transfer files.
    void RemoveLeftovers();
    // floor: the version of the verified list installed (signed mode), or null.
    bool NeedListDownload(const int32_t* floor);
    // Partials of items the queue no longer holds go; the folder when it is empty.
    void PrunePartials();
    // After the check, each queued item with a chunk map whose file is installed gets a plan
    // (CChunkedItem::Prepare on channel): what it reuses is copied in, the run's total counts
    // the bytes still to fetch instead of its archive, and run takes the plan.
    void PrepareChunkedItems(IHttpChannel& channel, CUpdateRun& run);
    // Cancels the running run's channels, if any; any thread.
    void CancelRunChannels();

    CPThread m_thread;
    // The item check's records to fetch, views of m_items (emptied whenever m_items changes);
    // the run's queue takes it, gives back the rest.
    std::deque<const U_ITEM*> m_queue;
    std::atomic<int32_t> m_running{0};
    std::atomic<int32_t> m_cancel{0};
    std::atomic<int64_t> m_totalSize{0};
    std::atomic<int32_t> m_totalCount{0};
    std::atomic<int32_t> m_remainCount{0};  // lowered and raised by the run's queue
    std::string m_exeFile;
    std::string m_updateName;
    int32_t m_version = 0;
    uint32_t m_datCrc = 0;
    int32_t m_fullCheck = 0;
    U_HEADER m_header{};
    std::vector<U_ITEM> m_items;
    std::atomic<IUpdateOutbound*> m_outbound{nullptr};
    std::atomic<int32_t> m_lastError{0};
    CReleaseTrust m_trust;  // keys and checks of signed releases
    IHttpTransport& m_transport = SystemHttpTransport();  // the channels' and the probe's
    CFailureNote m_failure;
    CMirrorChoice m_mirrors{m_transport, m_log, m_failure};
    CItemTransfer m_transfer{m_log, m_failure, m_mirrors, m_exeFile, m_version};
    CBandwidthShare m_bandwidth;  // max_speed, shared by the run's channels
    uint64_t m_splitThreshold = kSplitThreshold;
    bool m_chunkedUpdates = true;
    // The running run, so destruction can cancel a transfer the run would not (the list
    // fetch). Set and cleared by the engine thread; m_runLock guards the pointer and is held
    // during such a cancel (bounded: it never waits for the network), so the run outlives it.
    std::mutex m_runLock;
    CUpdateRun* m_run = nullptr;
    THREAD_CHECKER(m_ownerThread);
};
