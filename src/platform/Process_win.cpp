// Process.h over Win32: CreateProcessW with the command line as given (UTF-16, so Korean
// paths and arguments survive whatever the ANSI code page is; WinExec itself takes ANSI
// text), the tool-help snapshot and TerminateProcess.
#include "platform/Process.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/WinText_win.h"

#include <tlhelp32.h>

namespace platform {

using win::Widen;

namespace {

bool IsProgramFile(const std::string& path) {
    const DWORD a = ::GetFileAttributesW(Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// name, or name + ".exe" when name has no extension and only that exists.
std::string WithExtension(const std::string& name) {
    if (IsProgramFile(name)) return name;
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return {};
    return IsProgramFile(name + ".exe") ? name + ".exe" : std::string();
}

uint32_t WinExecResult(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return WINEXEC_FILE_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
            return WINEXEC_PATH_NOT_FOUND;
        case ERROR_ACCESS_DENIED:
            return WINEXEC_ACCESS_DENIED;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return WINEXEC_BAD_FORMAT;
        default:
            return WINEXEC_OUT_OF_RESOURCES;
    }
}

bool EqualNameNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment block with changes applied (names compare without case, as
// Windows keeps them); entries of a changed name are left out and the changes added at the
// end. Empty when a name cannot be one.
std::wstring ChangedEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::wstring> names;
    for (const auto& [name, value] : changes) {
        if (name.empty() || name.find('=') != std::string::npos) return {};
        names.push_back(Widen(name));
    }
    std::wstring block;
    if (LPWCH env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
            const std::wstring_view entry(e);
            // "=C:=C:\dir" entries (a drive's folder) begin with '='; their name runs on.
            const size_t eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            const bool changed = std::any_of(names.begin(), names.end(), [&](const auto& n) {
                return EqualNameNoCase(n, name);
            });
            if (!changed) block.append(entry).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [name, value] : changes)
        block.append(Widen(name + "=" + value)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// An inheritable copy of a handle for the started program's standard output and error
// (null when there is none to give): this process's standard error, or the null device.
HANDLE ChildOutputHandle(ChildOutput output) {
    HANDLE copy = nullptr;
    if (output == ChildOutput::ToStandardError) {
        HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        if (err == nullptr || err == INVALID_HANDLE_VALUE ||
            !::DuplicateHandle(::GetCurrentProcess(), err, ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
            return nullptr;
        return copy;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    copy = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    return copy == INVALID_HANDLE_VALUE ? nullptr : copy;
}

uint32_t Start(const std::string& commandLine, int showMode, const wchar_t* environment,
               ChildOutput output = ChildOutput::Inherit) {
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) return WINEXEC_FILE_NOT_FOUND;
    const std::string program = FindProgram(args[0]);
    if (program.empty()) return WINEXEC_FILE_NOT_FOUND;
    std::wstring line = Widen(commandLine);  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = WORD(showMode);
    // Output elsewhere: the one handle made for it is inherited (with whatever else this
    // process made inheritable: its standard handles at most).
    HANDLE out = output == ChildOutput::Inherit ? nullptr : ChildOutputHandle(output);
    if (out) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = out;
    }
    PROCESS_INFORMATION info{};
    // Otherwise no handles inherited; its own process group, so our console's Ctrl+C is not
    // its.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    const BOOL started = ::CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr,
                                          out ? TRUE : FALSE, flags,
                                          const_cast<wchar_t*>(environment), nullptr, &startup,
                                          &info);
    const DWORD error = GetLastError();
    if (out) ::CloseHandle(out);
    if (!started) return WinExecResult(error);
    // Never waited for; the system keeps no zombie once both handles are closed.
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return WINEXEC_SUCCESS;
}

}  // namespace

std::string FindProgram(const std::string& nameIn) {
    if (nameIn.empty()) return std::string();
    std::string name = nameIn;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.find('/') != std::string::npos || name.find(':') != std::string::npos)
        return WithExtension(name);
    std::string local = WithExtension(GetCurrentDirectoryA() + "/" + name);
    if (!local.empty()) return local;
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::vector<wchar_t> value(n ? n : 1);
    const DWORD got = n ? ::GetEnvironmentVariableW(L"PATH", value.data(), n) : 0;
    const std::string paths =
        got && got < n ? win::Narrow(std::wstring_view(value.data(), got)) : std::string();
    size_t pos = 0;
    while (pos < paths.size()) {
        size_t next = paths.find(';', pos);
        if (next == std::string::npos) next = paths.size();
        const std::string dir = paths.substr(pos, next - pos);
        if (!dir.empty()) {
            std::string candidate = WithExtension(dir + "/" + name);
            if (!candidate.empty()) return candidate;
        }
        pos = next + 1;
    }
    return std::string();
}

uint32_t WinExec(const std::string& commandLine, int showMode) {
    return Start(commandLine, showMode, nullptr);
}

uint32_t WinExec(const std::string& commandLine, int showMode, ChildOutput output) {
    return Start(commandLine, showMode, nullptr, output);
}

uint32_t WinExec(const std::string& commandLine, int showMode, const EnvironmentChanges& changes) {
    const std::wstring block = ChangedEnvironment(changes);
    if (block.empty()) return WINEXEC_OUT_OF_RESOURCES;
    return Start(commandLine, showMode, block.c_str());
}

std::vector<PROCESS_ENTRY> ListProcesses() {
    std::vector<PROCESS_ENTRY> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;  // another user's, or gone
        wchar_t path[32768];
        DWORD size = DWORD(std::size(path));
        const bool named = ::QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
        ::CloseHandle(process);
        if (!named) continue;
        PROCESS_ENTRY e;
        e.pid = int32_t(entry.th32ProcessID);
        // The file's identity: its volume and file index, which a copy elsewhere differs in.
        HANDLE file = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        if (file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info)) {
            e.exeKnown = true;
            e.exeDevice = info.dwVolumeSerialNumber;
            e.exeInode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        e.exePath = win::NarrowPath(std::wstring_view(path, size));
        const size_t slash = e.exePath.find_last_of('/');
        e.exeFile = slash == std::string::npos ? e.exePath : e.exePath.substr(slash + 1);
        out.push_back(std::move(e));
    }
    ::CloseHandle(snapshot);
    return out;
}

bool TerminateProcessById(int32_t pid) {
    if (pid <= 0) return false;
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process) return false;
    const bool ok = ::TerminateProcess(process, 1) != FALSE;
    ::CloseHandle(process);
    return ok;
}

int32_t GetCurrentProcessId() { return int32_t(::GetCurrentProcessId()); }

bool IsProcessAlive(int32_t pid) {
    if (pid <= 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

}  // namespace platform
