/*
 * Maps a regular file with mmap after checking its type and size on the open descriptor. Open and
 * the destructor both go through Close, so one object never holds two views. A null m_data means
 * no view exists, which is also the state after an empty file.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& path, uint64_t maxLength) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              uint64_t(st.st_size) <= maxLength && uint64_t(st.st_size) <= SIZE_MAX;
    // mmap rejects a length of 0, so an empty file succeeds without a view.
    if (ok && st.st_size > 0) {
        // Shared and read-only: no page is ever the process's own copy.
        void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            m_data = static_cast<const uint8_t*>(view);
            m_size = size_t(st.st_size);
        }
    }
    ::close(fd);
    return ok;
}

void MappedFile::Close() {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform
