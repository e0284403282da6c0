// One stat of an exact path (no wildcards): the fields the item check needs, with a single
// system call. Paths are used as given ('/' separated). Thread-safe; never throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

struct FILE_STAT {
    bool directory = false;
    FILETIME lastWrite;
    uint64_t size = 0;  // 0 for a directory
};

// False when path does not exist (a symbolic link is followed).
bool StatFile(const std::string& path, FILE_STAT& out);
