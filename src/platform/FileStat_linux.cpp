/*
 * Fills a FILE_STAT from one stat call, leaving out untouched when the path is empty or cannot be
 * looked up.
 */
#include "platform/FileStat.h"

#include <sys/stat.h>

#include "platform/FileTime.h"

bool StatFile(const std::string& path, FILE_STAT& out) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    out.directory = S_ISDIR(st.st_mode);
    out.lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    out.size = out.directory ? 0 : uint64_t(st.st_size);
    return true;
}
