#include "update/CUpdateRun.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "crypto/CSha256.h"
#include "platform/FileSystem.h"
#include "support/PathUtils.h"
#include "update/CChunkedItem.h"
#include "update/CLiveRateWatch.h"
#include "update/CPUpdate.h"
#include "update/CPartialArchive.h"
#include "update/CSplitTransfer.h"
#include "update/UpdateFiles.h"
#include "wire/SignedFields.h"
#include "wire/WireField.h"

namespace {

constexpr int kPollMs = 100;
// A split's description follows its arrival at most this far behind (what a kill costs): a
// second, or this many bytes of both halves.
constexpr std::chrono::milliseconds kDescribeEvery{1000};
constexpr uint64_t kDescribeBytes = uint64_t(16) << 20;
// How long a transfer must have stayed far below another mirror's figure before it moves.
constexpr uint32_t kLiveWindowMs = 2000;
// Each time a half brought this much more, the device is set to work on it.
constexpr uint64_t kWritebackBlock = uint64_t(4) << 20;

// Extraction beside the transfers, on up to one thread per core (at most 8); as many
// archives again may wait, so at most that many lie on disk at once.
unsigned ExtractionThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

std::string TempName(int worker) { return "~u_temp" + std::to_string(worker) + ".tmp"; }

}  // namespace

CUpdateRun::CUpdateRun(CPUpdate& engine)
    : m_engine(engine),
      m_workers{Worker(this, 0, engine.m_outbound), Worker(this, 1, engine.m_outbound)},
      m_queue(engine.m_remainCount, &engine.m_cancel,
              [this](const U_ITEM& item) { return IsLarge(item); }),
      m_pool(ExtractionThreads(), ExtractionThreads()) {
    for (int c = 0; c < 2; ++c) {
        m_owned[c] = engine.m_transport.MakeChannel();
        m_channels[c] = m_owned[c].get();
        m_channels[c]->timeout = 3000;
        m_channels[c]->bandwidth = &engine.m_bandwidth;
        m_workers[c].thread.SetName("u_worker" + std::to_string(c));
    }
}

CUpdateRun::~CUpdateRun() {
    DCHECK_CALLED_ON_VALID_THREAD(m_engineThread);
    m_workers[0].thread.Close();
    m_workers[1].thread.Close();
}

int CUpdateRun::IndexOf(const IHttpChannel& channel) const {
    for (int c = 0; c < 2; ++c)
        if (&channel == m_channels[c]) return c;
    return -1;
}

void CUpdateRun::AttachObservers() {
    DCHECK_CALLED_ON_VALID_THREAD(m_engineThread);
    for (int c = 0; c < 2; ++c) m_channels[c]->outbound = &m_workers[c].outbound;
}

void CUpdateRun::CancelChannels() {
    m_channels[0]->Cancel();
    m_channels[1]->Cancel();
}

int CUpdateRun::Download(const std::deque<const U_ITEM*>& items) {
    DCHECK_CALLED_ON_VALID_THREAD(m_engineThread);
    m_queue.Fill(items);
    int code = 0;
    for (Worker& w : m_workers) {
        w.outbound.Detach();
        DETACH_FROM_THREAD(w.threadChecker);
    }
    if (!m_engine.StartWorker(m_workers[0].thread, &CUpdateRun::WorkerProc, &m_workers[0], 0))
        return UPDATE_ERROR_WORKER_THREAD;
    if (!m_engine.StartWorker(m_workers[1].thread, &CUpdateRun::WorkerProc, &m_workers[1], 1)) {
        // Worker 0 uses the queue, channel 0 and observer 0, which end with the run: make it
        // leave after its current item and wait for it.
        m_queue.EndWorker(1);
        m_engine.m_cancel.exchange(1);
        code = UPDATE_ERROR_WORKER_THREAD;
        WaitForWorkers(1);
    } else {
        WaitForWorkers(2);
    }
    AbandonUnreachable();
    WaitForExtractions();
    m_queue.CheckCount();
    return code;
}

void CUpdateRun::WaitForWorkers(int count) {
    for (;;) {
        CPThread* running = nullptr;
        for (int i = 0; i < count && !running; ++i)
            if (m_workers[i].thread.IsRunning()) running = &m_workers[i].thread;
        if (!running) return;
        if (m_engine.m_cancel.load() == 1) {
            CancelChannels();
            m_queue.Cancel();
        }
        running->Wait(kPollMs);
    }
}

