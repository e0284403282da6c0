// Connectivity and socket start-up checks.
#pragma once

// True when some network interface is up, running, not loopback and has an address.
bool InternetGetConnectedState();
// True when a socket can be created (the socket layer works).
bool SocketStartup();
