/*
 * Brings one record's content from a channel to its installed place, as one attempt.
 * DownloadAndUnzip picks the route: the client program's own record is saved and renamed, while
 * other records pass through DownloadArchive, VerifyArchive and ExtractArchive in that order, on
 * the calling worker or, for items, as a job on the extraction pool. A result of 1 means the
 * attempt is settled, kHanded that the done callback reports it later, anything else that it
 * failed. Workers share the claimed partial keys and the list of files left under one lock.
 */
#include "update/CItemTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileSystem.h"
#include "support/PathUtils.h"
#include "support/CCommitGroup.h"
#include "support/CPUnzip.h"
#include "support/TextUtils.h"
#include "update/CArchiveHashTap.h"
#include "update/CExtractionPool.h"
#include "update/CItemFileCheck.h"
#include "update/CPartialArchive.h"
#include "update/CReleaseTrust.h"
#include "update/UpdateFiles.h"
#include "wire/WireField.h"

// Gives one transfer at a time the kept partial of a key. A caller that gets false does not wait:
// DownloadArchive then fetches the archive whole, without touching the partial. Each true needs
// one Release.
bool CItemTransfer::Claim(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_claimLock);
    if (std::find(m_partialsInUse.begin(), m_partialsInUse.end(), key) != m_partialsInUse.end())
        return false;
    m_partialsInUse.push_back(key);
    return true;
}

void CItemTransfer::Release(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_claimLock);
    m_partialsInUse.erase(std::remove(m_partialsInUse.begin(), m_partialsInUse.end(), key),
                          m_partialsInUse.end());
}

// The counter makes each name unique among concurrent workers: prefix "~u_archive" with the
// counter at 7 gives "~u_archive7.zip" in the staging folder, and the next caller gets 8.
std::string CItemTransfer::ArchivePath(const char* prefix) {
    return std::string(kStagingDir) + "/" + prefix + std::to_string(m_archiveSeq.fetch_add(1)) +
           ".zip";
}

void CItemTransfer::LogDownloadStop(const IHttpChannel& channel, const std::string& url,
                                    const std::string& fullUrl, const std::string& file) {
    const std::string reason = channel.GetStopText();
    m_log.Write(1, "DownloadAndUnzip : download stopped (url:%s, reason:%s)", url.c_str(),
                reason.c_str());
    // The failure is labelled as the item list when file is kDatFile, the name DownloadArchive
    // passes for a record without a file name.
    m_failure.Note({file == kDatFile ? "item list" : "item", fullUrl, reason, file});
}

