// The headers other libraries include carry no libcurl, so that another implementation of
// IHttpChannel and IHttpTransport builds the engine without it: this file fails to compile
// when one of them brings curl.h in. CurlSetup.h, private to the libcurl sources, is left out.
#include "http/CBandwidthShare.h"
#include "http/CCurlTransport.h"
#include "http/CHttpRelay.h"
#include "http/CHttpTransfer.h"
#include "http/CMirrorProbe.h"
#include "http/CPHttp.h"
#include "http/CReceivePace.h"
#include "http/HttpUrl.h"
#include "http/IHttpChannel.h"
#include "http/IHttpOutbound.h"
#include "http/IHttpTransport.h"
#include "http/MirrorProbeFigure.h"
#include "http/TransferWatch.h"
#include "http/UrlDownload.h"

#if defined(CURLINC_CURL_H) || defined(__CURL_CURL_H)
#error "a public header of src/http includes libcurl"
#endif
