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

#include "http/IHttpChannel.h"
#include "support/CThreadChecker.h"

class CHttpTransfer;

class CWinHttpChannel final : public IHttpChannel {
public:
    CWinHttpChannel();
    ~CWinHttpChannel() override;

    int Open(const std::string& server, const char* userName, const char* password, uint16_t port,
             int secure) override;
    void SetPath(const std::string& path) override;
    using IHttpChannel::Download;
    int Download(const char* remoteName, const char* localFile, int32_t size,
                 const HttpBounds& bounds, const HttpResume* resume) override;
    void Cancel() override;
    void Close() override;

    HttpStop GetStop() const override;
    int GetStatus() const override;
    const std::string& GetValidator() const override;
    uint64_t GetResumedFrom() const override;
    uint64_t GetReceivedBytes() const override;
    uint64_t GetElapsedMicros() const override;

private:
    struct Handles;  // the WinHTTP handles, the request and the wake-up

    int Fetch(const char* remoteName, const char* localFile, int32_t size, const HttpBounds& bounds,
              const HttpResume* resume);
    bool StartRequest(CHttpTransfer& transfer, const TransferLimits& limits,
                      const HttpResume* resume);
    struct Drive;  // the state of one Download's request, on its caller's stack
    void Run(CHttpTransfer& transfer, Drive& drive);
    bool Answer(CHttpTransfer& transfer);
    int Finish(CHttpTransfer& transfer, const Drive& drive);
    void CloseHandles();

    const std::unique_ptr<Handles> m_handles;  // made with the channel, kept until its end
    std::string m_basePath;
    std::atomic<int32_t> m_cancel{0};
    HttpStop m_stop = HttpStop::None;
    int m_status = 0;
    std::string m_validator;
    uint64_t m_resumedFrom = 0;
    uint64_t m_receivedBytes = 0;
    uint64_t m_elapsedMicros = 0;
    std::unique_ptr<char[]> m_block;  // the body's write buffer, made by the first Download
    // The thread in Download; between two, the first to call after the last one returned.
    THREAD_CHECKER(m_threadChecker);
};
