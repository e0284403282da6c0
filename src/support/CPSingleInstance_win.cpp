// The guard on Windows: a named mutex of the session, named like the Linux lock file (the
// program's full path with '/', '\' and ':' made '_': a mutex name holds no '\').
#include "support/CPSingleInstance.h"

#include "platform/WinText_win.h"

std::string CPSingleInstance::GetLockPath(const char* name) { return GuardName(name); }

int CPSingleInstance::Create(const char* name) {
    Release();
    // Not inherited by started programs; another open of the name (this process's too) says
    // ERROR_ALREADY_EXISTS, and the handle is given back then.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, platform::win::Widen(GetLockPath(name)).c_str());
    const DWORD error = ::GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return 0;
    }
    // Only a mutex held elsewhere means another instance; any other failure lets us run.
    if (mutex) m_handle = platform::win::FromHandle(mutex);
    return 1;
}
