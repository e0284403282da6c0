#include "CPublisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "CChunkedArchive.h"
#include "CPublishedTree.h"
#include "CReleaseSigner.h"
#include "IPublishProgress.h"
#include "crypto/CSha256.h"
#include "CReleaseWalker.h"
#include "platform/FileTime.h"
#include "support/CZipWriter.h"
#include "support/TextUtils.h"
#include "wire/SignedFields.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxField = 255;  // longest text that fits a 256-byte field with its 0
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr int kEntryUtcOffset = 9 * 3600;        // entry times are UTC+9 wall clock
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;  // host 3 (Unix), zip 2.0

struct FileEntry : ReleaseFile {
    std::string url;  // archive path below <name>/<version>/
    uint32_t crc = 0;
    uint64_t zip_size = 0;
    ItemHashes hashes;  // SHA-256 of the file and of its archive
    bool chunked = false;  // archived in chunks with a map (its "CMP1" field in chunks)
    ItemChunks chunks;
};

// An http:// or https:// URL with something after the scheme.
bool HasHttpScheme(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && StartsWithNoCase(url, scheme)) return true;
    return false;
}

// The zip entry time: the UTC+9 wall clock of utc_seconds as a DOS date and time, clamped to
// the DOS range (1980 to 2107).
uint32_t EntryDosTime(int64_t utc_seconds) {
    uint16_t date = 0, time = 0;
    if (platform::FileTimeToDosDateTime(
            platform::FileTimeFromUnix(utc_seconds + kEntryUtcOffset, 0), date, time))
        return (uint32_t(date) << 16) | time;
    constexpr uint32_t kFirst = uint32_t(0 << 9 | 1 << 5 | 1) << 16;  // 1980-01-01 00:00:00
    constexpr uint32_t kLast = uint32_t(127 << 9 | 12 << 5 | 31) << 16 |
                               (23 << 11 | 59 << 5 | 58 / 2);  // 2107-12-31 23:59:58
    return utc_seconds < 315532800 ? kFirst : kLast;
}

// The record's time: the file's own while its entry time is its UTC+9 wall clock. A file
// dated outside the DOS range gets the clamped entry time, and so does its record (that wall
// clock read back as UTC+9): the installed file then matches it in every time zone.
platform::FILETIME RecordTime(int64_t utc_seconds, int64_t nanoseconds) {
    uint16_t date = 0, time = 0;
    if (platform::FileTimeToDosDateTime(
            platform::FileTimeFromUnix(utc_seconds + kEntryUtcOffset, 0), date, time))
        return platform::FileTimeFromUnix(utc_seconds, nanoseconds);
    const uint32_t dos = EntryDosTime(utc_seconds);
    platform::FILETIME wall;
    if (!platform::DosDateTimeToFileTime(uint16_t(dos >> 16), uint16_t(dos), wall))
        return platform::FileTimeFromUnix(utc_seconds, nanoseconds);
    constexpr uint64_t kTicksPerSecond = 10000000;
    return platform::FILETIME::From(wall.Value() - uint64_t(kEntryUtcOffset) * kTicksPerSecond);
}

