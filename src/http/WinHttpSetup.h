// What every WinHTTP session and request of ours shares (Windows only: included by *_win.cpp
// alone), as CurlSetup is for libcurl: the user agent, the proxy, redirects, TLS checks and
// WinHTTP's own time-outs.
//
// WinHTTP rather than WinINet: WinINet is the browser's stack, made for an interactive user
// (it may show dialogs for certificates, proxy log-ons and dial-up, keeps a per-user cache
// and cookie jar, and is not supported in a service); WinHTTP is the one for programs and
// services, shows no UI, caches nothing and takes the system's proxy configuration, proxy
// auto-config (WPAD, PAC) included, through WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY. What Wine 8
// showed (a trial, then the tests): the asynchronous mode with that access type and
// loopback requests worked; a pending read abandoned by closing its handle let go within
// milliseconds, a pending answer only once the server answered or went (so CWinHttpRequest
// never waits for it); reads of more than is available wait for the rest (so every read
// follows a query); interim answers to HTTP/1.0 requests are refused; idle connections are
// pooled for the whole process, not per session.
//
// Threads: any. Errors: results (null or false, with GetLastError); nothing is logged.
#pragma once

#include <chrono>
#include <string>

// WinText_win.h brings <windows.h> after the platform types it would otherwise rewrite.
#include "platform/WinText_win.h"

#include <winhttp.h>

// An asynchronous session for one channel or one probe (connections are pooled within a
// session only): the program's file name without extension as the user agent, as the libcurl
// channel sends it; the system's proxy configuration where WinHTTP can take it (Windows 8.1
// and later), else WinHTTP's default proxy. Null on failure.
HINTERNET OpenWinHttpSession();
// The settings of one request: redirects followed (at most as many as libcurl is allowed;
// never from https to http, and never to another scheme, which WinHTTP does not speak),
// certificate and host-name checks against the system's store (WinHTTP's default: no check is
// switched off), and WinHTTP's own time-outs set to `backstop`, after ours, so that our rules
// decide.
bool SetUpWinHttpRequest(HINTERNET request, std::chrono::milliseconds backstop);
// The backstop of a transfer with these waits of ours: past the longest of them.
std::chrono::milliseconds WinHttpBackstop(std::chrono::milliseconds answer,
                                          std::chrono::milliseconds stall,
                                          std::chrono::milliseconds total);
