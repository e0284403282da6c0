/*
 * Brings one installed file up to date by fetching the missing pieces of its new version and
 * taking the rest from the local copy. Prepare fetches the chunk map, opens the assembly file,
 * copies in what the local file holds and plans byte ranges. Begin then opens an attempt, Join
 * admits further fetchers, and Fetch takes ranges from the shared plan until none is left. The
 * last fetcher to leave runs Install, which checks the remaining chunks and renames the assembly
 * over the target. m_lock guards the plan and the filled flags between fetchers; a state file lets
 * a later run resume.
 */
#include "update/CChunkedItem.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <cstring>
#include <mutex>

#include "http/CHttpRelay.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "support/Clock.h"
#include "support/PathUtils.h"
#include "wire/WireField.h"

namespace {

// "UCS1" read as a little-endian word: the state file's magic.
constexpr uint32_t kStateMagic = 0x31534355u;
// Bounds the map's request; the range requests in Fetch set a byte bound of their own and no
// deadline.
constexpr uint32_t kMapDeadlineMs = 60000;

// The record's rule.
ChunkRule RuleOf(const ItemChunks& chunks) {
    return ChunkRule{chunks.minSize, chunks.maskBits, chunks.maxSize, chunks.seed};
}

// The first eight bytes of a hash in the machine's own byte order. That order does not matter,
// since the keys are compared only with each other in memory. Two hashes may share a key, so a
// match still needs the full comparison.
uint64_t ShaKey(const std::array<uint8_t, 32>& sha) {
    uint64_t key;
    memcpy(&key, sha.data(), sizeof key);
    return key;
}

// A short write counts as a failure; the caller does not learn how much was written.
bool WriteAt(platform::FileHandle h, const void* data, size_t size, uint64_t offset) {
    return platform::WriteFileHandleAt(h, data, size, offset) == int64_t(size);
}

// Hashes the chunks of a file being cut on a few threads of its own, whole batches of chunks
// at a time, and tells place of each chunk's offset, bytes, size and SHA-256 (on those threads;
// the bytes stay valid during the call only). Memory: the
// batches, kBatches of kBatchBytes at most. Threads: Add and Finish on the cutting thread.
class CParallelHasher {
public:
    using Place = std::function<bool(uint64_t offset, const uint8_t* data, size_t size,
                                     const Sha256Digest& sha)>;
    static constexpr size_t kBatchBytes = 1u << 20;
    static constexpr size_t kBatches = 6;

    // The threads start in the body, when the lock, the queues and the flags they use have been
    // constructed.
    CParallelHasher(unsigned threads, Place place) : m_place(std::move(place)) {
        for (size_t i = 0; i < kBatches; ++i) m_free.push_back(std::make_unique<Batch>());
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
    }
    // Covers callers that leave without Finish: destroying a joinable std::thread would end the
    // process. After an explicit Finish this finds no current batch and no threads, so the second
    // call does nothing more.
    ~CParallelHasher() { Finish(); }
    CParallelHasher(const CParallelHasher&) = delete;
    CParallelHasher& operator=(const CParallelHasher&) = delete;

    // Copies the chunk at offset into the current batch; false once a place failed.
    bool Add(uint64_t offset, const uint8_t* data, size_t size) {
        // A chunk is not split over two batches. With 1,000,000 bytes held and a chunk of 60,000,
        // the sum 1,060,000 is over 1,048,576, so the held batch goes to the threads and the chunk
        // opens the next one.
        if (m_current && m_current->bytes.size() + size > kBatchBytes) Hand();
        if (!m_current) {
            std::unique_lock<std::mutex> lock(m_lock);
            // With all batches queued or being hashed the cutting thread waits here, which keeps a
            // fast reader from outrunning the hashing. A failure ends the wait too, and is noticed
            // only when a new batch is needed, so a few chunks may still be accepted after it.
            m_changed.wait(lock, [&] { return !m_free.empty() || m_failed; });
            if (m_failed) return false;
            m_current = std::move(m_free.back());
            m_free.pop_back();
            m_current->bytes.clear();
            m_current->chunks.clear();
        }
        // The position is taken before the insert, when the size of bytes is where this chunk will
        // start. It is kept as an index because the insert may move the buffer.
        m_current->chunks.push_back({offset, m_current->bytes.size(), size});
        m_current->bytes.insert(m_current->bytes.end(), data, data + size);
        return true;
    }
    // Hashes what is left and ends the threads; false when a place failed.
    bool Finish() {
        // The partly filled batch must be queued before m_ended is set: a thread that sees m_ended
        // with an empty queue leaves, and a batch queued after that might find nobody to hash it.
        if (m_current) Hand();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
        // Once the joins are done no further place call can run, so the caller may read without a
        // lock what its place wrote.
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_failed;
    }

private:
    struct Batch {
        std::vector<uint8_t> bytes;
        struct Chunk {
            uint64_t offset;  // in the file
            size_t at;        // in bytes
            size_t size;
        };
        std::vector<Chunk> chunks;
    };