void CUpdateRun::WaitForExtractions() {
    while (m_pool.Busy() != 0) m_pool.WaitForChange(kPollMs);
    // Every extraction ended; the last asked for its batch to be committed.
    while (!m_commit.Idle()) m_commit.WaitForChange(kPollMs);
}

uint32_t CUpdateRun::WorkerProc(void* worker) {
    Worker* w = static_cast<Worker*>(worker);
    w->run->WorkerLoop(*w);
    return 1;
}

void CUpdateRun::WorkerLoop(Worker& w) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    CPLog& log = m_engine.m_log;
    const std::string temp = TempName(w.index);
    log.Write(0, "DownloadThreadProc : start (file:%s)", temp.c_str());
    for (;;) {
        const CRunQueue::Work work = m_queue.Next(w.index);
        if (work.kind == CRunQueue::Work::Kind::Done) break;
        if (work.kind == CRunQueue::Work::Kind::Chunks) {
            HelpChunked(w, work.chunks, temp);
            if (m_queue.Spent(w.index) || m_engine.m_cancel.load() == 1) break;
            continue;
        }
        if (work.kind == CRunQueue::Work::Kind::Half) {
            FetchHalf(w, work.split, 1);
            if (m_queue.Spent(w.index) || m_engine.m_cancel.load() == 1) break;
            continue;
        }
        const U_ITEM& item = work.item;
        const std::string url = FieldText(item.url);
        log.Write(0, "DownloadThreadProc : download and unzip (url:%s, file:%s)", url.c_str(),
                  temp.c_str());
        int result = DownloadChunked(w, item, work.attempt);
        if (result < 0)
            result = IsLarge(item) ? DownloadSplit(w, item, work.attempt, temp)
                                   : DownloadWhole(w, item, work.attempt, temp);
        if (result == 1)
            m_queue.End(work.attempt, false, w.index);
        else if (result != CItemTransfer::kHanded)
            Requeue(item, temp, work.attempt, w.index);
        // Another mirror may answer ranges.
        if (m_engine.m_mirrors.ConsiderMove(*m_channels[w.index], w.index, w.moves,
                                            m_engine.m_bandwidth, m_engine.m_cancel))
            m_queue.SetRangeRefused(w.index, false);
        if (m_queue.Spent(w.index)) break;
        if (m_engine.m_cancel.load() == 1) break;
    }
    m_queue.EndWorker(w.index);
    AbandonUnreachable();
    log.Write(0, "DownloadThreadProc : end (file:%s)", temp.c_str());
}

void CUpdateRun::Requeue(const U_ITEM& item, const std::string& file, int32_t attempt, int blamed) {
    m_engine.m_log.Write(0, "DownloadThreadProc : download and unzip error (url:%s, file:%s)",
                         FieldText(item.url).c_str(), file.c_str());
    m_queue.End(attempt, true, blamed);
}

int CUpdateRun::DownloadWhole(Worker& w, const U_ITEM& item, int32_t attempt,
                              const std::string& temp) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    w.outbound.SetItem(item, &m_queue, attempt);
    CItemTransfer::Handoff handoff;
    handoff.pool = &m_pool;
    handoff.commit = &m_commit;
    // Held while it extracts: a failure puts the item back.
    handoff.hold = [this, attempt] { m_queue.Hold(attempt, true); };
    const int worker = w.index;
    handoff.done = [this, item, temp, attempt, worker](bool ok) {
        if (ok)
            m_queue.End(attempt, false, worker);
        else
            Requeue(item, temp, attempt, worker);
    };
    IHttpChannel& channel = *m_channels[w.index];
    for (;;) {
        // A transfer that falls far below another mirror's figure stops; its bytes are kept
        // and the item continues on that mirror with a range request.
        const auto floor = [this, &w] {
            return m_engine.m_mirrors.LiveFloor(w.index, w.liveMoves, m_engine.m_bandwidth);
        };
        IHttpOutbound* const observer = channel.outbound;
        CLiveRateWatch watch(observer, channel, floor, kLiveWindowMs);
        channel.outbound = &watch;
        const int result =
            m_engine.m_transfer.DownloadAndUnzip(channel, w.index, item, temp, &handoff);
        channel.outbound = observer;
        if (result != 0 || !watch.Fired() || m_engine.m_cancel.load() == 1 ||
            !m_engine.m_mirrors.MoveLive(channel, w.index, w.liveMoves, watch.Rate()))
            return result;
    }
}

