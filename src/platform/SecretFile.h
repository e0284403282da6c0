// Files that hold secrets (private keys): created new, readable by the owner only (on
// Windows: an access list naming the owner alone).
// Nothing here throws; failures are results.
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace platform {

// Creates path for writing with mode 0600 whatever the umask. Fails (INVALID_FILE_HANDLE)
// when anything exists under that name, a symbolic link included: nothing is ever
// overwritten. The handle is close-on-exec.
FileHandle CreateSecretFile(const std::string& path);
// Flushes the file's data to the disk, then closes it; false when either failed.
bool CloseSecretFile(FileHandle h);

}  // namespace platform
