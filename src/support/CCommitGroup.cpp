#include "support/CCommitGroup.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/ThreadName.h"
#include "support/PathUtils.h"

namespace {

constexpr int kReplaceWaitMs = 1000;  // bounded wait for another extraction's rename
constexpr int kIdlePassMs = 1000;     // the committer's wait while nothing is staged

// Renames temp over target unless another open holds the target. A lock held by another
// extraction's rename is waited for, bounded.
// On failure errno tells why (EISDIR for a folder in the way, EBUSY for a held target).
bool ReplaceTarget(const std::string& temp, const std::string& target) {
    const uint32_t attributes = platform::GetFileAttributesA(target);
    if (attributes != platform::INVALID_FILE_ATTRIBUTES &&
        (attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return false;
    }
    for (int waited = 0;; waited += 5) {
        bool held = false;
        platform::FileHandle lock = platform::LockExistingFile(target, &held);
        if (lock != platform::INVALID_FILE_HANDLE || !held) {
            return platform::MoveFileReplaceLocked(lock, temp, target);
        }
        if (waited >= kReplaceWaitMs) {
            errno = EBUSY;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void NoteFault(UnzipReport& report, UnzipFault fault, const std::string& path, int error) {
    if (report.fault != UnzipFault::None) return;
    report.fault = fault;
    report.path = path;
    report.error = error;
}

}  // namespace

CCommitGroup::CCommitGroup(bool ownThread) : CCommitGroup(ownThread, Limits()) {}

CCommitGroup::CCommitGroup(bool ownThread, Limits limits) : m_limits(limits) {
    if (!ownThread) return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        // Committed on the callers' threads.
    }
}

CCommitGroup::~CCommitGroup() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    Commit();
}

uint64_t CCommitGroup::Begin() {
    std::lock_guard<std::mutex> lock(m_lock);
    const uint64_t ticket = m_nextTicket++;
    m_tickets[ticket];
    ++m_open;
    return ticket;
}

bool CCommitGroup::Due(std::chrono::steady_clock::time_point now) const {
    if (m_staged.empty()) return false;
    return m_ending || m_flushAsked || m_staged.size() >= m_limits.files ||
           m_stagedBytes >= m_limits.bytes ||
           now - m_firstStaged >= std::chrono::milliseconds(m_limits.maxAgeMs);
}

CCommitGroup::Batch CCommitGroup::Take() {
    Batch batch;
    batch.swap(m_staged);
    m_stagedBytes = 0;
    m_flushAsked = false;
    if (!batch.empty()) ++m_committing;
    return batch;
}

void CCommitGroup::Add(uint64_t ticket, const std::string& temp, const std::string& target,
                       platform::FileHandle h, uint64_t bytes) {
    Batch batch;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Bounded staging: the committer ends each wait with a commit.
        while (m_thread.joinable() && m_staged.size() >= 2 * m_limits.files)
            m_changed.wait_for(lock, std::chrono::milliseconds(kIdlePassMs));
        const bool first = m_staged.empty();
        if (first) m_firstStaged = std::chrono::steady_clock::now();
        m_staged.push_back({ticket, temp, target, h, bytes});
        m_stagedBytes += bytes;
        ++m_tickets[ticket].pending;
        const bool full = m_staged.size() >= m_limits.files || m_stagedBytes >= m_limits.bytes;
        if (m_thread.joinable()) {
            // The committer learns the batch's age from its first file.
            if (first || full) m_wake.notify_one();
            return;
        }
        if (!full) return;
        batch = Take();
    }
    CommitBatch(std::move(batch));
}

void CCommitGroup::End(uint64_t ticket, Done done) {
    UnzipReport fault;
    Done now;  // nothing of it waits: called here
    bool commitHere = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_tickets.find(ticket);
        if (it == m_tickets.end()) return;
        if (m_open > 0) --m_open;
        // The last open extraction: nobody adds to this batch soon.
        if (m_open == 0 && !m_staged.empty()) {
            m_flushAsked = true;
            m_wake.notify_one();
            commitHere = !m_thread.joinable();
        }
        if (it->second.pending > 0) {
            it->second.ended = true;
            it->second.done = std::move(done);
        } else {
            fault = it->second.fault;
            m_tickets.erase(it);
            now = std::move(done);
        }
    }
    if (now) now(fault);
    if (commitHere) Commit();
}

