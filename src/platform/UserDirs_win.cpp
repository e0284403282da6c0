// UserDirs.h over Win32: the user's known folders, each overridable through the environment
// variable Windows sets for it (LOCALAPPDATA, APPDATA, TEMP, USERPROFILE).
#include "platform/UserDirs.h"

#include <vector>

#include "platform/WinText_win.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

namespace {

// The variable's value with '/' separators and no trailing one; empty when unset.
std::string FromEnv(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n <= 1) return {};
    std::vector<wchar_t> value(n);
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    if (got == 0 || got >= n) return {};
    std::string s = win::NarrowPath(std::wstring_view(value.data(), got));
    while (s.size() > 3 && s.back() == '/') s.pop_back();
    return s;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string s;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) s = win::NarrowPath(path);
    ::CoTaskMemFree(path);
    return s;
}

std::string FromEnvOrFolder(const wchar_t* name, REFKNOWNFOLDERID id) {
    std::string s = FromEnv(name);
    return s.empty() ? KnownFolder(id) : s;
}

}  // namespace

std::string GetUserHomeDir() {
    std::string s = FromEnvOrFolder(L"USERPROFILE", FOLDERID_Profile);
    return s.empty() ? GetUserRuntimeDir() : s;
}

std::string GetUserStateDir() { return FromEnvOrFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

std::string GetUserConfigDir() { return FromEnvOrFolder(L"APPDATA", FOLDERID_RoamingAppData); }

std::string GetUserRuntimeDir() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
    std::string s = win::NarrowPath(std::wstring_view(buffer, n));
    while (s.size() > 3 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace platform
