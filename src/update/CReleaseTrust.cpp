#include "update/CReleaseTrust.h"

#include <cstring>

#include "crypto/CListSignature.h"
#include "http/IHttpChannel.h"
#include "platform/FileSystem.h"
#include "support/CPFile.h"
#include "support/CZipEntryReader.h"
#include "support/PathUtils.h"

namespace {

constexpr const char* kListEntry = "u_dat.dat";
constexpr const char* kListBeside = "~u_dat.tmp";

// The whole file, at most max bytes; false when missing, unreadable or longer.
bool ReadWhole(const std::string& path, uint64_t max, std::vector<uint8_t>& data) {
    data.clear();
    const platform::FileHandle h = platform::OpenFileHandle(
        NormalizePath(path), platform::FileAccess::Read, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    const int64_t length = platform::SeekFileHandle(h, 0, 2);
    bool ok = length >= 0 && uint64_t(length) <= max && platform::SeekFileHandle(h, 0, 0) == 0;
    if (ok) {
        data.resize(size_t(length));
        size_t used = 0;
        while (ok && used < data.size()) {
            const int64_t n = platform::ReadFileHandle(h, data.data() + used, data.size() - used);
            if (n <= 0) ok = false;
            used += n > 0 ? size_t(n) : 0;
        }
    }
    platform::CloseFileHandle(h);
    return ok;
}

// Writes data to beside, then renames it over target; the old target stays on failure.
bool PutInPlace(const std::vector<uint8_t>& data, const std::string& beside,
                const std::string& target) {
    CPFile out;
    bool ok = out.Open(beside, PF_WRITE | PF_CREATE) &&
              (data.empty() || out.Write(data.data(), uint32_t(data.size())) == data.size()) &&
              platform::FlushFileHandle(out.GetHandle());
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
        m_keys[i].Clear();
        if (texts[i]->empty()) continue;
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
    const ListCheckResult r = CListSignature::Check(dat.data(), dat.size(), m_keys, 2, now);
    const char* failed = nullptr;
    if (!m_keys[0].IsSet() && !m_keys[1].IsSet())
        failed = "no key";
    else if (r.check != ListCheck::Ok)
        failed = CListSignature::Name(r.check);
    std::string name;
    if (!failed) {
        U_HEADER header;
        memcpy(&header, dat.data(), sizeof header);  // a list that passed has its header
        name = FieldText(header.name);
        if (!m_name.empty() && name != m_name) failed = "name";
    }
    if (!failed && floor && r.version < *floor) failed = "downgrade";
    if (failed && why) {
        *why = std::string("list check: ") + failed;
        if (strcmp(failed, "name") == 0) *why += " " + name + ", not " + m_name;
    }
    if (!log) return failed == nullptr;
    const std::string key = CPublicKey::HexOf(r.keyId);
    if (failed && strcmp(failed, "name") == 0) {
        log->Write(
            2, "%s : list check error (check:name, version:%d, name:%s, update_name:%s, key:%s)",
            where, r.version, name.c_str(), m_name.c_str(), key.c_str());
        return false;
    }
    if (failed) {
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
    if (!ReadWhole(path, U_DAT_MAX_SIZE, dat)) {
        if (log)
            log->Write(2, "%s : list check error (check:missing, file:%s)", where, path.c_str());
        return false;
    }
    return CheckList(dat, floor, now, log, where);
}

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
    std::vector<uint8_t> dat;
    std::string entry, reason;
    // The list is as long as its header's item_count says: once the header is in, no byte
    // beyond that is taken (nor held in memory).
    uint64_t limit = U_DAT_MAX_SIZE;
    bool longer = false;
    const bool read = CZipEntryReader::Read(
        tempName, U_DAT_MAX_SIZE, entry,
        [&](const void* d, size_t n) {
            const bool counted = dat.size() >= size_t(U_HEADER_SIZE);
            dat.insert(dat.end(), static_cast<const uint8_t*>(d),
                       static_cast<const uint8_t*>(d) + n);
            if (!counted && dat.size() >= size_t(U_HEADER_SIZE)) limit = U_DAT_SIZE_OF(dat.data());
            longer = dat.size() > limit;
            return !longer;
        },
        &reason);
    RemoveFile(tempName);
    if (longer) reason = "longer than its item count allows";
    if (read && entry != kListEntry) reason = "its entry is not " + std::string(kListEntry);
    if (!read || entry != kListEntry) {
        log.Write(1, "DownloadAndUnzip : unzip error (url:%s, temp:%s)", url.c_str(),
                  tempName.c_str());
        log.Write(2, "UpdateProc : list check error (check:archive, reason:%s, url:%s)",
                  reason.c_str(), url.c_str());
        if (why) *why = "list archive: " + reason;
        return 3030;
    }
    if (!CheckList(dat, floor, now, &log, "UpdateProc", why)) return 3030;
    if (!PutInPlace(dat, kListBeside, datPath)) {
        log.Write(2, "UpdateProc : list write error (file:%s)", datPath.c_str());
        return 3030;
    }
    return 0;
}

bool CReleaseTrust::ArchiveMatches(const std::string& path, const ItemHashes& hashes) {
    Sha256Digest digest{};
    return CSha256::OfFile(NormalizePath(path), digest) && digest == hashes.zip;
}

bool CReleaseTrust::ClientCopyMatches(const std::string& path, const std::string& fileName,
                                      const ItemHashes& hashes) {
    if (!ArchiveMatches(path, hashes)) return false;
    CSha256 sha;
    std::string entry;
    Sha256Digest digest{};
    return CZipEntryReader::Read(path, UINT32_MAX, entry,
                                 [&](const void* d, size_t n) { return sha.Update(d, n); }) &&
           entry == NormalizePath(fileName) && sha.Final(digest) && digest == hashes.file;
}
