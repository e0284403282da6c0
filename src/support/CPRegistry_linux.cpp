// CPRegistry's store on Linux: a folder per key, a file per value.
#include "support/CPRegistry.h"

#include <atomic>
#include <cstdio>

#include "platform/Process.h"
#include "platform/UserDirs.h"
#include "support/CPFile.h"
#include "support/FileNameFit.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

namespace {
// A key or value name as one safe file name: bytes outside [A-Za-z0-9 _.,()+=-] become
// %XX, and so does a leading '.', so no name can leave its folder or hide; a result too long
// for a file name is cut and hashed.
std::string Escape(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ',' || c == '(' ||
                           c == ')' || c == '+' || c == '=' || (c == '.' && i != 0) ||
                           (c == ' ' && i != 0 && i + 1 != name.size());
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.empty()) out = "%";
    return FitFileName(out);
}
}  // namespace

std::string CPRegistry::GetKeyFolder(const char* subKey) const {
    const std::string keyPath = GetKeyPath(subKey);
    std::string folder = platform::GetUserConfigDir();
    size_t pos = 0;
    bool first = true;
    while (pos <= keyPath.size()) {
        size_t next = keyPath.find('\\', pos);
        if (next == std::string::npos) next = keyPath.size();
        const std::string part = keyPath.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        // The SOFTWARE branch is the store itself.
        if (first && EqualNoCase(part, "SOFTWARE")) {
            first = false;
            continue;
        }
        first = false;
        folder += "/" + Escape(part);
    }
    return folder;
}

uint32_t CPRegistry::ReadDword(const char* subKey, const std::string& valueName,
                               uint32_t def) const {
    CPFile file;
    if (!file.Open(GetKeyFolder(subKey) + "/" + Escape(valueName), PF_READ | PF_SHARE_READ))
        return def;
    uint8_t data[5];
    const uint32_t n = file.Read(data, sizeof data);
    if (n > 4) return def;
    uint32_t result = def;
    for (uint32_t i = 0; i < n; ++i)
        result = (result & ~(0xFFu << (8 * i))) | (uint32_t(data[i]) << (8 * i));
    return result;
}

int CPRegistry::CreateKey(const char* subKey) const {
    const std::string folder = GetKeyFolder(subKey);
    CreateDirectories(folder + "/");
    const uint32_t attributes = platform::GetFileAttributesA(folder);
    return attributes != platform::INVALID_FILE_ATTRIBUTES &&
                   (attributes & platform::FILE_ATTRIBUTE_DIRECTORY)
               ? 1
               : 0;
}

int CPRegistry::WriteDword(const char* subKey, const std::string& valueName, uint32_t data) const {
    if (!CreateKey(subKey)) return 0;
    const std::string folder = GetKeyFolder(subKey);
    const std::string target = folder + "/" + Escape(valueName);
    // A hidden name of its own, so it fits whatever the value's name is; no escaped name
    // begins with '.'.
    char tempName[40];
    static std::atomic<unsigned> counter{0};
    snprintf(tempName, sizeof tempName, ".~%d.%u", platform::GetCurrentProcessId(),
             counter.fetch_add(1));
    const std::string temp = folder + "/" + tempName;
    const uint8_t bytes[4] = {uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16),
                              uint8_t(data >> 24)};
    CPFile file;
    if (!file.Open(temp, PF_WRITE | PF_CREATE)) return 0;
    const bool ok = file.Write(bytes, 4) == 4;
    file.Close();
    if (!ok || !platform::MoveFileReplace(temp, target)) {
        platform::DeleteFileA(temp);
        return 0;
    }
    return 1;
}
