// Receiver of one HTTP channel's transfer reports (see IHttpChannel::Download).
// Called on the thread that runs Download, before Download returns, with no lock held by the
// channel: one OnDownloadBegin (after a 2xx answer, once the local file exists), one
// OnDownloadProgress per block of 1 to 8192 bytes, then at most one OnDownloadEnd (not made
// after a read error). remoteName is the name given to Download, without the base path;
// size is the same value in every call of one transfer. The channel ignores the results.
// Sizes are 32-bit: a body of 2 GiB or more shows its byte count modulo 2^32 (read it as
// uint32_t); the channel refuses bodies of 4 GiB or more.
#pragma once

#include <cstdint>
#include <string>

class IHttpOutbound {
public:
    virtual void OnDownloadBegin(const std::string& remoteName, int32_t size) = 0;
    // received: the bytes written to the local file in all.
    virtual int32_t OnDownloadEnd(const std::string& remoteName, int32_t received,
                                  int32_t size) = 0;
    // chunk: this block's bytes; received: the bytes written so far, this block included.
    virtual int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk,
                                       int32_t received, int32_t size) = 0;
    // A continued transfer's bytes kept from before (kept of them, received counting them),
    // right after the begin and before any block: they count towards the totals and bars but
    // were not received now, so no speed counts them. An observer that makes no difference
    // takes them as a block, as this form does.
    virtual int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                                   int32_t size) {
        return OnDownloadProgress(remoteName, kept, received, size);
    }

protected:
    // Not owned by the channel: never deleted through this interface.
    ~IHttpOutbound() = default;
};
