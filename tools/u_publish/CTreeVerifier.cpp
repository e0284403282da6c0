/*
 * Checks a published tree from the top down, each step relying on the one before: the version file
 * names the list archive, the list gives the signature, name and item records, and each enabled
 * record gives the hashes for its archive, chunk map and file. Verify stops early when there is
 * nothing left to base further checks on; other faults are collected so that one run reports many.
 * CheckItems continues the same problem list, and Run turns the outcome into messages and an exit
 * code.
 */
#include "CTreeVerifier.h"
#include "UtcText.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "crypto/CListSignature.h"
#include "crypto/CSha256.h"
#include "support/CChunkMap.h"
#include "support/CZipEntryReader.h"
#include "wire/SignedFields.h"
#include "wire/U_VER.h"

namespace fs = std::filesystem;

namespace {

// An item list of the most items one archive can carry.
constexpr uint64_t kMaxListBytes = U_HEADER_SIZE + uint64_t(100000) * U_ITEM_SIZE;

// False when the file cannot be opened or holds more than max bytes; in the latter case data is
// filled all the same.
bool ReadWhole(const std::string& path, std::string& data, size_t max) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return data.size() <= max;
}

// A '/'-separated relative path of plain names, so it stays inside the folder it is joined to.
bool StaysInside(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
    // The <= lets the loop see the empty part after a trailing slash: for "a/" the second pass
    // starts at 2, equal to the size, and rejects it. "x/a.zip" gives "x" and "a.zip" and passes.
    for (size_t b = 0; b <= path.size();) {
        size_t e = path.find('/', b);
        if (e == std::string::npos) e = path.size();
        const std::string part = path.substr(b, e - b);
        if (part.empty() || part == "." || part == "..") return false;
        b = e + 1;
    }
    return true;
}

std::string SignatureProblem(const ListCheckResult& r) {
    switch (r.check) {
        case ListCheck::Unsigned:
            return "the list is not signed";
        case ListCheck::OtherKey:
            return "the list is signed by another key (key id " + CPublicKey::HexOf(r.keyId) + ")";
        case ListCheck::BadSignature:
            return "the list's signature does not match its content";
        case ListCheck::Expired:
            return "the list's signature expired at " + UtcText(r.expiry);
        case ListCheck::Malformed:
            return "not an item list";
        case ListCheck::Ok:
            break;
    }
    return "";
}

}  // namespace

bool CTreeVerifier::Verify(const std::string& root, const std::string& name, const CPublicKey& key,
                           int64_t now, std::vector<std::string>& problems) {
    // Results of an earlier call are dropped first, so after an early return the getters show 0
    // for what was not reached.
    problems.clear();
    m_version = 0;
    m_items = 0;
    m_expiry = 0;
    const fs::path nameDir = fs::path(root) / name;

    const std::string verPath = (nameDir / "u_ver.dat").string();
    std::string ver;
    U_VER v{};
    // The limit of 64 merely leaves room above the expected length; the exact size is what the
    // second test demands, and the copy into v relies on it.
    if (!ReadWhole(verPath, ver, 64) || ver.size() != sizeof v) {
        problems.push_back(verPath + ": missing or not a 12-byte version file");
        return false;
    }
    memcpy(&v, ver.data(), sizeof v);
    if (GetFourcc(v.fourcc) != U_VER_FOURCC) {
        problems.push_back(verPath + ": not a version file (no \"UVER\")");
        return false;
    }
    m_version = v.version;

    // For version 7 the list is expected at NAME/7/u_dat.dat_7.
    const fs::path versionDir = nameDir / std::to_string(v.version);
    const std::string listPath = (versionDir / ("u_dat.dat_" + std::to_string(v.version))).string();
    std::vector<uint8_t> dat;
    std::string entry;
    // The unpacked bytes arrive in pieces and are joined in dat; entry receives the name found in
    // the zip, which must be u_dat.dat.
    const bool read =
        CZipEntryReader::Read(listPath, kMaxListBytes, entry, [&](const void* data, size_t size) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            dat.insert(dat.end(), p, p + size);
            return true;
        });
    if (!read || entry != "u_dat.dat") {
        problems.push_back(listPath + ": not a sound zip holding u_dat.dat alone");
        return false;
    }
    CPublicKey keys[1] = {key};
    const ListCheckResult check = CListSignature::Check(dat.data(), dat.size(), keys, 1, now);
    // Bytes that are no item list end the check here, before a header is copied out of them.
    if (check.check == ListCheck::Malformed) {
        problems.push_back(listPath + ": u_dat.dat is not an item list");
        return false;
    }
    m_expiry = check.expiry;
    // A missing, foreign, bad or expired signature is noted, but the items are still checked, so
    // their faults show in the same run.
    if (check.check != ListCheck::Ok) problems.push_back(listPath + ": " + SignatureProblem(check));
    // Clients fetch the list again at every run while its CRC-32 differs from the version
    // file's.
    if (uint32_t(crc32(crc32(0L, Z_NULL, 0), dat.data(), uInt(dat.size()))) != v.dat_crc)
        problems.push_back(listPath + ": u_dat.dat's CRC-32 differs from the one in u_ver.dat");
    // The version stands both in the list and in the version file, and the two have to agree.
    if (check.version != v.version)
        problems.push_back(listPath + ": the list's version " + std::to_string(check.version) +
                           " differs from u_ver.dat's " + std::to_string(v.version));
    U_HEADER header;
    memcpy(&header, dat.data(), sizeof header);
    // Catches a list made for another update that was put under this name.
    if (FieldText(header.name) != name)
        problems.push_back(listPath + ": the list names the update \"" + FieldText(header.name) +
                           "\"");
    CheckItems(versionDir.string(), dat, problems);
    return problems.empty();
}

