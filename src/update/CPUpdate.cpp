/*
 * Drives an update from the version file to the fetched items. Create fills m_header, from the
 * local list or from two addresses, and takes m_version and m_datCrc from the version file. Update
 * then starts a thread whose RunSteps times the mirrors, renews and loads the item list, queues
 * the records whose installed files differ and gives the queue to a CUpdateRun. Owner and run
 * share the cancel flag, the running flag, the totals and the last error as atomics. The queue
 * points into m_items, so the list must stay unchanged from the item check to the end of the run.
 */
#include "update/CPUpdate.h"

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "http/UrlDownload.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "support/CPCrc.h"
#include "support/CPFile.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"
#include "update/CChunkedItem.h"
#include "update/CLocalSeconds.h"
#include "update/CPartialArchive.h"
#include "update/CUpdateRun.h"
#include "update/UpdateFiles.h"
#include "wire/WireField.h"

namespace {

// One slice of waiting, for Stop (five slices make its 500 ms) and for the destructor, which
// cancels again after each slice.
constexpr int kPollMs = 100;
constexpr int kEndWaitMs = 2000;  // how long Update waits for the previous run's thread to end
// Longest wait of the destructor for a run that ignores its cancel; the run's own waits are
// all bounded (channel time-outs, 10 s channel close), so this is only reached by a fault.
constexpr int kDestroyWaitMs = 60000;

// The installed file of an item ('/'-separated path): its last-write time and the low 32 bits of
// its size. A directory counts as no file. Exact names cost FindFile one statx.
bool LookUpInstalled(const std::string& path, platform::FILETIME& lastWrite, uint32_t& size) {
    platform::FIND_DATA found;
    if (!FindFile(path, &found) || (found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY))
        return false;
    lastWrite = found.ftLastWriteTime;
    size = found.nFileSizeLow;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, settings, Create, Update, Stop

CPUpdate::CPUpdate() {
    m_log.SetName("C:\\u_log");
    m_log.Reset();
    m_exeFile = GetProgramFileName();
    m_log.Write(0, "CPUpdate : (exe_file:%s)", m_exeFile.c_str());
}

CPUpdate::~CPUpdate() {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    Stop();
    // The run may still use the engine's members after Stop's 500 ms: wait for it, cancelling
    // its channels so that a transfer blocked in a read ends too.
    auto start = std::chrono::steady_clock::now();
    // The cancel is repeated in every pass because RunUpdate sets m_run only after its first
    // steps: a single early call could find no run and leave a later transfer blocked.
    while (!m_thread.Wait(kPollMs)) {
        m_cancel.exchange(1);
        CancelRunChannels();
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kDestroyWaitMs)) {
            // Freeing members a thread still uses would corrupt memory; end the process instead.
            m_log.Write(2, "~CPUpdate : update thread did not end");
            std::_Exit(1);
        }
    }
}

void CPUpdate::CancelRunChannels() {
    // The lock is held through the cancel, and RunUpdate clears m_run under the same lock before
    // its CUpdateRun is destroyed, so the pointer cannot dangle here.
    std::lock_guard<std::mutex> lock(m_runLock);
    if (m_run) m_run->CancelChannels();
}

UpdateFailure CPUpdate::GetFailure() const { return m_failure.Get(); }

void CPUpdate::SetOutbound(IUpdateOutbound* outbound) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_outbound.store(outbound);
}

void CPUpdate::SetPublicKeys(const std::string& key, const std::string& key2) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_trust.SetKeys(key, key2, m_log);
}

void CPUpdate::SetUpdateName(const std::string& name) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_updateName = name;
}

void CPUpdate::SetMaxSpeed(int64_t kilobytesPerSecond) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_bandwidth.SetTotal(CBandwidthShare::BytesPerSecond(kilobytesPerSecond));
}

void CPUpdate::SetSplitThreshold(uint64_t bytes) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_splitThreshold = bytes;
}

void CPUpdate::SetChunkedUpdates(bool on) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_chunkedUpdates = on;
}