    // Passes the current batch to the threads and leaves m_current null, which makes the next Add
    // fetch a free one.
    void Hand() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ready.push_back(std::move(m_current));
        }
        m_changed.notify_all();
    }

    void Work() {
        for (;;) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] { return !m_ready.empty() || m_ended; });
                // Tested on the queue and not on m_ended, so batches still waiting when Finish is
                // called are hashed before the threads leave.
                if (m_ready.empty()) return;
                batch = std::move(m_ready.front());
                m_ready.pop_front();
            }
            bool ok = true;
            for (const Batch::Chunk& c : batch->chunks) {
                Sha256Digest sha{};
                // After the first failure the rest of this batch is skipped, without hashing or
                // calling place. Other batches are still processed.
                ok = ok && CSha256::OfBuffer(batch->bytes.data() + c.at, c.size, sha) &&
                     m_place(c.offset, batch->bytes.data() + c.at, c.size, sha);
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_failed = m_failed || !ok;
                // The batch returns to the free list after a failure as well, with its buffer's
                // capacity kept for the next use.
                m_free.push_back(std::move(batch));
            }
            // The cutting thread and the hashing threads wait on the same condition variable for
            // different things, so waking a single one could wake the wrong one.
            m_changed.notify_all();
        }
    }

    Place m_place;
    std::unique_ptr<Batch> m_current;  // the cutting thread's
    std::mutex m_lock;                 // guards what follows
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Batch>> m_free;
    std::deque<std::unique_ptr<Batch>> m_ready;
    bool m_ended = false;
    bool m_failed = false;
    std::vector<std::thread> m_threads;
};

// Repeats short reads until size bytes have come. The end of the file before that is a failure, as
// is a read error.
bool ReadAt(platform::FileHandle h, void* data, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const int64_t got = platform::ReadFileHandleAt(h, static_cast<uint8_t*>(data) + done,
                                                       size - done, offset + done);
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// Inflates one chunk's deflate data alone: it must give exactly size bytes.
bool InflateChunk(const uint8_t* packed, size_t packedSize, std::vector<uint8_t>& out,
                  size_t size) {
    z_stream s{};
    // Negative window bits select raw deflate, without a zlib or gzip header, which is how data
    // lies inside a zip entry.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
    out.resize(size + 1);  // a byte of room shows a chunk that inflates to more
    s.next_in = const_cast<Bytef*>(packed);
    s.avail_in = uInt(packedSize);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int rc = Z_OK;
    while (rc == Z_OK && s.avail_in > 0 && s.avail_out > 0) rc = inflate(&s, Z_SYNC_FLUSH);
    // Z_OK is accepted beside Z_STREAM_END because a chunk may stop at a block boundary without
    // the stream's final block. The two other tests make the result exact: with size 4096 the
    // buffer has 4097 bytes, so a chunk giving 4097 fails on total_out, and leftover input fails
    // on avail_in.
    const bool ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && s.avail_in == 0 &&
                    s.total_out == size;
    inflateEnd(&s);
    out.resize(size);
    return ok;
}

// Turns the requests of one item into one transfer for the worker's observer: the first
// begin opens it with the bytes of all ranges, progress counts across them, and the end is
// reported once, by Close.
class CRangeRelay : public CHttpRelay {
public:
    // The observer counts in int32_t, so larger totals are cut to INT32_MAX. With several fetchers
    // on one item each has its own relay, and total is that fetcher's share.
    CRangeRelay(IHttpOutbound* inner, uint64_t total)
        : m_inner(inner), m_total(int32_t(std::min<uint64_t>(total, INT32_MAX))) {}

    void OnDownloadBegin(const std::string& remoteName, int32_t) override {
        // Later requests of the same fetcher do not open the transfer again, and the size a
        // request reports is replaced by the total.
        if (!m_begun && m_inner) m_inner->OnDownloadBegin(remoteName, m_total);
        m_begun = true;
    }
    int32_t OnDownloadEnd(const std::string&, int32_t received, int32_t) override {
        // The end of one request is not passed on; its bytes become the base for the next. After
        // requests of 400 and 200 bytes the base is 600, and a progress of 150 in the third is
        // reported as 750.
        m_base += uint32_t(std::max(received, 0));
        return 1;
    }
    int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                               int32_t) override {
        if (!m_inner) return 1;
        const uint64_t at = std::min<uint64_t>(m_base + uint64_t(std::max(received, 0)), INT32_MAX);
        return m_inner->OnDownloadProgress(remoteName, chunk, int32_t(at), m_total);
    }
    int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                           int32_t size) override {
        return OnDownloadProgress(remoteName, kept, received, size);
    }
    // The transfer's end: complete when every range came.
    void Close(const std::string& remoteName, bool complete) {
        // When no request was made, for instance because the local file held every chunk, the
        // observer still gets a begin before its end.
        if (!m_begun) OnDownloadBegin(remoteName, 0);
        // An incomplete transfer must not look finished: with a total of 1000 and 1000 bytes
        // received but a failed install, 999 is reported. A complete one reports the full total,
        // even if this fetcher took fewer or more bytes than its share.
        const int32_t received =
            complete ? m_total : int32_t(std::min<uint64_t>(m_base, uint64_t(m_total) - 1));
        if (m_inner) m_inner->OnDownloadEnd(remoteName, std::max(received, 0), m_total);
    }

private:
    IHttpOutbound* m_inner;
    int32_t m_total;
    uint64_t m_base = 0;
    bool m_begun = false;
};

}  // namespace

