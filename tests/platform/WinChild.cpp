// A small Windows program that PlatformWinTest.cpp starts:
//   platform_child write <file> [args...]  writes "<arg>|<arg>|...#<U_TEST_VAR or ->" in UTF-8
//                                          to <file>.tmp, then renames it to <file>
//   platform_child sleep <ms>              sleeps, so the process table can show it
// Arguments arrive as UTF-16 (the system splits the line), so Korean text survives.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {
std::string Utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}
}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"sleep") {
        Sleep(DWORD(_wtoi(argv[2])));
        return 0;
    }
    if (mode != L"write") return 2;
    std::string text;
    for (int i = 3; i < argc; ++i) text += (i > 3 ? "|" : "") + Utf8(argv[i]);
    wchar_t value[256];
    const DWORD n = GetEnvironmentVariableW(L"U_TEST_VAR", value, 256);
    text += "#" + (n > 0 && n < 256 ? Utf8(value) : std::string("-"));
    const std::wstring target = argv[2];
    const std::wstring temp = target + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