// Prepares from the local list: the header must load first, because DownloadVersion takes the
// mirror addresses and the update name from it. Only the header is read here; the records are
// loaded by the run, after the list has been renewed if necessary.
int CPUpdate::Create() {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_log.Write(0, "Create : start");
    Stop();
    m_failure.Note({});
    RemoveFile(kClientTmp);
    int code = 0;
    if (!LoadHeader(kDatFile)) {
        code = UPDATE_ERROR_LOAD_HEADER;
        m_failure.Note({"local item list", "", "missing or unreadable", kDatFile});
    } else if (!DownloadVersion()) {
        code = UPDATE_ERROR_VERSION;
    }
    if (code) {
        m_lastError = code;
        m_log.Write(1, "Create : error (code:%d)", code);
        return 0;
    }
    m_log.Write(0, "Create : end");
    return 1;
}

int CPUpdate::Create(const std::string& szUrl, const std::string& szUrl2,
                     const std::string& szName) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_log.Write(0, "Create( LPCSTR szUrl, LPCSTR szName ) : start");
    Stop();
    m_failure.Note({});
    RemoveFile(kClientTmp);
    // Builds in memory the header a local list would have supplied. Its version stays 0, so
    // NeedListDownload asks for the list whenever the published version is not 0.
    memset(&m_header, 0, sizeof m_header);
    m_header.u_version = U_HEADER_U_VERSION;
    CopyField(m_header.name, szName);
    CopyField(m_header.mirror_url[0], szUrl);
    CopyField(m_header.mirror_url[1], szUrl2);
    if (!DownloadVersion()) {
        m_lastError = UPDATE_ERROR_VERSION;
        m_log.Write(1, "Create( LPCSTR szUrl, LPCSTR szName ) : error (code:%d)",
                    UPDATE_ERROR_VERSION);
        return 0;
    }
    m_log.Write(0, "Create( LPCSTR szUrl, LPCSTR szName ) : end");
    return 1;
}

// Tries the slots in order and stops at the first one that yields a valid version file; a failed
// transfer or invalid content moves on to the next. m_version and m_datCrc change only on success.
// With no address in any slot the loop does nothing and the result is 0.
int CPUpdate::DownloadVersion() {
    const std::string name = FieldText(m_header.name);
    for (int slot = 0; slot < U_MIRROR_COUNT; ++slot) {
        if (m_header.mirror_url[slot][0] == 0) continue;
        const std::string url = VersionFileUrl(m_header.mirror_url[slot], name);
        m_log.Write(0, "DownloadVersion : url download (url:%s)", url.c_str());
        std::string stop;
        if (UrlDownload(m_transport, url, nullptr, nullptr, kVersionBounds, &stop) != 1) {
            m_log.Write(1, "CPUpdate : url download error (%s)", url.c_str());
            m_log.Write(1, "CPUpdate : url download stopped (%s, reason:%s)", url.c_str(),
                        stop.c_str());
            LogLocalFault(m_log, "DownloadVersion", kVerFile, false);
            m_failure.Note({"version file", url, stop, kVerFile});
            continue;
        }
        CPFile file;
        // The download succeeded but its file cannot be opened: this is a local problem, so the
        // remaining mirrors are not tried.
        if (!file.Open(kVerFile, kModeReadOnly)) {
            m_log.Write(1, "CPUpdate : file open error (file:%s)", kVerFile);
            m_failure.Note({"version file", url, ErrnoText(errno), kVerFile});
            return 0;
        }
        int32_t version = 0;
        uint32_t crc = 0;
        if (!CheckVersionFile(file, &version, &crc)) {
            m_failure.Note({"version file", url, "not a version file", kVerFile});
            continue;
        }
        m_version = version;
        m_datCrc = crc;
        return 1;
    }
    m_log.Write(2, "DownloadVersion : error");
    return 0;
}

int CPUpdate::Update(int full_check) {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    int32_t idle = 0;
    // Claims the run in one atomic step: a second call while a run is going returns 0 before it
    // touches the cancel flag, the check mode or the failure note that run is using.
    if (!m_running.compare_exchange_strong(idle, 1)) return 0;
    // Stop leaves the flag at 1, so without this reset the new run would end at its first cancel
    // check.
    m_cancel = 0;
    m_fullCheck = full_check;
    m_failure.Note({});
    // The previous run's thread reports its end before its last steps (the log line, the
    // staging folders); a run begun from that report waits for them (bounded) instead of
    // finding the thread still busy.
    m_thread.Wait(kEndWaitMs);
    m_thread.SetName("u_engine");
    if (!m_thread.Start(&CPUpdate::UpdateProc, this)) {
        // Gives the claim back; otherwise each later Update would return 0 as if a run were still
        // going.
        m_running = 0;
        m_lastError = UPDATE_ERROR_THREAD;
        m_log.Write(2, "Update : thread create error");
        return 0;
    }
    return 1;
}

