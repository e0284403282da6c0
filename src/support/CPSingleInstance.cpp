#include "support/CPSingleInstance.h"

#include <algorithm>

#include "platform/Process.h"
#include "platform/UserDirs.h"
#include "support/FileNameFit.h"
#include "support/TextUtils.h"

CPSingleInstance::~CPSingleInstance() { Release(); }

std::string CPSingleInstance::GetLockPath(const char* name) {
    // The whole path counts: two installations that differ only deep in a long path must
    // not share a guard.
    std::string id = (name && *name) ? std::string(name) : platform::GetModuleFileNameA();
    for (char& c : id)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return platform::GetUserRuntimeDir() + "/" + FitFileName(id);
}

int CPSingleInstance::Create(const char* name) {
    Release();
    const std::string path = GetLockPath(name);
    bool held = false;
    m_handle = platform::TryLockFile(path, &held);
    // Only a lock held elsewhere means another instance; any other failure lets us run.
    return held ? 0 : 1;
}

void CPSingleInstance::Release() {
    if (m_handle != platform::INVALID_FILE_HANDLE) {
        platform::CloseFileHandle(m_handle);
        m_handle = platform::INVALID_FILE_HANDLE;
    }
}

CPSingleInstance& OneProgram() {
    static CPSingleInstance instance;
    return instance;
}

int TerminateProcessesByName(const std::string& fileName) {
    const int32_t self = platform::GetCurrentProcessId();
    std::vector<int32_t> ids;
    for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
        if (p.pid != self && EqualNoCase(p.exeFile, fileName)) ids.push_back(p.pid);
    for (int32_t pid : ids) platform::TerminateProcessById(pid);
    return int(ids.size());
}

int TerminateCopiesOfProgram() {
    const int32_t self = platform::GetCurrentProcessId();
    const std::vector<platform::PROCESS_ENTRY> all = platform::ListProcesses();
    const auto own = std::find_if(all.begin(), all.end(),
                                  [&](const platform::PROCESS_ENTRY& p) { return p.pid == self; });
    if (own == all.end()) return 0;
    std::vector<int32_t> ids;
    for (const platform::PROCESS_ENTRY& p : all) {
        const bool sameFile = p.exeKnown && own->exeKnown && p.exeDevice == own->exeDevice &&
                              p.exeInode == own->exeInode;
        if (p.pid != self && (sameFile || p.exePath == own->exePath)) ids.push_back(p.pid);
    }
    for (int32_t pid : ids) platform::TerminateProcessById(pid);
    return int(ids.size());
}