void CTreeVerifier::CheckItems(const std::string& versionDir, const std::vector<uint8_t>& dat,
                               std::vector<std::string>& problems) {
    U_HEADER header;
    memcpy(&header, dat.data(), sizeof header);
    // Whole records after the header; the division drops an incomplete one at the end. The
    // subtraction needs dat to be at least U_HEADER_SIZE long.
    const uint64_t present = (dat.size() - U_HEADER_SIZE) / U_ITEM_SIZE;
    // The announced count is checked before the loop because it sets how far the loop reads into
    // dat. A negative count is refused before the cast could make it huge.
    if (header.item_count < 0 || uint64_t(header.item_count) > present) {
        problems.push_back(versionDir +
                           ": the list is cut short: " + std::to_string(header.item_count) +
                           " items announced, " + std::to_string(present) + " present");
        return;
    }
    for (int32_t i = 0; i < header.item_count; ++i) {
        U_ITEM item;
        // Copied out because a record inside a byte buffer has no guaranteed alignment. Record i
        // begins i * U_ITEM_SIZE bytes after the header.
        memcpy(&item, dat.data() + U_HEADER_SIZE + size_t(i) * U_ITEM_SIZE, sizeof item);
        if (item.enabled != 1) continue;
        // Counted before its checks, so Items() includes enabled items found faulty.
        ++m_items;
        const std::string fileName = FieldText(item.file_name, 256);
        const std::string url = FieldText(item.url);
        const std::string archive = versionDir + "/" + url;
        const std::string label = archive + " (item " + fileName + ")";
        ItemHashes hashes;
        if (!GetItemHashes(item, hashes)) {
            problems.push_back(label + ": the record has no SHA-256 hashes");
            continue;
        }
        // The url comes from the list and is joined to the version folder, so it is tested before
        // anything is opened under that path.
        if (!StaysInside(url)) {
            problems.push_back(label + ": the url leaves the version folder");
            continue;
        }
        Sha256Digest zipHash{};
        uint64_t zipBytes = 0;
        if (!CSha256::OfFile(archive, zipHash, &zipBytes)) {
            problems.push_back(label + ": missing or unreadable");
            continue;
        }
        // A zip_size of 0 skips this comparison. Going through uint32_t reads a value with the top
        // bit set as a size from 2 GiB up instead of extending its sign.
        if (item.zip_size != 0 && zipBytes != uint64_t(uint32_t(item.zip_size)))
            problems.push_back(label + ": " + std::to_string(zipBytes) + " bytes, the list says " +
                               std::to_string(item.zip_size));
        // After a wrong size the check goes on, but a wrong hash ends it for this item: the map
        // and the packed file are not worth reading from a different archive.
        if (zipHash != hashes.zip) {
            problems.push_back(label + ": the archive's SHA-256 differs from the list's");
            continue;
        }
        ItemChunks chunks;
        // Records without chunks need no map. A fault in the map does not keep the packed file
        // from being checked.
        if (GetItemChunks(item, chunks)) {
            const std::string problem = CheckChunkMap(archive + ".cmap", chunks, zipBytes);
            if (!problem.empty()) problems.push_back(archive + ".cmap (item " + fileName + "): " + problem);
        }
        CSha256 sha;
        uint64_t fileBytes = 0;
        std::string entry;
        // The file is hashed and counted while it is unpacked, so it is not held in memory as a
        // whole.
        const bool read = CZipEntryReader::Read(archive, uint64_t(UINT32_MAX), entry,
                                                [&](const void* data, size_t size) {
                                                    fileBytes += size;
                                                    return sha.Update(data, size);
                                                });
        Sha256Digest fileHash{};
        // At most one of these faults is reported per item, and the hash is finished only after a
        // complete read under the right name.
        if (!read || entry != fileName) {
            problems.push_back(label + ": not a sound zip holding " + fileName + " alone");
        } else if (!sha.Final(fileHash) || fileHash != hashes.file) {
            problems.push_back(label + ": the file's SHA-256 differs from the list's");
        } else if (fileBytes != item.file_size) {
            problems.push_back(label + ": the file has " + std::to_string(fileBytes) +
                               " bytes, the list says " + std::to_string(item.file_size));
        }
    }
}

