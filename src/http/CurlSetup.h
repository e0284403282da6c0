// Private to the libcurl implementation in src/http (CPHttp, CMirrorProbe): no public header
// includes it, so libcurl's types stay out of every other library.
// The options every transfer handle of the updater carries: no signals, GET with the program's
// name as agent, paths as given, http/https only, redirects followed (a secure start never
// leaves TLS), certificate and host-name checks against the system's CA store (SSL_CERT_FILE
// instead, when set), and name lookups left to finish on their own when a handle closes.
// Errors: false when libcurl refused an option; nothing throws.
#pragma once

#include <curl/curl.h>

bool SetUpTransferHandle(CURL* curl, bool secure);

// libcurl's global set-up, made once per process before the first handle (any thread; later
// calls wait for the first to finish).
void InitCurl();
