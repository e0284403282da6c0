#include "crypto/KeyFile.h"

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/SecretFile.h"
#include "support/TextUtils.h"

void WipeBytes(void* data, size_t size) {
    volatile char* p = static_cast<volatile char*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

bool ReadKeyFile(const std::string& path, std::vector<char>& data, std::string& error) {
    const platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) {
        error = "cannot read " + path + ": " + ErrnoText(errno);
        return false;
    }
    data.assign(kMaxKeyFileSize + 1, 0);
    size_t used = 0;
    bool ok = true;
    while (used < data.size()) {
        const int64_t n = platform::ReadFileHandle(h, data.data() + used, data.size() - used);
        if (n < 0) ok = false;
        if (n <= 0) break;
        used += size_t(n);
    }
    platform::CloseFileHandle(h);
    if (!ok) {
        error = "cannot read " + path;
    } else if (used > kMaxKeyFileSize) {
        error = path + " is too large for a key file";
        ok = false;
    }
    if (!ok) WipeBytes(data.data(), data.size());
    data.resize(ok ? used : 0);
    return ok;
}

bool WriteKeyFile(const std::string& path, const void* data, size_t size, std::string& error) {
    const platform::FileHandle h = platform::CreateSecretFile(path);
    if (h == platform::INVALID_FILE_HANDLE) {
        const int e = errno;
        error = "cannot create " + path + ": " +
                (e == EEXIST ? std::string("it exists already (a key is never overwritten)")
                             : ErrnoText(e));
        return false;
    }
    const bool written = size > 0 && platform::WriteFileHandle(h, data, size) == int64_t(size);
    if (!platform::CloseSecretFile(h) || !written) {
        platform::DeleteFileA(path);
        error = "cannot write " + path;
        return false;
    }
    return true;
}
