/*
 * Moves one archive's bytes between the worker's temporary file, where a transfer writes, and
 * KEY.part, where they wait between attempts; the text in KEY.inf decides whether they may be
 * continued. Prepare reads that text and yields the offset to resume from, OnDownloadBegin
 * rewrites it with the new answer's validator, and Keep, KeepRegions or Done closes the attempt.
 * After a killed run, Recover has to come before Prepare, which removes the temporary file, and
 * before Prune, which deletes the marker Recover reads. When bytes and description cannot be
 * matched up, the partial is dropped and the download starts at byte 0.
 */
#include "update/CPartialArchive.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/FileSystem.h"
#include "support/CPFile.h"
#include "support/PathUtils.h"
#include "wire/WireField.h"

namespace {

constexpr const char* kDataSuffix = ".part";
constexpr const char* kInfoSuffix = ".inf";
constexpr const char* kMarkerSuffix = ".key";
// A description is a few short lines; anything longer is not one of ours.
constexpr uint32_t kMaxInfo = 4096;
constexpr uint32_t kReadOnly = 1;
constexpr uint32_t kCreate = 0x102;  // write only, created empty

// The result names files on disk, so changing either constant or the text hashed would leave
// earlier partials under keys nobody asks for. The multiplication wraps modulo 2^64, which is
// defined for unsigned types.
uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Missing, empty, oversized and short-read files all come back as an empty string. Callers need no
// separate error path, because an empty text matches neither a description nor a key.
std::string ReadSmallFile(const std::string& path) {
    CPFile file;
    if (!file.Open(path, kReadOnly)) return {};
    const uint32_t length = file.GetLength();
    if (length == 0 || length > kMaxInfo) return {};
    std::string text(length, '\0');
    return file.Read(text.data(), length) == length ? text : std::string();
}

// Length of a regular file, or -1.
int64_t FileLength(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a symbolic link counts as not regular and gives -1
    // even when its target is a file.
    const auto status = std::filesystem::symlink_status(NormalizePath(path), ec);
    if (ec || !std::filesystem::is_regular_file(status)) return -1;
    const auto size = std::filesystem::file_size(NormalizePath(path), ec);
    return ec ? -1 : int64_t(size);
}

// Writes text as path's whole content; false (and no file) when it could not.
bool WriteSmallFile(const std::string& path, const std::string& text) {
    CPFile file;
    if (file.Open(path, kCreate) && file.Write(text.data(), uint32_t(text.size())) != 0)
        return true;
    // Closed before the removal, so that the file is not deleted while this handle still holds it
    // open.
    file.Close();
    RemoveFile(path);
    return false;
}

// Sets path's length (cut or extended with a hole); false when it could not.
bool SetLength(const std::string& path, uint64_t length) {
    // OpenExisting keeps a missing file missing: the call fails instead of creating an empty file
    // of the wanted length.
    platform::FileHandle h = platform::OpenFileHandle(
        NormalizePath(path), platform::FileAccess::Write, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    const bool done =
        h != platform::INVALID_FILE_HANDLE && platform::SetFileHandleLength(h, length);
    platform::CloseFileHandle(h);
    return done;
}

// Derived from dir and tempName alone, so a later run that knows nothing of the interrupted item
// still finds the marker.
std::string MarkerPath(const std::string& dir, const std::string& tempName) {
    std::string name;
    SplitPath(tempName, nullptr, nullptr, &name, nullptr, nullptr);
    return dir + "/" + name + kMarkerSuffix;
}

}  // namespace

CPartialArchive::CPartialArchive(const std::string& dir, const U_ITEM& item, int32_t version,
                                 const Sha256Digest* zipHash, const std::string& tempName)
    : m_temp(tempName), m_marker(MarkerPath(dir, tempName)), m_key(Key(item)) {
    const std::string base = dir + "/" + m_key;
    m_data = base + kDataSuffix;
    m_info = base + kInfoSuffix;
    // A zero or negative zip_size becomes 0. Prepare asks for a length below m_size, so such a
    // record always starts from byte 0.
    m_size = item.zip_size > 0 ? uint64_t(item.zip_size) : 0;
    // Compared byte for byte as a prefix in Describes, so order and spelling matter. A record
    // without a hash still writes the line "sha256=", and once it gains a hash the old partial no
    // longer matches.
    m_identity = "url=" + FieldText(item.url) + "\n" + "zip_size=" + std::to_string(item.zip_size) +
                 "\n" + "sha256=" + (zipHash ? CSha256::ToHex(*zipHash) : std::string()) + "\n" +
                 "version=" + std::to_string(version) + "\n";
}

// Only url and file_name go into the key. A new version or size of the same item therefore lands
// on the same two files, and the identity lines, not the key, tell the old bytes from the new.
std::string CPartialArchive::Key(const U_ITEM& item) {
    // Sixteen hex digits and the terminating zero. The zero padding matters, because Recover
    // accepts a key of exactly 16 characters.
    char text[17];
    snprintf(text, sizeof text, "%016llx",
             static_cast<unsigned long long>(
                 Fnv1a(FieldText(item.url) + "\n" + FieldText(item.file_name, 256))));
    return text;
}

std::string CPartialArchive::Describe(const std::string& validator) const {
    return m_identity + "validator=" + validator + "\n";
}

// The range is half open: 300 and 600 give "hole=300-600", with byte 300 missing and byte 600
// present. An empty or reversed range gives no line at all.
std::string CPartialArchive::HoleLine(uint64_t holeFrom, uint64_t holeTo) {
    if (holeFrom >= holeTo) return "";
    return "hole=" + std::to_string(holeFrom) + "-" + std::to_string(holeTo) + "\n";
}

std::string CPartialArchive::EndLine(uint64_t end) { return "end=" + std::to_string(end) + "\n"; }

// Outputs may already be set when this returns false, so callers must look at the result first.
// With m_size 1000, the tail "hole=300-600", "end=800" is accepted: the end line is cut off first,
// then 600 is found to be below both 1000 and 800.
bool CPartialArchive::Describes(std::string* validator, uint64_t* holeFrom, uint64_t* holeTo,
                                uint64_t* end) const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const std::string info = ReadSmallFile(m_info);
    const std::string prefix = m_identity + "validator=";
    if (info.size() <= prefix.size() || info.back() != '\n' ||
        info.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Always finds a newline: the text is longer than the prefix and ends with one. The validator
    // itself may be empty.
    const size_t line = info.find('\n', prefix.size());
    *validator = info.substr(prefix.size(), line - prefix.size());
    *holeFrom = *holeTo = 0;
    if (end) *end = UINT64_MAX;
    std::string rest = info.substr(line + 1);
    // Only the exact lines this class writes: a hole, then an end.
    unsigned long long a = 0, b = 0, c = 0;
    // Taken from the back because the end line comes last, and only at the start of a line.
    const size_t endAt = rest.rfind("end=", std::string::npos);
    if (endAt != std::string::npos && (endAt == 0 || rest[endAt - 1] == '\n')) {
        // Rendering the parsed number again and comparing rejects whatever sscanf tolerates:
        // "end=007" parses as 7 but does not equal "end=7". An end equal to m_size is allowed.
        if (sscanf(rest.c_str() + endAt, "end=%llu", &c) != 1 || EndLine(c) != rest.substr(endAt) ||
            c > m_size)
            return false;
        rest.resize(endAt);
        if (end) *end = c;
    }
    if (rest.empty()) return true;
    // HoleLine returns nothing for a reversed range, so this comparison also rejects a hole whose
    // start is not below its end. At least one claimed byte must follow the hole.
    if (sscanf(rest.c_str(), "hole=%llu-%llu", &a, &b) != 2 || HoleLine(a, b) != rest ||
        b >= m_size || (endAt != std::string::npos && c <= b))
        return false;
    *holeFrom = a;
    *holeTo = b;
    return true;
}

bool CPartialArchive::DescribeArrival(uint64_t end, uint64_t holeFrom, uint64_t holeTo,
                                      const std::string& validator) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const std::string text = Describe(validator) + HoleLine(holeFrom, holeTo) + EndLine(end);
    // The new text is completed and flushed under another name, then renamed, so a run killed
    // midway leaves the previous description whole instead of a half-written one.
    const std::string beside = m_info + ".new";
    platform::FileHandle h = platform::OpenFileHandle(
        beside, platform::FileAccess::Write, platform::FileShare::None,
        platform::FileCreate::CreateAlways);
    bool ok = h != platform::INVALID_FILE_HANDLE &&
              platform::WriteFileHandle(h, text.data(), text.size()) == int64_t(text.size()) &&
              platform::SyncFileData(h);
    platform::CloseFileHandle(h);
    ok = ok && platform::MoveFileReplace(beside, m_info);
    if (!ok) {
        RemoveFile(beside);
        return false;
    }
    std::string dir;
    SplitPath(m_info, nullptr, &dir, nullptr, nullptr, nullptr);
    // A false from here comes after the rename: the new description is in place, but its directory
    // entry is not known to have reached the disk.
    return platform::SyncDirectory(dir.empty() ? "." : dir);
}

