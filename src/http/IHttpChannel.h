// One HTTP channel as the engine sees it: a connection to one web server under one base path,
// through which files are fetched into local files with progress reports to `outbound`. Made
// by an IHttpTransport; CPHttp is the implementation over libcurl.
//
// What every implementation promises:
// Ownership: the channel owns its connection, its handles and its buffers; `outbound` and
// `bandwidth` are not owned. The owner destroys the channel once no call of it is running
// (Cancel included); destruction closes it and never waits for the network.
// Threads: the channel belongs to one thread at a time. While a Download runs, it is the
// thread running it: no other call but Cancel may be made then. Between two Downloads, Open,
// SetPath, Close, the settings below and every Get* are called by one thread, one at a time:
// the one that ran the last Download, or one that waited for its return (a join); before
// the first Download, the one that made the channel. Cancel may be called from any thread at
// any time, including from an outbound callback. Reports are made on the thread running
// Download (see IHttpOutbound).
// Errors: every failure is a result of 0 with a stop reason (GetStop); nothing is logged and
// nothing throws. An exception thrown by `outbound` fails the transfer like a read error
// (HttpStop::Observer, the local file removed, no further reports); it is not passed on.
// Bounds: every wait is bounded by the settings and HttpBounds below, through the rules of
// TransferWatch (answer, total deadline, size cap, stall, speed floor).
#pragma once

#include <cstdint>
#include <string>

#include "http/IHttpOutbound.h"
#include "http/TransferWatch.h"

class CBandwidthShare;

// Bodies are stored with 32-bit file positions: no body of 4 GiB or more.
inline constexpr uint64_t kHttpMaxBody = 0xFFFFFFFFull;
// The speed floor: a transfer that brings less than 1 KiB/s over 30 s fails, so a trickling
// mirror cannot hold a run (at 1 byte/s a 5 KB archive would take 1.4 h). A slow but steady
// mirror (20 KB/s) is twenty times above it, and 30 s rides out a short stall of a busy mirror.
inline constexpr uint32_t kHttpFloorBytesPerSecond = 1024;
inline constexpr uint32_t kHttpFloorWindowMs = 30000;

// What one Download may take.
struct HttpBounds {
    // Most bytes of body stored: a declared length above it is refused before the local file
    // is touched; a body running past it is cut and the transfer fails (too large).
    uint64_t maxBytes = kHttpMaxBody;
    // Longest the whole transfer may take, from the request on, in ms (time-out); 0: none.
    uint32_t deadlineMs = 0;
};

// A Download that continues a partial local file, or that fills one region of a local file.
struct HttpResume {
    // Bytes of the local file kept: the rest is asked for from there (0: the whole body).
    uint64_t from = 0;
    // Above from: only bytes from..to-1 are asked for, and written at their own offsets into
    // the local file, which is neither truncated nor removed (created when missing), so that
    // two channels can fill two regions of one file. The answer must be a 206 for exactly
    // that range of a file of the Download's size; anything else, a 200 included, fails with
    // HttpStop::Range before a byte is written. Reports count the region alone: size is
    // to - from, received starts at 0. 0: to the end of the file, as above.
    uint64_t to = 0;
    // The partial's ETag or Last-Modified, sent as If-Range so that a changed file comes whole
    // (empty: none sent).
    std::string validator;
};

// Why the last Download of a channel ended.
enum class HttpStop {
    None,       // read to its end (or no Download yet)
    Unusable,   // channel not open, no remote name, or no request could be made of it
    Status,     // answer outside 200..299 (IHttpChannel::GetStatus)
    TimedOut,   // no answer within `timeout`, or past the transfer's deadline
    Stalled,    // nothing received for `stallTimeout`
    TooSlow,    // below the speed floor for a whole floor window
    TooLarge,   // body above the transfer's cap (at most kHttpMaxBody), declared or received
    Cancelled,  // Cancel
    LocalFile,  // the local file could not be created or written
    Network,    // connection failed or cut, or an answer that could not be read
    Observer,   // `outbound` threw
    Range,      // a partial answer (206) for another range or another length than asked
};

// Log text of a stop: "completed", "unusable channel", "status 404" (with status), "time-out",
// "stalled", "too slow", "too large", "cancelled", "local write error", "network error",
// "observer error", "range mismatch".
std::string HttpStopText(HttpStop stop, int status);

class IHttpChannel {
public:
    virtual ~IHttpChannel() = default;
    IHttpChannel(const IHttpChannel&) = delete;
    IHttpChannel& operator=(const IHttpChannel&) = delete;

