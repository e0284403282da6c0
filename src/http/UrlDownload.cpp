#include "http/UrlDownload.h"

#include "http/HttpUrl.h"

int UrlDownload(const std::string& url, const char* localFile, IHttpOutbound* observer,
                const HttpBounds& bounds, std::string* stop) {
    HttpUrlParts parts;
    CPHttp http;
    http.outbound = observer;
    if (!SplitHttpUrl(MakeFullUrl(url), &parts) ||
        !http.Open(parts.host, nullptr, nullptr, parts.port, parts.secure ? 1 : 0)) {
        if (stop) *stop = CPHttp::StopText(HttpStop::Unusable, 0);
        return 0;
    }
    int result = http.Download(parts.object.c_str(), localFile, 0, bounds);
    if (stop) *stop = http.GetStopText();
    return result;
}
