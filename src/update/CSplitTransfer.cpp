/*
 * Keeps the progress of an archive fetched as two byte ranges and tells which half's end completes
 * it. SetKept gives the starting point, SetArrived moves it while a range runs, and EndHalf fixes
 * the final figure; the received totals count from the region's start, kept bytes included. CRelay
 * works the other way round: it stores the bytes of its own transfer alone and adds the kept ones
 * just for the observer.
 */
#include "update/CSplitTransfer.h"

#include <algorithm>
#include <utility>

// The size passes through uint32_t so that a negative field isn't sign-extended into a huge 64-bit
// length.
CSplitTransfer::CSplitTransfer(const U_ITEM& item, std::string path, int splitter,
                               std::string channelUrl, int32_t attempt)
    : m_item(item),
      m_path(std::move(path)),
      m_splitter(splitter),
      m_channelUrl(std::move(channelUrl)),
      m_attempt(attempt),
      m_size(uint64_t(uint32_t(item.zip_size))) {}

void CSplitTransfer::SetKept(int half, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The received total starts at the kept bytes, so InPlace is right before the first block. A
    // 101-byte archive has halves of 50 and 51 bytes; 60 kept bytes for half 0 are cut to 50.
    m_kept[half & 1] = m_received[half & 1] =
        std::min(bytes, RegionEnd(half & 1) - RegionBegin(half & 1));
}

uint64_t CSplitTransfer::Kept(int half) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kept[half & 1];
}

bool CSplitTransfer::Ended(int half) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended[half & 1];
}

uint64_t CSplitTransfer::InPlace(int half) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received[half & 1];
}

void CSplitTransfer::SetArrived(int half, uint64_t received) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (half != 0 && half != 1) return;
    // A late report must not overwrite the final figure EndHalf set.
    if (m_ended[half]) return;
    m_received[half] = std::min(RegionEnd(half) - RegionBegin(half), m_kept[half] + received);
}

bool CSplitTransfer::DescriptionDue(std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds interval, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    const uint64_t inPlace = m_received[0] + m_received[1];
    // Either limit alone makes it due. The marks are updated under the same lock, so when both
    // halves ask at once, one gets true.
    if (m_described && now - m_describedAt < interval && inPlace - m_describedBytes < bytes)
        return false;
    m_described = true;
    m_describedAt = now;
    m_describedBytes = inPlace;
    return true;
}

bool CSplitTransfer::EndHalf(int half, int worker, bool filled, uint64_t received) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (half != 0 && half != 1) return false;
    // Ending a half twice returns false, so the outcome is decided once.
    if (m_ended[half]) return false;
    m_ended[half] = true;
    m_filled[half] = filled;
    const uint64_t length = RegionEnd(half) - RegionBegin(half);
    m_received[half] = filled ? length : std::min(length, m_kept[half] + received);
    // The first failure keeps the blame; an abandoned half passes -1 and leaves it open.
    if (!filled && m_blamed < 0) m_blamed = worker;
    return m_ended[0] && m_ended[1];
}

bool CSplitTransfer::Joined() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_filled[0] && m_filled[1];
}

int CSplitTransfer::Blamed() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blamed;
}

uint64_t CSplitTransfer::Contiguous() const {
    std::lock_guard<std::mutex> lock(m_lock);
    const uint64_t first = std::min(m_received[0], RegionEnd(0));
    // Half 1 counts only behind a whole half 0: of 100 bytes, 50 and 20 in place give 70, but 40
    // and 20 give 40.
    if (first < RegionEnd(0)) return first;
    return first + std::min(m_received[1], RegionEnd(1) - RegionBegin(1));
}

void CSplitTransfer::SetValidator(const std::string& validator) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_validator = validator;
}

std::string CSplitTransfer::Validator() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_validator;
}

void CSplitTransfer::CRelay::OnDownloadBegin(const std::string& remoteName, int32_t size) {
    m_began = true;
    if (m_onBegin) m_onBegin();
    // With 30 bytes kept and 20 to come, the observer is told 50, then 30 as already there.
    CHttpRelay::OnDownloadBegin(remoteName, size + m_kept);
    if (m_kept > 0) CHttpRelay::OnDownloadKept(remoteName, m_kept, m_kept, size + m_kept);
}

int32_t CSplitTransfer::CRelay::OnDownloadEnd(const std::string& remoteName, int32_t received,
                                              int32_t size) {
    m_received = uint32_t(received);
    return CHttpRelay::OnDownloadEnd(remoteName, received + m_kept, size + m_kept);
}

int32_t CSplitTransfer::CRelay::OnDownloadProgress(const std::string& remoteName, int32_t chunk,
                                                   int32_t received, int32_t size) {
    // Stored without the kept bytes, because SetArrived and EndHalf add them themselves.
    m_received = uint32_t(received);
    if (m_onArrived) m_onArrived(m_received);
    return CHttpRelay::OnDownloadProgress(remoteName, chunk, received + m_kept, size + m_kept);
}

int32_t CSplitTransfer::CRelay::OnDownloadKept(const std::string& remoteName, int32_t kept,
                                               int32_t received, int32_t size) {
    m_received = uint32_t(received);
    return CHttpRelay::OnDownloadKept(remoteName, kept, received + m_kept, size + m_kept);
}