// Asks for the end but does not guarantee it: after five waits the run may still be going. The
// error is cleared first, so a run that ends because of this cancel stores its own code
// afterwards, and GetLastError may then be nonzero again.
void CPUpdate::Stop() {
    DCHECK_CALLED_ON_VALID_THREAD(m_ownerThread);
    m_lastError = 0;
    m_cancel.exchange(1);
    for (int i = 0; i < 5 && m_running.load() == 1; ++i) m_thread.Wait(kPollMs);
}

// ---------------------------------------------------------------------------------------------
// Data files

int CPUpdate::LoadHeader(const std::string& path) {
    CPFile file;
    if (!file.Open(path, kModeReadOnly)) {
        m_log.Write(2, "LoadHeader : file open error (file:%s)", path.c_str());
        return 0;
    }
    // Zeroed before the read so that a short file leaves zeros behind, not fields of the header
    // loaded before.
    memset(&m_header, 0, sizeof m_header);
    uint32_t got = ReadFull(file, &m_header, sizeof m_header);
    file.Close();
    const uint32_t magic = GetFourcc(m_header.fourcc);
    // A header cut short is a format error too.
    if (got != sizeof m_header || magic != U_HEADER_FOURCC ||
        m_header.u_version != U_HEADER_U_VERSION) {
        m_log.Write(2, "LoadHeader : file fourcc or u_version error (file:%s)", path.c_str());
        return 0;
    }
    m_log.Write(0, "LoadHeader : name:%s, version:%d, item_count:%d",
                FieldText(m_header.name).c_str(), m_header.version, m_header.item_count);
    return 1;
}

