// One-shot download of one absolute URL into one local file, through a temporary channel
// (a fresh connection for every call). Runs on the calling thread; nothing is logged.
#pragma once

#include <string>

#include "http/IHttpChannel.h"
#include "http/IHttpOutbound.h"

class IHttpTransport;

// url: an http or https URL; a URL that does not begin with "http" (any case) is taken as
// "http://" + url. localFile: where to store the body; null stores it in the current
// directory under the last component of the URL's path. observer: receives the reports, or
// null. bounds: the transfer's size cap and total deadline (the channel's speed floor and
// time-outs apply as well). stop: when not null, receives the channel's stop text
// (IHttpChannel::GetStopText; "unusable channel" when the URL or the channel cannot be used).
// Result: the channel's Download result (1: a 2xx answer read to its end), or 0 when the URL
// cannot be used or the channel cannot be opened. The channel comes from transport.
int UrlDownload(IHttpTransport& transport, const std::string& url, const char* localFile,
                IHttpOutbound* observer, const HttpBounds& bounds = HttpBounds{},
                std::string* stop = nullptr);
// The same through SystemHttpTransport().
int UrlDownload(const std::string& url, const char* localFile, IHttpOutbound* observer,
                const HttpBounds& bounds = HttpBounds{}, std::string* stop = nullptr);
