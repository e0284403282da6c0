#include "http/CCurlTransport.h"
#include "http/IHttpTransport.h"

IHttpTransport& SystemHttpTransport() {
    // Holds no state: shared by every thread, and its destruction at exit frees nothing.
    static CCurlTransport transport;
    return transport;
}
