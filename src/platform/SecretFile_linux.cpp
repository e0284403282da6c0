#include "platform/SecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileHandle CreateSecretFile(const std::string& path) {
    if (path.empty()) return INVALID_FILE_HANDLE;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return INVALID_FILE_HANDLE;
    // A umask can only take bits away; a umask of 0277 would leave 0400, which still works
    // but is not what the owner expects to find.
    if (fchmod(fd, 0600) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return INVALID_FILE_HANDLE;
    }
    return fd;
}

bool CloseSecretFile(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) return false;
    const bool synced = ::fsync(h) == 0;
    return ::close(h) == 0 && synced;
}

}  // namespace platform
