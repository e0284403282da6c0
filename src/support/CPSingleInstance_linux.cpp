// The guard on Linux: a lock file held with flock.
#include "support/CPSingleInstance.h"

#include "platform/UserDirs.h"

std::string CPSingleInstance::GetLockPath(const char* name) {
    return platform::GetUserRuntimeDir() + "/" + GuardName(name);
}

int CPSingleInstance::Create(const char* name) {
    Release();
    const std::string path = GetLockPath(name);
    bool held = false;
    m_handle = platform::TryLockFile(path, &held);
    // Only a lock held elsewhere means another instance; any other failure lets us run.
    return held ? 0 : 1;
}