    // Prepares the channel for server (closing it first when open); sends nothing. server may
    // begin with "http://" or "https://" (any case; the latter makes the channel secure) and
    // may carry a base path after the host ("HOST/dir/sub" gives base path "dir/sub/"). A
    // port in the host text is not recognised: it comes from port (0: the scheme's default).
    // userName and password may be null (the updater passes none). A secure channel makes
    // every request over TLS with certificate and host-name checks against the system's CA
    // store (on Linux the file named by SSL_CERT_FILE instead, when that is set; Windows has
    // its certificate store only). 1 on success; 0 for an empty or invalid host name or when
    // the channel cannot be set up.
    virtual int Open(const std::string& server, const char* userName, const char* password,
                     uint16_t port, int secure) = 0;
    // Base path prefixed to every remote name; "/" is appended when path is not empty and
    // does not end with one.
    virtual void SetPath(const std::string& path) = 0;
    // Fetches base path + remoteName into localFile (null: the remote name's last component
    // in the current directory). size is the expected length, or 0 to take Content-Length.
    // The answer's headers must come within `timeout` ms, else the request is closed and,
    // after a 100 ms pause, the result is 0; the channel stays usable. The local file is
    // replaced only after a 2xx answer. 1: a 2xx answer whose body was read to its end
    // without a cancel. 0 otherwise: before Open, remoteName null, time-out, status outside
    // 200..299 (local file untouched), a declared length above bounds.maxBytes (local file
    // untouched), local file not creatable, read or write error, a body past
    // bounds.maxBytes, past bounds.deadlineMs, below the speed floor or stalled (partial file
    // removed, no OnDownloadEnd), Cancel (see Cancel). GetStop says which.
    // With resume: the local file is a partial one that stays after a failed transfer (it is
    // never removed). resume->from > 0 asks for the bytes from there on: a 206 whose
    // Content-Range starts there (and, with size, ends at size) appends to the first from
    // bytes of the local file, reported first as one block of from bytes; a 200 replaces the
    // local file with the whole body (the partial was stale); any other 206 fails with
    // HttpStop::Range, the local file untouched. bounds.maxBytes caps the whole file.
    // With resume->to above resume->from: one region of the local file (see HttpResume); 1
    // only when the body filled the region, which a failure never removes.
    virtual int Download(const char* remoteName, const char* localFile, int32_t size,
                         const HttpBounds& bounds, const HttpResume* resume) = 0;
    // Without resume.
    int Download(const char* remoteName, const char* localFile, int32_t size,
                 const HttpBounds& bounds) {
        return Download(remoteName, localFile, size, bounds, nullptr);
    }
    // With the channel's own bounds only: kHttpMaxBody and no total deadline.
    int Download(const char* remoteName, const char* localFile, int32_t size) {
        return Download(remoteName, localFile, size, HttpBounds{}, nullptr);
    }
    // Ends the transfer in progress at once: before the answer, nothing is touched; while
    // waiting for body data, the partial file is removed and no OnDownloadEnd is made; seen
    // between two blocks, OnDownloadEnd is made and the partial file stays. Download result
    // 0. A Cancel before Download starts is forgotten by it. Any thread; never blocks for
    // longer than a lock held only briefly.
    virtual void Cancel() = 0;
    // Releases every handle and connection and empties the base path; Open may follow.
    // Bounded: it never waits for the network.
    virtual void Close() = 0;

    // Why the last Download ended, and the status of its final answer (0: none came).
    // Read by the thread that called Download, after it returned.
    virtual HttpStop GetStop() const = 0;
    virtual int GetStatus() const = 0;
    // Log text of GetStop() (see HttpStopText).
    std::string GetStopText() const { return HttpStopText(GetStop(), GetStatus()); }
    // The last final answer's validator: its strong ETag, else its Last-Modified (empty:
    // neither). Known from OnDownloadBegin on.
    virtual const std::string& GetValidator() const = 0;
    // Where the last Download's body began in the local file: resume->from after a 206 that
    // continued a partial, else 0 (also after a region).
    virtual uint64_t GetResumedFrom() const = 0;
    // Body bytes the last Download received over the network (kept ones not counted) and the
    // time from its request to its end in microseconds; both 0 when no request was made.
    virtual uint64_t GetReceivedBytes() const = 0;
    virtual uint64_t GetElapsedMicros() const = 0;

    // Settings, written by the owner between Downloads and read by every implementation
    // alike when a Download starts (outbound: afresh before each report).
    // Longest wait in ms for a request to be sent and its response headers received.
    uint32_t timeout = 3000;
    // Longest wait in ms for the next body byte once the answer is in (the receive time-out).
    uint32_t stallTimeout = 60000;
    // The speed floor: each window of floorWindow ms once the answer is in must bring at least
    // floorBytesPerSecond per second of it (0 in either: no floor).
    uint32_t floorBytesPerSecond = kHttpFloorBytesPerSecond;
    uint32_t floorWindow = kHttpFloorWindowMs;
    // Receiver of the transfer reports, or null.
    IHttpOutbound* outbound = nullptr;
    // The run's bandwidth cap, or null (none): a Download counts as transferring in it and
    // keeps its receive rate at its share. Must outlive every Download.
    CBandwidthShare* bandwidth = nullptr;

protected:
    IHttpChannel() = default;

    // The rules of one Download by the settings and its bounds: the size cap at most
    // kHttpMaxBody, and at most the region's length for a region.
    TransferLimits LimitsFor(const HttpBounds& bounds, const HttpResume* resume) const;
};