// Loads the header and then the records, replacing m_header and m_items. The queue is emptied
// before anything else, whatever the result. On failure m_items may hold the previous list or only
// part of the new one, so the caller must not use it after a 0; RunSteps ends the run there.
int CPUpdate::LoadItem(const std::string& path) {
    m_queue.clear();  // views of the records about to change
    CPFile file;
    if (!file.Open(path, kModeReadOnly)) {
        m_log.Write(2, "LoadItem : file open error (file:%s)", path.c_str());
        return 0;
    }
    memset(&m_header, 0, sizeof m_header);
    uint32_t got = ReadFull(file, &m_header, sizeof m_header);
    const uint32_t magic = GetFourcc(m_header.fourcc);
    // A count below 0, or one whose records no list can hold, is a format error that leaves
    // the array empty.
    const bool badCount = m_header.item_count < 0 || m_header.item_count > U_ITEM_MAX_COUNT;
    if (got != sizeof m_header || magic != U_HEADER_FOURCC ||
        m_header.u_version != U_HEADER_U_VERSION || badCount) {
        if (badCount) m_items.clear();
        m_log.Write(2, "LoadItem : file fourcc or u_version error (file:%s)", path.c_str());
        return 0;
    }
    // Never allocate for more records than the file holds: a count beyond them means the
    // file is cut short, which the read below reports.
    const uint32_t length = file.GetLength();
    // Whole records only: a file with room for 10 and a half gives 10. If the header claims 12,
    // then keep is 10, those 10 are read, and the count check after the loop returns 0. The length
    // test before the subtraction keeps a file no longer than the header from wrapping around to a
    // huge number.
    const uint32_t present = length > U_HEADER_SIZE ? (length - U_HEADER_SIZE) / U_ITEM_SIZE : 0;
    const uint32_t count = uint32_t(m_header.item_count);
    const uint32_t keep = std::min(count, present);
    try {
        m_items.resize(keep);
    } catch (const std::bad_alloc&) {
        m_items.clear();
        m_log.Write(2, "LoadItem : file fourcc or u_version error (file:%s)", path.c_str());
        return 0;
    }
    // resize leaves the elements that were already there as they are, so they are cleared by hand:
    // a read that stops early then leaves zeros, not records of the previous list.
    if (keep) memset(static_cast<void*>(m_items.data()), 0, size_t(keep) * U_ITEM_SIZE);
    constexpr uint32_t kBatch = 64;
    // Reads at most 64 records at a time; 150 records come as 64, 64 and 22.
    for (uint32_t i = 0; i < keep; i += kBatch) {
        uint32_t n = std::min(kBatch, keep - i);
        if (ReadFull(file, &m_items[i], n * U_ITEM_SIZE) != n * U_ITEM_SIZE) {
            m_log.Write(2, "LoadItem : file read error (file:%s)", path.c_str());
            return 0;
        }
    }
    if (count > keep) {
        m_log.Write(2, "LoadItem : file read error (file:%s)", path.c_str());
        return 0;
    }
    m_log.Write(0, "LoadItem : name:%s, version:%d, item_count:%d",
                FieldText(m_header.name).c_str(), m_header.version, m_header.item_count);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Mirror selection and transfers

void CPUpdate::SortMirrors(MirrorTime pairs[U_MIRROR_COUNT]) { CMirrorChoice::Sort(pairs); }

int CPUpdate::CreateHttp(IHttpChannel* const* channels) {
    return m_mirrors.Time(m_header, m_version, channels);
}

int CPUpdate::PickMirrors(IHttpChannel* const* channels) {
    return m_mirrors.Pick(m_queue, channels, m_bandwidth, &m_cancel);
}

int CPUpdate::DownloadAndUnzip(IHttpChannel& channel, const U_ITEM& item,
                               const std::string& tempName, CExtractionPool* pool,
                               const std::function<void()>& onFailure) {
    CItemTransfer::Handoff handoff;
    handoff.pool = pool;
    // The callback holds its own copy of onFailure, because the pool may report after this call
    // has returned.
    handoff.done = [onFailure](bool ok) {
        if (!ok && onFailure) onFailure();
    };
    // The index of the channel within the running run, or -1 when no run is going, as when a step
    // is called directly. The lock covers only this lookup, not the transfer that follows.
    int c = -1;
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        if (m_run) c = m_run->IndexOf(channel);
    }
    const int result =
        m_transfer.DownloadAndUnzip(channel, c, item, tempName, pool ? &handoff : nullptr);
    // An archive handed to the pool counts as a success here although its extraction may still be
    // pending; a later failure is reported through onFailure alone.
    return result == CItemTransfer::kHanded ? 1 : result;
}

// ---------------------------------------------------------------------------------------------
// Item check

bool CPUpdate::IsSafeItemName(const char* file_name) {
    return IsSafeRelativePath(NormalizePath(FieldText(file_name, 512)));
}