// ---------------------------------------------------------------------------------------------
// Chunked items

void CUpdateRun::AddChunked(const std::string& key, std::shared_ptr<CChunkedItem> plan) {
    DCHECK_CALLED_ON_VALID_THREAD(m_engineThread);
    std::lock_guard<std::mutex> lock(m_chunkedLock);
    m_chunked.emplace_back(key, std::move(plan));
}

void CUpdateRun::DropChunked(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_chunkedLock);
    m_chunked.erase(std::remove_if(m_chunked.begin(), m_chunked.end(),
                                   [&](const auto& entry) { return entry.first == key; }),
                    m_chunked.end());
}

int CUpdateRun::DownloadChunked(Worker& w, const U_ITEM& item, int32_t attempt) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    const std::string key = CPartialArchive::Key(item);
    std::shared_ptr<CChunkedItem> plan;
    {
        std::lock_guard<std::mutex> lock(m_chunkedLock);
        for (const auto& [name, p] : m_chunked)
            if (name == key) plan = p;
    }
    if (!plan) return -1;
    w.outbound.SetItem(item, &m_queue, attempt);
    plan->Begin(item, attempt);
    // Ranges for both channels, as a split item's halves: the other worker is held and may
    // take some.
    const bool shared = plan->Ranges().size() >= 2 && m_queue.MaySplit(w.index);
    m_queue.Hold(attempt, shared);
    if (shared) m_queue.OfferChunks(w.index, plan);
    IHttpChannel& channel = *m_channels[w.index];
    const CChunkedItem::Outcome outcome =
        plan->Fetch(channel, &w.outbound, m_engine.m_cancel, plan->FetchBytes());
    if (outcome == CChunkedItem::Outcome::Handed) return CItemTransfer::kHanded;
    // Fetched whole next: a large item holds the other worker again, for a split's half.
    m_queue.Hold(attempt, outcome == CChunkedItem::Outcome::Whole && IsLarge(item));
    if (outcome == CChunkedItem::Outcome::Whole) {
        DropChunked(key);
        // A mirror that refused a range gets no split either.
        if (channel.GetStop() == HttpStop::Range) m_queue.SetRangeRefused(w.index, true);
        return -1;
    }
    if (outcome == CChunkedItem::Outcome::Done) {
        DropChunked(key);
        return 1;
    }
    m_engine.m_failure.Note({"item", m_engine.m_transfer.ChannelUrl(w.index, FieldText(item.url)),
                             "chunks not fetched", FieldText(item.file_name, 256)});
    return 0;
}

void CUpdateRun::HelpChunked(Worker& w, const std::shared_ptr<CChunkedItem>& plan,
                             const std::string& temp) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    uint64_t left = 0;
    if (!plan->Join(left)) return;
    const U_ITEM item = plan->AttemptItem();
    const int32_t attempt = plan->Attempt();
    // Counted once, by the attempt's own worker.
    w.outbound.SetItem(item, nullptr, 0);
    IHttpChannel& channel = *m_channels[w.index];
    const CChunkedItem::Outcome outcome = plan->Fetch(channel, &w.outbound, m_engine.m_cancel, left);
    if (outcome == CChunkedItem::Outcome::Handed) return;
    // The last to end ends the attempt.
    m_queue.Hold(attempt, false);
    const std::string key = CPartialArchive::Key(item);
    if (outcome == CChunkedItem::Outcome::Done) {
        DropChunked(key);
        m_queue.End(attempt, false, w.index);
    } else if (outcome == CChunkedItem::Outcome::Whole) {
        DropChunked(key);
        if (channel.GetStop() == HttpStop::Range) m_queue.SetRangeRefused(w.index, true);
        // Nobody's failure: the next attempt fetches the archive whole.
        m_queue.End(attempt, true, -1);
    } else {
        m_engine.m_failure.Note({"item",
                                 m_engine.m_transfer.ChannelUrl(w.index, FieldText(item.url)),
                                 "chunks not fetched", FieldText(item.file_name, 256)});
        Requeue(item, temp, attempt, w.index);
    }
}

// ---------------------------------------------------------------------------------------------
// Split items

