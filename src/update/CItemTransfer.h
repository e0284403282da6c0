// One record's archive fetched and unpacked: the program's own copy (checked against its
// hashes before it becomes "u_client.tmp"), an item archive through a partial file kept
// across attempts and runs (hashed while it arrives in signed mode), its hash checked before
// a byte of it is parsed, and the extraction into place, on the caller's thread or on a
// run's extraction pool. Also keeps which partials a transfer holds, so the two workers
// never continue the same one.
//
// Ownership: one per engine; the channel, the pool and the log are the caller's or the
// engine's, the archives and partials of one transfer its own until it ends.
// Threads: DownloadAndUnzip on the thread using the channel; the extraction it hands to a
// pool runs on the pool's thread; Claim, Release and ArchivePath from any thread (one lock,
// never held while calling out). Errors: results (a failed attempt is 0), log lines and
// failures noted; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/IHttpChannel.h"
#include "support/CPLog.h"
#include "update/CFailureNote.h"
#include "update/CMirrorChoice.h"
#include "wire/SignedFields.h"
#include "wire/U_ITEM.h"

class CArchiveHashTap;
class CCommitGroup;
class CExtractionPool;

// An item archive whose transfer ended, its SHA-256 still being taken by the transfer's tap
// (shared with the extraction job that checks it before the archive is opened).
struct PendingHash {
    std::shared_ptr<CArchiveHashTap> tap;
    bool partial = false;  // it came through a partial file, which is discarded
};

class CItemTransfer {
public:
    // Where a complete item archive is extracted instead of on the caller's thread: pool's
    // thread, announced by hold on the caller's thread before the archive is handed over
    // (optional), its result passed to done on the pool's thread.
    // The archive's files are committed by commit (optional; without it the extraction's
    // own group commits them before done).
    struct Handoff {
        CExtractionPool* pool = nullptr;
        CCommitGroup* commit = nullptr;
        std::function<void()> hold;
        std::function<void(bool ok)> done;
    };
    // DownloadAndUnzip's result when the archive went to the pool, whose done decides.
    static constexpr int kHanded = 2;

    // exeFile and version are the engine's, read at each transfer.
    CItemTransfer(CPLog& log, CFailureNote& failure, const CMirrorChoice& mirrors,
                  const std::string& exeFile, const int32_t& version)
        : m_log(log),
          m_failure(failure),
          m_mirrors(mirrors),
          m_exeFile(exeFile),
          m_version(version) {}
    CItemTransfer(const CItemTransfer&) = delete;
    CItemTransfer& operator=(const CItemTransfer&) = delete;

    // Fetches item on channel (the run's channel c, or -1 for another) into tempName and
    // unpacks it: 1 done, 0 a failed attempt, kHanded when handoff's pool took the archive.
    int DownloadAndUnzip(IHttpChannel& channel, int c, const U_ITEM& item,
                         const std::string& tempName, const Handoff* handoff);
    // Extracts an item's complete archive (shown: the name the log lines give it) and removes
    // it; 1, or 0 for a failed attempt (a hash mismatch, a joined archive that does not read).
    // With commit its files are staged there: the result is kHanded, and done(ok) comes once
    // they are committed (on the thread that committed them, or in this call).
    int ExtractArchive(const U_ITEM& item, const std::string& archive, const std::string& shown,
                       bool resumed, const std::string& channelUrl, CCommitGroup* commit = nullptr,
                       const std::function<void(bool ok)>& done = {});
    // The line after a failed item transfer that names why the channel stopped; notes the
    // failure with the full URL.
    void LogDownloadStop(const IHttpChannel& channel, const std::string& url,
                         const std::string& fullUrl, const std::string& file);
    // The full URL of remote on the run's channel c (remote alone for c < 0).
    std::string ChannelUrl(int c, const std::string& remote) const {
        return c >= 0 ? m_mirrors.Url(c, remote) : remote;
    }

    // A partial's key taken for one transfer: false when another transfer holds it.
    bool Claim(const std::string& key);
    void Release(const std::string& key);
    // A new name in the staging folder: "~u_stage/<prefix><n>.zip", unique within the engine.
    std::string ArchivePath(const char* prefix);
    // The items whose archive arrived but could not be put in place (an unzip error counts
    // as done, so nothing fetches them again in the run): their file names, in the order
    // they failed. Any thread.
    std::vector<std::string> FilesLeft() const;
    void ClearFilesLeft();

private:
    // An item archive's transfer through a partial file kept across attempts and runs, and
    // its check as a whole; the download result. Falls back to the worker's temporary file
    // when another worker holds the same partial.
    // With hashes the archive's hash is not waited for here: a complete transfer leaves its
    // check in pending, for VerifyArchive before the archive is opened.
    int DownloadArchive(IHttpChannel& channel, int c, const U_ITEM& item,
                        const std::string& tempName, const ItemHashes* hashes, std::string& archive,
                        bool& resumed, PendingHash& pending);
    // The archive's SHA-256 (hashed while it arrived) against the record's; a mismatch is a
    // failed attempt (0), logged with shown as the archive's name. The partial it came
    // through, if any, was discarded.
    int VerifyArchive(const PendingHash& pending, const U_ITEM& item, const ItemHashes& hashes,
                      const std::string& shown, const std::string& channelUrl);

    CPLog& m_log;
    CFailureNote& m_failure;
    const CMirrorChoice& m_mirrors;
    const std::string& m_exeFile;
    const int32_t& m_version;
    std::atomic<uint32_t> m_archiveSeq{0};     // names of archives in the staging folder
    mutable std::mutex m_claimLock;            // guards m_partialsInUse and m_filesLeft
    std::vector<std::string> m_partialsInUse;  // keys
    std::vector<std::string> m_filesLeft;
};