// Decides record by record what to fetch. The name is checked first, then the hashes in signed
// mode, and only then is the disk looked at, so an unsafe path is never looked up. A missing file,
// a different time or a different size means fetch, and a full check also compares the CRC.
// Returns 0 only when cancelled, with the queue and totals as far as they got and m_remainCount
// not updated.
int CPUpdate::CheckDownloadItem(int full_check) {
    m_queue.clear();
    int64_t totalSize = 0;
    int32_t totalCount = 0;
    m_totalSize = 0;
    m_totalCount = 0;
    CLocalSeconds toSeconds;
    platform::TIME_ZONE_INFORMATION tzi;
    const bool inDaylight =
        platform::GetTimeZoneInformation(tzi) == platform::TIME_ZONE_ID_DAYLIGHT;
    // Seconds added to each time difference. Bias and DaylightBias are in minutes: Bias -540
    // (UTC+9) without daylight time gives 0, Bias 0 gives 32400, and Bias -60 with a DaylightBias
    // of -60 in effect gives 28800 - 3600 = 25200.
    const int64_t correction =
        int64_t(tzi.Bias + 540) * 60 + (inDaylight ? int64_t(tzi.DaylightBias) * 60 : 0);

    for (const U_ITEM& item : m_items) {
        if (item.enabled == 1) {
            const std::string fileName = FieldText(item.file_name, 256);
            if (IUpdateOutbound* out = GetOutbound()) out->OnCheckItem(fileName.c_str());
            bool fetch = false;
            ItemHashes hashes;
            platform::FILETIME installedTime;
            uint32_t installedSize = 0;
            const std::string path = NormalizePath(fileName);
            // The length is measured on the raw field because fileName is already cut to the
            // limit: a longer name would otherwise be checked, and installed, in its shortened
            // form.
            if (strnlen(item.file_name, sizeof item.file_name) > 255 || !IsSafeRelativePath(path)) {
                // Would install outside the program folder: never fetched.
                m_log.Write(1, "CheckDownloadItem : file name error (file:%s)", fileName.c_str());
            } else if (m_trust.IsSigned() && !GetItemHashes(item, hashes)) {
                // Nothing unsigned is installed: a record without hashes is never fetched.
                m_log.Write(1, "CheckDownloadItem : hash missing error (file:%s)",
                            fileName.c_str());
            } else if (!LookUpInstalled(path, installedTime, installedSize)) {
                fetch = true;
            } else {
                int64_t recordSec = 0, installedSec = 0;
                // A time the calendar conversion cannot represent: fetched.
                if (!toSeconds.Convert(item.file_time, recordSec) ||
                    !toSeconds.Convert(installedTime, installedSec)) {
                    fetch = true;
                } else {
                    const int64_t d = recordSec - installedSec + correction;
                    const int32_t m = int32_t(uint32_t(uint64_t(d)));
                    // Differences up to 59 seconds either way count as equal; 60 means fetch. The
                    // value is widened before llabs because the lowest 32-bit number has no
                    // positive counterpart in 32 bits.
                    if (std::llabs(int64_t(m)) >= 60 || item.file_size != installedSize) {
                        fetch = true;
                    } else if (full_check == 1 && GetFileCrc(path) != item.file_crc) {
                        m_log.Write(0, "33333333    %s  %d", fileName.c_str(), m);
                        fetch = true;
                    }
                }
            }
            if (fetch) {
                // Going through uint32_t makes a size with the top bit set count as 2 GiB or more
                // instead of lowering the total.
                totalSize += int64_t(uint32_t(item.zip_size));
                ++totalCount;
                // The totals are published with every queued item, so the owner can watch them
                // grow during the check.
                m_totalSize = totalSize;
                m_totalCount = totalCount;
                m_queue.push_back(&item);
            }
        }
        // Looked at after every record, including disabled ones, so a stop waits for at most one
        // file's check.
        if (m_cancel.load() == 1) return 0;
    }
    m_remainCount = totalCount;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Update procedure

int CPUpdate::StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int) {
    return thread.Start(proc, context);
}

// Any one reason is enough, tried from the cheapest up: a full check, a version that differs from
// the published one (7 against 6, or 6 against 7), a local file whose CRC is not the published
// one, and last the signature check. That check gets no log here, because a failure only leads to
// a new download; RunSteps repeats it with the log on the list it is about to load.
bool CPUpdate::NeedListDownload(const int32_t* floor) {
    if (m_fullCheck == 1) return true;
    if (m_version != m_header.version) return true;
    if (GetFileCrc(kDatFile) != m_datCrc) return true;
    // Signed mode: a local list that does not pass (expired, say) is fetched again.
    return m_trust.IsSigned() &&
           !m_trust.CheckListFile(kDatFile, floor, time(nullptr), nullptr, "UpdateProc");
}

void CPUpdate::RemoveLeftovers() {
    // Only this run writes them (the single-instance guard is held): whatever is there was
    // left by a run that died.
    const int staged = RemoveStaleStaging(kStagingDir);
    if (staged > 0)
        m_log.Write(0, "UpdateProc : removed %d temporary files (dir:%s)", staged, kStagingDir);
    // Recover must run before RemoveFile, which would otherwise delete the bytes that are to be
    // continued.
    for (const char* temp : {"~u_temp0.tmp", "~u_temp1.tmp"}) {
        // What a killed transfer had is kept to be continued.
        if (CPartialArchive::Recover(kPartialDir, temp))
            m_log.Write(0, "UpdateProc : partial kept (file:%s)", temp);
        RemoveFile(temp);
    }
    RemoveFile("~u_dat.tmp");  // a signed list on its way to u_dat.dat
}

