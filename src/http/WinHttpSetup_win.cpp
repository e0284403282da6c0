#include <algorithm>
#include <string>

#include "support/PathUtils.h"

// After the portable headers: it brings <windows.h>, whose macros would rewrite them.
#include "http/WinHttpSetup.h"

// Last: <windows.h> defines macros that would rewrite the portable declarations.
#include "platform/WinText_win.h"

namespace {

// As many as the libcurl channel follows.
constexpr DWORD kMaxRedirects = 10;
// Time-outs WinHTTP takes as int milliseconds; ours never come near this.
constexpr std::chrono::milliseconds kLongestBackstop{24LL * 3600 * 1000};
constexpr std::chrono::milliseconds kBackstopMargin{10000};

std::wstring Agent() {
    std::string agent;
    SplitPath(GetProgramFileName(), nullptr, nullptr, nullptr, &agent, nullptr);
    return platform::win::Widen(agent);
}

}  // namespace

HINTERNET OpenWinHttpSession() {
    const std::wstring agent = Agent();
    // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY is refused (ERROR_INVALID_PARAMETER) before
    // Windows 8.1.
    HINTERNET session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    return session;
}

bool SetUpWinHttpRequest(HINTERNET request, std::chrono::milliseconds backstop) {
    DWORD redirects = kMaxRedirects;
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    const int ms = static_cast<int>(std::min(backstop, kLongestBackstop).count());
    // The policy is WinHTTP's default already: set again to be sure of it, but not needed
    // (older WinHTTP builds refuse the option). The log-on policy stays the system's, so a
    // proxy that takes the user's Windows log-on keeps working.
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    return WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                            sizeof redirects) &&
           WinHttpSetTimeouts(request, ms, ms, ms, ms);
}

std::chrono::milliseconds WinHttpBackstop(std::chrono::milliseconds answer,
                                          std::chrono::milliseconds stall,
                                          std::chrono::milliseconds total) {
    return std::max({answer, stall, total}) + kBackstopMargin;
}
