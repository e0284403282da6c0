/*
 * Builds backslash-separated key paths: parent "A" and key "B" give "A\B", and subkey "C" makes it
 * "A\B\C".
 */
#include "support/CPRegistry.h"

CPRegistry::CPRegistry(const std::string& keyName, const std::string& parentPath, HKEY root)
    : m_basePath(parentPath + "\\" + keyName), m_root(root) {}

std::string CPRegistry::GetKeyPath(const char* subKey) const {
    if (!subKey) return m_basePath;
    std::string path = m_basePath;
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + subKey;
}
