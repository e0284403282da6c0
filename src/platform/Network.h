// Connectivity and socket start-up checks.
#pragma once

namespace platform {

// True when some network interface is up, running, not loopback and has an address.
bool InternetGetConnectedState();
// True when a socket can be created (the socket layer works).
bool SocketStartup();

}  // namespace platform