std::string CTreeVerifier::CheckChunkMap(const std::string& path, const ItemChunks& chunks,
                                         uint64_t archiveBytes) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
        // One byte more than the listed size is asked for, to expose a longer file without reading
        // all of it: with mapSize 100, a file of 150 bytes yields 101 and fails the size test
        // below.
        bytes.resize(size_t(chunks.mapSize) + 1);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(size_t(in.gcount()));
    }
    // An empty file has reached its end and falls through to the size and hash test; a file that
    // could not be opened has not, and is reported here.
    if (!in.eof() && bytes.empty()) return "missing or unreadable";
    Sha256Digest digest{};
    // The hash is compared before parsing, so Parse gets just the bytes the list vouches for.
    if (bytes.size() != chunks.mapSize || !CSha256::OfBuffer(bytes.data(), bytes.size(), digest) ||
        digest != chunks.mapHash)
        return "the map's size or SHA-256 differs from the list's";
    CChunkMap map;
    std::string error;
    if (!map.Parse(bytes, error)) return "not a chunk map: " + error;
    const ChunkRule rule{chunks.minSize, chunks.maskBits, chunks.maxSize, chunks.seed};
    // A map can match its hash and still disagree with the record, so its rule and file size are
    // compared too. Its data may end before the archive does, but not beyond it.
    if (!(map.rule == rule) || map.fileSize != chunks.fileSize || map.DataEnd() > archiveBytes)
        return "the map does not describe the list's file and archive";
    return "";
}

int CTreeVerifier::Run(const std::string& root, const std::string& name,
                       const std::string& keyText) {
    CPublicKey key;
    // An unusable key is refused before the tree is read, with an exit code of its own.
    if (!key.SetBase64(keyText)) {
        fprintf(stderr, "u_publish verify: --public-key is not the base64 of a 32-byte key\n");
        return 2;
    }
    CTreeVerifier verifier;
    std::vector<std::string> problems;
    if (!verifier.Verify(root, name, key, int64_t(time(nullptr)), problems)) {
        for (const std::string& p : problems) fprintf(stderr, "u_publish verify: %s\n", p.c_str());
        // The version is printed as 0 when the version file itself could not be used.
        fprintf(stderr, "u_publish verify: %s version %d: %zu problems\n", name.c_str(),
                verifier.Version(), problems.size());
        return 1;
    }
    // The temporary string with the expiry text lives until printf has returned, so its c_str() is
    // valid here. An expiry of 0 prints as "no expiry".
    printf("u_publish verify: %s version %d: %d items sound, signed by key id %s, %s\n",
           name.c_str(), verifier.Version(), verifier.Items(), key.IdHex().c_str(),
           verifier.Expiry() ? ("expires " + UtcText(verifier.Expiry())).c_str() : "no expiry");
    return 0;
}
