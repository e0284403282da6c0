/*
 * Reads the file over POSIX calls, up to the size cap, and passes the text to LoadText.
 */
#include "platform/CProfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool CProfile::Load(const std::string& path) {
    // Cleared first, so a failed open does not leave an earlier file's sections behind.
    m_sections.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t room = kProfileFileMax - text.size();
        text.append(buf, std::min<size_t>(size_t(n), room));
        if (text.size() >= kProfileFileMax) break;
    }
    ::close(fd);
    LoadText(text);
    return true;
}

}  // namespace platform