int CItemTransfer::DownloadAndUnzip(IHttpChannel& channel, int c, const U_ITEM& item,
                                    const std::string& tempName, const Handoff* handoff) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    const std::string channelUrl = ChannelUrl(c, url);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    // The running program's own record, matched without regard to case, is not unpacked here: its
    // download ends up as kClientTmp.
    if (!fileName.empty() && strcasecmp(fileName.c_str(), m_exeFile.c_str()) == 0) {
        // With hashes the copy arrives under the worker's name and becomes "u_client.tmp"
        // (which the changer runs) only once archive and program match the record.
        const std::string target = hashed ? tempName : kClientTmp;
        int result =
            channel.Download(url.c_str(), target.c_str(), item.zip_size, ArchiveBounds(item));
        if (result != 1) {
            m_log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                        target.c_str());
            LogDownloadStop(channel, url, channelUrl, fileName);
            if (channel.GetStop() == HttpStop::LocalFile)
                LogLocalFault(m_log, "DownloadAndUnzip", target.c_str(), true);
        } else if (hashed && !(CReleaseTrust::ClientCopyMatches(tempName, fileName, hashes) &&
                               platform::MoveFileReplace(tempName, kClientTmp))) {
            m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(),
                        tempName.c_str());
            m_failure.Note({"item", channelUrl, "SHA-256 mismatch", fileName});
            result = 0;
        }
        // After a successful move nothing is left under this name; after a failed download or
        // check this clears the remains. Without hashes the download went straight to kClientTmp,
        // so there is nothing to clear.
        if (hashed) RemoveFile(tempName);
        return result;
    }
    std::string archive;
    bool resumed = false;
    // The archive's hash is finished by whoever extracts it: on the pool, this worker's next
    // transfer does not wait for it.
    PendingHash pending;
    int result = DownloadArchive(channel, c, item, tempName, hashed ? &hashes : nullptr, archive,
                                 resumed, pending);
    if (result == 1 && handoff && handoff->pool && !IsListRecord(item)) {
        // Extracted on the pool while this worker fetches its next item; the archive moves
        // out of the worker's temporary name first.
        const std::string job = ArchivePath("~u_archive");
        platform::CreateDirectoryA(kStagingDir);
        // The worker reuses tempName for its next item, so the archive needs a name of its own
        // before the job is queued. If the move fails, the archive keeps its old name and is
        // extracted on this thread below.
        if (platform::MoveFileReplace(archive, job)) {
            // The tap was created with the old path and has to learn the new one before the job
            // asks it for the hash.
            if (pending.tap) pending.tap->MovedTo(job);
            archive = job;
            // An archive whose hash is done goes before one whose hash is not.
            std::function<bool()> ready;
            // The closure shares ownership of the tap, so it outlives this call. Without hashes
            // ready stays empty, which the pool takes as always ready.
            if (pending.tap) ready = [tap = pending.tap] { return tap->Hashed(); };
            // Must come before Submit: a pool thread may finish the job and call done before
            // Submit has returned.
            if (handoff->hold) handoff->hold();
            const std::function<void(bool)> done = handoff->done;
            CCommitGroup* commit = handoff->commit;
            if (handoff->pool->Submit(
                    [this, item, job, tempName, resumed, channelUrl, done, pending, hashes,
                     commit] {
                        // No byte of it is parsed before its hash matched.
                        if (!VerifyArchive(pending, item, hashes, tempName, channelUrl)) {
                            RemoveFile(job);
                            if (done) done(false);
                            return;
                        }
                        const int ok =
                            ExtractArchive(item, job, tempName, resumed, channelUrl, commit, done);
                        // With kHanded the commit callback calls done itself; calling it here as
                        // well would report the item twice.
                        if (ok != kHanded && done) done(ok == 1);
                    },
                    std::move(ready)))
                return kHanded;
        }
    }
    // Reached by what was not handed over: list records, calls without a pool, a failed move, or a
    // pool that could not start a thread. The order matters, as the archive may be opened only
    // after its hash matched.
    if (result == 1) result = VerifyArchive(pending, item, hashes, tempName, channelUrl);
    if (result == 1) result = ExtractArchive(item, archive, tempName, resumed, channelUrl);
    // ExtractArchive has already removed the archive it was given; this takes away one that failed
    // to download or to verify.
    RemoveFile(archive);
    return result;
}

