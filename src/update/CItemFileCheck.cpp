#include "update/CItemFileCheck.h"

#include "support/PathUtils.h"

CItemFileCheck::CItemFileCheck(const std::string& fileName, const ItemHashes& hashes)
    : m_name(NormalizePath(fileName)), m_want(hashes.file) {}

bool CItemFileCheck::OnEntryBegin(const std::string& name) {
    m_sha.Reset();
    if (name != m_name) m_refused = true;
    return !m_refused;
}

void CItemFileCheck::OnEntryData(const void* data, size_t size) { m_sha.Update(data, size); }

bool CItemFileCheck::OnEntryEnd(const std::string&) {
    Sha256Digest got{};
    if (!m_sha.Final(got) || got != m_want) m_refused = true;
    return !m_refused;
}
