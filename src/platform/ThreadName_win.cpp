// ThreadName.h over Win32: the thread description (Windows 10 1607 and later), which
// debuggers and the process tools show. Looked up at run time: older systems lack it, and so
// do the cross compiler's headers here.
#include "platform/ThreadName.h"

#include "platform/WinText_win.h"

namespace platform {

namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename F>
F Kernel32(const char* name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // The usual cast of a looked-up entry point to its real type.
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)))
                  : nullptr;
}

}  // namespace

bool SetCurrentThreadName(const std::string& name) {
    static const auto set = Kernel32<SetDescription>("SetThreadDescription");
    return set &&
           SUCCEEDED(set(::GetCurrentThread(), win::Widen(name.substr(0, kMaxThreadName)).c_str()));
}

std::string GetCurrentThreadName() {
    static const auto get = Kernel32<GetDescription>("GetThreadDescription");
    PWSTR name = nullptr;
    if (!get || FAILED(get(::GetCurrentThread(), &name)) || !name) return {};
    std::string out = win::Narrow(name);
    ::LocalFree(name);
    return out;
}

}  // namespace platform