// Unpacks the archive under a ticket of a commit group and judges the outcome only when the group
// reports that ticket's commit. With a shared group it returns kHanded and done gets the verdict
// later; with none it uses a group of its own and returns the verdict directly.
int CItemTransfer::ExtractArchive(const U_ITEM& item, const std::string& archive,
                                  const std::string& shown, bool resumed,
                                  const std::string& channelUrl, CCommitGroup* commit,
                                  const std::function<void(bool ok)>& done) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    ItemHashes hashes;
    const bool hashed = GetItemHashes(item, hashes);
    CCommitGroup own;
    CCommitGroup& group = commit ? *commit : own;
    // Every path below ends this ticket exactly once, also after a failed extraction.
    const uint64_t ticket = group.Begin();
    int extracted = 1;
    bool refused = false;
    UnzipReport report;
    UnzipOptions options;
    {
        // With hashes the archive may hold the item's file alone, and it must match.
        CItemFileCheck fileCheck(fileName, hashes);
        CPUnzip unzip;
        // The unzipper is given a pointer to fileCheck, which is declared first so that it is
        // destroyed last.
        if (hashed) unzip.SetCheck(&fileCheck);
        options.maxTotalBytes = InflateCap(item, archive);
        options.stagingDir = kStagingDir;
        // An archive's entries may no more install into the engine's folders than a record.
        options.reservedDirs = {kPartialDir};
        options.commit = &group;
        options.ticket = ticket;
        extracted = unzip.Unzip(archive, options, &report);
        refused = fileCheck.Refused();
    }
    RemoveFile(archive);
    // The outcome once the files are committed: the extraction's fault first, else the
    // commit's (a flush or a rename, as before).
    const uint64_t cap = options.maxTotalBytes;
    // Captures by value because a shared group may call it after this function has returned. It
    // also holds this, so the transfer object must outlive every pending commit.
    auto settle = [this, url, fileName, shown, resumed, channelUrl, extracted, refused, report,
                   cap](const UnzipReport& committed) {
        // A failed extraction is described by its own report and a successful one by the commit's:
        // if unpacking went well but the rename failed, the fault comes from committed.
        const UnzipReport& fault = extracted ? committed : report;
        if (extracted && committed.fault == UnzipFault::None) return 1;
        if (refused) {
            m_log.Write(1, "DownloadAndUnzip : file hash error (url:%s, file:%s)", url.c_str(),
                        fileName.c_str());
            m_failure.Note({"item", channelUrl, "file SHA-256 mismatch", fileName});
            return 0;
        }
        m_log.Write(1, "DownloadAndUnzip : unzip error (url:%s, temp:%s)", url.c_str(),
                    shown.c_str());
        LogUnzipFault(m_log, url, shown, cap, fault);
        const bool local = fault.fault == UnzipFault::Write || fault.fault == UnzipFault::Rename;
        // The order of the cases matters: a full disk and an exceeded cap get their own texts
        // before the general write and rename faults, which show the system's error. The path
        // falls back from the faulty entry to the record's file name, then to kDatFile.
        m_failure.Note({"unzip", channelUrl,
                        fault.fault == UnzipFault::NoSpace ? ErrnoText(ENOSPC)
                        : fault.fault == UnzipFault::Cap   ? "larger than its record allows"
                        : local                            ? ErrnoText(fault.error)
                                                           : "damaged archive",
                        !fault.path.empty() ? fault.path
                        : fileName.empty()  ? kDatFile
                                            : fileName});
        // A joined archive that does not read (a CRC, a cut entry) may be the join's fault:
        // tried again from its first byte.
        if (resumed && fault.fault == UnzipFault::Archive) return 0;
        // Other faults still return 1, so this attempt counts as settled although the file was not
        // installed; its name in m_filesLeft is the record of that. A record without a file name
        // adds nothing.
        if (!fileName.empty()) {
            std::lock_guard<std::mutex> g(m_claimLock);
            m_filesLeft.push_back(fileName);
        }
        return 1;
    };
    if (commit) {
        group.End(ticket, [settle, done](const UnzipReport& committed) {
            const int result = settle(committed);
            if (done) done(result == 1);
        });
        return kHanded;
    }
    int result = 1;
    // The callback writes to a local by reference, so this relies on the private group running it
    // before End returns.
    group.End(ticket, [&](const UnzipReport& committed) { result = settle(committed); });
    return result;
}

std::vector<std::string> CItemTransfer::FilesLeft() const {
    std::lock_guard<std::mutex> g(m_claimLock);
    return m_filesLeft;
}

void CItemTransfer::ClearFilesLeft() {
    std::lock_guard<std::mutex> g(m_claimLock);
    m_filesLeft.clear();
}

int CItemTransfer::VerifyArchive(const PendingHash& pending, const U_ITEM& item,
                                 const ItemHashes& hashes, const std::string& shown,
                                 const std::string& channelUrl) {
    // No tap means the record carried no hashes, so there is nothing to compare and the archive
    // passes.
    if (!pending.tap || pending.tap->Matches(hashes.zip)) return 1;
    const std::string url = FieldText(item.url);
    m_log.Write(1, "DownloadAndUnzip : hash error (url:%s, temp:%s)", url.c_str(), shown.c_str());
    m_failure.Note(
        {"item", channelUrl, "archive SHA-256 mismatch", FieldText(item.file_name, 256)});
    // Only the log line is left to do: DownloadArchive already called Done on the partial when the
    // download completed, and the callers remove the archive itself.
    if (pending.partial)
        m_log.Write(0, "DownloadAndUnzip : partial discarded (url:%s, reason:hash)", url.c_str());
    return 0;
}