void CCommitGroup::Commit() {
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        batch = Take();
    }
    if (!batch.empty()) CommitBatch(std::move(batch));
}

bool CCommitGroup::Idle() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_staged.empty() && m_committing == 0 &&
           std::none_of(m_tickets.begin(), m_tickets.end(),
                        [](const auto& t) { return t.second.ended; });
}

void CCommitGroup::WaitForChange(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms));
}

void CCommitGroup::CommitBatch(Batch batch) {
    std::vector<UnzipReport> faults(batch.size());
    // The data of every file first: the device's waits overlap, writeback having started
    // while the files were written.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!platform::SyncFileData(batch[i].handle))
            NoteFault(faults[i], UnzipFault::Write, batch[i].temp, errno ? errno : EIO);
    }
    // Then the names. A file stays open (and locked) until it is in place, so a staging
    // sweep never takes it.
    std::vector<std::string> folders;
    for (size_t i = 0; i < batch.size(); ++i) {
        Staged& f = batch[i];
        if (faults[i].fault == UnzipFault::None) {
            if (ReplaceTarget(f.temp, f.target)) {
                std::string dir;
                SplitPath(f.target, nullptr, &dir, nullptr, nullptr, nullptr);
                folders.push_back(dir.empty() ? "." : dir);
            } else {
                NoteFault(faults[i], UnzipFault::Rename, f.target, errno);
            }
        }
        platform::CloseFileHandle(f.handle);
        if (faults[i].fault != UnzipFault::None) platform::DeleteFileA(f.temp);
    }
    // Each folder renamed into, once.
    std::vector<std::string> unique = folders;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (const std::string& folder : unique) {
        if (platform::SyncDirectory(folder)) continue;
        const int error = errno;
        for (size_t i = 0; i < batch.size(); ++i) {
            std::string dir;
            SplitPath(batch[i].target, nullptr, &dir, nullptr, nullptr, nullptr);
            if (faults[i].fault == UnzipFault::None && (dir.empty() ? "." : dir) == folder)
                NoteFault(faults[i], UnzipFault::Write, folder, error);
        }
    }
    // Settle the tickets; the calls of those whose last file this was, outside the lock.
    std::vector<std::pair<Done, UnzipReport>> calls;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < batch.size(); ++i) {
            auto it = m_tickets.find(batch[i].ticket);
            if (it == m_tickets.end()) continue;
            Ticket& t = it->second;
            if (faults[i].fault != UnzipFault::None)
                NoteFault(t.fault, faults[i].fault, faults[i].path, faults[i].error);
            if (t.pending > 0) --t.pending;
            if (t.pending == 0 && t.ended) {
                calls.emplace_back(std::move(t.done), t.fault);
                m_tickets.erase(it);
            }
        }
    }
    for (auto& call : calls)
        if (call.first) call.first(call.second);
    // Committing until the calls have run: whoever waits for Idle sees their effects.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_committing;
    }
    m_changed.notify_all();
}

void CCommitGroup::Run() {
    platform::SetCurrentThreadName("u_commit");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (Due(now)) {
            Batch batch = Take();
            lock.unlock();
            CommitBatch(std::move(batch));
            lock.lock();
            continue;
        }
        if (m_ending) return;
        if (m_staged.empty())
            m_wake.wait_for(lock, std::chrono::milliseconds(kIdlePassMs));
        else
            m_wake.wait_until(lock, m_firstStaged + std::chrono::milliseconds(m_limits.maxAgeMs));
    }
}