// The working files share partialDir and key as their base, so a later run finds them again only
// with the same two values. The assembly is the new file being built, m_statePath names its
// finished chunks, and m_fetched receives the downloaded ranges.
CChunkedItem::CChunkedItem(const U_ITEM& item, const ItemChunks& chunks,
                           const std::string& partialDir, const std::string& key, CPLog& log)
    : m_item(item), m_chunks(chunks), m_log(log) {
    m_url = FieldText(item.url);
    m_target = NormalizePath(FieldText(item.file_name, 256));
    const std::string base = NormalizePath(partialDir) + "/" + key;
    m_assembly = base + ".cpart";
    m_statePath = base + ".cinf";
    m_fetched = base + ".cz";
}

// Closes the handle but leaves the files in place, so that a later object can resume from them.
CChunkedItem::~CChunkedItem() {
    if (m_file != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(m_file);
}

// Items that fail any of these tests are not handled by chunks. The record must carry a valid rule
// and a map no shorter than its header, and its file size must be positive and equal to the item's
// own.
bool CChunkedItem::IsChunked(const U_ITEM& item) {
    ItemChunks chunks;
    return GetItemChunks(item, chunks) && RuleOf(chunks).IsValid() && chunks.fileSize > 0 &&
           chunks.mapSize >= CChunkMap::kHeaderSize &&
           uint32_t(chunks.fileSize) == item.file_size;
}

// Ranges are half open, so to - from is the length. The sum includes chunks already present that
// lie in the gaps of joined ranges.
uint64_t CChunkedItem::FetchBytes() const {
    uint64_t sum = 0;
    for (const Range& r : m_ranges) sum += r.to - r.from;
    return sum;
}

bool CChunkedItem::FetchMap(IHttpChannel& channel, std::string& why) {
    const std::string remote = m_url + ".cmap";
    const std::string local = m_fetched + ".map";
    IHttpOutbound* const observer = channel.outbound;
    // The map is not part of the transfer the observer follows, so its request runs without one.
    // The observer is put back directly after Download, before any return.
    channel.outbound = nullptr;
    HttpBounds bounds;
    bounds.maxBytes = m_chunks.mapSize;
    bounds.deadlineMs = kMapDeadlineMs;
    const int got = channel.Download(remote.c_str(), local.c_str(), int32_t(m_chunks.mapSize),
                                     bounds, nullptr);
    channel.outbound = observer;
    if (got != 1) {
        why = "map not fetched: " + channel.GetStopText();
        RemoveFile(local);
        return false;
    }
    std::string bytes;
    bool read = false;
    const platform::FileHandle h =
        platform::OpenFileHandle(local, platform::FileAccess::Read, platform::FileShare::Read,
                                 platform::FileCreate::OpenExisting);
    if (h != platform::INVALID_FILE_HANDLE) {
        // One byte more than expected shows a file that is too long: for a map of 500 bytes the
        // read asks for 501, and only a result of exactly 500 is accepted.
        bytes.resize(size_t(m_chunks.mapSize) + 1);
        const int64_t n = platform::ReadFileHandle(h, bytes.data(), bytes.size());
        read = n == int64_t(m_chunks.mapSize);
        platform::CloseFileHandle(h);
        bytes.resize(read ? size_t(n) : 0);
    }
    RemoveFile(local);
    m_mapBytes = m_chunks.mapSize;
    Sha256Digest digest{};
    // The digest is compared before parsing, so Parse sees only the bytes the item's record names.
    if (!read || !CSha256::OfBuffer(bytes.data(), bytes.size(), digest) ||
        digest != m_chunks.mapHash) {
        why = "map does not match its record";
        return false;
    }
    std::string error;
    if (!m_map.Parse(bytes, error)) {
        why = error;
        return false;
    }
    // A map can match its hash and still not fit the item. Its cutting rule must equal the
    // record's, or cutting the local file would give other chunks, and its data must end within
    // the archive when the archive's size is known.
    if (!(m_map.rule == RuleOf(m_chunks)) || m_map.fileSize != m_chunks.fileSize ||
        (m_item.zip_size > 0 && m_map.DataEnd() > uint64_t(uint32_t(m_item.zip_size)))) {
        why = "map does not match its record";
        return false;
    }
    return true;
}

// Reads which chunks an earlier run finished. Whatever the result, m_filled has one flag per
// chunk, and the flags stay false unless the whole state was accepted.
bool CChunkedItem::LoadState() {
    m_filled.assign(m_map.entries.size(), false);
    const platform::FileHandle h =
        platform::OpenFileHandle(m_statePath, platform::FileAccess::Read,
                                 platform::FileShare::Read, platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    const size_t count = m_map.entries.size();
    // Layout: magic at 0, map hash at 4, chunk count at 36, one bit per chunk from 40. For 20
    // chunks that is 43 bytes, and the spare byte here reveals a longer file.
    std::vector<uint8_t> bytes(4 + 32 + 4 + (count + 7) / 8 + 1);
    const int64_t n = platform::ReadFileHandle(h, bytes.data(), bytes.size());
    platform::CloseFileHandle(h);
    uint32_t magic = 0, stored = 0;
    if (n != int64_t(bytes.size() - 1)) return false;
    memcpy(&magic, bytes.data(), 4);
    memcpy(&stored, bytes.data() + 36, 4);
    // The map's hash ties the state to one version of the file; a state written for another map
    // would mark the wrong chunks as present.
    if (magic != kStateMagic || memcmp(bytes.data() + 4, m_chunks.mapHash.data(), 32) != 0 ||
        stored != count)
        return false;
    // Chunk 10, for example, is bit 2 of byte 41.
    for (size_t i = 0; i < count; ++i) m_filled[i] = (bytes[40 + i / 8] >> (i % 8)) & 1;
    return true;
}

// Writes m_filled in the layout LoadState reads. It covers finished chunks only: those IndexLocal
// copied in are left out until MarkCopied moves them to m_filled. While fetchers run the caller
// must hold m_lock, since PlaceRange changes the same flags.
bool CChunkedItem::SaveState() {
    const size_t count = m_map.entries.size();
    std::vector<uint8_t> bytes(4 + 32 + 4 + (count + 7) / 8, 0);
    memcpy(bytes.data(), &kStateMagic, 4);
    memcpy(bytes.data() + 4, m_chunks.mapHash.data(), 32);
    const uint32_t stored = uint32_t(count);
    memcpy(bytes.data() + 36, &stored, 4);
    for (size_t i = 0; i < count; ++i)
        if (m_filled[i]) bytes[40 + i / 8] |= uint8_t(1u << (i % 8));
    // What the state names is on the device before the state is.
    if (!platform::SyncFileData(m_file)) return false;
    // Written under a temporary name, flushed and then renamed, so an interruption leaves either
    // the previous state or the new one and not a half-written file.
    const std::string temp = m_statePath + ".tmp";
    const platform::FileHandle h =
        platform::OpenFileHandle(temp, platform::FileAccess::Write, platform::FileShare::None,
                                 platform::FileCreate::CreateAlways);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    const bool ok = platform::WriteFileHandle(h, bytes.data(), bytes.size()) ==
                        int64_t(bytes.size()) &&
                    platform::SyncFileData(h);
    platform::CloseFileHandle(h);
    if (!ok || !platform::MoveFileReplace(temp, m_statePath)) {
        RemoveFile(temp);
        return false;
    }
    return true;
}

// Opens or creates the new file at its full length, so chunks can be written at their offsets in
// whatever order they arrive. Without an accepted state the old contents are truncated, because
// nothing says which of them are good.
bool CChunkedItem::OpenAssembly(std::string& why) {
    const bool resumed = LoadState();
    m_file = platform::OpenFileHandle(
        m_assembly, platform::FileAccess::ReadWrite, platform::FileShare::None,
        resumed ? platform::FileCreate::OpenAlways : platform::FileCreate::CreateAlways);
    if (m_file == platform::INVALID_FILE_HANDLE) {
        why = "cannot open " + m_assembly;
        return false;
    }
    // Seeking to the end gives the current length. It is needed before the file is resized below,
    // as that would hide a mismatch.
    const int64_t length = platform::SeekFileHandle(m_file, 0, 2);
    if (resumed && length != int64_t(m_map.fileSize)) {
        // Not the file the state describes: started again.
        m_filled.assign(m_map.entries.size(), false);
        RemoveFile(m_fetched);
    }
    if (!resumed) RemoveFile(m_fetched);
    // Room for the new file beside the old one; without it the whole archive's extraction
    // says so.
    uint64_t space = 0;
    const uint64_t held = length > 0 ? uint64_t(length) : 0;
    // Only the growth needs room: a file of 1000 bytes of which 400 exist needs 600 free. If the
    // free space cannot be determined the attempt goes on.
    if (platform::GetFreeDiskSpace(m_assembly, space) && held < m_map.fileSize &&
        space < m_map.fileSize - held) {
        why = "no room for " + m_assembly;
        return false;
    }
    if (!platform::SetFileHandleLength(m_file, m_map.fileSize)) {
        why = "cannot size " + m_assembly;
        return false;
    }
    return true;
}

// Cuts the installed file by the map's rule and looks up each chunk's hash among the missing ones,
// so content that moved within the file is found too. Returns false only when cancelled; a target
// that cannot be opened just means that nothing is reused.
bool CChunkedItem::IndexLocal(const std::atomic<int32_t>& cancel) {
    // Sized before the first return, because the planning, placing and installing that follow
    // index by chunk number.
    m_localAt.assign(m_map.entries.size(), kNowhere);
    m_proven.assign(m_map.entries.size(), false);
    m_reused = 0;
    // The chunks still missing by the head of their hash, sorted: 16 bytes each.
    std::vector<std::pair<uint64_t, uint32_t>> missing;
    for (uint32_t i = 0; i < m_map.entries.size(); ++i)
        if (!m_filled[i]) missing.emplace_back(ShaKey(m_map.entries[i].sha), i);
    if (missing.empty()) return true;
    std::sort(missing.begin(), missing.end());
    const platform::FileHandle local =
        platform::OpenFileHandle(m_target, platform::FileAccess::Read, platform::FileShare::Read,
                                 platform::FileCreate::OpenExisting);
    if (local == platform::INVALID_FILE_HANDLE) return true;  // nothing to reuse
    // guards m_localAt, m_proven, m_reused and the bytes written against the hashing threads
    std::mutex finding;
    uint64_t written = 0, writtenBack = 0;
    // Leaves one processor for cutting and uses one to four threads: 16 processors give 4, and an
    // unknown count, reported as 0, gives 1. The callback refers to missing, finding and the
    // counters, so they are declared before the hasher and outlive its threads.
    CParallelHasher hasher(
        std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1,
        [&](uint64_t offset, const uint8_t* data, size_t size, const Sha256Digest& sha) {
            const uint64_t key = ShaKey(sha);
            // Index 0 is the smallest partner a key can have, so this lands on the first entry
            // with the key. The list is not changed after the sort and needs no lock.
            auto it = std::lower_bound(missing.begin(), missing.end(),
                                       std::make_pair(key, uint32_t(0)));
            std::vector<uint32_t> found;
            {
                std::lock_guard<std::mutex> lock(finding);
                // Goes through all entries with the key, since the new file may hold the same
                // content several times: one local chunk then fills each of those places. An entry
                // found earlier is skipped, so no two threads write the same place.
                for (; it != missing.end() && it->first == key; ++it) {
                    const ChunkEntry& e = m_map.entries[it->second];
                    if (m_localAt[it->second] != kNowhere || e.size != size || e.sha != sha)
                        continue;
                    m_localAt[it->second] = offset;
                    m_reused += size;
                    found.push_back(it->second);
                }
            }
            // The chunk goes into the new file now, from the bytes just hashed, so the local
            // file is read once and the device writes while the rest is cut and fetched. One
            // that cannot be written is copied again when the file is installed.
            std::vector<uint32_t> copied;
            for (uint32_t i : found)
                if (WriteAt(m_file, data, size, m_map.entries[i].fileOffset)) copied.push_back(i);
            bool flush = false;
            {
                std::lock_guard<std::mutex> lock(finding);
                // Set only after the write succeeded. A chunk with a local offset but no proof is
                // what CopyInOrder copies again.
                for (uint32_t i : copied) m_proven[i] = true;
                written += size * copied.size();
                flush = written - writtenBack >= kWritebackBytes;
                if (flush) writtenBack = written;
            }
            if (flush) platform::StartFileWriteback(m_file, 0, 0);
            return true;
        });
    const bool cut =
        CutFile(local, m_map.rule, [&](uint64_t offset, const uint8_t* data, size_t size) {
            return cancel.load() != 1 && hasher.Add(offset, data, size);
        });
    // Joins the hashing threads, so m_localAt, m_proven and m_reused are final before planning
    // reads them without a lock.
    hasher.Finish();
    platform::CloseFileHandle(local);
    if (cancel.load() == 1) return false;
    // A read error in the local file ends its reuse; what it gave stays.
    (void)cut;
    return true;
}

// Lists the archive bytes to ask for, in chunk order, leaving out chunks that are filled or
// available locally. It relies on the entries lying in ascending order in the archive.
void CChunkedItem::PlanRanges() {
    m_ranges.clear();
    for (uint32_t i = 0; i < m_map.entries.size(); ++i) {
        if (m_filled[i] || HasLocal(i)) continue;
        const ChunkEntry& e = m_map.entries[i];
        const uint64_t end = e.archiveOffset + e.packedSize;
        if (!m_ranges.empty()) {
            Range& last = m_ranges.back();
            // Fetching a small gap again is cheaper than another request. The size limit applies
            // to joining only, so a single chunk larger than kMaxRange still gets a range of its
            // own.
            if (e.archiveOffset - last.to <= kJoinGap && end - last.from <= kMaxRange) {
                // The count includes the chunks in the gap: if 4 and 6 are missing and 5 is
                // present, the joined range has first 4 and count 3. PlaceRange later skips chunk
                // 5.
                last.count = i - last.first + 1;
                last.to = end;
                continue;
            }
        }
        m_ranges.push_back(Range{e.archiveOffset, end, i, 1});
    }
}

// Whole means that chunks cannot be used and the caller should take the full archive; the working
// files are then gone. Failed is returned only for a cancel and keeps them for the next run. Ready
// leaves the ranges planned, possibly none.
CChunkedItem::Outcome CChunkedItem::Prepare(IHttpChannel& channel,
                                            const std::atomic<int32_t>& cancel) {
    std::string why;
    if (!FetchMap(channel, why) || !OpenAssembly(why)) {
        m_log.Write(0, "DownloadAndUnzip : chunks unused (url:%s, reason:%s)", m_url.c_str(),
                    why.c_str());
        Discard();
        return Outcome::Whole;
    }
    uint64_t kept = 0;
    for (size_t i = 0; i < m_filled.size(); ++i)
        if (m_filled[i]) kept += m_map.entries[i].size;
    const uint32_t started = GetClockMs();
    // The state is written while the new file holds only what it names: after the index, the
    // flush it needs would wait for every local chunk copied in meanwhile.
    if (!SaveState() || !IndexLocal(cancel)) {
        if (cancel.load() == 1) return Outcome::Failed;
        m_log.Write(1, "DownloadAndUnzip : chunks unused (url:%s, reason:local write error)",
                    m_url.c_str());
        Discard();
        return Outcome::Whole;
    }
    PlanRanges();
    m_log.Write(0,
                "DownloadAndUnzip : chunks (url:%s, chunks:%zu, kept:%llu, reused:%llu, "
                "fetch:%llu, ranges:%zu, ms:%u)",
                m_url.c_str(), m_map.entries.size(), static_cast<unsigned long long>(kept),
                static_cast<unsigned long long>(m_reused),
                static_cast<unsigned long long>(FetchBytes()), m_ranges.size(),
                GetClockMs() - started);
    return Outcome::Ready;
}

// Takes the chunks of a downloaded range out of m_fetched, where they lie at their archive
// offsets, and writes them inflated into the new file. Reading, inflating and writing run outside
// m_lock, so other fetchers can do the same meanwhile.
bool CChunkedItem::PlaceRange(const Range& r, platform::FileHandle out, std::string& why) {
    const platform::FileHandle in =
        platform::OpenFileHandle(m_fetched, platform::FileAccess::Read,
                                 platform::FileShare::ReadWrite, platform::FileCreate::OpenExisting);
    if (in == platform::INVALID_FILE_HANDLE) {
        why = "cannot read " + m_fetched;
        return false;
    }
    // Chunks between the missing ones that a joined request brought again are kept as they
    // are; which they are does not change while the range is out.
    std::vector<uint32_t> wanted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (uint32_t i = r.first; i < r.first + r.count; ++i)
            if (!m_filled[i] && !HasLocal(i)) wanted.push_back(i);
    }
    std::vector<uint8_t> packed;
    std::vector<uint8_t> chunk;
    std::vector<uint32_t> placed;
    bool ok = true;
    for (uint32_t i : wanted) {
        const ChunkEntry& e = m_map.entries[i];
        packed.resize(e.packedSize);
        Sha256Digest sha{};
        if (!ReadAt(in, packed.data(), packed.size(), e.archiveOffset)) {
            why = "cannot read " + m_fetched;
            ok = false;
        } else if (!InflateChunk(packed.data(), packed.size(), chunk, e.size) ||
                   !CSha256::OfBuffer(chunk.data(), chunk.size(), sha) || sha != e.sha) {
            // Fetch looks at how this text begins: "chunk" selects the whole archive, anything
            // else a retry. Rewording the start changes the outcome.
            why = "chunk hash error at " + std::to_string(e.fileOffset);
            ok = false;
        } else if (!WriteAt(out, chunk.data(), chunk.size(), e.fileOffset)) {
            why = "local write error";
            ok = false;
        } else {
            placed.push_back(i);
        }
        if (!ok) break;
    }
    platform::CloseFileHandle(in);
    std::lock_guard<std::mutex> lock(m_lock);
    // Chunks placed before a failure are marked too, so the next attempt does not ask for them
    // again. They count as proven because their hash was checked just before the write.
    for (uint32_t i : placed) m_filled[i] = m_proven[i] = true;
    return ok;
}

// Starts an attempt over the ranges planned so far. The caller counts as the first fetcher, so it
// must call Fetch once without Join.
void CChunkedItem::Begin(const U_ITEM& item, int32_t attempt) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_attemptItem = item;
    m_attempt = attempt;
    m_next = 0;
    m_fetchers = 1;
    m_closed = false;
    m_worst = Outcome::Done;
    m_fetchedNow = 0;
    m_requests = 0;
}