// Downloads into tempName, continuing a kept partial where it can, and sets archive, resumed and
// pending for the caller. A result of 1 means that the transfer is complete, not that its hash
// matched; pending must still go through VerifyArchive.
int CItemTransfer::DownloadArchive(IHttpChannel& channel, int c, const U_ITEM& item,
                                   const std::string& tempName, const ItemHashes* hashes,
                                   std::string& archive, bool& resumed, PendingHash& pending) {
    const std::string url = FieldText(item.url);
    const std::string fileName = FieldText(item.file_name, 256);
    const std::string key = CPartialArchive::Key(item);
    // Only a sized archive can be known complete; the list is small and fetched whole.
    const bool keep = !IsListRecord(item) && item.zip_size > 0 && Claim(key);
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
    // Builds a chain of observers: with both in use, the channel reports to the partial, which
    // passes on to the tap, which passes on to the original observer. Without a partial or without
    // hashes that link is left out.
    channel.outbound = keep ? &partial : inner;
    int result = channel.Download(url.c_str(), archive.c_str(), item.zip_size, ArchiveBounds(item),
                                  keep ? &resume : nullptr);
    // The partial is local to this call, so the channel must not keep pointing at it.
    channel.outbound = observer;
    if (pending.tap) pending.tap->TransferOver();
    resumed = channel.GetResumedFrom() > 0;
    const char* mismatch = nullptr;
    if (result != 1) {
        m_log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                    archive.c_str());
        LogDownloadStop(channel, url, ChannelUrl(c, url), fileName.empty() ? kDatFile : fileName);
        const HttpStop stop = channel.GetStop();
        if (stop == HttpStop::LocalFile)
            LogLocalFault(m_log, "DownloadAndUnzip", archive.c_str(), true);
        // What a mirror refused as a range, or what can never become the archive, goes.
        if (stop == HttpStop::Range || stop == HttpStop::TooLarge || stop == HttpStop::LocalFile ||
            (stop == HttpStop::Status && channel.GetStatus() == 416))
            mismatch = "range";
        // Logged while the bytes still lie under the temporary name, which is removed at the end
        // of this method.
        if (keep && !mismatch && GetFileSize64(archive) > 0)
            m_log.Write(0, "DownloadAndUnzip : partial kept (url:%s, size:%lld)", url.c_str(),
                        static_cast<long long>(GetFileSize64(archive)));
    } else if (keep && GetFileSize64(archive) != int64_t(item.zip_size)) {
        // The channel reported success, but the file is not the recorded size, say 900 bytes for a
        // zip_size of 1000. Continuing from it could not be relied on, so the partial is dropped
        // and the attempt fails.
        m_log.Write(1, "DownloadAndUnzip : size error (url:%s, temp:%s)", url.c_str(),
                    archive.c_str());
        mismatch = "size";
        result = 0;
    }
    // Complete: pending's hash is checked by the caller before the archive is opened.
    if (keep) {
        // Done ends the partial both when the archive is complete and when it can not be
        // continued; Keep is for a transfer that merely broke off, so that a later attempt can
        // resume it.
        if (mismatch) {
            m_log.Write(0, "DownloadAndUnzip : partial discarded (url:%s, reason:%s)", url.c_str(),
                        mismatch);
            partial.Done();
        } else if (result == 1) {
            partial.Done();
        } else {
            partial.Keep();
        }
        // Released only after Done or Keep, so that no other worker can claim the key while its
        // partial is still being dealt with.
        Release(key);
    }
    // Has to follow Keep, since it deletes whatever is still under the temporary name.
    if (result != 1) RemoveFile(archive);
    return result;
}
