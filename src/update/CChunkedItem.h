// One chunked item's update from the local file it replaces (docs/CHUNKS.md): the chunk map
// is fetched and checked against the record's "CMP1" field, the local file (any earlier
// version, or a damaged one) is cut by the same rule to find every chunk it already holds,
// and only the others are fetched, as coalesced ranges of the archive, inflated, hashed and
// written in. The chunks the local file holds are written in as the index finds them, from
// the bytes it hashed. Every chunk is checked against the map from the bytes written into the
// new file (an earlier run's as the file holds it, at install), and the map tiles the file, so
// no pass over the whole file follows (docs/CHUNKS.md); it is flushed, stamped as an
// extraction would and renamed into place.
//
// Files, under the partials folder and the record's partial key: KEY.cpart the file being
// assembled, KEY.cinf which of its chunks are in (written after the data is flushed, so a
// killed run continues from it), KEY.cz the fetched ranges at their archive offsets (sparse).
// They stay across attempts and runs while the item is queued (CPartialArchive::Prune keeps
// them with the item's key) and go once the file is in place or the item falls back.
//
// Ownership: owns its map, its state and its files; the channel, observer and log are not owned;
// shared by the run and the workers fetching it. Threads: Prepare runs on the engine thread during
// the item check; then Begin and Fetch on the worker that took the item, and Join and Fetch on the
// other worker when it helps (the run's queue hands it over); the ranges, the placed chunks and the
// state are shared under the object's lock. Memory: the map (56 bytes a chunk, 8 more for where the
// local file holds it, a bit whether it is proven; while it is read, its bytes once
// more), during Prepare an index of the chunks still missing (16 bytes each), the file's read
// buffer (4 MiB) and 6 MiB of chunks being hashed, while installing 6 MiB of chunks being checked:
// about 40 MiB for a 20 GB file (320,000 chunks). Errors: results and log lines; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/CSha256.h"
#include "http/IHttpChannel.h"
#include "support/CChunkMap.h"
#include "support/CPLog.h"
#include "wire/SignedFields.h"
#include "wire/U_ITEM.h"

class CChunkedItem {
public:
    enum class Outcome {
        Ready,   // Prepare: the plan stands (FetchBytes to fetch, maybe none)
        Done,    // Fetch: the file is in place
        Failed,  // a failed attempt (transfer, chunk hash, local write); the state is kept
        Whole,   // this item is fetched as a whole archive instead; the state is gone
        Handed,  // Fetch: the other fetcher, still at work, ends the attempt
    };

    // The byte ranges of the archive one request asks for, with the chunks they hold.
    struct Range {
        uint64_t from = 0;
        uint64_t to = 0;  // exclusive
        uint32_t first = 0;
        uint32_t count = 0;
    };

    CChunkedItem(const U_ITEM& item, const ItemChunks& chunks, const std::string& partialDir,
                 const std::string& key, CPLog& log);
    ~CChunkedItem();
    CChunkedItem(const CChunkedItem&) = delete;
    CChunkedItem& operator=(const CChunkedItem&) = delete;

    // Reads this record's "CMP1" field; false when it has none or its rule is invalid.
    static bool IsChunked(const U_ITEM& item);

    // Fetches the map on channel (its outbound is not told), checks it, takes what the last
    // attempt or run assembled and finds the chunks the local file holds (hashed on a few
    // threads of its own), so only the others are to fetch. Ready, or Whole (no
    // map, a map that does not match the record, a local fault); Failed when cancelled.
    Outcome Prepare(IHttpChannel& channel, const std::atomic<int32_t>& cancel);
    // Bytes the ranges still to fetch hold (the map excluded).
    uint64_t FetchBytes() const;
    uint64_t ReusedBytes() const { return m_reused; }
    uint64_t MapBytes() const { return m_mapBytes; }
    const std::vector<Range>& Ranges() const { return m_ranges; }

    // An attempt of the worker that took the item begins: it is the one fetcher so far.
    void Begin(const U_ITEM& item, int32_t attempt);
    // Another worker joins the attempt's fetching; false when nothing is left for it. left:
    // the bytes of the ranges not yet taken.
    bool Join(uint64_t& left);
    // The attempt's item and id (as Begin was given them).
    const U_ITEM& AttemptItem() const { return m_attemptItem; }
    int32_t Attempt() const { return m_attempt; }