// Admits one more fetcher while unclaimed ranges remain, and gives it the number of bytes still
// unclaimed. A successful Join must be followed by one Fetch: the count it raises is lowered
// there, and without that no fetcher would be the last and nothing would be installed.
bool CChunkedItem::Join(uint64_t& left) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed || m_worst != Outcome::Done || m_next >= m_ranges.size()) return false;
    ++m_fetchers;
    left = 0;
    for (size_t i = m_next; i < m_ranges.size(); ++i) left += m_ranges[i].to - m_ranges[i].from;
    return true;
}

// Records the worst result of the attempt: Whole outranks Failed, and Failed outranks Done, so a
// late Failed does not undo a Whole. An empty why, used for a cancel, is not logged. It takes
// m_lock itself and must not be called with the lock held.
void CChunkedItem::Worsen(Outcome outcome, const std::string& why) {
    if (!why.empty())
        m_log.Write(1, "DownloadAndUnzip : chunks error (url:%s, reason:%s)", m_url.c_str(),
                    why.c_str());
    std::lock_guard<std::mutex> lock(m_lock);
    if (outcome == Outcome::Whole || (outcome == Outcome::Failed && m_worst == Outcome::Done))
        m_worst = outcome;
}

// Run by each fetcher on its own channel. A failure of one stops the others before their next
// range, not in the middle of a transfer. Those that leave earlier return Handed; only the last
// one learns the attempt's result.
CChunkedItem::Outcome CChunkedItem::Fetch(IHttpChannel& channel, IHttpOutbound* observer,
                                          const std::atomic<int32_t>& cancel, uint64_t share) {
    CRangeRelay relay(observer, share);
    IHttpOutbound* const saved = channel.outbound;
    channel.outbound = &relay;
    // Each fetcher writes through a handle of its own.
    const platform::FileHandle out =
        platform::OpenFileHandle(m_assembly, platform::FileAccess::ReadWrite,
                                 platform::FileShare::ReadWrite, platform::FileCreate::OpenExisting);
    if (out == platform::INVALID_FILE_HANDLE) Worsen(Outcome::Failed, "cannot open " + m_assembly);
    while (out != platform::INVALID_FILE_HANDLE) {
        Range r;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_worst != Outcome::Done || m_next >= m_ranges.size()) break;
            // Claimed under the lock, so a range goes to exactly one fetcher.
            r = m_ranges[m_next++];
            ++m_requests;
        }
        if (cancel.load() == 1) {
            Worsen(Outcome::Failed, "");
            break;
        }
        HttpResume resume;
        resume.from = r.from;
        resume.to = r.to;
        HttpBounds bounds;
        bounds.maxBytes = r.to - r.from;
        if (channel.Download(m_url.c_str(), m_fetched.c_str(), m_item.zip_size, bounds,
                             &resume) != 1) {
            const HttpStop stop = channel.GetStop();
            // A server that does not serve the range will hardly serve it on a retry, so this
            // leads to the whole archive. Other stops, such as a broken connection, are Failed and
            // keep what has arrived.
            const bool refused =
                stop == HttpStop::Range || (stop == HttpStop::Status && channel.GetStatus() == 416);
            Worsen(refused ? Outcome::Whole : Outcome::Failed,
                   stop == HttpStop::Cancelled
                       ? ""
                       : "range " + std::to_string(r.from) + "-" + std::to_string(r.to - 1) + ": " +
                             channel.GetStopText());
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_fetchedNow += r.to - r.from;
        }
        std::string why;
        if (!PlaceRange(r, out, why)) {
            // A chunk that does not match its map is the mirror's: the whole archive, with its
            // own hash, is tried next.
            Worsen(why.rfind("chunk", 0) == 0 ? Outcome::Whole : Outcome::Failed, why);
            break;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Saved after each range, so an interruption costs only the ranges not yet placed and
        // recorded.
        if (!SaveState()) {
            m_log.Write(1, "DownloadAndUnzip : chunks error (url:%s, reason:local write error)",
                        m_url.c_str());
            // Set directly because m_lock is held here and Worsen would lock it a second time.
            if (m_worst == Outcome::Done) m_worst = Outcome::Failed;
            break;
        }
    }
    if (out != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(out);
    // The relay lives on this stack frame, so the channel must not keep pointing at it.
    channel.outbound = saved;
    Outcome outcome = Outcome::Handed;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Leaving and closing happen under one lock: a Join either comes before, and then this
        // fetcher is not the last, or finds the item closed. Install thus runs with no other
        // fetcher active.
        last = --m_fetchers == 0;
        if (last) {
            m_closed = true;
            outcome = m_worst;
            for (size_t i = 0; outcome == Outcome::Done && i < m_filled.size(); ++i)
                if (!m_filled[i] && !HasLocal(i)) outcome = Outcome::Failed;  // cancelled
        }
    }
    const uint32_t installing = GetClockMs();
    // Installed before the relay is closed, so the observer is told of a complete transfer only
    // once the file is in place.
    if (outcome == Outcome::Done) outcome = Install(cancel);
    relay.Close(m_url, outcome == Outcome::Done || outcome == Outcome::Handed);
    if (!last) return Outcome::Handed;
    if (outcome == Outcome::Done) {
        const unsigned long long total = m_fetchedNow + m_mapBytes;
        m_log.Write(0,
                    "DownloadAndUnzip : chunks done (url:%s, reused:%llu, fetched:%llu, "
                    "requests:%zu, ms:%u)",
                    m_url.c_str(), static_cast<unsigned long long>(m_reused), total, m_requests,
                    GetClockMs() - installing);
    } else if (outcome == Outcome::Whole) {
        m_log.Write(0, "DownloadAndUnzip : chunks unused (url:%s, reason:whole archive)",
                    m_url.c_str());
        Discard();
    } else {
        PlanRanges();  // what came stays: the next attempt asks for the rest
    }
    return outcome;
}

