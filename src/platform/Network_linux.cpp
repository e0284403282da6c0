/*
 * Answers from local state alone, the interface list and a trial socket, so a true result doesn't
 * show that a remote host can be reached.
 */
#include "platform/Network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool InternetGetConnectedState() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (struct ifaddrs* i = list; i && !connected; i = i->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (!i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const unsigned flags = i->ifa_flags;
        connected = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return connected;
}

bool SocketStartup() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Covers a system where IPv4 is turned off.
    if (s < 0) s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    close(s);
    return true;
}

}  // namespace platform
