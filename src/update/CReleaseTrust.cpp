/*
 * Decides whether a downloaded list or archive may be used. SetKeys loads up to two public keys;
 * each list check then runs through CListSignature and ends in Judge, which adds the rules on list
 * name and version and writes the log. FetchList downloads a list, inflates it to a side file with
 * its signature zeroed, checks that file, and replaces the installed list only as its last step.
 * Archives are compared with the SHA-256 values handed in by the caller, so those values must come
 * from a list that has already passed.
 */
#include "update/CReleaseTrust.h"

#include <algorithm>
#include <cstring>

#include "crypto/CListSignature.h"
#include "http/IHttpChannel.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "support/CPFile.h"
#include "support/CZipEntryReader.h"
#include "support/PathUtils.h"

namespace {

constexpr const char* kListEntry = "u_dat.dat";
constexpr const char* kListBeside = "~u_dat.tmp";

// The whole file, at most max bytes; false when missing, unreadable or longer.
bool ReadWhole(const std::string& path, uint64_t max, std::vector<uint8_t>& data) {
    // An empty file succeeds with empty data. After a failure data may hold part of the file or
    // padding zeros, so callers must not use it.
    data.clear();
    const platform::FileHandle h = platform::OpenFileHandle(
        NormalizePath(path), platform::FileAccess::Read, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    // Seeking to the end gives the length, which is compared with max before any memory is
    // reserved for it.
    const int64_t length = platform::SeekFileHandle(h, 0, 2);
    bool ok = length >= 0 && uint64_t(length) <= max && platform::SeekFileHandle(h, 0, 0) == 0;
    if (ok) {
        data.resize(size_t(length));
        size_t used = 0;
        // A read may return fewer bytes than asked, hence the loop. A result of 0 before the
        // expected length means the file became shorter, and counts as a failure.
        while (ok && used < data.size()) {
            const int64_t n = platform::ReadFileHandle(h, data.data() + used, data.size() - used);
            if (n <= 0) ok = false;
            used += n > 0 ? size_t(n) : 0;
        }
    }
    platform::CloseFileHandle(h);
    return ok;
}

// Writes the signature of the list header begins into beside, the checked list with its
// signature zeroed, then renames it over target; on failure beside is removed and the old
// target stays.
bool PutSignatureInPlace(const std::vector<uint8_t>& header, const std::string& beside,
                         const std::string& target) {
    // Opened without PF_CREATE, unlike in FetchList, because the list already written must stay
    // and only the signature bytes are replaced. The header passed in must reach past the end of
    // the signature.
    CPFile out;
    bool ok = out.Open(beside, PF_WRITE) &&
              out.Seek(int32_t(U_DAT_SIGNATURE_OFFSET), 0) == U_DAT_SIGNATURE_OFFSET &&
              out.Write(header.data() + U_DAT_SIGNATURE_OFFSET, U_SIG_SIGNATURE_SIZE) ==
                  U_SIG_SIGNATURE_SIZE &&
              platform::FlushFileHandle(out.GetHandle());
    // Closed before the rename or deletion, so neither has to work on a file this function holds
    // open.
    out.Close();
    ok = ok && platform::MoveFileReplace(beside, target);
    if (!ok) platform::DeleteFileA(beside);
    return ok;
}

}  // namespace

void CReleaseTrust::SetKeys(const std::string& key, const std::string& key2, CPLog& log) {
    const std::string* texts[2] = {&key, &key2};
    static const char* const kNames[2] = {"public_key", "public_key_2"};
    m_signed = false;
    for (int i = 0; i < 2; ++i) {
        // Cleared even when the new text is empty, so a second call leaves no key from the first.
        m_keys[i].Clear();
        if (texts[i]->empty()) continue;
        // Set before the key is parsed. A key that is present but malformed thus keeps signed mode
        // on, and Judge answers "no key" instead of the lists being taken as unsigned.
        m_signed = true;
        if (!m_keys[i].SetBase64(*texts[i]))
            log.Write(2, "CPUpdate : public key error (key:%s)", kNames[i]);
        else
            log.Write(0, "CPUpdate : public key (key:%s, id:%s)", kNames[i],
                      m_keys[i].IdHex().c_str());
    }
    if (!m_signed)
        log.Write(1, "CPUpdate : warning: no public_key in u_client.ini: lists are taken unsigned, "
                     "so whoever controls a mirror decides what is installed and run");
}

// Leaves version untouched on every false return. Without a configured key there is no version to
// vouch for, so the file is not even read.
bool CReleaseTrust::TrustedVersion(const std::string& path, int32_t& version) const {
    std::vector<uint8_t> dat;
    if (!m_signed || !ReadWhole(path, U_DAT_MAX_SIZE, dat)) return false;
    // Expiry aside: an expired list still shows which versions were published after it.
    const ListCheckResult r = CListSignature::Check(dat.data(), dat.size(), m_keys, 2, INT64_MIN);
    if (r.check != ListCheck::Ok) return false;
    version = r.version;
    return true;
}

bool CReleaseTrust::CheckList(const std::vector<uint8_t>& dat, const int32_t* floor, int64_t now,
                              CPLog* log, const char* where, std::string* why) const {
    // The result goes to Judge as it is, failed or not, so a refusal is logged and explained in
    // one place.
    const ListCheckResult r = CListSignature::Check(dat.data(), dat.size(), m_keys, 2, now);
    return Judge(r, dat.data(), floor, log, where, why);
}

// The tests run in a fixed order and the first failure is the one reported: key, signature check,
// name, version. Name and version come from the list, so they count only after the signature check
// has passed.
bool CReleaseTrust::Judge(const ListCheckResult& r, const uint8_t* header, const int32_t* floor,
                          CPLog* log, const char* where, std::string* why) const {
    const char* failed = nullptr;
    if (!m_keys[0].IsSet() && !m_keys[1].IsSet())
        failed = "no key";
    else if (r.check != ListCheck::Ok)
        failed = CListSignature::Name(r.check);
    std::string name;
    if (!failed) {
        // Copied into a local struct because the raw bytes need not be aligned for one.
        U_HEADER h;
        memcpy(&h, header, sizeof h);  // a list that passed has its header
        name = FieldText(h.name);
        // An empty m_name accepts any list name.
        if (!m_name.empty() && name != m_name) failed = "name";
    }
    // An equal version passes, so the installed list can be fetched again: with a floor of 7,
    // version 7 is accepted and 6 is a downgrade. A null floor skips the test.
    if (!failed && floor && r.version < *floor) failed = "downgrade";
    if (failed && why) {
        *why = std::string("list check: ") + failed;
        if (strcmp(failed, "name") == 0) *why += " " + name + ", not " + m_name;
    }
    // Without a log the verdict is still complete, and why has already been filled in.
    if (!log) return failed == nullptr;
    const std::string key = CPublicKey::HexOf(r.keyId);
    if (failed && strcmp(failed, "name") == 0) {
        log->Write(
            2, "%s : list check error (check:name, version:%d, name:%s, update_name:%s, key:%s)",
            where, r.version, name.c_str(), m_name.c_str(), key.c_str());
        return false;
    }
    if (failed) {
        // An installed value of -1 in this line means that no floor was given.
        log->Write(2, "%s : list check error (check:%s, version:%d, installed:%d, key:%s)", where,
                   failed, r.version, floor ? *floor : -1, key.c_str());
        return false;
    }
    log->Write(0, "%s : list check (version:%d, key:%s, expiry:%lld)", where, r.version,
               key.c_str(), static_cast<long long>(r.expiry));
    return true;
}

bool CReleaseTrust::CheckListFile(const std::string& path, const int32_t* floor, int64_t now,
                                  CPLog* log, const char* where) const {
    std::vector<uint8_t> dat;
    // Missing, unreadable and overlong files are all reported as "missing"; only a file read whole
    // reaches the signature check.
    if (!ReadWhole(path, U_DAT_MAX_SIZE, dat)) {
        if (log)
            log->Write(2, "%s : list check error (check:missing, file:%s)", where, path.c_str());
        return false;
    }
    return CheckList(dat, floor, now, log, where);
}

// Returns 0 when the list is installed, 3020 when the download failed and 3030 for every later
// failure. The temporary file is removed on all paths, and datPath keeps its old content unless
// the final rename succeeds.
int CReleaseTrust::FetchList(IHttpChannel& channel, const HttpBounds& bounds,
                             const std::string& url, const std::string& tempName,
                             const std::string& datPath, const int32_t* floor, int64_t now,
                             CPLog& log, std::string* why) const {
    if (channel.Download(url.c_str(), tempName.c_str(), 0, bounds) != 1) {
        log.Write(1, "DownloadAndUnzip : download error (url:%s, temp:%s)", url.c_str(),
                  tempName.c_str());
        log.Write(1, "DownloadAndUnzip : download stopped (url:%s, reason:%s)", url.c_str(),
                  channel.GetStopText().c_str());
        RemoveFile(tempName);
        return 3020;
    }
    // The list goes to ~u_dat.tmp as it inflates and is checked over a read-only map of that
    // file, so a list that inflates far (a small archive, a header claiming many items) costs
    // disk up to the cap, never memory. Its signature bytes are written as zeros, the bytes
    // the signature is made over, and put back once it passed. The list is as long as its
    // header's item_count says: once the header is in, no byte beyond that is taken.
    std::string entry, reason;
    // Keeps the header as it arrived, signature included, because the copy on disk gets zeros
    // there. It serves both the check and PutSignatureInPlace.
    std::vector<uint8_t> header;
    header.reserve(size_t(U_HEADER_SIZE));
    // Starts at the general cap and is replaced by the exact size once the header is complete.
    uint64_t limit = U_DAT_MAX_SIZE, length = 0;
    bool longer = false, written = true;
    CPFile out;
    const bool opened = out.Open(kListBeside, PF_WRITE | PF_CREATE) != 0;
    const bool read =
        opened &&
        CZipEntryReader::Read(
            tempName, U_DAT_MAX_SIZE, entry,
            [&](const void* d, size_t n) {
                const auto* bytes = static_cast<const uint8_t*>(d);
                // Blocks may split the header anywhere, so it is collected piece by piece. Once
                // full it is not entered again, and the limit is set a single time.
                if (header.size() < size_t(U_HEADER_SIZE)) {
                    const size_t take = std::min(n, size_t(U_HEADER_SIZE) - header.size());
                    header.insert(header.end(), bytes, bytes + take);
                    if (header.size() == size_t(U_HEADER_SIZE))
                        limit = U_DAT_SIZE_OF(header.data());
                }
                // Tested before writing, so a block that would cross the limit is refused as a
                // whole and none of it reaches the disk.
                longer = length + n > limit;
                if (longer) return false;
                // The part of the signature this block holds, as zeros.
                uint8_t block[4096];
                // Goes through a small stack buffer because the incoming data is const and must
                // not be zeroed in place.
                for (size_t at = 0; at < n && written;) {
                    const size_t m = std::min(n - at, sizeof block);
                    memcpy(block, bytes + at, m);
                    const uint64_t from = length + at, to = from + m;
                    const uint64_t sigFrom = U_DAT_SIGNATURE_OFFSET,
                                   sigTo = sigFrom + U_SIG_SIGNATURE_SIZE;
                    // Both ranges are half open and counted from the start of the list. For a
                    // signature from 150 to 250 and a piece from 100 to 200, a is 150 and b is
                    // 200, so 50 bytes are cleared from block + 50; the next piece clears the
                    // rest.
                    if (from < sigTo && to > sigFrom) {
                        const uint64_t a = std::max(from, sigFrom), b = std::min(to, sigTo);
                        memset(block + (a - from), 0, size_t(b - a));
                    }
                    written = out.Write(block, uint32_t(m)) == m;
                    at += m;
                }
                length += n;
                // A failed write returns false to stop the inflating, and written records that the
                // cause was the disk and not the archive.
                return written;
            },
            &reason);
    RemoveFile(tempName);
    // Folding opened in here makes a side file that could not be created count as a write failure
    // too, which selects the right reason below.
    written = written && opened && platform::FlushFileHandle(out.GetHandle());
    out.Close();
    // Each of these replaces the reader's own reason with a more exact one, and a later line wins
    // over an earlier one.
    if (longer) reason = "longer than its item count allows";
    if (read && entry != kListEntry) reason = "its entry is not " + std::string(kListEntry);
    if (!read && !written) reason = "cannot write " + std::string(kListBeside);
    if (!read || entry != kListEntry || !written) {
        platform::DeleteFileA(kListBeside);
        log.Write(1, "DownloadAndUnzip : unzip error (url:%s, temp:%s)", url.c_str(),
                  tempName.c_str());
        log.Write(2, "UpdateProc : list check error (check:archive, reason:%s, url:%s)",
                  reason.c_str(), url.c_str());
        if (why) *why = "list archive: " + reason;
        return 3030;
    }
    bool passed;
    {
        // The braces end the mapping before the side file is deleted or opened again for writing.
        platform::MappedFile view;
        const ListCheckResult r =
            view.Open(kListBeside, U_DAT_MAX_SIZE) && view.Size() == length
                ? CListSignature::CheckCleared(header.data(), view.Data(), view.Size(), m_keys,
                                               2, now)
                : ListCheckResult();
        passed = Judge(r, header.data(), floor, &log, "UpdateProc", why);
    }
    if (!passed) {
        platform::DeleteFileA(kListBeside);
        return 3030;
    }
    // Reached only after Judge has passed, so a refused list never gets its signature back or the
    // installed name.
    if (!PutSignatureInPlace(header, kListBeside, datPath)) {
        log.Write(2, "UpdateProc : list write error (file:%s)", datPath.c_str());
        return 3030;
    }
    return 0;
}

bool CReleaseTrust::ArchiveMatches(const std::string& path, const ItemHashes& hashes) {
    // A file that cannot be read counts as a mismatch, the same as a wrong digest.
    Sha256Digest digest{};
    return CSha256::OfFile(NormalizePath(path), digest) && digest == hashes.zip;
}

bool CReleaseTrust::ClientCopyMatches(const std::string& path, const std::string& fileName,
                                      const ItemHashes& hashes) {
    // The archive's own hash is compared first, so nothing is inflated from an archive with other
    // bytes.
    if (!ArchiveMatches(path, hashes)) return false;
    CSha256 sha;
    std::string entry;
    Sha256Digest digest{};
    // The entry is hashed while it inflates and is not stored. Its name must equal the normalized
    // file name, and Final runs only after the whole entry was read, since a digest of part of it
    // would mean nothing.
    return CZipEntryReader::Read(path, UINT32_MAX, entry,
                                 [&](const void* d, size_t n) { return sha.Update(d, n); }) &&
           entry == NormalizePath(fileName) && sha.Final(digest) && digest == hashes.file;
}
