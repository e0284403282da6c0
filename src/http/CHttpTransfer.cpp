/*
 * Turns one HTTP answer into a local file and a series of observer reports. Begin checks the
 * answer and only then touches the file; OnBody collects bytes in the caller's block, and
 * FlushBlock writes them and reports them in smaller pieces. Once the body has ended, the buffered
 * rest has to be flushed before RegionFilled or End, since both go by the written count. Each step
 * that fails records its reason through Stop and returns false; Discard or End then closes the
 * file.
 */
#include "http/CHttpTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/PathUtils.h"
#include "support/TextUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Download target: read and write, no sharing, created empty.
constexpr uint32_t kTargetMode = 0x104;
// A partial target: read and write, no sharing, content kept.
constexpr uint32_t kPartialMode = 0x000;

// Leading decimal digits, saturating; false when there are none.
bool LeadingNumber(const std::string& text, uint64_t* value) {
    // Stops at the first character that is no digit, so "1000-1999/5000" gives 1000. A number too
    // large for 64 bits becomes UINT64_MAX and stays there through further digits.
    uint64_t n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(text[i] - '0');
    *value = n;
    return i > 0;
}

// "bytes FIRST-LAST/TOTAL" of a Content-Range; total is 0 when given as "*".
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
    if (!StartsWithNoCase(text, "bytes ")) return false;
    const size_t dash = text.find('-', 6), slash = text.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
    *total = 0;
    return LeadingNumber(text.substr(6), first) && LeadingNumber(text.substr(dash + 1), last) &&
           *first <= *last &&
           (text.compare(slash + 1, std::string::npos, "*") == 0 ||
            LeadingNumber(text.substr(slash + 1), total));
}

}  // namespace

CHttpTransfer::CHttpTransfer(const Channel& channel, const std::string& remote,
                             const std::string& local, int32_t size, const TransferLimits& limits,
                             const HttpResume* resume, char* block)
    : m_watch(limits, Clock::now()),
      m_channel(channel),
      m_remote(remote),
      m_local(local),
      m_size(size),
      m_cap(limits.maxBytes),
      m_resume(resume),
      m_block(block) {}

void CHttpTransfer::Stop(HttpStop reason, bool keepPartial) {
    // The first call also settles m_keepPartial, so a later failure cannot change whether the
    // partial file is kept.
    if (m_stop != HttpStop::None) return;
    m_stop = reason;
    m_keepPartial = keepPartial;
}

HttpStop CHttpTransfer::FromVerdict(TransferVerdict verdict) {
    switch (verdict) {
        case TransferVerdict::TimedOut:
            return HttpStop::TimedOut;
        case TransferVerdict::Stalled:
            return HttpStop::Stalled;
        case TransferVerdict::TooSlow:
            return HttpStop::TooSlow;
        case TransferVerdict::TooLarge:
            return HttpStop::TooLarge;
        case TransferVerdict::GoOn:
            break;
    }
    return HttpStop::None;
}

// The cancel flag is read before the write, so a cancel seen here leaves the file exactly at the
// bytes already reported.
bool CHttpTransfer::FlushBlock(uint32_t count) {
    if (m_channel.cancel.load()) {
        Stop(HttpStop::Cancelled, true);
        return false;
    }
    if (m_file.Write(m_block, count) != count) {
        Stop(HttpStop::LocalFile);
        return false;
    }
    // Taken off the buffer before the reports: if the observer throws, bytes already in the file
    // are not left to be written a second time.
    m_buffered -= count;
    if (m_buffered > 0) std::memmove(m_block, m_block + count, m_buffered);
    // A write of 20000 bytes is reported as 8192, 8192 and 3616.
    for (uint32_t at = 0; at < count; at += kHttpReportBlock) {
        // A cancel between two blocks ends the transfer there, as if the rest had not
        // come: the partial file holds what was reported.
        if (at > 0 && m_channel.cancel.load()) {
            // The whole write is already in the file, so the unreported tail is cut off. A
            // region's file is not cut, because that would destroy the regions behind it.
            if (IsRegion() ||
                platform::SetFileHandleLength(m_file.GetHandle(), m_offset + m_written))
                Stop(HttpStop::Cancelled, true);
            else
                Stop(HttpStop::LocalFile);
            return false;
        }
        const uint32_t chunk = std::min(kHttpReportBlock, count - at);
        // Raised before the report, so that Received() includes the chunk being reported.
        m_written += chunk;
        if (IHttpOutbound* o = m_channel.settings.outbound)
            o->OnDownloadProgress(m_remote, static_cast<int32_t>(chunk), Received(), m_size);
    }
    return true;
}

