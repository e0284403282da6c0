// Helpers of the Win32 implementations (*_win.cpp only). Our strings are UTF-8; the wide (W)
// calls take UTF-16, so Korean and any other names work whatever the ANSI code page is (the
// A calls would read our bytes in that code page). Also Win32 error codes as errno values and
// FILETIME between ours and the system's.
// Include this after the portable headers: <windows.h> defines macros (FILE_ATTRIBUTE_*,
// SW_*, GetFullPathName, ...) that would rewrite their declarations.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

#include <windows.h>

namespace platform::win {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);
// Narrow with '\' turned into '/', the separator our callers look for.
std::string NarrowPath(std::wstring_view wide);

// The errno value of a Win32 error code (EIO for the ones without a match).
int ErrnoOf(DWORD error);
// Sets errno from GetLastError(); false, for "return FailWithLastError();".
bool FailWithLastError();

inline ::FILETIME ToSystem(const platform::FILETIME& ft) {
    return ::FILETIME{ft.dwLowDateTime, ft.dwHighDateTime};
}
inline platform::FILETIME FromSystem(const ::FILETIME& ft) {
    return platform::FILETIME{ft.dwLowDateTime, ft.dwHighDateTime};
}

// FileHandle keeps a HANDLE as an integer; this gives the same HANDLE back.
inline HANDLE ToHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
inline intptr_t FromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

}  // namespace platform::win
