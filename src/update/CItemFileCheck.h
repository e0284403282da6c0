// The check of one item's extraction against its record's hashes: the archive may hold the
// item's own file alone, and that file's SHA-256 must be the record's, or nothing of it
// replaces the installed file.
// One object per extraction, used on the extracting thread. Nothing throws.
#pragma once

#include <string>

#include "crypto/CSha256.h"
#include "support/IUnzipCheck.h"
#include "wire/SignedFields.h"

class CItemFileCheck : public IUnzipCheck {
public:
    // fileName: the record's file_name ('\' read as '/').
    CItemFileCheck(const std::string& fileName, const ItemHashes& hashes);

    bool OnEntryBegin(const std::string& name) override;
    void OnEntryData(const void* data, size_t size) override;
    bool OnEntryEnd(const std::string& name) override;

    // An entry was refused: another name, or content that did not match.
    bool Refused() const { return m_refused; }

private:
    std::string m_name;
    Sha256Digest m_want{};
    CSha256 m_sha;
    bool m_refused = false;
};
