// The implementations the HTTP tables run against: a fixture that takes WithTransport runs
// each of its tests once per entry of kTransports, so another implementation of
// IHttpTransport runs the same tables once it is listed there: libcurl's on Linux, WinHTTP's
// on Windows (under Wine here).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "http/IHttpTransport.h"
#ifdef _WIN32
#include "http/CWinHttpTransport.h"
#else
#include "http/CCurlTransport.h"
#endif

struct TransportParam {
    const char* name;  // the test name's suffix
    IHttpTransport& (*transport)();
};

#ifdef _WIN32
inline IHttpTransport& WinHttpTransport() {
    static CWinHttpTransport transport;
    return transport;
}

inline const TransportParam kTransports[] = {{"WinHttp", &WinHttpTransport}};
#else
inline IHttpTransport& CurlTransport() {
    static CCurlTransport transport;
    return transport;
}

inline const TransportParam kTransports[] = {{"Curl", &CurlTransport}};
#endif

// gtest prints a test's parameter by this.
inline void PrintTo(const TransportParam& param, std::ostream* out) { *out << param.name; }

inline std::string TransportName(const testing::TestParamInfo<TransportParam>& info) {
    return info.param.name;
}

// Gives a fixture the transport of its run; static, so a test's threads may call it too.
class WithTransport : public testing::WithParamInterface<TransportParam> {
protected:
    static IHttpTransport& Transport() { return GetParam().transport(); }
    static std::unique_ptr<IHttpChannel> NewChannel() { return Transport().MakeChannel(); }
};

#define INSTANTIATE_FOR_TRANSPORTS(fixture) \
    INSTANTIATE_TEST_SUITE_P(Transports, fixture, testing::ValuesIn(kTransports), TransportName)