bool CHttpTransfer::FlushRest() noexcept {
    return Guarded([&] { return m_buffered == 0 || FlushBlock(m_buffered); });
}

bool CHttpTransfer::FlushWholeBlocks() noexcept {
    // With 20000 bytes buffered, 16384 go out and 3616 move to the front of the block, where the
    // next body bytes follow them.
    const uint32_t whole = m_buffered - m_buffered % kHttpReportBlock;
    return Guarded([&] { return whole == 0 || FlushBlock(whole); });
}

void CHttpTransfer::Discard() {
    if (!m_began) return;
    m_file.Close();
    // With a resume the file existed before this transfer and holds earlier bytes, so it stays.
    if (!m_resume) RemoveFile(m_local);
}

bool CHttpTransfer::End() {
    // Closed before the report, since the target is opened without sharing and the observer may
    // want to use the file.
    m_file.Close();
    try {
        if (IHttpOutbound* o = m_channel.settings.outbound)
            o->OnDownloadEnd(m_remote, Received(), m_size);
        return true;
    } catch (...) {
        Stop(HttpStop::Observer);
        if (!m_resume) RemoveFile(m_local);
        return false;
    }
}

bool CHttpTransfer::RegionFilled() {
    // The bound "to" is exclusive: a region from 1000 to 3000 needs exactly 2000 written bytes.
    if (!IsRegion() || m_written == m_resume->to - m_resume->from) return true;
    Stop(HttpStop::Range);
    return false;
}

bool CHttpTransfer::Begin(const HttpAnswer& answer) noexcept {
    return Guarded([&] { return BeginUnguarded(answer); });
}

bool CHttpTransfer::BeginUnguarded(const HttpAnswer& answer) {
    // Stored before any check, so that a refused answer still leaves its status.
    m_status = answer.status;
    if (m_channel.cancel.load()) {
        Stop(HttpStop::Cancelled);
        return false;
    }
    if (m_status < 200 || m_status > 299) {
        Stop(HttpStop::Status);
        return false;
    }
    // A weak ETag may not be used to join ranges.
    m_channel.validator = !answer.etag.empty() && !StartsWithNoCase(answer.etag, "W/")
                              ? answer.etag
                              : answer.lastModified;
    // A region is written only from a partial answer: a whole body would overwrite the other
    // regions.
    if (IsRegion() && m_status != 206) {
        Stop(HttpStop::Range);
        return false;
    }
    // Must come before the length is worked out: it sets m_offset, which the sum below needs.
    if (m_status == 206 && !AcceptRange(answer.contentRange)) return false;
    uint64_t length = 0;
    const bool known = answer.hasContentLength && LeadingNumber(answer.contentLength, &length);
    m_hasDeclared = known;
    m_declared = known ? length : 0;
    // Content-Length covers only this body, so the kept bytes are added: 1000 kept and 4000
    // declared make 5000. The min keeps the sum from wrapping.
    uint64_t whole = known ? std::min(length, UINT64_MAX - m_offset) + m_offset : 0;
    TransferVerdict verdict = m_watch.Answered(Clock::now(), known ? &whole : nullptr);
    if (verdict != TransferVerdict::GoOn) {
        Stop(verdict);
        return false;
    }
    if (m_size == 0 && answer.hasContentLength)
        m_size = static_cast<int32_t>(static_cast<uint32_t>(whole));
    // A resume answered with a plain 200 leaves m_offset at 0, so the file is created anew and the
    // whole body replaces the old partial one.
    if (IsRegion() ? !OpenRegion() : m_offset == 0 ? !CreateTarget() : !OpenPartial()) {
        Stop(HttpStop::LocalFile);
        return false;
    }
    // Set before the observer is called: if it throws, Discard still knows that there is a file to
    // close.
    m_began = true;
    if (IHttpOutbound* o = m_channel.settings.outbound) {
        o->OnDownloadBegin(m_remote, m_size);
        // The kept bytes count as come, so totals and bars add up; not as received now.
        if (m_offset > 0) o->OnDownloadKept(m_remote, int32_t(m_offset), Received(), m_size);
    }
    return true;
}

