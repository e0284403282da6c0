// What every IHttpChannel implementation keeps the same way: the base path, the results of the
// last Download and their getters, the cancel flag, and which thread owns the channel.
// Ownership and threads as IHttpChannel says: Download binds the channel to its caller's thread
// until it returns; the getters, SetPath and the derived Open and Close are called by the
// owning thread; the cancel flag may be set from any thread. Nothing here throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/IHttpChannel.h"
#include "support/CThreadChecker.h"

class CHttpChannelBase : public IHttpChannel {
public:
    void SetPath(const std::string& path) override;
    using IHttpChannel::Download;
    int Download(const char* remoteName, const char* localFile, int32_t size,
                 const HttpBounds& bounds, const HttpResume* resume) final;

    HttpStop GetStop() const override;
    int GetStatus() const override;
    const std::string& GetValidator() const override;
    uint64_t GetResumedFrom() const override;
    uint64_t GetReceivedBytes() const override;
    uint64_t GetElapsedMicros() const override;

protected:
    // One Download on the owning thread; the result Download returns.
    virtual int Fetch(const char* remoteName, const char* localFile, int32_t size,
                      const HttpBounds& bounds, const HttpResume* resume) = 0;
    // The last Download's results cleared, as each Fetch begins.
    void ClearResults();

    std::string m_basePath;
    std::atomic<int32_t> m_cancel{0};
    HttpStop m_stop = HttpStop::None;
    int m_status = 0;
    std::string m_validator;
    uint64_t m_resumedFrom = 0;
    uint64_t m_receivedBytes = 0;
    uint64_t m_elapsedMicros = 0;
    // The thread in Download; between two, the first to call after the last one returned.
    THREAD_CHECKER(m_threadChecker);
};
