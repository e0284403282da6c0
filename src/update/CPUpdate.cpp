#include "update/CPUpdate.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "http/CMirrorProbe.h"
#include "http/CPHttp.h"
#include "http/HttpUrl.h"
#include "http/UrlDownload.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "support/CPAutoLock.h"
#include "support/CPCrc.h"
#include "support/CPFile.h"
#include "support/CPSpeedometer.h"
#include "support/CPUnzip.h"
#include "support/CZipEntryReader.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"
#include "update/CArchiveHashTap.h"
#include "update/CExtractionPool.h"
#include "update/CItemFileCheck.h"
#include "update/CMirrorRanking.h"
#include "update/CPartialArchive.h"
#include "update/CSplitTransfer.h"

namespace {

constexpr const char* kVerFile = "u_ver.dat";
constexpr const char* kDatFile = "u_dat.dat";
constexpr const char* kClientTmp = "u_client.tmp";
// The extractions' temporary files, inside the program folder (same file system, so the final
// rename stays atomic), emptied at every run start: a run that dies leaves nothing for good.
constexpr const char* kStagingDir = "~u_stage";
// Item archives whose transfer stopped, kept to be continued (same file system, never a
// record's path: the check refuses names inside it). Each is at most its record's
// zip_size, and no more than this many are kept between runs.
constexpr const char* kPartialDir = "~u_part";
constexpr size_t kMaxPartials = 8;
// An item's archive holds the item's file and, rarely, a little more (a folder entry, a
// note): this much beyond the record's file_size is allowed, and no more.
constexpr uint64_t kItemInflateAllowance = 2ull << 20;
// The item list inflates to no more than its header's item_count gives, and never beyond
// the longest list there is (U_ITEM_MAX_COUNT records, below 2 GiB).
constexpr uint64_t kListInflateCap = U_DAT_MAX_SIZE;
constexpr uint32_t kModeReadOnly = 1;  // read only, no sharing, existing file

// What a mirror may send, from what we know of each file. The version file is 12 bytes; a
// longer one is refused by its check after the fetch, so its cap only has to let a slightly
// wrong file through to be reported as such.
constexpr uint64_t kVersionFileCap = 4096;
// 12 bytes come with the answer on any working mirror: the answer's 3 s time-out and a
// margin. One slow slot costs each measurement at most this.
constexpr uint32_t kVersionDeadlineMs = 10000;
// The item list archive has no size in any record: the longest list stored without
// compression, and the zip's own bytes around it.
constexpr uint64_t kListArchiveCap = U_DAT_MAX_SIZE + (1ull << 20);
// A real list is a few hundred KB compressed; at a slow but steady 20 KB/s this deadline
// still brings 12 MB.
constexpr uint32_t kListDeadlineMs = 600000;
// An item archive whose record gives no size: zip_size is a signed 32-bit field, so no
// archive a release describes is larger.
constexpr uint64_t kUnsizedArchiveCap = INT32_MAX;
// The mirrors' throughput probe: the first 512 KiB of a real archive of the run from each
// valid mirror at once, a second at most. A per-connection rate shows once a mirror's first
// burst is out, which on throttled servers is about 1/32 s of the rate.
constexpr uint64_t kProbeBytes = 512 << 10;
constexpr uint32_t kProbeDeadlineMs = 1000;
constexpr int kPollMs = 100;
constexpr int kEndWaitMs = 2000;  // how long Update waits for the previous run's thread to end
// Longest wait of the destructor for a run that ignores its cancel; the run's own waits are
// all bounded (channel time-outs, 10 s channel close), so this is only reached by a fault.
constexpr int kDestroyWaitMs = 60000;

// text without the slashes at its end.
std::string WithoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A mirror slot's address without its trailing slashes: the version file and every channel
// request are formed below it with a single "/", so "http://host/up/" asks for the same paths
// as "http://host/up".
std::string MirrorRoot(const char (&slot)[U_MIRROR_URL_SIZE]) {
    return WithoutTrailingSlashes(FieldText(slot));
}

std::string VersionFileUrl(const char (&slot)[U_MIRROR_URL_SIZE], const std::string& name) {
    return MirrorRoot(slot) + "/" + name + "/" + kVerFile;
}

// Reads up to count bytes, looping over short reads; the number of bytes read.
uint32_t ReadFull(CPFile& file, void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = file.Read(static_cast<char*>(buffer) + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// The version file check on the local "u_ver.dat": magic "UVER" and exactly 12 bytes.
// With version/crc given, also reads them. The file must be open.
bool CheckVersionFile(CPFile& file, int32_t* version, uint32_t* crc) {
    uint32_t magic = 0;
    if (ReadFull(file, &magic, 4) != 4 || magic != U_VER_FOURCC || file.GetLength() != U_VER_SIZE)
        return false;
    if (version && ReadFull(file, version, 4) != 4) return false;
    if (crc && ReadFull(file, crc, 4) != 4) return false;
    return true;
}

// FILETIMEs as whole local seconds, the way the item check compares them: to local file time
// with the offset in force now, to calendar fields without milliseconds, then mktime with the
// daylight flag left to the library. One object serves one check: the offset is read once,
// and mktime's result is kept per local hour, used only for hours whose first and last
// second lie 3599 s apart (no change of offset inside), so results equal mktime's.
class CLocalSeconds {
public:
    CLocalSeconds()
        : m_offsetTicks(platform::GetLocalUtcOffsetSeconds() * int64_t(kTicksPerSecond)) {}

    bool Convert(const platform::FILETIME& ft, int64_t& seconds) {
        const uint64_t v = ft.Value();
        if (m_offsetTicks < 0 && v < uint64_t(-m_offsetTicks)) return false;
        if (m_offsetTicks > 0 && v > UINT64_MAX - uint64_t(m_offsetTicks)) return false;
        const uint64_t local = v + uint64_t(m_offsetTicks);
        if (local >= 0x8000000000000000ULL) return false;
        const int64_t total = int64_t(local / kTicksPerSecond);
        const int64_t hour = total / 3600;
        Slot& slot = m_slots[size_t(hour) % kSlots];
        if (!slot.used || slot.hour != hour) {
            slot.used = true;
            slot.hour = hour;
            int64_t first = 0, last = 0;
            slot.linear = Exact(hour * 3600, first) && Exact(hour * 3600 + 3599, last) &&
                          last - first == 3599;
            slot.base = first;
        }
        if (slot.linear) {
            seconds = slot.base + total % 3600;
            return true;
        }
        return Exact(total, seconds);
    }

private:
    static constexpr uint64_t kTicksPerSecond = 10000000ULL;
    static constexpr size_t kSlots = 64;
    struct Slot {
        bool used = false;
        bool linear = false;
        int64_t hour = 0;
        int64_t base = 0;
    };

    // Whole local seconds since 1601 through the calendar fields and mktime.
    static bool Exact(int64_t localSeconds, int64_t& seconds) {
        platform::SYSTEMTIME st;
        if (!platform::FileTimeToSystemTime(
                platform::FILETIME::From(uint64_t(localSeconds) * kTicksPerSecond), st))
            return false;
        st.wMilliseconds = 0;
        seconds = platform::MkTimeLocal(st);
        return seconds != -1;
    }

    int64_t m_offsetTicks;
    Slot m_slots[kSlots];
};

// The list's record is the one without a file name (the check never fetches an item without
// one).
bool IsListRecord(const U_ITEM& item) { return item.file_name[0] == 0; }

// The bounds of the transfer of a record's archive: its zip_size when it has one.
HttpBounds ArchiveBounds(const U_ITEM& item) {
    if (IsListRecord(item)) return {kListArchiveCap, kListDeadlineMs};
    if (item.zip_size > 0) return {uint64_t(item.zip_size), 0};
    return {kUnsizedArchiveCap, 0};
}

constexpr HttpBounds kVersionBounds{kVersionFileCap, kVersionDeadlineMs};

// Bytes the archive of a record may inflate to. The list's come from its header's item_count,
// read from the archive's one entry before it is extracted (the longest list when there is
// no such header).
uint64_t InflateCap(const U_ITEM& item, const std::string& archive) {
    if (!IsListRecord(item)) return uint64_t(item.file_size) + kItemInflateAllowance;
    std::string head, entry;
    CZipEntryReader::Read(archive, kListInflateCap, entry, [&](const void* d, size_t n) {
        head.append(static_cast<const char*>(d), std::min(n, size_t(U_HEADER_SIZE) - head.size()));
        return head.size() < size_t(U_HEADER_SIZE);
    });
    return head.size() == size_t(U_HEADER_SIZE) ? U_DAT_SIZE_OF(head.data()) : kListInflateCap;
}

// The line that says why an extraction stopped, written after the unzip-error line: a cap
// names the archive and the cap, a local failure its path and the system's reason.
void LogUnzipFault(CPLog& log, const std::string& url, const std::string& temp, uint64_t cap,
                   const UnzipReport& report) {
    const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const std::string reason = ErrnoText(report.error);
    switch (report.fault) {
        case UnzipFault::Cap:
            log.Write(1, "DownloadAndUnzip : unzip size cap (url:%s, temp:%s, cap:%llu, size:%llu)",
                      url.c_str(), temp.c_str(), n(cap), n(report.needed));
            break;
        case UnzipFault::NoSpace:
            log.Write(1, "DownloadAndUnzip : disk space error (path:%s, need:%llu, free:%llu)",
                      report.path.c_str(), n(report.needed), n(report.available));
            break;
        case UnzipFault::Write:
            log.Write(1, "DownloadAndUnzip : file write error (path:%s, reason:%s)",
                      report.path.c_str(), reason.c_str());
            break;
        case UnzipFault::Rename:
            log.Write(1, "DownloadAndUnzip : file rename error (path:%s, reason:%s)",
                      report.path.c_str(), reason.c_str());
            break;
        case UnzipFault::None:
        case UnzipFault::Archive:
            break;
    }
}

// After a failed transfer into file (in the program folder): a folder that cannot take a new
// file, or a full file system, makes the failure ours, not the mirror's; the line says so with
// the system's reason. known: the channel already said the local file failed.
void LogLocalFault(CPLog& log, const char* where, const char* file, bool known) {
    int error = 0;
    uint64_t free = 0;
    if (!platform::CanCreateFileIn("."))
        error = errno;
    else if (platform::GetFreeDiskSpace(".", free) && free == 0)
        error = ENOSPC;
    else if (!known)
        return;
    const std::string reason = error ? ErrnoText(error) : "write error";
    log.Write(1, "%s : local file error (file:%s, reason:%s)", where, file, reason.c_str());
}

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

// Length of a file, or -1 when there is none.
int64_t GetFileSize64(const std::string& path) {
    platform::FIND_DATA found;
    if (!FindFile(path, &found)) return -1;
    return int64_t((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CHttpOutbound

CPUpdate::CHttpOutbound::CHttpOutbound(int worker_, CPUpdate* owner_)
    : worker(worker_), owner(owner_) {
    memset(file_name, 0, sizeof file_name);
}

void CPUpdate::CHttpOutbound::OnDownloadBegin(const std::string&, int32_t size) {
    if (countsItem) {
        owner->LowerRemaining();
        open = true;
    }
    if (IUpdateOutbound* out = owner->GetOutbound()) out->OnItemBegin(worker, file_name, size);
}

int32_t CPUpdate::CHttpOutbound::OnDownloadEnd(const std::string&, int32_t received, int32_t size) {
    if (countsItem) {
        open = false;
        if (received != size) owner->m_remainCount.fetch_add(1);  // counts as not begun again
    }
    if (IUpdateOutbound* out = owner->GetOutbound())
        out->OnItemEnd(worker, file_name, received, size);
    return 1;
}

int32_t CPUpdate::CHttpOutbound::OnDownloadProgress(const std::string&, int32_t chunk,
                                                    int32_t received, int32_t size) {
    if (IUpdateOutbound* out = owner->GetOutbound())
        out->OnItemProgress(worker, file_name, chunk, received, size);
    return 1;
}

void CPUpdate::LowerRemaining() {
    int32_t cur = m_remainCount.load();
    while (cur > 0 && !m_remainCount.compare_exchange_weak(cur, cur - 1)) {
    }
}

// ---------------------------------------------------------------------------------------------
// Construction, Create, Update, Stop

CPUpdate::CPUpdate() {
    m_log.SetName("C:\\u_log");
    m_log.Reset();
    m_exeFile = GetProgramFileName();
    m_log.Write(0, "CPUpdate : (exe_file:%s)", m_exeFile.c_str());
}

CPUpdate::~CPUpdate() {
    Stop();
    // The run may still use the engine's members after Stop's 500 ms: wait for it, cancelling
    // its channels so that a transfer blocked in a read ends too.
    auto start = std::chrono::steady_clock::now();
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

UpdateFailure CPUpdate::GetFailure() const {
    std::lock_guard<std::mutex> g(m_failureLock);
    return m_failure;
}

void CPUpdate::NoteFailure(UpdateFailure failure) {
    std::lock_guard<std::mutex> g(m_failureLock);
    m_failure = std::move(failure);
}

std::string CPUpdate::ChannelUrl(const CPHttp& channel, const std::string& remote) const {
    const CPHttp* run = m_runChannels.load();
    for (int c = 0; run && c < 2; ++c)
        if (&channel == &run[c]) return m_channelBase[c] + remote;
    return remote;
}

int CPUpdate::Create() {
    m_log.Write(0, "Create : start");
    Stop();
    NoteFailure({});
    RemoveFile(kClientTmp);
    int code = 0;
    if (!LoadHeader(kDatFile)) {
        code = UPDATE_ERROR_LOAD_HEADER;
        NoteFailure({"local item list", "", "missing or unreadable", kDatFile});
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
    m_log.Write(0, "Create( LPCSTR szUrl, LPCSTR szName ) : start");
    Stop();
    NoteFailure({});
    RemoveFile(kClientTmp);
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

int CPUpdate::DownloadVersion() {
    const std::string name = FieldText(m_header.name);
    for (int slot = 0; slot < U_MIRROR_COUNT; ++slot) {
        if (m_header.mirror_url[slot][0] == 0) continue;
        const std::string url = VersionFileUrl(m_header.mirror_url[slot], name);
        m_log.Write(0, "DownloadVersion : url download (url:%s)", url.c_str());
        std::string stop;
        if (UrlDownload(url, nullptr, nullptr, kVersionBounds, &stop) != 1) {
            m_log.Write(1, "CPUpdate : url download error (%s)", url.c_str());
            m_log.Write(1, "CPUpdate : url download stopped (%s, reason:%s)", url.c_str(),
                        stop.c_str());
            LogLocalFault(m_log, "DownloadVersion", kVerFile, false);
            NoteFailure({"version file", url, stop, kVerFile});
            continue;
        }
        CPFile file;
        if (!file.Open(kVerFile, kModeReadOnly)) {
            m_log.Write(1, "CPUpdate : file open error (file:%s)", kVerFile);
            NoteFailure({"version file", url, ErrnoText(errno), kVerFile});
            return 0;
        }
        int32_t version = 0;
        uint32_t crc = 0;
        if (!CheckVersionFile(file, &version, &crc)) {
            NoteFailure({"version file", url, "not a version file", kVerFile});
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
    int32_t idle = 0;
    if (!m_running.compare_exchange_strong(idle, 1)) return 0;
    m_cancel = 0;
    m_fullCheck = full_check;
    NoteFailure({});
    // The previous run's thread reports its end before its last steps (the log line, the
    // staging folders); a run begun from that report waits for them (bounded) instead of
    // finding the thread still busy.
    m_thread.Wait(kEndWaitMs);
    m_thread.SetName("u_engine");
    if (!m_thread.Start(&CPUpdate::UpdateProc, this)) {
        m_running = 0;
        m_lastError = UPDATE_ERROR_THREAD;
        m_log.Write(2, "Update : thread create error");
        return 0;
    }
    return 1;
}

void CPUpdate::Stop() {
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

int CPUpdate::LoadItem(const std::string& path) {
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
    if (keep) memset(static_cast<void*>(m_items.data()), 0, size_t(keep) * U_ITEM_SIZE);
    constexpr uint32_t kBatch = 64;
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
// Mirror selection

void CPUpdate::SortMirrors(MirrorTime pairs[U_MIRROR_COUNT]) {
    for (int i = 0; i < U_MIRROR_COUNT; ++i)
        for (int j = i + 1; j < U_MIRROR_COUNT; ++j)
            if (uint32_t(pairs[i].time) > uint32_t(pairs[j].time)) std::swap(pairs[i], pairs[j]);
}

int CPUpdate::CreateHttp(CPHttp* channels) {
    const std::string name = FieldText(m_header.name);
    MirrorTime pairs[U_MIRROR_COUNT];
    for (int i = 0; i < U_MIRROR_COUNT; ++i) {
        pairs[i] = {INT32_MAX, i};
        if (m_header.mirror_url[i][0] == 0) continue;
        const std::string url = VersionFileUrl(m_header.mirror_url[i], name);
        CPSpeedometer watch;
        watch.Reset(0);
        std::string stop;
        if (UrlDownload(url, nullptr, nullptr, kVersionBounds, &stop) != 1) {
            m_log.Write(2, "CreateHttp : url download error (url:%s)", url.c_str());
            m_log.Write(2, "CreateHttp : url download stopped (url:%s, reason:%s)", url.c_str(),
                        stop.c_str());
            LogLocalFault(m_log, "CreateHttp", kVerFile, false);
            NoteFailure({"mirror check", url, stop, kVerFile});
            continue;
        }
        CPFile file;
        if (!file.Open(kVerFile, kModeReadOnly)) {
            m_log.Write(2, "CreateHttp : file open error (file:%s)", kVerFile);
            NoteFailure({"mirror check", url, ErrnoText(errno), kVerFile});
            return 0;
        }
        if (CheckVersionFile(file, nullptr, nullptr)) {
            pairs[i].time = int32_t(std::min<uint32_t>(watch.GetElapsed(), INT32_MAX - 1));
        } else {
            m_log.Write(2, "CreateHttp : version file error (url:%s)", url.c_str());
            NoteFailure({"mirror check", url, "not a version file", kVerFile});
        }
        file.Close();
    }
    SortMirrors(pairs);
    if (pairs[0].time == INT32_MAX) {
        m_log.Write(2, "CreateHttp : no http");
        return 0;
    }
    const int mirror[2] = {pairs[0].slot,
                           pairs[1].time != INT32_MAX ? pairs[1].slot : pairs[0].slot};
    m_mirrorName = name;
    for (int i = 0; i < U_MIRROR_COUNT; ++i) m_mirrorUrl[i] = FieldText(m_header.mirror_url[i]);
    m_validMirrors.clear();
    for (const MirrorTime& pair : pairs)
        if (pair.time != INT32_MAX) m_validMirrors.push_back(pair.slot);
    for (int c = 0; c < 2; ++c)
        if (!OpenChannel(channels[c], c, mirror[c], "CreateHttp")) return 0;
    return 1;
}

int CPUpdate::OpenChannel(CPHttp& channel, int c, int slot, const char* where) {
    const std::string& name = m_mirrorName;
    HttpUrlParts parts;
    if (!SplitHttpUrl(WithoutTrailingSlashes(m_mirrorUrl[slot]), &parts)) parts = HttpUrlParts{};
    if (!channel.Open(parts.host, nullptr, nullptr, parts.port, parts.secure ? 1 : 0)) {
        m_log.Write(0, "%s : http open error (http:%d, server:%s, port:%d)", where, c,
                    parts.host.c_str(), int(parts.port));
        NoteFailure({"mirror connection", m_mirrorUrl[slot], "channel not opened", ""});
        return 0;
    }
    m_log.Write(0, "%s : http open success (http:%d, server:%s, port:%d)", where, c,
                parts.host.c_str(), int(parts.port));
    // A bare host's path is "/": without its slash the base is "/name/version/".
    const std::string path = WithoutTrailingSlashes(parts.object.substr(0, parts.object.find('?')));
    std::string base = path + "/" + name + "/" + std::to_string(m_version);
    if (base.back() != '/') base += '/';
    channel.SetPath(base);
    m_channelBase[c] = WithoutTrailingSlashes(m_mirrorUrl[slot]) + "/" + name + "/" +
                       std::to_string(m_version) + "/";
    m_channelMirror[c] = slot;
    return 1;
}

int CPUpdate::PickMirrors(CPHttp* channels) {
    uint32_t valid = 0;
    for (int32_t slot : m_validMirrors) valid |= 1u << slot;
    m_rates.Reset(valid);
    // Two mirrors or fewer carry the run as they are; the transfers measure them.
    if (m_validMirrors.size() <= 2 || m_queue.empty()) return 1;
    const U_ITEM* target = &m_queue.front();
    for (const U_ITEM& item : m_queue)
        if (uint32_t(item.zip_size) > uint32_t(target->zip_size)) target = &item;
    const std::string tail =
        "/" + m_mirrorName + "/" + std::to_string(m_version) + "/" + FieldText(target->url);
    std::vector<std::string> urls;
    for (int32_t slot : m_validMirrors)
        urls.push_back(WithoutTrailingSlashes(m_mirrorUrl[slot]) + tail);

    CMirrorProbe probe;
    CMirrorProbe::Options options;
    options.bytes = kProbeBytes;
    options.deadlineMs = kProbeDeadlineMs;
    options.cancel = &m_cancel;
    // Under max_speed the probe keeps to the cap too, each connection to its share.
    options.rateLimit = CBandwidthShare::ShareOf(m_bandwidth.GetTotal(), int32_t(urls.size()));
    const std::vector<MirrorProbeFigure> figures = probe.Run(urls, options);
    if (probe.Cancelled()) return 0;

    std::vector<MirrorMeasure> measures;
    for (size_t i = 0; i < urls.size(); ++i) {
        const MirrorProbeFigure& f = figures[i];
        measures.push_back({m_validMirrors[i], f});
        if (f.state == MirrorProbeFigure::State::Failed) {
            m_log.Write(1, "CreateHttp : throughput error (url:%s, reason:%s)", urls[i].c_str(),
                        f.reason.c_str());
            continue;
        }
        m_rates.Set(m_validMirrors[i], f.BytesPerSecond());
        m_log.Write(0, "CreateHttp : throughput (url:%s, bytes:%d, ms:%d, kbps:%d)",
                    urls[i].c_str(), int(f.bytes), int(f.micros / 1000),
                    int(std::min<uint64_t>(f.BytesPerSecond() / 1024, INT32_MAX)));
    }
    const std::vector<int32_t> rank = CMirrorRanking::Rank(measures);
    // A channel already on one of the two best stays; the other is opened on the other one.
    bool kept[2] = {false, false}, taken[2] = {false, false};
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
            if (!kept[c] && !taken[r] && m_channelMirror[c] == rank[size_t(r)])
                kept[c] = taken[r] = true;
    int pick[2] = {m_channelMirror[0], m_channelMirror[1]};
    for (int c = 0; c < 2; ++c) {
        if (kept[c]) continue;
        const int r = taken[0] ? 1 : 0;
        taken[r] = true;
        pick[c] = rank[size_t(r)];
    }
    for (int c = 0; c < 2; ++c)
        m_log.Write(0, "CreateHttp : mirror pick (http:%d, url:%s)", c,
                    m_mirrorUrl[pick[c]].c_str());
    for (int c = 0; c < 2; ++c)
        if (!kept[c] && !OpenChannel(channels[c], c, pick[c], "CreateHttp")) return 0;
    return 1;
}

void CPUpdate::ConsiderMove(DownloadContext& ctx) {
    CPHttp& channel = *ctx.http;
    // Under max_speed the figures are the cap's, not the mirrors'.
    if (channel.GetStop() != HttpStop::None || m_bandwidth.GetTotal() != 0) return;
    const int from = m_channelMirror[ctx.index];
    const int to = m_rates.Record(from, channel.GetReceivedBytes(), channel.GetElapsedMicros());
    if (to < 0 || ctx.moves >= CMirrorRates::kMaxMoves || m_cancel.load() == 1) return;
    ++ctx.moves;
    m_log.Write(0, "DownloadThreadProc : mirror move (http:%d, from:%s, kbps:%d, to:%s, kbps:%d)",
                ctx.index, m_mirrorUrl[from].c_str(),
                int(std::min<uint64_t>(m_rates.Get(from) / 1024, INT32_MAX)),
                m_mirrorUrl[to].c_str(),
                int(std::min<uint64_t>(m_rates.Get(to) / 1024, INT32_MAX)));
    // A mirror that cannot be opened leaves the worker where it was.
    if (!OpenChannel(channel, ctx.index, to, "DownloadThreadProc"))
        OpenChannel(channel, ctx.index, from, "DownloadThreadProc");
}

// ---------------------------------------------------------------------------------------------
// Item check

namespace {

// A '/'-separated relative path that stays below the current directory.
bool IsSafeRelativePath(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive name
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
        // The engine's own folders are never an item's.
        if (start == 0 &&
            (name.compare(0, end, kStagingDir) == 0 || name.compare(0, end, kPartialDir) == 0))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool CPUpdate::IsSafeItemName(const char* file_name) {
    return IsSafeRelativePath(NormalizePath(FieldText(file_name, 512)));
}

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
                    if (std::llabs(int64_t(m)) >= 60 || item.file_size != installedSize) {
                        fetch = true;
                    } else if (full_check == 1 && GetFileCrc(path) != item.file_crc) {
                        m_log.Write(0, "33333333    %s  %d", fileName.c_str(), m);
                        fetch = true;
                    }
                }
            }
            if (fetch) {
                totalSize += int64_t(uint32_t(item.zip_size));
                ++totalCount;
                m_totalSize = totalSize;
                m_totalCount = totalCount;
                m_queue.push_back(item);
            }
        }
        if (m_cancel.load() == 1) return 0;
    }
    m_remainCount = totalCount;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Update procedure and download workers

int CPUpdate::StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int) {
    return thread.Start(proc, context);
}

void CPUpdate::CancelChannels(CPHttp* channels) {
    if (!channels) return;
    channels[0].Cancel();
    channels[1].Cancel();
}

void CPUpdate::CancelRunChannels() {
    m_channelUsers.fetch_add(1);
    CancelChannels(m_runChannels.load());
    m_channelUsers.fetch_sub(1);
}

void CPUpdate::SetRunChannels(CPHttp* channels) {
    m_runChannels.store(channels);
    // A destructor pass that loaded the old pointer is inside Cancel (bounded: it never
    // waits for the network); the channels must outlive it.
    while (m_channelUsers.load() != 0) std::this_thread::yield();
}

void CPUpdate::WaitForWorkers(CPThread* workers, int count, CPHttp* channels) {
    for (;;) {
        CPThread* running = nullptr;
        for (int i = 0; i < count && !running; ++i)
            if (workers[i].IsRunning()) running = &workers[i];
        if (!running) return;
        if (m_cancel.load() == 1) CancelChannels(channels);
        running->Wait(kPollMs);
    }
}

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
    for (const char* temp : {"~u_temp0.tmp", "~u_temp1.tmp"}) {
        // What a killed transfer had is kept to be continued.
        if (CPartialArchive::Recover(kPartialDir, temp))
            m_log.Write(0, "UpdateProc : partial kept (file:%s)", temp);
        RemoveFile(temp);
    }
    RemoveFile("~u_dat.tmp");  // a signed list on its way to u_dat.dat
}

uint32_t CPUpdate::UpdateProc(void* engine) {
    static_cast<CPUpdate*>(engine)->RunUpdate();
    return 1;
}

int CPUpdate::RunUpdate() {
    m_log.Write(0, "UpdateProc : start");
    // Signed mode takes only a list of this update: update_name, else the name asked for.
    m_trust.SetListName(m_updateName.empty() ? FieldText(m_header.name) : m_updateName);
    RemoveLeftovers();
    CPHttp channels[2];
    CHttpOutbound outbounds[2] = {CHttpOutbound(0, this), CHttpOutbound(1, this)};
    CPThread workers[2];
    for (int i = 0; i < 2; ++i) workers[i].SetName("u_worker" + std::to_string(i));
    DownloadContext contexts[2] = {{this, &channels[0], &outbounds[0], 0, nullptr, {0}},
                                   {this, &channels[1], &outbounds[1], 1, nullptr, {0}}};
    // Extraction beside the transfers, on up to one thread per core (at most 8); as many
    // archives again may wait, so at most that many lie on disk at once.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    CExtractionPool pool(cores, cores);
    contexts[0].pool = &pool;
    contexts[1].pool = &pool;
    const auto waitForExtractions = [&] {
        while (pool.Busy() != 0) pool.WaitForChange(kPollMs);
    };
    channels[0].timeout = 3000;
    channels[1].timeout = 3000;
    channels[0].bandwidth = &m_bandwidth;
    channels[1].bandwidth = &m_bandwidth;
    SetRunChannels(channels);
    m_offers.clear();
    m_splitsActive = 0;
    for (int i = 0; i < 2; ++i) m_rangeRefused[i] = m_workerEnded[i] = false;
    m_contexts = contexts;

    int code = 0;
    auto run = [&]() -> int {
        m_log.Write(0, "UpdateProc : create http");
        if (!CreateHttp(channels)) return UPDATE_ERROR_CREATE_HTTP;

        // Signed mode takes no list older than the verified one installed.
        int32_t installed = 0;
        const int32_t* floor = m_trust.TrustedVersion(kDatFile, installed) ? &installed : nullptr;
        if (NeedListDownload(floor)) {
            U_ITEM list{};
            snprintf(list.url, sizeof list.url, "%s_%d", kDatFile, m_version);
            m_log.Write(0, "UpdateProc : download file (%s)", list.url);
            if (m_trust.IsSigned()) {
                // Checked in memory; it replaces the local list only once it passed.
                std::string why;
                if (const int failed = m_trust.FetchList(channels[0], ArchiveBounds(list), list.url,
                                                         "~u_temp0.tmp", kDatFile, floor,
                                                         time(nullptr), m_log, &why)) {
                    NoteFailure({"item list", ChannelUrl(channels[0], list.url),
                                 channels[0].GetStop() != HttpStop::None ? channels[0].GetStopText()
                                 : !why.empty()                          ? why
                                                                         : "signature check failed",
                                 kDatFile});
                    return failed;
                }
            } else if (!DownloadAndUnzip(channels[0], list, "~u_temp0.tmp")) {
                return UPDATE_ERROR_DOWNLOAD_LIST;
            }
        }
        if (m_trust.IsSigned() &&
            !m_trust.CheckListFile(kDatFile, floor, time(nullptr), &m_log, "UpdateProc")) {
            NoteFailure({"item list", "", "signature check failed", kDatFile});
            return UPDATE_ERROR_LOAD_ITEM;
        }
        if (!LoadItem(kDatFile)) {
            NoteFailure({"item list", "", "not a readable item list", kDatFile});
            return UPDATE_ERROR_LOAD_ITEM;
        }

        channels[0].outbound = &outbounds[0];
        channels[1].outbound = &outbounds[1];

        m_log.Write(0, "UpdateProc : check download item");
        if (!CheckDownloadItem(m_fullCheck)) return UPDATE_ERROR_CHECK_CANCEL;
        PrunePartials();

        if (IUpdateOutbound* out = GetOutbound())
            out->OnStartUpdate(m_totalSize.load(), m_totalCount.load());
        if (!PickMirrors(channels))
            return m_cancel.load() == 1 ? UPDATE_ERROR_CANCEL : UPDATE_ERROR_CREATE_HTTP;
        m_log.Write(0, "UpdateProc : create download thread (count:%d, size:%lld)",
                    m_totalCount.load(), (long long)m_totalSize.load());

        if (!StartWorker(workers[0], &CPUpdate::DownloadThreadProc, &contexts[0], 0))
            return UPDATE_ERROR_WORKER_THREAD;
        if (!StartWorker(workers[1], &CPUpdate::DownloadThreadProc, &contexts[1], 1)) {
            // Worker 0 uses the queue, channel 0 and observer 0, which end with this scope:
            // make it leave after its current item and wait for it.
            {
                CPAutoLock lock(m_queueLock);
                m_workerEnded[1] = true;
            }
            m_cancel.exchange(1);
            WaitForWorkers(workers, 1, channels);
            AbandonUnreachable();
            waitForExtractions();
            return UPDATE_ERROR_WORKER_THREAD;
        }
        WaitForWorkers(workers, 2, channels);
        AbandonUnreachable();
        waitForExtractions();
        if (m_cancel.load() == 1) return UPDATE_ERROR_CANCEL;
        if (!m_queue.empty()) return UPDATE_ERROR_ITEMS_LEFT;
        return 0;
    };
    code = run();
    if (code) {
        m_lastError = code;
        m_log.Write(1, "UpdateProc : error (code:%d)", code);
    }

    m_running = 0;
    if (IUpdateOutbound* out = GetOutbound()) out->OnEndUpdate(code == 0 ? 1 : 0);
    m_log.Write(0, "UpdateProc : end");
    platform::RemoveDirectoryA(kStagingDir);  // when empty: every extraction of the run has ended
    platform::RemoveDirectoryA(kPartialDir);  // when empty: nothing left to continue
    m_contexts = nullptr;
    SetRunChannels(nullptr);
    workers[0].Close();
    workers[1].Close();
    return code;
}

uint32_t CPUpdate::DownloadThreadProc(void* param) {
    DownloadContext* ctx = static_cast<DownloadContext*>(param);
    CPUpdate* engine = ctx->engine;
    char tempName[32];
    snprintf(tempName, sizeof tempName, "~u_temp%d.tmp", ctx->index);
    engine->m_log.Write(0, "DownloadThreadProc : start (file:%s)", tempName);
    // Counted here and by this worker's extractions on the pool.
    std::atomic<int>& failures = ctx->failures;
    const std::string temp = tempName;

    for (;;) {
        U_ITEM item;
        bool got = false;
        SplitPtr half;
        bool splitsActive = false;
        {
            CPAutoLock lock(engine->m_queueLock);
            half = engine->TakeOffer(ctx->index);
            if (!half && !engine->m_queue.empty()) {
                item = engine->m_queue.front();
                engine->m_queue.pop_front();
                got = true;
                // Counted as a split from here, so the other worker stays for its half.
                if (engine->IsLarge(item)) ++engine->m_splitsActive;
            }
            splitsActive = engine->m_splitsActive > 0;
        }
        if (half) {
            engine->FetchHalf(*ctx, half, 1);
            if (failures.load() > 2 || engine->m_cancel.load() == 1) break;
            continue;
        }
        if (!got) {
            // An extraction still running, or a split item not yet decided, may put its item
            // back.
            if (engine->m_cancel.load() == 1 ||
                (!splitsActive && (!ctx->pool || ctx->pool->Busy() == 0)))
                break;
            if (ctx->pool)
                ctx->pool->WaitForChange(kPollMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }

        memcpy(ctx->outbound->file_name, item.file_name, sizeof ctx->outbound->file_name);
        ctx->outbound->file_name[sizeof ctx->outbound->file_name - 1] = 0;
        const std::string url = FieldText(item.url);
        engine->m_log.Write(0, "DownloadThreadProc : download and unzip (url:%s, file:%s)",
                            url.c_str(), tempName);
        const std::function<void()> failed = [engine, item, temp, &failures] {
            engine->RequeueItem(item, temp, &failures);
        };
        ctx->outbound->open = false;
        const int result = engine->IsLarge(item) ? engine->DownloadSplit(*ctx, item, temp)
                                                 : engine->DownloadAndUnzip(*ctx->http, item, temp,
                                                                            ctx->pool, failed);
        if (ctx->outbound->open) {
            // Begun, then cut without an end report: the item goes back as not begun.
            ctx->outbound->open = false;
            engine->m_remainCount.fetch_add(1);
        }
        if (!result) failed();
        const int mirror = engine->m_channelMirror[ctx->index];
        engine->ConsiderMove(*ctx);
        if (engine->m_channelMirror[ctx->index] != mirror) {
            // Another mirror may answer ranges.
            CPAutoLock lock(engine->m_queueLock);
            engine->m_rangeRefused[ctx->index] = false;
        }
        if (failures.load() > 2) break;
        if (engine->m_cancel.load() == 1) break;
    }
    {
        CPAutoLock lock(engine->m_queueLock);
        engine->m_workerEnded[ctx->index] = true;
    }
    engine->AbandonUnreachable();
    engine->m_log.Write(0, "DownloadThreadProc : end (file:%s)", tempName);
    return 1;
}

int CPUpdate::DownloadAndUnzip(CPHttp& channel, const U_ITEM& item, const std::string& tempName,
                               CExtractionPool* pool, const std::function<void()>& onFailure) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    if (!fileName.empty() && strcasecmp(fileName.c_str(), m_exeFile.c_str()) == 0) {
        // With hashes the copy arrives under the worker's name and becomes "u_client.tmp"
        // (which the changer runs) only once archive and program match the record.
        const std::string target = hashed ? tempName : kClientTmp;
        int result =
            channel.Download(url.c_str(), target.c_str(), item.zip_size, ArchiveBounds(item));
        if (result != 1) {
            m_log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                        target.c_str());
            LogDownloadStop(channel, url, fileName);
            if (channel.GetStop() == HttpStop::LocalFile)
                LogLocalFault(m_log, "DownloadAndUnzip", target.c_str(), true);
        } else if (hashed && !(CReleaseTrust::ClientCopyMatches(tempName, fileName, hashes) &&
                               platform::MoveFileReplace(tempName, kClientTmp))) {
            m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(),
                        tempName.c_str());
            NoteFailure({"item", ChannelUrl(channel, url), "SHA-256 mismatch", fileName});
            result = HashFailed();
        }
        if (hashed) RemoveFile(tempName);
        return result;
    }
    std::string archive;
    bool resumed = false;
    // The archive's hash is finished by whoever extracts it: on the pool, this worker's next
    // transfer does not wait for it.
    PendingHash pending;
    int result = DownloadArchive(channel, item, tempName, hashed ? &hashes : nullptr, archive,
                                 resumed, pending);
    const std::string channelUrl = ChannelUrl(channel, url);
    if (result == 1 && pool && !IsListRecord(item)) {
        // Extracted on the pool while this worker fetches its next item; the archive moves
        // out of the worker's temporary name first.
        const std::string job = std::string(kStagingDir) + "/~u_archive" +
                                std::to_string(m_archiveSeq.fetch_add(1)) + ".zip";
        platform::CreateDirectoryA(kStagingDir);
        if (platform::MoveFileReplace(archive, job)) {
            if (pending.tap) pending.tap->MovedTo(job);
            archive = job;
            // An archive whose hash is done goes before one whose hash is not.
            std::function<bool()> ready;
            if (pending.tap) ready = [tap = pending.tap] { return tap->Hashed(); };
            if (pool->Submit(
                    [this, item, job, tempName, resumed, channelUrl, onFailure, pending, hashes] {
                        // No byte of it is parsed before its hash matched.
                        const bool ok =
                            VerifyArchive(pending, item, hashes, tempName, channelUrl) &&
                            ExtractArchive(item, job, tempName, resumed, channelUrl);
                        RemoveFile(job);
                        if (!ok && onFailure) onFailure();
                    },
                    std::move(ready)))
                return result;
        }
    }
    if (result == 1) result = VerifyArchive(pending, item, hashes, tempName, channelUrl);
    if (result == 1) result = ExtractArchive(item, archive, tempName, resumed, channelUrl);
    RemoveFile(archive);
    return result;
}

int CPUpdate::ExtractArchive(const U_ITEM& item, const std::string& archive,
                             const std::string& shown, bool resumed,
                             const std::string& channelUrl) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    int result = 1;
    {
        // With hashes the archive may hold the item's file alone, and it must match.
        CItemFileCheck fileCheck(fileName, hashes);
        CPUnzip unzip;
        if (hashed) unzip.SetCheck(&fileCheck);
        UnzipOptions options;
        options.maxTotalBytes = InflateCap(item, archive);
        options.stagingDir = kStagingDir;
        UnzipReport report;
        if (!unzip.Unzip(archive, options, &report)) {
            if (fileCheck.Refused()) {
                m_log.Write(1, "DownloadAndUnzip : file hash error (url:%s, file:%s)", url.c_str(),
                            fileName.c_str());
                NoteFailure({"item", channelUrl, "file SHA-256 mismatch", fileName});
                result = HashFailed();
            } else {
                m_log.Write(1, "DownloadAndUnzip : unzip error (url:%s, temp:%s)", url.c_str(),
                            shown.c_str());
                LogUnzipFault(m_log, url, shown, options.maxTotalBytes, report);
                const bool local =
                    report.fault == UnzipFault::Write || report.fault == UnzipFault::Rename;
                NoteFailure({"unzip", channelUrl,
                             report.fault == UnzipFault::NoSpace ? ErrnoText(ENOSPC)
                             : report.fault == UnzipFault::Cap   ? "larger than its record allows"
                             : local                             ? ErrnoText(report.error)
                                                                 : "damaged archive",
                             !report.path.empty() ? report.path
                             : fileName.empty()   ? kDatFile
                                                  : fileName});
                // A joined archive that does not read (a CRC, a cut entry) may be the join's
                // fault: tried again from its first byte.
                if (resumed && report.fault == UnzipFault::Archive) result = HashFailed();
            }
        }
    }
    RemoveFile(archive);
    return result;
}

int CPUpdate::VerifyArchive(const PendingHash& pending, const U_ITEM& item,
                            const ItemHashes& hashes, const std::string& shown,
                            const std::string& channelUrl) {
    if (!pending.tap || pending.tap->Matches(hashes.zip)) return 1;
    const std::string url = FieldText(item.url);
    m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(), shown.c_str());
    NoteFailure({"item", channelUrl, "archive SHA-256 mismatch", FieldText(item.file_name, 256)});
    if (pending.partial)
        m_log.Write(0, "DownloadAndUnzip : partial discarded (url:%s, reason:hash)", url.c_str());
    return HashFailed();
}

int CPUpdate::DownloadArchive(CPHttp& channel, const U_ITEM& item, const std::string& tempName,
                              const ItemHashes* hashes, std::string& archive, bool& resumed,
                              PendingHash& pending) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    const std::string key = CPartialArchive::Key(item);
    // Only a sized archive can be known complete; the list is small and fetched whole.
    const bool keep = !IsListRecord(item) && item.zip_size > 0 && ClaimPartial(key);
    CPartialArchive partial(kPartialDir, item, m_version, hashes ? &hashes->zip : nullptr,
                            tempName);
    HttpResume resume;
    if (keep) {
        platform::CreateDirectoryA(kPartialDir);
        resume = partial.Prepare();
        if (resume.from > 0)
            m_log.Write(0, "DownloadAndUnzip : resume (url:%s, from:%llu, size:%d)", url.c_str(),
                        static_cast<unsigned long long>(resume.from), item.zip_size);
    }
    archive = tempName;
    resumed = false;

    // With hashes the archive is hashed while it arrives (from its first byte on, the kept
    // ones included).
    IHttpOutbound* const observer = channel.outbound;
    pending = PendingHash{};
    if (hashes) pending.tap = std::make_shared<CArchiveHashTap>(observer, archive);
    pending.partial = keep;
    IHttpOutbound* inner = hashes ? pending.tap.get() : observer;
    partial.Attach(inner, &channel);
    channel.outbound = keep ? &partial : inner;
    int result = channel.Download(url.c_str(), archive.c_str(), item.zip_size, ArchiveBounds(item),
                                  keep ? &resume : nullptr);
    channel.outbound = observer;
    if (pending.tap) pending.tap->TransferOver();
    resumed = channel.GetResumedFrom() > 0;
    const char* mismatch = nullptr;
    if (result != 1) {
        m_log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                    archive.c_str());
        LogDownloadStop(channel, url, fileName.empty() ? kDatFile : fileName);
        const HttpStop stop = channel.GetStop();
        if (stop == HttpStop::LocalFile)
            LogLocalFault(m_log, "DownloadAndUnzip", archive.c_str(), true);
        // What a mirror refused as a range, or what can never become the archive, goes.
        if (stop == HttpStop::Range || stop == HttpStop::TooLarge || stop == HttpStop::LocalFile ||
            (stop == HttpStop::Status && channel.GetStatus() == 416))
            mismatch = "range";
        if (keep && !mismatch && GetFileSize64(archive) > 0)
            m_log.Write(0, "DownloadAndUnzip : partial kept (url:%s, size:%lld)", url.c_str(),
                        static_cast<long long>(GetFileSize64(archive)));
    } else if (keep && GetFileSize64(archive) != int64_t(item.zip_size)) {
        m_log.Write(1, "DownloadAndUnzip : size error (url:%s, temp:%s)", url.c_str(),
                    archive.c_str());
        mismatch = "size";
        result = HashFailed();
    }
    // Complete: pending's hash is checked by the caller before the archive is opened.
    if (keep) {
        if (mismatch) {
            m_log.Write(0, "DownloadAndUnzip : partial discarded (url:%s, reason:%s)", url.c_str(),
                        mismatch);
            partial.Done();
        } else if (result == 1) {
            partial.Done();
        } else {
            partial.Keep();
        }
        ReleasePartial(key);
    }
    if (result != 1) RemoveFile(archive);
    return result;
}

void CPUpdate::RequeueItem(const U_ITEM& item, const std::string& file,
                           std::atomic<int32_t>* failures, bool endsSplit) {
    m_log.Write(0, "DownloadThreadProc : download and unzip error (url:%s, file:%s)",
                FieldText(item.url).c_str(), file.c_str());
    CPAutoLock lock(m_queueLock);
    m_queue.push_back(item);
    if (failures) failures->fetch_add(1);
    if (endsSplit) --m_splitsActive;
}

bool CPUpdate::ClaimPartial(const std::string& key) {
    CPAutoLock lock(m_queueLock);
    if (std::find(m_partialsInUse.begin(), m_partialsInUse.end(), key) != m_partialsInUse.end())
        return false;
    m_partialsInUse.push_back(key);
    return true;
}

void CPUpdate::ReleasePartial(const std::string& key) {
    CPAutoLock lock(m_queueLock);
    m_partialsInUse.erase(std::remove(m_partialsInUse.begin(), m_partialsInUse.end(), key),
                          m_partialsInUse.end());
}

void CPUpdate::PrunePartials() {
    std::vector<std::string> keys;
    for (const U_ITEM& item : m_queue) keys.push_back(CPartialArchive::Key(item));
    const int removed = CPartialArchive::Prune(kPartialDir, keys, kMaxPartials);
    if (removed > 0)
        m_log.Write(0, "UpdateProc : removed %d partial files (dir:%s)", removed, kPartialDir);
}

void CPUpdate::LogDownloadStop(const CPHttp& channel, const std::string& url,
                               const std::string& file) {
    const std::string reason = channel.GetStopText();
    m_log.Write(1, "DownloadAndUnzip : download stopped (url:%s, reason:%s)", url.c_str(),
                reason.c_str());
    NoteFailure({file == kDatFile ? "item list" : "item", ChannelUrl(channel, url), reason, file});
}

int CPUpdate::HashFailed() {
    // The transfer ended whole, so the observer counted the item as begun; it is not.
    m_remainCount.fetch_add(1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Split items

bool CPUpdate::IsLarge(const U_ITEM& item) const {
    return !IsListRecord(item) && item.zip_size > 0 && uint64_t(item.zip_size) > m_splitThreshold &&
           strcasecmp(FieldText(item.file_name, 256).c_str(), m_exeFile.c_str()) != 0;
}

bool CPUpdate::ShouldSplit(const U_ITEM& item, int worker) {
    if (m_cancel.load() == 1) return false;
    {
        CPAutoLock lock(m_queueLock);
        const int other = 1 - worker;
        if (m_rangeRefused[worker] || m_rangeRefused[other] || m_workerEnded[other]) return false;
    }
    // What a stopped transfer kept is continued on one channel, unless a split kept it in
    // two regions.
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_version, hashed ? &hashes.zip : nullptr, "");
    if (GetFileSize64(partial.DataPath()) <= 0) return true;
    std::string validator;
    uint64_t holeFrom = 0, holeTo = 0;
    return partial.Describes(&validator, &holeFrom, &holeTo) && holeFrom < holeTo &&
           holeTo == uint64_t(uint32_t(item.zip_size)) / 2;
}

int CPUpdate::DownloadSplit(DownloadContext& ctx, const U_ITEM& item, const std::string& tempName) {
    const std::string url = FieldText(item.url);
    const std::string key = CPartialArchive::Key(item);
    // Not split after all: no longer counted as one, and fetched whole on this channel.
    const auto whole = [&] {
        {
            CPAutoLock lock(m_queueLock);
            --m_splitsActive;
        }
        const std::function<void()> failed = [this, item, tempName, &ctx] {
            RequeueItem(item, tempName, &ctx.failures);
        };
        return DownloadAndUnzip(*ctx.http, item, tempName, ctx.pool, failed);
    };
    if (!ShouldSplit(item, ctx.index) || !ClaimPartial(key)) return whole();
    // The joined archive lies in the staging folder from the start: a run that dies leaves
    // it to the next run's clean-up, and it is extracted where it lies.
    const std::string path =
        std::string(kStagingDir) + "/~u_split" + std::to_string(m_archiveSeq.fetch_add(1)) + ".zip";
    platform::CreateDirectoryA(kStagingDir);
    const uint64_t size = uint64_t(uint32_t(item.zip_size));
    auto split =
        std::make_shared<CSplitTransfer>(item, path, ctx.index, ChannelUrl(*ctx.http, url));
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_version, hashed ? &hashes.zip : nullptr, path);
    uint64_t kept = 0, holeFrom = 0;
    std::string validator;
    if (partial.TakeRegions(path, split->RegionEnd(0), &kept, &holeFrom, &validator)) {
        split->SetKept(0, holeFrom);
        split->SetKept(1, kept - split->RegionBegin(1));
        split->SetValidator(validator);
        m_log.Write(0, "DownloadAndUnzip : resume split (url:%s, first:%llu, second:%llu)",
                    url.c_str(), static_cast<unsigned long long>(split->Kept(0)),
                    static_cast<unsigned long long>(split->Kept(1)));
        // A second half that came whole is not fetched again.
        if (split->Kept(1) == split->RegionEnd(1) - split->RegionBegin(1))
            split->EndHalf(1, ctx.index, true, 0);
    } else {
        platform::FileHandle h = platform::OpenFileHandle(
            NormalizePath(path), platform::FileAccess::Write, platform::FileShare::ReadWrite,
            platform::FileCreate::CreateAlways);
        const bool made =
            h != platform::INVALID_FILE_HANDLE && platform::SetFileHandleLength(h, size);
        platform::CloseFileHandle(h);
        if (!made) {
            RemoveFile(path);
            ReleasePartial(key);
            return whole();
        }
    }
    m_log.Write(0, "DownloadAndUnzip : split (url:%s, size:%d, half:%llu)", url.c_str(),
                item.zip_size, static_cast<unsigned long long>(split->RegionEnd(0)));
    if (FetchHalf(ctx, split, 0)) return 1;

    // Nobody else knows of it: half 1 is offered only once half 0 began. What came stays.
    KeepSplitBytes(*split);
    ReleasePartial(key);
    if (ctx.http->GetStop() == HttpStop::Range) return whole();
    CPAutoLock lock(m_queueLock);
    --m_splitsActive;
    return 0;
}

bool CPUpdate::FetchHalf(DownloadContext& ctx, const SplitPtr& split, int half) {
    CPHttp& channel = *ctx.http;
    CHttpOutbound& observer = *ctx.outbound;
    const U_ITEM& item = split->Item();
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    memcpy(observer.file_name, item.file_name, sizeof observer.file_name);
    observer.file_name[sizeof observer.file_name - 1] = 0;
    observer.countsItem = false;
    std::function<void()> onBegin;
    if (half == 0)
        onBegin = [this, split, &channel] {
            // The mirror answered with the range: the item counts once, and half 1 is offered.
            split->SetValidator(channel.GetValidator());
            LowerRemaining();
            CPAutoLock lock(m_queueLock);
            if (!split->Ended(1)) m_offers.push_back(split);
        };
    const uint64_t kept = split->Kept(half);
    // A second half kept whole is never fetched: the first half's reports count it, so the
    // bars add up to the archive.
    const uint64_t shown = kept + (half == 0 && split->Ended(1) ? split->Kept(1) : 0);
    CSplitTransfer::CRelay relay(&observer, std::move(onBegin), shown);
    HttpResume region;
    region.from = split->RegionBegin(half) + kept;
    region.to = split->RegionEnd(half);
    // Kept bytes are joined only to the same file; the second half's kept bytes are joined
    // to whatever the first half's answer brings, so that answer must be of their file too.
    if (kept > 0 || (half == 0 && split->Kept(1) > 0)) region.validator = split->Validator();
    m_log.Write(0, "DownloadThreadProc : download range (url:%s, from:%llu, to:%llu, file:%s)",
                url.c_str(), static_cast<unsigned long long>(region.from),
                static_cast<unsigned long long>(region.to), split->Path().c_str());
    channel.outbound = &relay;
    const int result = channel.Download(url.c_str(), split->Path().c_str(), item.zip_size,
                                        ArchiveBounds(item), &region);
    channel.outbound = &observer;
    observer.countsItem = true;
    if (result != 1) {
        m_log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                    split->Path().c_str());
        LogDownloadStop(channel, url, fileName);
        if (channel.GetStop() == HttpStop::LocalFile)
            LogLocalFault(m_log, "DownloadAndUnzip", split->Path().c_str(), true);
    }
    if (!relay.Began() && channel.GetStop() == HttpStop::Range) {
        m_log.Write(0, "DownloadAndUnzip : range refused (url:%s, http:%d)", url.c_str(),
                    ctx.index);
        CPAutoLock lock(m_queueLock);
        m_rangeRefused[ctx.index] = true;
    }
    if (half == 0 && !relay.Began()) return false;
    if (half == 1 && !relay.Began() && channel.GetStop() == HttpStop::Range) {
        // Not this mirror's to fetch: offered again to a worker whose mirror answers ranges.
        {
            CPAutoLock lock(m_queueLock);
            m_offers.push_front(split);
        }
        AbandonUnreachable();
        return false;
    }
    EndHalf(split, half, ctx.index, result == 1, relay.Received());
    return relay.Began();
}

CPUpdate::SplitPtr CPUpdate::TakeOffer(int worker) {
    if (m_offers.empty() || m_rangeRefused[worker]) return nullptr;
    SplitPtr split = m_offers.front();
    m_offers.pop_front();
    return split;
}

void CPUpdate::AbandonUnreachable() {
    std::deque<SplitPtr> lost;
    {
        CPAutoLock lock(m_queueLock);
        bool reachable = false;
        for (int w = 0; w < 2; ++w) reachable |= !m_workerEnded[w] && !m_rangeRefused[w];
        if (!reachable) lost.swap(m_offers);
    }
    for (const SplitPtr& split : lost) EndHalf(split, 1, -1, false, 0);
}

void CPUpdate::EndHalf(const SplitPtr& split, int half, int worker, bool filled,
                       uint64_t received) {
    if (split->EndHalf(half, worker, filled, received)) FinishSplit(split);
}

void CPUpdate::KeepSplitBytes(const CSplitTransfer& split) {
    const U_ITEM& item = split.Item();
    const std::string url = FieldText(item.url);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_version, hashed ? &hashes.zip : nullptr,
                            split.Path());
    platform::CreateDirectoryA(kPartialDir);
    // The bytes in place from each half's start; the second half's are worth keeping apart
    // only when the first half has a hole.
    const uint64_t half = split.RegionEnd(0), first = split.InPlace(0), second = split.InPlace(1);
    const bool hole = first < half && second > 0;
    const uint64_t length = hole ? half + second : split.Contiguous();
    if (partial.KeepRegions(length, hole ? first : 0, hole ? half : 0, split.Validator()))
        m_log.Write(0, "DownloadAndUnzip : partial kept (url:%s, size:%lld)", url.c_str(),
                    static_cast<long long>(hole ? first + second : length));
    RemoveFile(split.Path());
}

void CPUpdate::FinishSplit(const SplitPtr& split) {
    const U_ITEM item = split->Item();
    const std::string path = split->Path();
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    const std::string key = CPartialArchive::Key(item);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    // Not read from the splitter's channel here: this may be the other worker, and the
    // splitter may be moving its channel to another mirror.
    const std::string channelUrl = split->ChannelUrl();
    DownloadContext& owner = m_contexts[split->Splitter()];
    if (!split->Joined()) {
        KeepSplitBytes(*split);
        ReleasePartial(key);
        m_remainCount.fetch_add(1);  // the item counted as begun at half 0's start
        const int blamed = split->Blamed();
        RequeueItem(item, path, blamed >= 0 ? &m_contexts[blamed].failures : nullptr, true);
        return;
    }
    ReleasePartial(key);
    std::atomic<int32_t>* failures = &owner.failures;
    const auto job = [this, item, path, fileName, url, hashed, hashes, channelUrl, failures] {
        // The halves came in two streams: the joined file is hashed once, here.
        Sha256Digest got{};
        if (hashed && !(CSha256::OfFile(path, got) && got == hashes.zip)) {
            m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(),
                        path.c_str());
            NoteFailure({"item", channelUrl, "archive SHA-256 mismatch", fileName});
            HashFailed();
            RemoveFile(path);
            RequeueItem(item, path, failures);
            return;
        }
        // A joined archive that does not read is tried again, as a continued one is.
        if (!ExtractArchive(item, path, path, true, channelUrl)) RequeueItem(item, path, failures);
    };
    if (!owner.pool || !owner.pool->Submit(job)) job();
    CPAutoLock lock(m_queueLock);
    --m_splitsActive;
}
