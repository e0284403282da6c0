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

#include "http/CHttpChannelBase.h"

class CPHttp final : public CHttpChannelBase {
public:
    CPHttp();
    ~CPHttp() override;

    int Open(const std::string& server, const char* userName, const char* password, uint16_t port,
             int secure) override;
    void Cancel() override;
    void Close() override;

private:
    class Transfer;  // the state of one Download, on its caller's stack
    struct Handles;  // the libcurl handles and their lock

    int Fetch(const char* remoteName, const char* localFile, int32_t size, const HttpBounds& bounds,
              const HttpResume* resume) override;
    void CloseHandles();
    bool SetUpServer(const std::string& host, bool secure);
    bool SetUpHeaders();
    bool SetUpHandles(bool secure, const char* userName, const char* password);
    bool StartRequest(Transfer& transfer, const HttpResume* resume);
    void ApplyRate();
    void Drive(Transfer& transfer);
    int Finish(Transfer& transfer);

    const std::unique_ptr<Handles> m_handles;  // made with the channel, kept until its end
    std::unique_ptr<char[]> m_block;  // the body's write buffer, made by the first Download
};
