// The local side of one Download, the same for every channel implementation: it takes the
// final answer's status and headers, checks them (status, range, declared length), creates or
// opens the local file, buffers the body into it and makes the reports (one OnDownloadBegin,
// blocks of 1 to kReportBlock bytes, one OnDownloadEnd), with the transfer's TransferWatch.
// So the libcurl and the WinHTTP channel report alike, byte for byte.
//
// Ownership: holds the local file while the transfer runs; the write buffer, the remote and
// local names, the resume and the channel's outputs are the caller's and outlive it.
// Threads: used by the thread running Download alone (the cancel flag may be set by any).
// Errors: every failure is a stop reason (the first one wins); an exception thrown by the
// observer ends the transfer with HttpStop::Observer and is not passed on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/IHttpChannel.h"
#include "http/TransferWatch.h"
#include "support/CPFile.h"

// The body reaches the local file in writes of up to kHttpWriteBlock bytes (few system calls)
// and the observer in reports of kHttpReportBlock bytes each, the last of a write shorter.
inline constexpr uint32_t kHttpWriteBlock = 256 * 1024;
inline constexpr uint32_t kHttpReportBlock = 8192;

// What the transfer needs of the final answer (after redirects and interim answers).
struct HttpAnswer {
    int status = 0;
    bool hasContentLength = false;
    std::string contentLength;  // as sent, trimmed
    std::string contentRange;
    std::string etag;
    std::string lastModified;
};

class CHttpTransfer {
public:
    // What the transfer reads of its channel and writes into it.
    struct Channel {
        const IHttpChannel& settings;        // outbound, read afresh before each report
        const std::atomic<int32_t>& cancel;  // set by Cancel
        std::string& validator;              // GetValidator's, set by Begin
        uint64_t& resumedFrom;               // GetResumedFrom's, set by Begin
    };

    // block: kHttpWriteBlock bytes of the channel's, for the buffered body.
    CHttpTransfer(const Channel& channel, const std::string& remote, const std::string& local,
                  int32_t size, const TransferLimits& limits, const HttpResume* resume,
                  char* block);
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // Records why the transfer ends; keepPartial: a cancel seen between two blocks, which
    // ends with OnDownloadEnd and keeps the partial file.
    void Stop(HttpStop reason, bool keepPartial = false);
    void Stop(TransferVerdict verdict) { Stop(FromVerdict(verdict)); }
    bool Stopped() const { return m_stop != HttpStop::None; }

    // The final answer's headers are in: accept a 2xx answer and create the local file, then
    // report the beginning. false (and the stop reason) when the transfer ends here.
    bool Begin(const HttpAnswer& answer) noexcept;
    // n body bytes came: counted by the watch (and against the cap with the kept bytes),
    // buffered, written and reported by the block. false when that ends the transfer.
    bool OnBody(const char* data, size_t n) noexcept;
    // Reports what has come so far; false when that ends the transfer (an exception from the
    // observer included).
    bool FlushRest() noexcept;
    // Reports the whole report blocks that have come and keeps the rest buffered (for a
    // channel whose reads come in pieces of a burst: its reports stay those of one read).
    bool FlushWholeBlocks() noexcept;
    bool HasBuffered() const { return m_buffered > 0; }
    // Closes the local file and, when the transfer failed after it was created, removes it;
    // a partial file stays for the next attempt.
    void Discard();
    // Closes the local file and reports the end. false when the observer threw; the file is
    // then removed, as after any failed transfer.
    bool End();
    // A region's body ended: true when it filled the region (a shorter body, whatever its
    // Content-Length said, cannot be joined).
    bool RegionFilled();

    int32_t Received() const {
        return static_cast<int32_t>(static_cast<uint32_t>(m_offset + m_written));
    }
    // The answer's declared body length (0 when it had none), known from Begin on.
    uint64_t Declared() const { return m_declared; }
    bool HasDeclared() const { return m_hasDeclared; }
    const std::string& Remote() const { return m_remote; }

    TransferWatch m_watch;
    HttpStop m_stop = HttpStop::None;
    bool m_keepPartial = false;
    bool m_began = false;
    int m_status = 0;

private:
    static HttpStop FromVerdict(TransferVerdict verdict);

    // An exception from the observer (or an allocation failure) ends the transfer; it is not
    // passed on: Download's callers get results only.
    template <class F>
    auto Guarded(F f) noexcept -> decltype(f()) {
        try {
            return f();
        } catch (...) {
            Stop(HttpStop::Observer);
            return {};
        }
    }

    bool BeginUnguarded(const HttpAnswer& answer);
    bool OnBodyUnguarded(const char* data, size_t n);
    // Writes the first count buffered bytes at once and reports them block by block; the rest
    // stays buffered. false (and the stop reason) when a cancel is seen first or the write
    // fails.
    bool FlushBlock(uint32_t count);
    // A 206: only for the range asked, of a file of the expected size.
    bool AcceptRange(const std::string& contentRange);
    bool IsRegion() const { return m_resume && m_resume->to > m_resume->from; }
    // The region's file as it is, positioned at the region's first byte; others may write
    // other regions of it at the same time.
    bool OpenRegion();
    bool CreateTarget();
    // The partial file cut to the bytes kept, positioned at its end.
    bool OpenPartial();

    Channel m_channel;
    const std::string& m_remote;
    const std::string& m_local;
    int32_t m_size;
    const uint64_t m_cap;        // most bytes of the whole local file
    const HttpResume* m_resume;  // not owned; null: an ordinary transfer
    uint64_t m_offset = 0;       // bytes of the partial file kept before this body
    uint64_t m_regionAt = 0;     // where a region's body goes in the local file
    uint64_t m_declared = 0;
    bool m_hasDeclared = false;
    CPFile m_file;
    uint64_t m_written = 0;  // and reported
    char* const m_block;     // not owned
    uint32_t m_buffered = 0;
};
