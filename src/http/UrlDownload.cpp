/*
 * Splits the URL, opens a channel made for this one call and hands the transfer to it.
 */
#include "http/UrlDownload.h"

#include <memory>

#include "http/HttpUrl.h"
#include "http/IHttpTransport.h"

int UrlDownload(IHttpTransport& transport, const std::string& url, const char* localFile,
                IHttpOutbound* observer, const HttpBounds& bounds, std::string* stop) {
    HttpUrlParts parts;
    const std::unique_ptr<IHttpChannel> http = transport.MakeChannel();
    http->outbound = observer;
    // The || lets Open run only on parts that SplitHttpUrl has accepted; both failures end the
    // same way.
    if (!SplitHttpUrl(MakeFullUrl(url), &parts) ||
        !http->Open(parts.host, nullptr, nullptr, parts.port, parts.secure ? 1 : 0)) {
        if (stop) *stop = HttpStopText(HttpStop::Unusable, 0);
        return 0;
    }
    int result = http->Download(parts.object.c_str(), localFile, 0, bounds);
    // Read before returning, since the channel is destroyed together with http.
    if (stop) *stop = http->GetStopText();
    return result;
}

int UrlDownload(const std::string& url, const char* localFile, IHttpOutbound* observer,
                const HttpBounds& bounds, std::string* stop) {
    return UrlDownload(SystemHttpTransport(), url, localFile, observer, bounds, stop);
}