HttpResume CPartialArchive::Prepare() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    HttpResume resume;
    std::string validator;
    uint64_t holeFrom = 0, holeTo = 0, end = UINT64_MAX;
    const bool matches = Describes(&validator, &holeFrom, &holeTo, &end);
    int64_t length = FileLength(m_data);
    // A split's file ends where its description says; on one channel only the bytes before a
    // hole follow on.
    const bool cut = end != UINT64_MAX || holeFrom < holeTo;
    // Bytes past the described end were never vouched for. With a file of 1000 bytes and end 800,
    // length becomes 800.
    if (length > 0 && uint64_t(length) > end) length = int64_t(end);
    // With a hole from 300 to 600 those 800 bytes reduce to 300, the run before the hole. A file
    // that does not reach past the hole contradicts its description and gets -1, which leads to
    // Discard.
    if (holeFrom < holeTo) length = length > int64_t(holeTo) ? int64_t(holeFrom) : -1;
    RemoveFile(m_temp);
    // The order counts: the move happens only for a matching, unfinished partial, and the cut is
    // made on the moved file. A hole that starts at 0 leaves length 0 and so nothing to resume.
    if (matches && length > 0 && uint64_t(length) < m_size &&
        platform::MoveFileReplace(m_data, m_temp) &&
        (!cut || SetLength(m_temp, uint64_t(length)))) {
        resume.from = uint64_t(length);
        resume.validator = validator;
        // After the cut the bytes are one plain run, so the hole and end lines must go, or a later
        // Keep would pair the file with a description that no longer fits.
        if (cut) WriteSmallFile(m_info, Describe(validator));
        WriteSmallFile(m_marker, m_key);  // the bytes now lie in the temporary file
        return resume;
    }
    Discard();
    return resume;
}

