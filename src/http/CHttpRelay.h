// Stands between a channel and the channel's observer and passes every report on unchanged.
// A class that adds work to some reports derives from it, overrides those and calls the
// relay's own form to pass them on.
// Ownership: the inner observer is not owned; without one (null) the reports that answer
// answer 1. Threads: the reports come on the channel's thread (see IHttpOutbound); SetInner
// is called before the transfer starts. Nothing throws.
#pragma once

#include <cstdint>
#include <string>

#include "http/IHttpOutbound.h"

class CHttpRelay : public IHttpOutbound {
public:
    explicit CHttpRelay(IHttpOutbound* inner = nullptr) : m_inner(inner) {}

    void SetInner(IHttpOutbound* inner) { m_inner = inner; }

    void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
    int32_t OnDownloadEnd(const std::string& remoteName, int32_t received, int32_t size) override;
    int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                               int32_t size) override;
    int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                           int32_t size) override;

protected:
    ~CHttpRelay() = default;

private:
    IHttpOutbound* m_inner;
};
