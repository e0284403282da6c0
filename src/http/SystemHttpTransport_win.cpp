#include "http/CWinHttpTransport.h"
#include "http/IHttpTransport.h"

IHttpTransport& SystemHttpTransport() {
    // Holds no state: shared by every thread, and its destruction at exit frees nothing.
    static CWinHttpTransport transport;
    return transport;
}