// Needs the finished queue: run before the item check, it would find no keys and treat every
// partial as unwanted. It also comes before PrepareChunkedItems, which starts to use the same
// folder for this run.
void CPUpdate::PrunePartials() {
    std::vector<std::string> keys;
    for (const U_ITEM* item : m_queue) keys.push_back(CPartialArchive::Key(*item));
    const int removed = CPartialArchive::Prune(kPartialDir, keys, kMaxPartials);
    if (removed > 0)
        m_log.Write(0, "UpdateProc : removed %d partial files (dir:%s)", removed, kPartialDir);
}

// Items that are skipped here, or whose plan is not ready, stay in the queue and come as whole
// archives, so a failure costs only the saving. The program's own file is among the skipped,
// compared without regard to case.
void CPUpdate::PrepareChunkedItems(IHttpChannel& channel, CUpdateRun& run) {
    if (!m_chunkedUpdates) return;
    for (const U_ITEM* queued : m_queue) {
        const U_ITEM& item = *queued;
        const std::string fileName = FieldText(item.file_name, 256);
        ItemChunks chunks;
        ItemHashes hashes;
        if (IsListRecord(item) || strcasecmp(fileName.c_str(), m_exeFile.c_str()) == 0 ||
            !CChunkedItem::IsChunked(item) || !GetItemChunks(item, chunks) ||
            !GetItemHashes(item, hashes))
            continue;
        // Without an installed file there is nothing to reuse: the archive comes whole.
        platform::FILETIME installedTime;
        uint32_t installedSize = 0;
        if (!LookUpInstalled(NormalizePath(fileName), installedTime, installedSize)) continue;
        const std::string key = CPartialArchive::Key(item);
        platform::CreateDirectoryA(kPartialDir);
        auto plan = std::make_shared<CChunkedItem>(item, chunks, kPartialDir, key, m_log);
        if (plan->Prepare(channel, m_cancel) != CChunkedItem::Outcome::Ready) {
            // A cancel ends the loop without a result of its own; RunSteps looks at the flag right
            // after this call.
            if (m_cancel.load() == 1) return;
            continue;
        }
        // Swaps the archive's size for what is still to fetch: with an archive of 10,000,000 bytes
        // and 1,500,000 to fetch, the total drops by 8,500,000. FetchBytes must be read before the
        // plan is moved into the run.
        m_totalSize += int64_t(plan->FetchBytes()) - int64_t(uint32_t(item.zip_size));
        run.AddChunked(key, std::move(plan));
    }
}

// Entry point of the engine thread. Its return value carries no result; the run's outcome reaches
// the owner through m_lastError and OnEndUpdate.
uint32_t CPUpdate::UpdateProc(void* engine) {
    static_cast<CPUpdate*>(engine)->RunUpdate();
    return 1;
}

// Frames the steps with setup and cleanup, whatever their result. The order at the end matters:
// the error code is stored before m_running drops to 0, so an owner that sees the run ended reads
// its final code, and OnEndUpdate comes after both.
int CPUpdate::RunUpdate() {
    m_log.Write(0, "UpdateProc : start");
    // Signed mode takes only a list of this update: update_name, else the name asked for.
    m_trust.SetListName(m_updateName.empty() ? FieldText(m_header.name) : m_updateName);
    RemoveLeftovers();
    m_transfer.ClearFilesLeft();
    int code = 0;
    {
        CUpdateRun run(*this);
        {
            std::lock_guard<std::mutex> lock(m_runLock);
            m_run = &run;
        }
        code = RunSteps(run);
        // An archive that could not be put in place counts as done: the run may succeed
        // without these files, and the log names each.
        for (const std::string& file : m_transfer.FilesLeft())
            m_log.Write(1, "UpdateProc : file left (file:%s)", file.c_str());
        if (code) {
            m_lastError = code;
            m_log.Write(1, "UpdateProc : error (code:%d)", code);
        }

        m_running = 0;
        if (IUpdateOutbound* out = GetOutbound()) out->OnEndUpdate(code == 0 ? 1 : 0);
        m_log.Write(0, "UpdateProc : end");
        // When empty: every extraction of the run has ended, nothing is left to continue.
        platform::RemoveDirectoryA(kStagingDir);
        platform::RemoveDirectoryA(kPartialDir);
        // Locals are destroyed in reverse order: the lock is released first and the run ends after
        // it, with m_run already null, so a concurrent CancelRunChannels finds either a live run
        // or none.
        std::lock_guard<std::mutex> lock(m_runLock);
        m_run = nullptr;
    }
    return code;
}

