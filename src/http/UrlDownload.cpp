#include "http/UrlDownload.h"

#include "http/CPHttp.h"
#include "http/HttpUrl.h"

int UrlDownload(const std::string& url, const char* localFile, IHttpOutbound* observer) {
    HttpUrlParts parts;
    if (!SplitHttpUrl(MakeFullUrl(url), &parts)) return 0;
    CPHttp http;
    http.outbound = observer;
    if (!http.Open(parts.host, nullptr, nullptr, parts.port, parts.secure ? 1 : 0)) return 0;
    return http.Download(parts.object.c_str(), localFile, 0);
}
