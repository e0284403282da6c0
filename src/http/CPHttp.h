// The HTTP channel over libcurl (see IHttpChannel for what it promises).
//
// Ownership: the channel owns its libcurl handles (one easy handle kept across downloads, so
// the connection is reused where the server allows it, and one multi handle that drives the
// transfer and carries the wake-up for Cancel) and the body's write buffer; they live in
// Handles, inside CPHttp.cpp, so that this header and those that include it carry no libcurl.
// Threads: as IHttpChannel, checked with CThreadChecker when the checks are on: a Download
// binds the channel to its thread until it returns, then the next thread to call takes it;
// Cancel is for any thread. Errors: as IHttpChannel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "http/IHttpChannel.h"
#include "support/CThreadChecker.h"

class CPHttp final : public IHttpChannel {
public:
    CPHttp();
    ~CPHttp() override;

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
    class Transfer;  // the state of one Download, on its caller's stack
    struct Handles;  // the libcurl handles and their lock

    int Fetch(const char* remoteName, const char* localFile, int32_t size, const HttpBounds& bounds,
              const HttpResume* resume);
    void CloseHandles();
    bool SetUpServer(const std::string& host, bool secure);
    bool SetUpHeaders();
    bool SetUpHandles(bool secure, const char* userName, const char* password);
    bool StartRequest(Transfer& transfer, const HttpResume* resume);
    void ApplyRate();
    void Drive(Transfer& transfer);
    int Finish(Transfer& transfer);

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