bool CUpdateRun::IsLarge(const U_ITEM& item) const {
    return !IsListRecord(item) && item.zip_size > 0 &&
           uint64_t(item.zip_size) > m_engine.m_splitThreshold &&
           strcasecmp(FieldText(item.file_name, 256).c_str(), m_engine.m_exeFile.c_str()) != 0;
}

bool CUpdateRun::ShouldSplit(const U_ITEM& item, int worker) {
    if (m_engine.m_cancel.load() == 1) return false;
    if (!m_queue.MaySplit(worker)) return false;
    // What a stopped transfer kept is continued on one channel, unless a split kept it in
    // two regions.
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_engine.m_version, hashed ? &hashes.zip : nullptr,
                            "");
    if (GetFileSize64(partial.DataPath()) <= 0) return true;
    std::string validator;
    uint64_t holeFrom = 0, holeTo = 0;
    return partial.Describes(&validator, &holeFrom, &holeTo) && holeFrom < holeTo &&
           holeTo == uint64_t(uint32_t(item.zip_size)) / 2;
}

int CUpdateRun::DownloadSplit(Worker& w, const U_ITEM& item, int32_t attempt,
                              const std::string& temp) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    CPLog& log = m_engine.m_log;
    CItemTransfer& transfer = m_engine.m_transfer;
    const std::string url = FieldText(item.url);
    const std::string key = CPartialArchive::Key(item);
    // Not split after all: no longer held as one, and fetched whole on this channel.
    const auto whole = [&] {
        m_queue.Hold(attempt, false);
        return DownloadWhole(w, item, attempt, temp);
    };
    if (!ShouldSplit(item, w.index) || !transfer.Claim(key)) return whole();
    // The joined archive arrives as the item's partial from the start, its description
    // saying what came (DescribeSplit): a run killed during the transfer keeps both halves,
    // and the archive is extracted where it lies.
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    const std::string path =
        CPartialArchive(kPartialDir, item, m_engine.m_version, hashed ? &hashes.zip : nullptr, "")
            .DataPath();
    platform::CreateDirectoryA(kPartialDir);
    const uint64_t size = uint64_t(uint32_t(item.zip_size));
    auto split = std::make_shared<CSplitTransfer>(item, path, w.index,
                                                  transfer.ChannelUrl(w.index, url), attempt);
    CPartialArchive partial(kPartialDir, item, m_engine.m_version, hashed ? &hashes.zip : nullptr,
                            path);
    uint64_t kept = 0, holeFrom = 0;
    std::string validator;
    if (partial.TakeRegions(path, split->RegionEnd(0), &kept, &holeFrom, &validator)) {
        split->SetKept(0, holeFrom);
        split->SetKept(1, kept - split->RegionBegin(1));
        split->SetValidator(validator);
        log.Write(0, "DownloadAndUnzip : resume split (url:%s, first:%llu, second:%llu)",
                  url.c_str(), static_cast<unsigned long long>(split->Kept(0)),
                  static_cast<unsigned long long>(split->Kept(1)));
        // A second half that came whole is not fetched again.
        if (split->Kept(1) == split->RegionEnd(1) - split->RegionBegin(1))
            split->EndHalf(1, w.index, true, 0);
    } else {
        // What is there describes nothing this split continues.
        RemoveFile(partial.InfoPath());
        platform::FileHandle h = platform::OpenFileHandle(
            NormalizePath(path), platform::FileAccess::Write, platform::FileShare::ReadWrite,
            platform::FileCreate::CreateAlways);
        const bool made =
            h != platform::INVALID_FILE_HANDLE && platform::SetFileHandleLength(h, size);
        platform::CloseFileHandle(h);
        if (!made) {
            RemoveFile(path);
            transfer.Release(key);
            return whole();
        }
    }
    log.Write(0, "DownloadAndUnzip : split (url:%s, size:%d, half:%llu)", url.c_str(),
              item.zip_size, static_cast<unsigned long long>(split->RegionEnd(0)));
    if (FetchHalf(w, split, 0)) return CItemTransfer::kHanded;

    // Nobody else knows of it: half 1 is offered only once half 0 began. What came stays.
    KeepSplitBytes(*split);
    transfer.Release(key);
    if (m_channels[w.index]->GetStop() == HttpStop::Range) return whole();
    return 0;
}