    // Fetches missing ranges on channel, one after another, while any are left (a joined
    // worker takes them too), reporting them to observer as one transfer of share bytes
    // under the item's url. The fetcher that ends last decides: the file installed (Done);
    // Failed (a transfer, a local write, the whole file not matching: logged, what came
    // before stays for the next attempt); Whole when the mirror answers a range with anything
    // but that range (a 200 included), a chunk does not match its map or the assembled file
    // can not be put in place. Any other fetcher gets Handed.
    Outcome Fetch(IHttpChannel& channel, IHttpOutbound* observer,
                  const std::atomic<int32_t>& cancel, uint64_t share);

    // Removes this item's files (the plan is dropped).
    void Discard();

    // Requests closer than this are joined, the bytes between them fetched too.
    static constexpr uint64_t kJoinGap = 64u << 10;
    // No request asks for more, so the state is written often.
    static constexpr uint64_t kMaxRange = 32u << 20;
    // Bytes copied into the new file between two starts of its writeback.
    static constexpr uint64_t kWritebackBytes = 64u << 20;

private:
    bool FetchMap(IHttpChannel& channel, std::string& why);
    bool OpenAssembly(std::string& why);
    bool LoadState();
    bool SaveState();
    // Finds where the local file holds each chunk still missing (m_localAt) and writes it into
    // the new file from the bytes hashed (m_proven; the hashing threads write through m_file at
    // their chunks' offsets); false when cancelled.
    bool IndexLocal(const std::atomic<int32_t>& cancel);
    bool HasLocal(size_t i) const { return !m_localAt.empty() && m_localAt[i] != kNowhere; }
    // Checks every chunk not yet proven against the map (on a few threads): an earlier run's
    // as the new file holds it, a local one the index did not write as it is copied in; false
    // on a read or write fault, a chunk that does not match or cancel (what is copied stays,
    // marked in the state).
    bool CopyInOrder(const std::atomic<int32_t>& cancel);
    // Marks placed and the proven chunks as in the new file (under m_lock; what is marked is
    // flushed before the state names it) and empties placed.
    void MarkCopied(std::vector<uint32_t>& placed);
    void PlanRanges();
    // Inflates, checks and writes through out the chunks of range r still missing, read from
    // the fetched bytes; those placed are marked.
    bool PlaceRange(const Range& r, platform::FileHandle out, std::string& why);
    // Logs why (unless empty) and makes outcome the attempt's when it is worse.
    void Worsen(Outcome outcome, const std::string& why);
    // Copies the local chunks in, checks the whole file and puts it in place; Done, Failed
    // (cancelled) or Whole.
    Outcome Install(const std::atomic<int32_t>& cancel);

    U_ITEM m_item;
    ItemChunks m_chunks;
    CPLog& m_log;
    std::string m_url;
    std::string m_target;    // the installed path
    std::string m_assembly;  // KEY.cpart
    std::string m_statePath; // KEY.cinf
    std::string m_fetched;   // KEY.cz
    CChunkMap m_map;
    std::vector<bool> m_filled;  // chunks in place in the new file
    static constexpr uint64_t kNowhere = ~0ull;
    std::vector<uint64_t> m_localAt;  // where the local file holds a chunk, or kNowhere
    // Chunks this object wrote into the new file and checked against the map from the bytes
    // written (fetched, or copied in by the index); the index's copies enter the state only
    // once a flush made them part of it.
    std::vector<bool> m_proven;
    std::vector<Range> m_ranges;
    uint64_t m_reused = 0;
    uint64_t m_mapBytes = 0;
    platform::FileHandle m_file = platform::INVALID_FILE_HANDLE;  // the assembly, while open
    // The attempt's fetching, shared by its fetchers: m_lock guards what follows and
    // m_filled, and is held while the state is written.
    std::mutex m_lock;
    U_ITEM m_attemptItem{};
    int32_t m_attempt = 0;
    size_t m_next = 0;  // the first range not yet taken
    int m_fetchers = 0;
    bool m_closed = false;  // the last fetcher left
    Outcome m_worst = Outcome::Done;
    uint64_t m_fetchedNow = 0;
    size_t m_requests = 0;
};
