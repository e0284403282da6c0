#include "http/CurlSetup.h"

#include <cstdlib>
#include <string>

#include "support/PathUtils.h"

namespace {

constexpr long kMaxRedirects = 10;

}  // namespace

void InitCurl() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;
}

bool SetUpTransferHandle(CURL* curl, bool secure) {
    std::string agent;
    SplitPath(GetProgramFileName(), nullptr, nullptr, nullptr, &agent, nullptr);
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, agent.c_str());  // libcurl keeps its own copy
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (caFile && *caFile) set(CURLOPT_CAINFO, caFile);
    if (!ok) return false;
    // A name lookup still running when a request is closed is left to finish on its own
    // instead of being waited for.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    return true;
}