bool CUpdateRun::FetchHalf(Worker& w, const SplitPtr& split, int half) {
    DCHECK_CALLED_ON_VALID_THREAD(w.threadChecker);
    CPLog& log = m_engine.m_log;
    CItemTransfer& transfer = m_engine.m_transfer;
    IHttpChannel& channel = *m_channels[w.index];
    const U_ITEM& item = split->Item();
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    w.outbound.SetItem(item, nullptr, 0);
    std::function<void()> onBegin;
    if (half == 0)
        onBegin = [this, split, &channel] {
            // The mirror answered with the range: the item counts once, and half 1 is offered.
            // Before its first byte, the file is described as what it is.
            split->SetValidator(channel.GetValidator());
            split->DescriptionDue(std::chrono::steady_clock::now(), kDescribeEvery, kDescribeBytes);
            DescribeSplit(*split);
            m_queue.Begin(split->Attempt());
            if (!split->Ended(1)) m_queue.Offer(split);
        };
    const uint64_t kept = split->Kept(half);
    // A second half kept whole is never fetched: the first half's reports count it, so the
    // bars add up to the archive.
    const uint64_t shown = kept + (half == 0 && split->Ended(1) ? split->Kept(1) : 0);
    // While the half arrives its bytes are set going to the device, and at bounded intervals
    // flushed and described.
    platform::FileHandle file = platform::OpenFileHandle(
        NormalizePath(split->Path()), platform::FileAccess::Write, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    uint64_t writtenBack = 0;
    const uint64_t from = split->RegionBegin(half) + kept;
    const auto onArrived = [this, split, half, file, from, &writtenBack](uint64_t received) {
        split->SetArrived(half, received);
        if (received - writtenBack >= kWritebackBlock) {
            platform::StartFileWriteback(file, from + writtenBack, received - writtenBack);
            writtenBack = received;
        }
        if (split->DescriptionDue(std::chrono::steady_clock::now(), kDescribeEvery, kDescribeBytes))
            DescribeSplit(*split);
    };
    CSplitTransfer::CRelay relay(&w.outbound, std::move(onBegin), shown, onArrived);
    HttpResume region;
    region.from = split->RegionBegin(half) + kept;
    region.to = split->RegionEnd(half);
    // Kept bytes are joined only to the same file; the second half's kept bytes are joined
    // to whatever the first half's answer brings, so that answer must be of their file too.
    if (kept > 0 || (half == 0 && split->Kept(1) > 0)) region.validator = split->Validator();
    log.Write(0, "DownloadThreadProc : download range (url:%s, from:%llu, to:%llu, file:%s)",
              url.c_str(), static_cast<unsigned long long>(region.from),
              static_cast<unsigned long long>(region.to), split->Path().c_str());
    channel.outbound = &relay;
    const int result = channel.Download(url.c_str(), split->Path().c_str(), item.zip_size,
                                        ArchiveBounds(item), &region);
    channel.outbound = &w.outbound;
    platform::CloseFileHandle(file);
    if (result != 1) {
        log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                  split->Path().c_str());
        transfer.LogDownloadStop(channel, url, transfer.ChannelUrl(w.index, url), fileName);
        if (channel.GetStop() == HttpStop::LocalFile)
            LogLocalFault(log, "DownloadAndUnzip", split->Path().c_str(), true);
    }
    if (!relay.Began() && channel.GetStop() == HttpStop::Range) {
        log.Write(0, "DownloadAndUnzip : range refused (url:%s, http:%d)", url.c_str(), w.index);
        m_queue.SetRangeRefused(w.index, true);
    }
    if (half == 0 && !relay.Began()) return false;
    if (half == 1 && !relay.Began() && channel.GetStop() == HttpStop::Range) {
        // Not this mirror's to fetch: offered again to a worker whose mirror answers ranges.
        m_queue.OfferAgain(split);
        AbandonUnreachable();
        return false;
    }
    EndHalf(split, half, w.index, result == 1, relay.Received());
    return relay.Began();
}

void CUpdateRun::AbandonUnreachable() {
    for (const SplitPtr& split : m_queue.TakeUnreachable()) EndHalf(split, 1, -1, false, 0);
}

void CUpdateRun::EndHalf(const SplitPtr& split, int half, int worker, bool filled,
                         uint64_t received) {
    if (split->EndHalf(half, worker, filled, received)) FinishSplit(split);
}