// Files the client keeps in its folder for itself; an item of that name would clash with them.
bool IsReservedName(const std::string& rel) {
    for (const char* n : {"u_ver.dat", "u_dat.dat", "u_client.tmp", "~u_temp0.tmp", "~u_temp1.tmp"})
        if (EqualNoCase(rel, n)) return true;
    return false;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A relative '/'-separated path of names only: no empty, "." or ".." component, so it stays
// inside whatever folder it is joined to.
bool IsPlainRelativePath(const std::string& path) {
    if (path.empty()) return false;
    for (size_t b = 0; b <= path.size();) {
        size_t e = path.find('/', b);
        if (e == std::string::npos) e = path.size();
        const std::string_view part(path.data() + b, e - b);
        if (part.empty() || part == "." || part == "..") return false;
        b = e + 1;
    }
    return true;
}

std::string Sanitize(const std::string& rel) {
    std::string s = rel;
    for (char& c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '~' || c == '/';
        if (!ok) c = '_';
    }
    return s;
}

// Chooses archive paths that are URL-safe, fit the 256-byte url field, and never collide
// with each other as files or as directories.
class CUrlAllocator {
public:
    std::string Allocate(const std::string& rel, size_t index) {
        std::string candidate = "f/" + Sanitize(rel) + ".zip";
        if (candidate.size() <= kMaxField && IsPlainRelativePath(candidate) && Take(candidate))
            return candidate;
        for (size_t n = index;; n += 100000) {
            candidate = "f/~" + std::to_string(n) + ".zip";
            if (Take(candidate)) return candidate;
        }
    }

private:
    bool Take(const std::string& path) {
        if (m_files.count(path) || m_dirs.count(path)) return false;
        std::vector<std::string> parents;
        for (size_t p = path.find('/'); p != std::string::npos; p = path.find('/', p + 1)) {
            std::string dir = path.substr(0, p);
            if (m_files.count(dir)) return false;
            parents.push_back(dir);
        }
        m_files.insert(path);
        m_dirs.insert(parents.begin(), parents.end());
        return true;
    }
    std::set<std::string> m_files;
    std::set<std::string> m_dirs;
};

// Writes one zip with one entry whose data comes from a callback; returns false with error.
// The archive is written beside its target and renamed over it when complete.
template <class Feed>
bool WriteZip(const fs::path& target, const std::string& entry_name, int64_t mtime_sec,
              uint32_t mode, uint64_t size, Feed&& feed, uint64_t& zip_size, std::string& error) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::path tmp = target;
    tmp += ".part";
    CZipWriter zip;
    if (!zip.Open(tmp.string())) {
        error = "cannot create " + tmp.string();
        return false;
    }
    ZipWriteEntry info;
    info.name = entry_name;
    info.dosTime = EntryDosTime(mtime_sec);
    info.externalAttributes = uint32_t(mode & 0xFFFF) << 16;
    info.madeBy = kMadeByUnix;
    info.flags = IsAscii(entry_name) ? 0 : 0x800;  // UTF-8 name
    info.method = Z_DEFLATED;
    info.level = Z_DEFAULT_COMPRESSION;
    info.zip64 = size >= 0x7FFFFFFF;
    bool ok = zip.BeginEntry(info);
    if (ok) {
        ok = feed([&](const void* data, unsigned len) { return zip.Write(data, len); });
        if (!zip.EndEntry()) ok = false;
    }
    if (!zip.Close()) ok = false;
    if (!ok) {
        if (error.empty()) error = "cannot write " + tmp.string();
        fs::remove(tmp, ec);
        return false;
    }
    zip_size = fs::file_size(tmp, ec);
    fs::rename(tmp, target, ec);
    if (ec) {
        error = "cannot rename " + tmp.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool WriteFileAtomically(const fs::path& target, const void* data, size_t size,
                         std::string& error) {
    fs::path tmp = target;
    tmp += ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(tmp, target, ec);
    if (!ok || ec) {
        error = "cannot write " + target.string();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool ArchiveFile(FileEntry& e, const fs::path& target, std::string& error) {
    // The walk resolved every link; a link put in its place since is not followed.
    const int fd = open(e.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && e.chunked) {
        ChunkedEntry entry;
        entry.name = e.rel;
        entry.dosTime = uint32_t(EntryDosTime(e.mtime_sec));
        entry.mode = e.mode;
        entry.madeBy = kMadeByUnix;
        entry.flags = IsAscii(e.rel) ? 0 : 0x800;  // UTF-8 name
        entry.size = e.size;
        ChunkedOutput out;
        const bool ok = WriteChunkedArchive(fd, target.string(), entry, ChunkRule{}, out, error);
        close(fd);
        e.crc = out.crc;
        e.hashes.file = out.file;
        e.hashes.zip = out.zip;
        e.zip_size = out.zipSize;
        e.chunks = out.chunks;
        return ok;
    }
    FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!in) {
        error = "cannot read " + e.source.string() + ": " + ErrnoText(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    CSha256 sha;
    uint64_t total = 0;
    auto feed = [&](auto&& write) {
        std::vector<unsigned char> buf(1 << 20);
        for (;;) {
            size_t n = fread(buf.data(), 1, buf.size(), in);
            if (n == 0) break;
            crc = crc32(crc, buf.data(), uInt(n));
            if (!sha.Update(buf.data(), n)) {
                error = "cannot hash " + e.source.string();
                return false;
            }
            total += n;
            if (!write(buf.data(), unsigned(n))) return false;
        }
        if (ferror(in)) {
            error = "cannot read " + e.source.string();
            return false;
        }
        if (total != e.size) {
            error = "file changed while publishing: " + e.source.string();
            return false;
        }
        return true;
    };
    bool ok = WriteZip(target, e.rel, e.mtime_sec, e.mode, e.size, feed, e.zip_size, error);
    fclose(in);
    e.crc = uint32_t(crc);
    Sha256Digest file{}, zip{};
    if (ok && (!sha.Final(file) || !CSha256::OfFile(target, zip))) {
        error = "cannot hash " + target.string();
        ok = false;
    }
    e.hashes.file = file;
    e.hashes.zip = zip;
    return ok;
}

// The rules for an item's relative path ('/'-separated).
bool CheckItemName(const std::string& rel, std::string& error) {
    if (rel.find('\\') != std::string::npos) {
        error = "file name contains a backslash, which clients read as a separator: " + rel;
        return false;
    }
    if (IsReservedName(rel)) {
        error = "the release may not hold the updater's own working file " + rel;
        return false;
    }
    if (rel.size() > kMaxField) {
        error = "path longer than 255 bytes: " + rel;
        return false;
    }
    return true;
}

// The options' own rules; the mirror URLs without trailing slashes in mirrors.
bool CheckOptions(const PublishOptions& o, std::vector<std::string>& mirrors, std::string& error) {
    if (o.name.empty() || o.name.size() > kMaxField || o.name == "." || o.name == ".." ||
        o.name.find_first_of("/\\") != std::string::npos) {
        error = "--name must be one folder name of 1 to 255 bytes without / or \\: " + o.name;
        return false;
    }
    if (o.mirrors.size() > U_MIRROR_COUNT) {
        error = "at most four --mirror may be given";
        return false;
    }
    for (std::string m : o.mirrors) {
        while (m.size() > 1 && m.back() == '/') m.pop_back();
        if (!HasHttpScheme(m)) {
            error = "--mirror must be an http:// or https:// URL: " + m;
            return false;
        }
        if (m.size() > kMaxField) {
            error = "--mirror is longer than 255 bytes: " + m;
            return false;
        }
        mirrors.push_back(m);
    }
    return true;
}

// The release folder, resolved; the output folder may not lie inside it.
bool CheckFolders(const PublishOptions& o, fs::path& release, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(o.release, ec)) {
        error = "release folder not found: " + o.release;
        return false;
    }
    release = fs::canonical(o.release, ec);
    const fs::path wanted = fs::weakly_canonical(fs::absolute(o.out, ec), ec);
    if (std::mismatch(release.begin(), release.end(), wanted.begin(), wanted.end()).first ==
        release.end()) {
        error = "output folder lies inside the release folder: " + o.out;
        return false;
    }
    return true;
}

// The release's files, sorted by path, each checked against the item rules.
bool CollectFiles(const fs::path& release, std::vector<FileEntry>& files, int& links,
                  std::string& error) {
    std::vector<ReleaseFile> found;
    CReleaseWalker walker{size_t(U_ITEM_MAX_COUNT)};
    if (!walker.Walk(release, found, links, error)) return false;
    files.reserve(found.size());
    for (ReleaseFile& f : found) {
        if (!CheckItemName(f.rel, error)) return false;
        if (f.size > kMaxFileSize) {
            error = "file of 4 GiB or more: " + f.rel;
            return false;
        }
        FileEntry e;
        static_cast<ReleaseFile&>(e) = std::move(f);
        files.push_back(std::move(e));
    }
    return true;
}

// The output folder and the version folder below it, created; the version folder must
// resolve inside the output folder, so no link already there leads the archives elsewhere.
bool CreateVersionFolder(const PublishOptions& o, fs::path& name_dir, fs::path& version_dir,
                         std::string& error) {
    std::error_code ec;
    fs::create_directories(o.out, ec);
    if (!fs::is_directory(o.out, ec)) {
        error = "cannot create output folder: " + o.out;
        return false;
    }
    const fs::path out = fs::canonical(o.out, ec);
    name_dir = out / o.name;
    version_dir = name_dir / std::to_string(o.version);
    const fs::path resolved = fs::weakly_canonical(version_dir, ec);
    if (ec || resolved != version_dir) {
        error = "the version folder leads out of the output folder through a link: " +
                version_dir.string();
        return false;
    }
    fs::create_directories(version_dir, ec);
    if (!fs::is_directory(version_dir, ec)) {
        error = "cannot create " + version_dir.string();
        return false;
    }
    return true;
}

// Every archive path must stay below the version folder before anything is written there.
bool CheckArchivePaths(const std::vector<FileEntry>& files, std::string& error) {
    for (const FileEntry& e : files)
        if (!IsPlainRelativePath(e.url)) {
            error = "archive path leaves the version folder: " + e.url;
            return false;
        }
    return true;
}

void AllocateUrls(std::vector<FileEntry>& files) {
    CUrlAllocator urls;
    for (size_t i = 0; i < files.size(); ++i) files[i].url = urls.Allocate(files[i].rel, i);
}

// Compresses every file into its archive below version_dir on up to jobs threads; stops at
// the first error, which it returns.
bool ArchiveFiles(std::vector<FileEntry>& files, const fs::path& version_dir, int jobs,
                  IPublishProgress* progress, std::string& error) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;  // error and progress
    size_t done = 0;
    uint64_t done_bytes = 0, total_bytes = 0;
    for (const FileEntry& e : files) total_bytes += e.size;
    if (progress) progress->OnArchiveStart(files.size(), total_bytes);
    auto work = [&] {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= files.size() || failed.load()) return;
            std::string err;
            const bool ok = ArchiveFile(files[i], version_dir / files[i].url, err);
            std::lock_guard<std::mutex> g(lock);
            if (!ok) {
                if (!failed.exchange(true)) error = err;
                return;
            }
            done_bytes += files[i].size;
            if (progress) progress->OnArchived(files[i].rel, ++done, done_bytes);
        }
    };
    std::vector<std::thread> pool;
    jobs = std::max(1, std::min<int>(jobs, int(files.size())));
    for (int j = 1; j < jobs; ++j) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (progress) progress->OnArchiveEnd();
    return !failed;
}

// The bytes of u_dat.dat: the header and one record per file; sums the sizes into result.
std::vector<unsigned char> BuildItemList(const PublishOptions& o,
                                         const std::vector<std::string>& mirrors,
                                         const std::vector<FileEntry>& files,
                                         PublishResult& result) {
    std::vector<unsigned char> dat(size_t(U_HEADER_SIZE) + files.size() * U_ITEM_SIZE, 0);
    U_HEADER header{};
    SetFourcc(header.fourcc, U_HEADER_FOURCC);
    header.u_version = U_HEADER_U_VERSION;
    header.version = o.version;
    header.item_count = int32_t(files.size());
    CopyField(header.name, o.name);
    for (size_t m = 0; m < mirrors.size(); ++m) CopyField(header.mirror_url[m], mirrors[m]);
    memcpy(dat.data(), &header, sizeof header);
    for (size_t i = 0; i < files.size(); ++i) {
        const FileEntry& e = files[i];
        U_ITEM item{};
        item.enabled = 1;
        CopyField(item.file_name, e.rel);
        item.file_time = RecordTime(e.mtime_sec, e.mtime_nsec);
        item.file_size = uint32_t(e.size);
        item.file_crc = e.crc;
        CopyField(item.url, e.url);
        SetItemHashes(item, e.hashes);
        if (e.chunked) SetItemChunks(item, e.chunks);
        item.zip_size =
            e.zip_size <= uint64_t(INT32_MAX) ? int32_t(e.zip_size) : 0;  // 0: from Content-Length
        memcpy(dat.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, &item, sizeof item);
        result.bytes += e.size;
        result.archive_bytes += e.zip_size;
    }
    return dat;
}

bool WriteItemList(const std::vector<unsigned char>& dat, const fs::path& version_dir,
                   int32_t version, uint64_t& list_zip_size, std::string& error) {
    auto feed_list = [&](auto&& write) { return write(dat.data(), unsigned(dat.size())); };
    return WriteZip(version_dir / ("u_dat.dat_" + std::to_string(version)), "u_dat.dat",
                    int64_t(time(nullptr)), S_IFREG | 0644, dat.size(), feed_list, list_zip_size,
                    error);
}

bool WriteVersionFile(const fs::path& name_dir, int32_t version, uint32_t dat_crc,
                      std::string& error) {
    U_VER ver{};
    SetFourcc(ver.fourcc, U_VER_FOURCC);
    ver.version = version;
    ver.dat_crc = dat_crc;
    return WriteFileAtomically(name_dir / "u_ver.dat", &ver, sizeof ver, error);
}

constexpr int64_t kUnixEpochSeconds = 11644473600;  // seconds from 1601 to 1970

// The file as its record will show it: the record's time in whole seconds, size, checksums.
ItemFacts FactsOf(const FileEntry& e) {
    ItemFacts f;
    f.name = e.rel;
    f.seconds =
        int64_t(RecordTime(e.mtime_sec, e.mtime_nsec).Value() / 10000000) - kUnixEpochSeconds;
    f.size = uint32_t(e.size);
    f.crc = e.crc;
    f.has_sha = true;
    f.sha = e.hashes.file;
    f.zip_size = e.zip_size;
    return f;
}

// The rules against what out already holds: a published version is written again only with
// force, never one below the newest.
bool CheckVersionOrder(const PublishOptions& o, const CPublishedTree& tree, const fs::path& dir,
                       std::string& error) {
    const int32_t newest = tree.Newest();
    if (o.version < newest) {
        error = "version " + std::to_string(o.version) + " is lower than version " +
                std::to_string(newest) + ", the newest published in " + dir.string() +
                "; publish the release under a number above " + std::to_string(newest);
        return false;
    }
    if (tree.IsPublished(o.version) && !o.force) {
        error = "version " + std::to_string(o.version) + " is already published in " +
                dir.string() + "; --force writes it again";
        return false;
    }
    return true;
}

// Every earlier list into comparison; the one clients have now (u_ver.dat's, else the newest)
// into previous. Lists that cannot be read are left out with a warning.
bool LoadEarlier(const CPublishedTree& tree, const std::vector<FileEntry>& files,
                 CReleaseComparison& comparison, PublishedList& previous,
                 std::vector<std::string>& warnings) {
    std::set<std::string> names;
    for (const FileEntry& e : files) names.insert(e.rel);
    const int32_t wanted = tree.Current() >= 0 ? tree.Current() : tree.Newest();
    bool have_previous = false;
    for (int32_t v : tree.Versions()) {
        PublishedList list;
        std::string why;
        if (!tree.Load(v, list, why)) {
            warnings.push_back("version " + std::to_string(v) +
                               " is left out of the comparison: " + why);
            continue;
        }
        comparison.AddEarlier(list, names);
        if (v == wanted) {
            previous = std::move(list);
            have_previous = true;
        }
    }
    return have_previous;
}

// Files whose content differs from an earlier record that clients would take as the same
// get the time that makes them differ, and their archives are made again with it.
bool ShiftLookalikes(std::vector<FileEntry>& files, const CReleaseComparison& comparison,
                     const fs::path& version_dir, std::vector<TimeShift>& shifted,
                     std::string& error) {
    for (FileEntry& e : files) {
        const ItemFacts facts = FactsOf(e);
        if (!comparison.MayLookUnchanged(facts)) continue;
        int32_t against = 0;
        const int64_t t = comparison.SafeSeconds(facts, against);
        if (t == facts.seconds) continue;
        e.mtime_sec = t;
        e.mtime_nsec = 0;
        if (FactsOf(e).seconds != t) {
            error = "cannot give " + e.rel + " a time that clients see as changed";
            return false;
        }
        if (!ArchiveFile(e, version_dir / e.url, error)) return false;
        shifted.push_back({e.rel, against, facts.seconds, t});
    }
    return true;
}

// The version folder of a dry run: a temporary folder, removed with this object.
class CScratchFolder {
public:
    bool Create(std::string& error) {
        std::string pattern = (fs::temp_directory_path() / "u_publish.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            error = "cannot create a temporary folder: " + ErrnoText(errno);
            return false;
        }
        m_path = pattern;
        return true;
    }
    ~CScratchFolder() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

}  // namespace

void CPublisher::SetJobs(int jobs) { m_jobs = std::clamp(jobs, 1, 8); }

bool CPublisher::Publish(const PublishOptions& o, PublishResult& result, std::string& error) {
    result = {};
    error.clear();
    // The key first: a key that cannot be read leaves everything unwritten.
    CReleaseSigner signer;
    if (!o.sign_key.empty() && !signer.Load(o.sign_key, o.expires_days, time(nullptr), error, o.sign_key_passphrase))
        return false;
    std::vector<std::string> mirrors;
    fs::path release;
    std::vector<FileEntry> files;
    int links = 0;
    // Everything is checked before the first write: a refused release leaves no trace.
    if (!CheckOptions(o, mirrors, error) || !CheckFolders(o, release, error) ||
        !CollectFiles(release, files, links, error))
        return false;
    AllocateUrls(files);
    if (!CheckArchivePaths(files, error)) return false;
    for (FileEntry& e : files) e.chunked = o.chunk_above > 0 && e.size >= o.chunk_above;

    // What out holds already: the version rules, and the lists the new records are held to.
    std::error_code ec;
    const fs::path published = fs::absolute(o.out, ec) / o.name;
    CPublishedTree tree;
    if (!tree.Scan(published, error) || !CheckVersionOrder(o, tree, published, error)) return false;
    CReleaseComparison comparison;
    PublishedList previous;
    const bool have_previous = LoadEarlier(tree, files, comparison, previous, result.warnings);

    fs::path name_dir, version_dir;
    CScratchFolder scratch;
    if (o.dry_run) {
        if (!scratch.Create(error)) return false;
        version_dir = scratch.Path();
    } else if (!CreateVersionFolder(o, name_dir, version_dir, error)) {
        return false;
    }
    if (!ArchiveFiles(files, version_dir, m_jobs, m_progress, error) ||
        !ShiftLookalikes(files, comparison, version_dir, result.shifted, error))
        return false;

    std::vector<unsigned char> dat = BuildItemList(o, mirrors, files, result);
    if (signer.IsLoaded() && !signer.Sign(dat, error)) return false;
    const uint32_t dat_crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), dat.data(), uInt(dat.size())));
    uint64_t list_zip_size = 0;
    if (!WriteItemList(dat, version_dir, o.version, list_zip_size, error)) return false;
    // The version file goes last: clients see the new version only once it is complete.
    if (!o.dry_run && !WriteVersionFile(name_dir, o.version, dat_crc, error)) return false;

    std::vector<ItemFacts> now;
    now.reserve(files.size());
    for (const FileEntry& e : files) now.push_back(FactsOf(e));
    result.summary =
        CReleaseComparison::Summarise(have_previous ? &previous : nullptr, now, list_zip_size);

    result.items = int(files.size());
    result.links = links;
    result.dat_crc = dat_crc;
    if (signer.IsLoaded()) {
        result.key_id = signer.KeyIdHex();
        result.expiry = signer.Expiry();
    }
    return true;
}
