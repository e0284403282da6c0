// The socket calls of the tests' in-process servers on both systems: Winsock on Windows, the
// POSIX calls elsewhere, behind the same names. Every server listens on 127.0.0.1 and a free
// port. Threads: any; errors: results (kNoSocket, false, -1).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace testsocket {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;
using Length = int;
inline int Poll(pollfd* p, unsigned n, int ms) { return WSAPoll(p, n, ms); }
inline void Close(Socket s) { closesocket(s); }
// Winsock is started once for the process, before the first socket.
inline bool Start() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;
using Length = size_t;
inline int Poll(pollfd* p, unsigned n, int ms) { return poll(p, n, ms); }
inline void Close(Socket s) { close(s); }
inline bool Start() { return true; }
#endif

// A listening socket on 127.0.0.1 and a free port (its number in *port); kNoSocket on failure.
inline Socket Listen(uint16_t* port, int backlog) {
    if (!Start()) return kNoSocket;
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return kNoSocket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Close(s);
        return kNoSocket;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// A port of 127.0.0.1 on which nothing listens (it did a moment ago); 0 on failure.
inline uint16_t FreePort() {
    uint16_t port = 0;
    const Socket s = Listen(&port, 1);
    if (s == kNoSocket) return 0;
    Close(s);
    return port;
}

// Whether something accepts connections on port of 127.0.0.1 (the connection is closed at once).
inline bool Connects(uint16_t port) {
    if (!Start()) return false;
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    Close(s);
    return ok;
}

// The next connection, waiting at most ms; kNoSocket when none came.
inline Socket Accept(Socket listening, int ms) {
    pollfd p{listening, POLLIN, 0};
    if (Poll(&p, 1, ms) <= 0) return kNoSocket;
    return accept(listening, nullptr, nullptr);
}

// Waits at most ms for s to be readable (or writable); false on time-out or error.
inline bool Ready(Socket s, bool write, int ms) {
    pollfd p{s, short(write ? POLLOUT : POLLIN), 0};
    return Poll(&p, 1, ms) > 0;
}

// Up to n bytes; 0 at the end, -1 on error.
inline long Receive(Socket s, char* data, size_t n) { return long(recv(s, data, Length(n), 0)); }
inline long SendSome(Socket s, const char* data, size_t n) {
    return long(send(s, data, Length(n), kNoSignal));
}

}  // namespace testsocket
