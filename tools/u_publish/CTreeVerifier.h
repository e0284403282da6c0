// "u_publish verify": checks a published mirror tree the way a client in signed mode takes
// it, so a publisher can check the mirror before announcing it: the version file, the list
// archive of that version, the list's signature, and every enabled item's archive and file
// against the hashes of the list, and a chunked item's map against its record.
// Single-threaded; reads only; errors are results; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CPublicKey.h"
#include "wire/SignedFields.h"

class CTreeVerifier {
public:
    // Checks ROOT/NAME. True when nothing is wrong; otherwise problems holds one line per
    // fault, each beginning with the path of the file concerned. now: Unix seconds.
    bool Verify(const std::string& root, const std::string& name, const CPublicKey& key,
                int64_t now, std::vector<std::string>& problems);

    // What the last Verify found (as far as it got).
    int32_t Version() const { return m_version; }
    int Items() const { return m_items; }
    int64_t Expiry() const { return m_expiry; }

    // The whole command once its options are read (keyText: the base64 public key); messages
    // to stdout/stderr; exit code 0 for a sound tree, 1 for faults found, 2 for a bad key.
    static int Run(const std::string& root, const std::string& name, const std::string& keyText);

private:
    void CheckItems(const std::string& versionDir, const std::vector<uint8_t>& dat,
                    std::vector<std::string>& problems);
    // What is wrong with the chunk map at path for a record's chunks and its archive's size;
    // empty when nothing is.
    static std::string CheckChunkMap(const std::string& path, const ItemChunks& chunks,
                                     uint64_t archiveBytes);

    int32_t m_version = 0;
    int m_items = 0;
    int64_t m_expiry = 0;
};