// Runs the steps in a fixed order, each relying on the one before, and returns at the first
// failure. The channels must be open before the list can be fetched, and the list must be loaded
// before the check can fill the queue.
int CPUpdate::RunSteps(CUpdateRun& run) {
    IHttpChannel* const* channels = run.Channels();
    m_log.Write(0, "UpdateProc : create http");
    if (!CreateHttp(channels)) return UPDATE_ERROR_CREATE_HTTP;

    // Signed mode takes no list older than the verified one installed.
    int32_t installed = 0;
    // Read before the list can be replaced, so it is the version installed when the run began.
    // Null means there is no lower limit; otherwise it points to the local above, which lives
    // until the steps end.
    const int32_t* floor = m_trust.TrustedVersion(kDatFile, installed) ? &installed : nullptr;
    if (NeedListDownload(floor)) {
        // A makeshift record with only the url set, so the list can go through the item transfer:
        // version 42 asks for "u_dat.dat_42".
        U_ITEM list{};
        snprintf(list.url, sizeof list.url, "%s_%d", kDatFile, m_version);
        m_log.Write(0, "UpdateProc : download file (%s)", list.url);
        if (m_trust.IsSigned()) {
            // Checked in memory; it replaces the local list only once it passed.
            std::string why;
            if (const int failed = m_trust.FetchList(*channels[0], ArchiveBounds(list), list.url,
                                                     "~u_temp0.tmp", kDatFile, floor,
                                                     time(nullptr), m_log, &why)) {
                // The reason recorded is the most specific one known: why the channel stopped,
                // else the text FetchList gave, else a fixed phrase.
                m_failure.Note({"item list", m_mirrors.Url(0, list.url),
                                channels[0]->GetStop() != HttpStop::None
                                    ? channels[0]->GetStopText()
                                : !why.empty() ? why
                                               : "signature check failed",
                                kDatFile});
                return failed;
            }
        } else if (!DownloadAndUnzip(*channels[0], list, "~u_temp0.tmp")) {
            return UPDATE_ERROR_DOWNLOAD_LIST;
        }
    }
    // Also covers the list that was not fetched in this run. Nothing from the file reaches m_items
    // in signed mode before this has passed.
    if (m_trust.IsSigned() &&
        !m_trust.CheckListFile(kDatFile, floor, time(nullptr), &m_log, "UpdateProc")) {
        m_failure.Note({"item list", "", "signature check failed", kDatFile});
        return UPDATE_ERROR_LOAD_ITEM;
    }
    if (!LoadItem(kDatFile)) {
        m_failure.Note({"item list", "", "not a readable item list", kDatFile});
        return UPDATE_ERROR_LOAD_ITEM;
    }

    run.AttachObservers();

    m_log.Write(0, "UpdateProc : check download item");
    if (!CheckDownloadItem(m_fullCheck)) return UPDATE_ERROR_CHECK_CANCEL;
    PrunePartials();
    PrepareChunkedItems(*channels[0], run);
    if (m_cancel.load() == 1) return UPDATE_ERROR_CHECK_CANCEL;

    // Reported only after the chunk plans have corrected the total, so the owner's figure matches
    // the bytes to be fetched. It is called with a count of 0 too.
    if (IUpdateOutbound* out = GetOutbound())
        out->OnStartUpdate(m_totalSize.load(), m_totalCount.load());
    // PickMirrors returns 0 both for a stop and for a channel that would not open; the cancel flag
    // tells which code applies.
    if (!PickMirrors(channels))
        return m_cancel.load() == 1 ? UPDATE_ERROR_CANCEL : UPDATE_ERROR_CREATE_HTTP;
    m_log.Write(0, "UpdateProc : create download thread (count:%d, size:%lld)",
                m_totalCount.load(), (long long)m_totalSize.load());

    const int code = run.Download(m_queue);
    // What the workers did not finish comes back into m_queue. The checks below go by precedence:
    // the run's own code first, then a cancel, and leftover items last, so a stopped run with
    // items remaining reports 3060 and not 3070.
    m_queue = run.Left();
    if (code) return code;
    if (m_cancel.load() == 1) return UPDATE_ERROR_CANCEL;
    if (!m_queue.empty()) return UPDATE_ERROR_ITEMS_LEFT;
    return 0;
}
