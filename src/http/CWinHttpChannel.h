// The HTTP channel over WinHTTP, for Windows (see IHttpChannel for what it promises; the
// reports, stop reasons and files are those of the libcurl channel, through CHttpTransfer).
//
// Ownership: the channel owns its WinHTTP session and connection (kept across downloads, so
// the connection is reused where the server allows it), the request of the Download in
// progress (CWinHttpRequest, asynchronous) and the body's write buffer; they live in Handles,
// inside CWinHttpChannel_win.cpp, so that no header outside src/http sees WinHTTP.
// Threads: as IHttpChannel, checked with CThreadChecker when the checks are on. A Download
// waits on its own thread for WinHTTP's callbacks; Cancel, from any thread, sets a flag and
// wakes that wait, and the Download's thread then closes its request (a flag checked
// between reads, every read bounded by the watch's next check: no handle is closed under
// another thread). Errors: as IHttpChannel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "http/CHttpChannelBase.h"

class CHttpTransfer;

class CWinHttpChannel final : public CHttpChannelBase {
public:
    CWinHttpChannel();
    ~CWinHttpChannel() override;

    int Open(const std::string& server, const char* userName, const char* password, uint16_t port,
             int secure) override;
    void Cancel() override;
    void Close() override;

private:
    struct Handles;  // the WinHTTP handles, the request and the wake-up

    int Fetch(const char* remoteName, const char* localFile, int32_t size, const HttpBounds& bounds,
              const HttpResume* resume) override;
    bool StartRequest(CHttpTransfer& transfer, const TransferLimits& limits,
                      const HttpResume* resume);
    struct Drive;  // the state of one Download's request, on its caller's stack
    void Run(CHttpTransfer& transfer, Drive& drive);
    bool Answer(CHttpTransfer& transfer);
    int Finish(CHttpTransfer& transfer, const Drive& drive);
    void CloseHandles();

    const std::unique_ptr<Handles> m_handles;  // made with the channel, kept until its end
    std::unique_ptr<char[]> m_block;  // the body's write buffer, made by the first Download
};