void CPartialArchive::Keep() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // The marker goes first, since after the move the temporary file no longer holds this record's
    // bytes.
    RemoveFile(m_marker);
    // Relies on the description written by OnDownloadBegin or left by Prepare; bytes without one
    // could never be matched to a record.
    if (FileLength(m_info) < 0 || FileLength(m_temp) <= 0 ||
        !platform::MoveFileReplace(m_temp, m_data))
        Discard();
}

bool CPartialArchive::KeepRegions(uint64_t length, uint64_t holeFrom, uint64_t holeTo,
                                  const std::string& validator) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // With a hole the file may be as long as the archive, since bytes are still missing inside it.
    // Without one it must be shorter: for m_size 1000, a length of 1000 is accepted with the hole
    // 300-600 and refused without.
    const bool sound =
        holeFrom < holeTo ? holeTo < length && length <= m_size : length > 0 && length < m_size;
    if (sound && SetLength(m_temp, length) &&
        WriteSmallFile(m_info, Describe(validator) + HoleLine(holeFrom, holeTo)) &&
        platform::MoveFileReplace(m_temp, m_data))
        return true;
    Discard();
    return false;
}

bool CPartialArchive::TakeRegions(const std::string& path, uint64_t holeTo, uint64_t* length,
                                  uint64_t* holeFrom, std::string* validator) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    uint64_t from = 0, to = 0, end = UINT64_MAX;
    int64_t kept = FileLength(m_data);
    // A refusal here or two lines below touches no file, so the caller can still go to Prepare.
    if (!Describes(validator, &from, &to, &end) || from >= to || to != holeTo) return false;
    if (kept > 0 && uint64_t(kept) > end) kept = int64_t(end);
    if (kept <= int64_t(to) || uint64_t(kept) > m_size) return false;
    const bool inPlace = NormalizePath(path) == NormalizePath(m_data);
    // Extending to m_size gives both regions their final offsets, so each can be written where it
    // belongs. If this step fails, the partial is given up at both places.
    if (!platform::MoveFileReplace(m_data, path) || !SetLength(path, m_size)) {
        RemoveFile(path);
        Discard();
        return false;
    }
    // In place, the description stays and says where the kept bytes end.
    if (!inPlace || !WriteSmallFile(m_info, Describe(*validator) + HoleLine(from, to) +
                                                EndLine(uint64_t(kept))))
        RemoveFile(m_info);
    *length = uint64_t(kept);
    *holeFrom = from;
    return true;
}

