/*
 * Names and releases the single-instance guard, and ends other processes picked from a process
 * listing. The destructor and Create both go through Release, so an object holds at most one
 * handle. The two terminating functions gather the matching ids from one listing, leaving out the
 * calling process, before they end the first of them.
 */
#include "support/CPSingleInstance.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/FileNameFit.h"
#include "support/TextUtils.h"

CPSingleInstance::~CPSingleInstance() { Release(); }

std::string CPSingleInstance::GuardName(const char* name) {
    std::string id = (name && *name) ? std::string(name) : platform::GetModuleFileNameA();
    // A separator would split the id into folders; C:\app\x.exe becomes C__app_x.exe.
    for (char& c : id)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return FitFileName(id);
}

void CPSingleInstance::Release() {
    if (m_handle != platform::INVALID_FILE_HANDLE) {
        platform::CloseFileHandle(m_handle);
        // Resetting the handle makes a second Release do nothing, so the destructor may follow an
        // explicit call.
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
    // Without this process's own entry there is no file or path to compare with, so nothing is
    // ended.
    if (own == all.end()) return 0;
    std::vector<int32_t> ids;
    for (const platform::PROCESS_ENTRY& p : all) {
        // Device and inode count only when known for both processes; otherwise the path alone
        // decides.
        const bool sameFile = p.exeKnown && own->exeKnown && p.exeDevice == own->exeDevice &&
                              p.exeInode == own->exeInode;
        if (p.pid != self && (sameFile || p.exePath == own->exePath)) ids.push_back(p.pid);
    }
    for (int32_t pid : ids) platform::TerminateProcessById(pid);
    return int(ids.size());
}