bool CHttpTransfer::AcceptRange(const std::string& contentRange) {
    uint64_t first = 0, last = 0, total = 0;
    const uint64_t from = m_resume ? m_resume->from : 0;
    const bool region = IsRegion();
    // A resume from 1000 needs a range that runs to the end, such as "bytes 1000-4999/5000". A
    // region from 1000 to 3000 needs "bytes 1000-2999/5000" with a known total. A 206 that nobody
    // asked for is refused, as is a total that differs from a positive m_size.
    if ((from == 0 && !region) || !ParseContentRange(contentRange, &first, &last, &total) ||
        first != from || (total != 0 && last + 1 != total && !region) ||
        (region && (last + 1 != m_resume->to || total == 0 || last >= total)) ||
        (m_size > 0 && total != uint64_t(uint32_t(m_size)))) {
        Stop(HttpStop::Range);
        return false;
    }
    // From here m_size is the region's length, no longer the file's, so the size check has to come
    // first. m_offset stays 0, and Received() counts the region's own bytes alone.
    if (region) {
        m_regionAt = from;
        m_size = static_cast<int32_t>(static_cast<uint32_t>(m_resume->to - from));
        return true;
    }
    m_offset = from;
    m_channel.resumedFrom = from;
    return true;
}

bool CHttpTransfer::OpenRegion() {
    if (!m_file.Open(m_local, PF_SHARE_ALL)) return false;
    return platform::SeekFileHandle(m_file.GetHandle(), int64_t(m_regionAt), 0) ==
           int64_t(m_regionAt);
}

bool CHttpTransfer::CreateTarget() {
    CreateDirectories(m_local);
    RemoveFile(m_local);
    return m_file.Open(m_local, kTargetMode) != 0;
}

bool CHttpTransfer::OpenPartial() {
    if (!m_file.Open(m_local, kPartialMode)) return false;
    const platform::FileHandle h = m_file.GetHandle();
    const int64_t length = platform::SeekFileHandle(h, 0, 2);
    // A file shorter than the kept count is refused, as the body would leave a gap. A longer one
    // is cut: 9000 bytes with 8192 kept become 8192. The last seek is needed because the first one
    // moved to the old end.
    return length >= 0 && uint64_t(length) >= m_offset &&
           platform::SetFileHandleLength(h, m_offset) &&
           platform::SeekFileHandle(h, int64_t(m_offset), 0) == int64_t(m_offset);
}

bool CHttpTransfer::OnBody(const char* data, size_t n) noexcept {
    return Guarded([&] { return OnBodyUnguarded(data, n); });
}

bool CHttpTransfer::OnBodyUnguarded(const char* data, size_t n) {
    if (!m_began) {
        Stop(HttpStop::Network);
        return false;
    }
    TransferVerdict verdict = m_watch.Received(Clock::now(), n);
    // With a cap of 10000 and 4000 bytes kept, this body may bring 6000.
    if (verdict == TransferVerdict::GoOn && m_watch.ReceivedBytes() > m_cap - m_offset)
        verdict = TransferVerdict::TooLarge;  // the kept bytes count against the cap
    if (verdict != TransferVerdict::GoOn) {
        Stop(verdict);
        return false;
    }
    // Input larger than the room left is split. A block is flushed as soon as it is full, so up to
    // one byte less than a block waits here for a later flush.
    while (n > 0) {
        const auto take = static_cast<uint32_t>(std::min<size_t>(n, kHttpWriteBlock - m_buffered));
        std::memcpy(m_block + m_buffered, data, take);
        m_buffered += take;
        data += take;
        n -= take;
        if (m_buffered == kHttpWriteBlock && !FlushBlock(m_buffered)) return false;
    }
    return true;
}