namespace {

// The bytes of a split in place: its first length bytes less those from holeFrom up to holeTo
// (none when equal). The second half's are worth keeping apart only when the first half has
// a hole.
void SplitExtent(const CSplitTransfer& split, uint64_t* length, uint64_t* holeFrom,
                 uint64_t* holeTo) {
    const uint64_t half = split.RegionEnd(0), first = split.InPlace(0), second = split.InPlace(1);
    const bool hole = first < half && second > 0;
    *length = hole ? half + second : split.Contiguous();
    *holeFrom = hole ? first : 0;
    *holeTo = hole ? half : 0;
}

}  // namespace

void CUpdateRun::DescribeSplit(const CSplitTransfer& split) {
    std::lock_guard<std::mutex> lock(split.DescriptionLock());
    // The bytes it claims reach the device before the claim does.
    platform::FileHandle h = platform::OpenFileHandle(
        NormalizePath(split.Path()), platform::FileAccess::Write, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    const bool flushed = h != platform::INVALID_FILE_HANDLE && platform::SyncFileData(h);
    platform::CloseFileHandle(h);
    if (!flushed) return;  // the last description stays: it claims less
    uint64_t length = 0, holeFrom = 0, holeTo = 0;
    SplitExtent(split, &length, &holeFrom, &holeTo);
    const U_ITEM& item = split.Item();
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_engine.m_version, hashed ? &hashes.zip : nullptr,
                            split.Path());
    partial.DescribeArrival(length, holeFrom, holeTo, split.Validator());
}

void CUpdateRun::KeepSplitBytes(const CSplitTransfer& split) {
    const U_ITEM& item = split.Item();
    const std::string url = FieldText(item.url);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CPartialArchive partial(kPartialDir, item, m_engine.m_version, hashed ? &hashes.zip : nullptr,
                            split.Path());
    platform::CreateDirectoryA(kPartialDir);
    uint64_t length = 0, holeFrom = 0, holeTo = 0;
    SplitExtent(split, &length, &holeFrom, &holeTo);
    if (partial.KeepRegions(length, holeFrom, holeTo, split.Validator()))
        m_engine.m_log.Write(0, "DownloadAndUnzip : partial kept (url:%s, size:%lld)", url.c_str(),
                             static_cast<long long>(length - (holeTo - holeFrom)));
    // The split arrives in the partial's own file; another path is the temporary one.
    if (NormalizePath(split.Path()) != NormalizePath(partial.DataPath())) RemoveFile(split.Path());
}

void CUpdateRun::FinishSplit(const SplitPtr& split) {
    const U_ITEM item = split->Item();
    const std::string path = split->Path();
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    const std::string key = CPartialArchive::Key(item);
    const int32_t attempt = split->Attempt();
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    // Not read from the splitter's channel here: this may be the other worker, and the
    // splitter may be moving its channel to another mirror.
    const std::string channelUrl = split->ChannelUrl();
    const int owner = split->Splitter();
    if (!split->Joined()) {
        KeepSplitBytes(*split);
        m_engine.m_transfer.Release(key);
        Requeue(item, path, attempt, split->Blamed());
        return;
    }
    m_engine.m_transfer.Release(key);
    const auto job = [this, item, path, fileName, url, hashed, hashes, channelUrl, owner, attempt] {
        // The halves came in two streams: the joined file is hashed once, here.
        Sha256Digest got{};
        // The joined file is no longer a partial: a run killed from here fetches it again.
        RemoveFile(CPartialArchive(kPartialDir, item, m_engine.m_version,
                                   hashed ? &hashes.zip : nullptr, path)
                       .InfoPath());
        if (hashed && !(CSha256::OfFile(path, got) && got == hashes.zip)) {
            m_engine.m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(),
                                 path.c_str());
            m_engine.m_failure.Note({"item", channelUrl, "archive SHA-256 mismatch", fileName});
            RemoveFile(path);
            Requeue(item, path, attempt, owner);
            return;
        }
        // A joined archive that does not read is tried again, as a continued one is.
        const auto done = [this, item, path, attempt, owner](bool ok) {
            if (ok)
                m_queue.End(attempt, false, owner);
            else
                Requeue(item, path, attempt, owner);
        };
        const int result =
            m_engine.m_transfer.ExtractArchive(item, path, path, true, channelUrl, &m_commit, done);
        if (result != CItemTransfer::kHanded) done(result == 1);
    };
    if (!m_pool.Submit(job)) job();
}
