// Network.h over Win32: WinINet's own connectivity question and the Windows Sockets start-up.
#include "platform/Network.h"

#include "platform/WinText_win.h"

#include <winsock2.h>
#include <wininet.h>

namespace platform {

bool InternetGetConnectedState() {
    DWORD flags = 0;
    return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

bool SocketStartup() {
    // The layer stays started for the life of the process, as the program's sockets need it.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    ::closesocket(s);
    return true;
}

}  // namespace platform
