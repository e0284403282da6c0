/*
 * Reads back what earlier publications left under one update's folder. Scan must run first: it
 * remembers the folder, collects the versions whose list archive exists and reads the current
 * version from u_ver.dat; Newest, IsPublished and Load then work from that state. Load unpacks one
 * version's item list, checks its header and size before touching a record, and turns the enabled
 * records into ItemFacts.
 */
#include "CPublishedTree.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "support/CZipEntryReader.h"
#include "wire/SignedFields.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

namespace fs = std::filesystem;

namespace {

// File times count ticks of 100 ns from 1601. This offset moves them to Unix time.
constexpr int64_t kUnixEpochSeconds = 11644473600;  // seconds from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000;

fs::path ListArchive(const fs::path& dir, int32_t version) {
    return dir / std::to_string(version) / ("u_dat.dat_" + std::to_string(version));
}

}  // namespace

bool CPublishedTree::ParseVersion(const std::string& text, int32_t& version) {
    // Ten digits are enough for 2147483647 and keep stoll far from overflow, so it cannot throw
    // here. Signs, spaces and empty text are refused, and version is left untouched on failure.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long long v = std::stoll(text);
    if (v > INT32_MAX) return false;
    version = int32_t(v);
    return true;
}

bool CPublishedTree::Scan(const fs::path& name_dir, std::string& error) {
    m_dir = name_dir;
    m_versions.clear();
    m_current = -1;
    std::error_code ec;
    // A missing folder is an empty tree, not an error: Newest then returns -1.
    if (!fs::exists(name_dir, ec)) return true;
    for (fs::directory_iterator it(name_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Names that are not numbers are skipped, and so is a numbered folder without its list
        // archive.
        int32_t version = 0;
        if (ParseVersion(it->path().filename().string(), version) &&
            fs::is_regular_file(ListArchive(name_dir, version), ec))
            m_versions.push_back(version);
    }
    if (ec) {
        error = "cannot list " + name_dir.string() + ": " + ec.message();
        return false;
    }
    // Newest takes the last element and IsPublished does a binary search, so both depend on this
    // order.
    std::sort(m_versions.begin(), m_versions.end());
    std::ifstream in(name_dir / "u_ver.dat", std::ios::binary);
    U_VER ver{};
    char extra = 0;
    // The file must have exactly the size of the record: the second read has to fail. Otherwise
    // m_current stays -1 and Scan still succeeds.
    if (in.read(reinterpret_cast<char*>(&ver), sizeof ver) && !in.read(&extra, 1) &&
        GetFourcc(ver.fourcc) == U_VER_FOURCC && ver.version >= 0)
        m_current = ver.version;
    return true;
}

int32_t CPublishedTree::Newest() const {
    return std::max(m_current, m_versions.empty() ? -1 : m_versions.back());
}

bool CPublishedTree::IsPublished(int32_t version) const {
    return version == m_current ||
           std::binary_search(m_versions.begin(), m_versions.end(), version);
}

bool CPublishedTree::Load(int32_t version, PublishedList& list, std::string& error) const {
    list = PublishedList{version, {}};
    const fs::path path = ListArchive(m_dir, version);
    std::vector<uint8_t> dat;
    std::string entry;
    // The largest list the format allows, passed on as the limit for unpacking.
    const uint64_t max = U_HEADER_SIZE + uint64_t(U_ITEM_MAX_COUNT) * U_ITEM_SIZE;
    const bool read =
        CZipEntryReader::Read(path.string(), max, entry, [&](const void* d, size_t n) {
            const uint8_t* p = static_cast<const uint8_t*>(d);
            dat.insert(dat.end(), p, p + n);
            return true;
        });
    U_HEADER header{};
    if (!read || entry != "u_dat.dat" || dat.size() < sizeof header) {
        error = path.string() + " is not a sound zip holding u_dat.dat";
        return false;
    }
    memcpy(&header, dat.data(), sizeof header);
    // A negative count is ruled out before it is converted to unsigned for the size test. Bytes
    // after the last record are allowed.
    if (GetFourcc(header.fourcc) != U_HEADER_FOURCC || header.u_version != U_HEADER_U_VERSION ||
        header.item_count < 0 ||
        dat.size() < U_HEADER_SIZE + uint64_t(header.item_count) * U_ITEM_SIZE) {
        error = path.string() + " holds no sound item list";
        return false;
    }
    list.items.reserve(size_t(header.item_count));
    for (int32_t i = 0; i < header.item_count; ++i) {
        U_ITEM item{};
        memcpy(&item, dat.data() + U_HEADER_SIZE + size_t(i) * U_ITEM_SIZE, sizeof item);
        if (item.enabled != 1) continue;
        ItemFacts f;
        f.name = FieldText(item.file_name);
        // Converted to signed before the subtraction, so times before 1970 come out negative:
        // 116444736000000000 ticks are 11644473600 seconds, which gives 0.
        f.seconds = int64_t(item.file_time.Value() / kTicksPerSecond) - kUnixEpochSeconds;
        f.size = item.file_size;
        f.crc = item.file_crc;
        ItemHashes hashes;
        f.has_sha = GetItemHashes(item, hashes);
        f.sha = hashes.file;
        f.zip_size = item.zip_size > 0 ? uint64_t(item.zip_size) : 0;
        list.items.push_back(std::move(f));
    }
    return true;
}
