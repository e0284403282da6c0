// Group commit of extracted files. Extractions stage each finished temporary file here (its
// data written, writeback started, its handle open and locked so a staging sweep leaves it);
// a commit takes every file staged so far as one batch, flushes each file's data to the device,
// then renames each over its target, then flushes each folder renamed into once. So after a
// rename the file's bytes are on the device, and a kill or power loss leaves the old file or
// the whole new one, never a torn one; the files of a batch share the device's waits.
//
// An extraction is one ticket: Begin, Add its files, End with the call that learns its
// outcome, made once every file it staged was committed (or failed to be).
//
// Ownership: the group owns the staged handles and the tickets' calls; with its own thread
// ("u_commit") it commits on that thread, otherwise on the thread calling Add (when a bound
// is reached) or Commit.
// Threads: every member may be called from any thread; the tickets' calls run on the thread
// that committed their last file (or in End when nothing of theirs is staged), never under
// the group's lock. The destructor commits what is staged and joins its thread.
// Errors: a file that fails its flush or rename is removed and fails its ticket (first fault
// wins); a folder that fails its flush fails every ticket that renamed into it in that batch.
// Other tickets of the batch are not affected. Nothing throws.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/UnzipReport.h"

class CCommitGroup {
public:
    struct Limits {
        size_t files = 128;                    // a batch is committed once this many wait
        uint64_t bytes = uint64_t(256) << 20;  // or this many bytes
        int maxAgeMs = 250;                    // or its oldest file this long (own thread)
    };
    using Done = std::function<void(const UnzipReport& committed)>;

    // ownThread: commit on a thread of the group's (false when it cannot start: the callers'
    // threads commit then, as without).
    explicit CCommitGroup(bool ownThread = false);
    CCommitGroup(bool ownThread, Limits limits);
    ~CCommitGroup();
    CCommitGroup(const CCommitGroup&) = delete;
    CCommitGroup& operator=(const CCommitGroup&) = delete;

    // A new extraction's ticket.
    uint64_t Begin();
    // Stages temp (handle h, now the group's) to replace target. A full batch is committed
    // (without an own thread on this thread); while twice the bound waits, Add waits for the
    // committer (in passes, each ended by a commit).
    void Add(uint64_t ticket, const std::string& temp, const std::string& target,
             platform::FileHandle h, uint64_t bytes);
    // The ticket's extraction ended: done learns the commit's outcome (fault None when every
    // file it staged is in place). When no other ticket is open, what is staged is committed
    // without waiting for a bound.
    void End(uint64_t ticket, Done done);
    // Commits what is staged now, on this thread.
    void Commit();
    // Nothing staged, in commit, or waiting for its outcome.
    bool Idle();
    // Waits until a commit ends or ms pass.
    void WaitForChange(int ms);

private:
    struct Staged {
        uint64_t ticket = 0;
        std::string temp, target;
        platform::FileHandle handle = platform::INVALID_FILE_HANDLE;
        uint64_t bytes = 0;
    };
    struct Ticket {
        size_t pending = 0;  // staged, not yet committed
        bool ended = false;
        UnzipReport fault;
        Done done;
    };
    using Batch = std::vector<Staged>;

    bool Due(std::chrono::steady_clock::time_point now) const;  // under m_lock
    Batch Take();                                               // under m_lock
    void CommitBatch(Batch batch);
    void Run();

    const Limits m_limits;
    std::mutex m_lock;
    std::condition_variable m_wake;     // staged, asked to flush, or the end
    std::condition_variable m_changed;  // a commit ended
    Batch m_staged;
    uint64_t m_stagedBytes = 0;
    std::chrono::steady_clock::time_point m_firstStaged;
    std::map<uint64_t, Ticket> m_tickets;
    uint64_t m_nextTicket = 1;
    size_t m_open = 0;       // tickets begun, not ended
    size_t m_committing = 0;  // batches taken, not yet settled
    bool m_flushAsked = false;
    bool m_ending = false;
    std::thread m_thread;
};
