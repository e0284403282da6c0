/*
 * Checks that an extraction yields the one file its record names, with the recorded SHA-256. Each
 * entry with the right name gets its own pipe, which collects the bytes into blocks and passes
 * them to a hashing thread; emptied blocks come back for reuse. The end of the entry drains the
 * pipe and compares the digest. A refusal is never taken back, so one bad entry refuses those
 * after it too.
 */
#include "update/CItemFileCheck.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "support/PathUtils.h"

namespace {
constexpr size_t kBlock = 1u << 20;  // bytes handed over at a time
constexpr size_t kBlocks = 3;        // at most this much waits for the hashing thread
}  // namespace

// Feed runs on the extracting thread, the hashing on the pipe's own; the lock guards the
// block queues only, never a hash or a copy.
class CItemFileCheck::CHashPipe {
public:
    CHashPipe() {
        try {
            for (size_t i = 0; i < kBlocks; ++i) m_free.emplace_back().reserve(kBlock);
            m_filling.reserve(kBlock);
            m_thread = std::thread([this] { Run(); });
            m_threaded = true;
        } catch (...) {
            m_threaded = false;  // no memory or no thread: hash on the caller's thread
        }
    }
    ~CHashPipe() { Stop(); }

    void Feed(const void* data, size_t size) {
        if (!m_threaded) {
            m_sha.Update(data, size);
            return;
        }
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (size) {
            // Cuts input at block borders: 2.5 MiB fed into an empty block hands over two full
            // ones and leaves 0.5 MiB for later calls or Final.
            const size_t n = std::min(size, kBlock - m_filling.size());
            m_filling.insert(m_filling.end(), p, p + n);
            p += n;
            size -= n;
            if (m_filling.size() == kBlock) Hand();
        }
    }

    bool Final(Sha256Digest& digest) {
        if (m_threaded) {
            // The last, partly filled block must be handed over before Stop, whose join then
            // leaves m_sha to this thread alone.
            if (!m_filling.empty()) Hand();
            Stop();
        }
        return m_sha.Final(digest);
    }

private:
    void Hand() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_full.push_back(std::move(m_filling));
        m_wake.notify_all();
        // Blocks the extracting thread while the hashing thread holds every spare block, which
        // bounds the memory at four blocks: three spare and the one being filled.
        m_wake.wait(lock, [&] { return !m_free.empty(); });
        m_filling = std::move(m_free.back());
        m_free.pop_back();
        m_filling.clear();
    }

    void Stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_done || !m_full.empty(); });
            // Reached with m_done set and the queue empty, so blocks queued before Stop are still
            // hashed.
            if (m_full.empty()) return;
            std::vector<uint8_t> block = std::move(m_full.front());
            m_full.pop_front();
            lock.unlock();
            m_sha.Update(block.data(), block.size());
            lock.lock();
            m_free.push_back(std::move(block));
            m_wake.notify_all();
        }
    }

    CSha256 m_sha;  // the hashing thread's while it runs
    bool m_threaded = false;
    std::vector<uint8_t> m_filling;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::vector<uint8_t>> m_full;
    std::vector<std::vector<uint8_t>> m_free;
    bool m_done = false;
    std::thread m_thread;
};

CItemFileCheck::CItemFileCheck(const std::string& fileName, const ItemHashes& hashes)
    : m_name(NormalizePath(fileName)), m_want(hashes.file) {}

CItemFileCheck::~CItemFileCheck() = default;

bool CItemFileCheck::OnEntryBegin(const std::string& name) {
    m_pipe.reset();
    if (name != m_name) m_refused = true;
    if (!m_refused) m_pipe.reset(new (std::nothrow) CHashPipe());
    return !m_refused;
}

void CItemFileCheck::OnEntryData(const void* data, size_t size) {
    if (m_pipe) m_pipe->Feed(data, size);
}

bool CItemFileCheck::OnEntryEnd(const std::string&) {
    Sha256Digest got{};
    // A missing pipe, from a refused name or a failed allocation, counts as a mismatch: content
    // that was not hashed is not accepted.
    if (!m_pipe || !m_pipe->Final(got) || got != m_want) m_refused = true;
    m_pipe.reset();
    return !m_refused;
}