// Completes the new file and checks what this run has not proven yet. Filled chunks are read back,
// and local ones are copied again from the offset the index recorded. The hashes are computed
// alongside, so a mismatch may show only in Finish, after later chunks were written.
bool CChunkedItem::CopyInOrder(const std::atomic<int32_t>& cancel) {
    const platform::FileHandle local =
        platform::OpenFileHandle(m_target, platform::FileAccess::Read, platform::FileShare::Read,
                                 platform::FileCreate::OpenExisting);
    // Each chunk checked here must be the map's at its offset.
    CParallelHasher checker(
        std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1,
        [this](uint64_t offset, const uint8_t*, size_t size, const Sha256Digest& sha) {
            // The binary search needs the entries sorted by file offset. An exact match of offset,
            // size and hash is required.
            const auto it = std::lower_bound(
                m_map.entries.begin(), m_map.entries.end(), offset,
                [](const ChunkEntry& e, uint64_t at) { return e.fileOffset < at; });
            return it != m_map.entries.end() && it->fileOffset == offset && it->size == size &&
                   it->sha == sha;
        });
    std::vector<uint8_t> chunk;
    uint64_t copied = 0, writtenBack = 0;
    std::vector<uint32_t> placed;
    bool ok = true;
    for (uint32_t i = 0; ok && i < m_map.entries.size(); ++i) {
        // Written and checked during this run, by IndexLocal or PlaceRange.
        if (m_proven[i]) continue;
        const ChunkEntry& e = m_map.entries[i];
        chunk.resize(e.size);
        if (m_filled[i]) {
            // An earlier run's: checked as the new file holds it.
            ok = ReadAt(m_file, chunk.data(), e.size, e.fileOffset) &&
                 checker.Add(e.fileOffset, chunk.data(), e.size);
        } else {
            // Read again from where the index found it: checked from the bytes written.
            ok = local != platform::INVALID_FILE_HANDLE && HasLocal(i) &&
                 ReadAt(local, chunk.data(), e.size, m_localAt[i]) &&
                 checker.Add(e.fileOffset, chunk.data(), e.size) &&
                 WriteAt(m_file, chunk.data(), e.size, e.fileOffset);
            placed.push_back(i);
            copied += e.size;
        }
        // The device works as the file fills, so the flush before the rename waits for the
        // rest only. Local chunks are quick to copy again: only a stop makes what is copied
        // part of the state (a flush in between would wait for the device).
        if (ok && copied - writtenBack >= kWritebackBytes) {
            platform::StartFileWriteback(m_file, 0, 0);
            writtenBack = copied;
        }
        if (ok && cancel.load() == 1) {
            // What was copied is recorded so that the next run need not copy it. Proofs are not
            // part of the state, so that run reads these chunks back and checks them again.
            std::lock_guard<std::mutex> lock(m_lock);
            MarkCopied(placed);
            SaveState();
            ok = false;
        }
    }
    if (local != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(local);
    // Waits for the hashes still outstanding; until then ok says only that reading and writing
    // worked.
    const bool checked = checker.Finish();
    std::lock_guard<std::mutex> lock(m_lock);
    if (ok) MarkCopied(placed);
    return ok && checked;
}

// Moves finished copies into m_filled, the flags SaveState stores, including those IndexLocal
// wrote. The caller holds m_lock.
void CChunkedItem::MarkCopied(std::vector<uint32_t>& placed) {
    for (uint32_t p : placed) m_filled[p] = true;
    placed.clear();
    for (size_t i = 0; i < m_proven.size(); ++i)
        if (m_proven[i]) m_filled[i] = true;
}

// Turns the finished assembly into the target file. A cancel keeps the working files and gives
// Failed; any other failure discards them and gives Whole.
CChunkedItem::Outcome CChunkedItem::Install(const std::atomic<int32_t>& cancel) {
    // Every chunk this object wrote was checked against the map from the bytes it wrote; the
    // rest are checked now, and together they tile the file (docs/CHUNKS.md).
    const bool copied = CopyInOrder(cancel);
    if (!copied && cancel.load() == 1) {
        SaveState();
        return Outcome::Failed;
    }
    if (!copied) {
        m_log.Write(1, "DownloadAndUnzip : chunks error (url:%s, reason:file SHA-256 mismatch)",
                    m_url.c_str());
        Discard();
        return Outcome::Whole;
    }
    // Read and write bits are fixed and only the execute bits come from the map. A map mode of
    // 0777 gives 0755, and a umask of 077 then leaves 0700.
    uint32_t mode = 0644;
    mode |= m_map.mode & 0111;
    mode &= ~platform::GetUmask();
    platform::FILETIME local, utc;
    // The upper 16 bits hold the DOS date and the lower ones the time, in local time. If the
    // conversion fails the file keeps the time it has.
    if (platform::DosDateTimeToFileTime(uint16_t(m_map.dosTime >> 16), uint16_t(m_map.dosTime),
                                        local) &&
        platform::LocalFileTimeToFileTime(local, utc))
        platform::SetFileHandleTime(m_file, &utc, &utc, &utc);
    // Contents and mode are settled before the rename, so the target's name does not come to stand
    // for a file whose data has not reached the device.
    const bool synced = platform::SetFileMode(m_assembly, mode) && platform::SyncFileData(m_file);
    platform::CloseFileHandle(m_file);
    m_file = platform::INVALID_FILE_HANDLE;
    std::string directory;
    SplitPath(m_target, nullptr, &directory, nullptr, nullptr, nullptr);
    CreateDirectories(m_target);
    if (!synced || !platform::MoveFileReplace(m_assembly, m_target)) {
        m_log.Write(1, "DownloadAndUnzip : chunks error (url:%s, reason:cannot replace %s)",
                    m_url.c_str(), m_target.c_str());
        Discard();
        return Outcome::Whole;
    }
    // Makes the rename itself durable. A target without a directory part lies in the current
    // directory.
    platform::SyncDirectory(directory.empty() ? "." : directory);
    // Removed after the rename. If a stop comes in between, the next run accepts the state but
    // finds an assembly of length 0, and OpenAssembly clears the flags.
    RemoveFile(m_statePath);
    RemoveFile(m_fetched);
    return Outcome::Done;
}

// Gives up the chunked attempt and removes its working files, closing the handle first. It may run
// twice, from Install and again from Fetch. With the ranges cleared, a later Join is refused.
void CChunkedItem::Discard() {
    if (m_file != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(m_file);
    m_file = platform::INVALID_FILE_HANDLE;
    RemoveFile(m_assembly);
    RemoveFile(m_statePath);
    RemoveFile(m_statePath + ".tmp");
    RemoveFile(m_fetched);
    m_ranges.clear();
    m_proven.clear();
}