void CPartialArchive::Done() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Discard leaves the marker alone, so it is removed here; otherwise a later Recover could take
    // whatever lies in the temporary file for this record.
    RemoveFile(m_marker);
    Discard();
}

void CPartialArchive::Discard() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    RemoveFile(m_data);
    RemoveFile(m_info);
}

bool CPartialArchive::Recover(const std::string& dir, const std::string& tempName) {
    const std::string marker = MarkerPath(dir, tempName);
    const std::string key = ReadSmallFile(marker);
    // Removed whatever follows, so a marker is acted on once.
    RemoveFile(marker);
    // The key becomes part of a file name, so anything but 16 lowercase hex digits, such as text
    // with a slash, is refused.
    const bool named =
        key.size() == 16 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
    // Only the presence of the description is checked; whether it fits the record is left to
    // Describes when Prepare runs.
    return named && FileLength(dir + "/" + key + kInfoSuffix) >= 0 && FileLength(tempName) > 0 &&
           platform::MoveFileReplace(tempName, dir + "/" + key + kDataSuffix);
}

void CPartialArchive::OnDownloadBegin(const std::string& remoteName, int32_t size) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Without its description the bytes are never continued: a failed write only costs the
    // next attempt its head start.
    if (WriteSmallFile(m_info, Describe(m_channel ? m_channel->GetValidator() : std::string())))
        WriteSmallFile(m_marker, m_key);
    CHttpRelay::OnDownloadBegin(remoteName, size);
}

int CPartialArchive::Prune(const std::string& dir, const std::vector<std::string>& keep,
                           size_t maxKept) {
    std::error_code ec;
    // Names are gathered before any deletion, so the directory is not changed while it is being
    // iterated. Sorting them makes the choice of the first maxKept keys repeatable.
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(NormalizePath(dir), ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    std::set<std::string> wanted(keep.begin(), keep.end());
    std::set<std::string> kept;
    int removed = 0;
    for (const std::string& name : names) {
        const size_t dot = name.rfind('.');
        const std::string key = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string suffix = dot == std::string::npos ? "" : name.substr(dot);
        // A chunked item's assembly, its state and its fetched ranges (CChunkedItem).
        const bool ours = suffix == kDataSuffix || suffix == kInfoSuffix || suffix == ".cpart" ||
                          suffix == ".cinf" || suffix == ".cz";
        // A key already kept passes even when the limit is reached, so its files stay together.
        // With maxKept 1 and both keys wanted, a.inf admits a, a.part follows it, and b.inf is
        // removed.
        if (ours && wanted.count(key) && (kept.count(key) || kept.size() < maxKept)) {
            kept.insert(key);
            continue;
        }
        const std::string path = NormalizePath(dir) + "/" + name;
        // FileLength is -1 for directories and links, so those are left in place. Markers and
        // leftover ".new" files have none of the suffixes above and are deleted.
        if (FileLength(path) >= 0 && platform::DeleteFileA(path)) ++removed;
    }
    platform::RemoveDirectoryA(NormalizePath(dir));
    return removed;
}
