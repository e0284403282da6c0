// What a mirror tree already holds of one update name (ROOT/NAME): the version its u_ver.dat
// names, the versions whose list archive is present, and the records of any of those lists.
// Reads only. Single-threaded; failures are results; nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/CSha256.h"

// One enabled record of a list, or one file about to be published, as the comparisons need it.
struct ItemFacts {
    std::string name;      // file_name
    int64_t seconds = 0;   // file_time in whole Unix seconds
    uint32_t size = 0;     // file_size
    uint32_t crc = 0;      // file_crc
    bool has_sha = false;  // the record carries the file's SHA-256
    Sha256Digest sha{};
    uint64_t zip_size = 0;  // the archive's size (0: not given)
};

struct PublishedList {
    int32_t version = 0;
    std::vector<ItemFacts> items;
};

class CPublishedTree {
public:
    // Reads name_dir's listing and version file. A missing folder is a tree with nothing
    // published; false only when name_dir exists but cannot be listed.
    bool Scan(const std::filesystem::path& name_dir, std::string& error);

    // Versions whose folder holds its list archive, ascending.
    const std::vector<int32_t>& Versions() const { return m_versions; }
    // The version u_ver.dat names, -1 without a sound version file.
    int32_t Current() const { return m_current; }
    // The highest of Current and Versions, -1 when nothing is published.
    int32_t Newest() const;
    bool IsPublished(int32_t version) const;

    // A version as written on the command line and as a folder name: decimal digits of a
    // number from 0 to INT32_MAX.
    static bool ParseVersion(const std::string& text, int32_t& version);

    // The enabled records of version's list; false with a one-line reason when its archive
    // is missing, unsound or holds no item list.
    bool Load(int32_t version, PublishedList& list, std::string& error) const;

private:
    std::filesystem::path m_dir;
    std::vector<int32_t> m_versions;
    int32_t m_current = -1;
};
