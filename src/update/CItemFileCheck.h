// The check of one item's extraction against its record's hashes: the archive may hold the
// item's own file alone, and that file's SHA-256 must be the record's, or nothing of it
// replaces the installed file.
// The bytes are hashed on a thread of the check's own while the extraction inflates and
// writes the next ones (inline when no thread can be started).
// One object per extraction, called on the extracting thread. Nothing throws.
#pragma once

#include <memory>
#include <string>

#include "crypto/CSha256.h"
#include "support/IUnzipCheck.h"
#include "wire/SignedFields.h"

class CItemFileCheck : public IUnzipCheck {
public:
    // fileName: the record's file_name ('\' read as '/').
    CItemFileCheck(const std::string& fileName, const ItemHashes& hashes);
    ~CItemFileCheck() override;
    CItemFileCheck(const CItemFileCheck&) = delete;
    CItemFileCheck& operator=(const CItemFileCheck&) = delete;

    bool OnEntryBegin(const std::string& name) override;
    void OnEntryData(const void* data, size_t size) override;
    bool OnEntryEnd(const std::string& name) override;

    // An entry was refused: another name, or content that did not match.
    bool Refused() const { return m_refused; }

private:
    class CHashPipe;  // the hashing thread and the blocks handed to it

    std::string m_name;
    Sha256Digest m_want{};
    std::unique_ptr<CHashPipe> m_pipe;
    bool m_refused = false;
};
