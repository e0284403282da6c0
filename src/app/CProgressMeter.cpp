/*
 * Turns the reports of two workers into the numbers and texts of a progress display. StartUpdate
 * sets up the overall figures and ItemBegin those of one worker; then each block passes through
 * Count, which feeds the speedometers and now and then copies their values into m_display.
 * Snapshot returns a copy of that, so it can lag behind the speedometers by a few reports.
 */
#include "app/CProgressMeter.h"

#include <algorithm>
#include <cstdio>

#include "support/TextUtils.h"

std::atomic<int32_t> g_nProgressCalls{0};

void ProgressBarValue::SetRange(int64_t lo, int64_t hi) {
    // An empty or reversed range is ignored, which keeps lower below upper as std::clamp needs.
    if (lo >= hi) return;
    lower = lo;
    upper = hi;
    pos = std::clamp(pos, lower, upper);
}

void ProgressBarValue::SetPos(int64_t p) { pos = std::clamp(p, lower, upper); }

ProgressBarValue ProgressBarValue::Fit32() const {
    // For an upper bound of 6442450944 (6 GiB) one halving still leaves too much, so shift becomes
    // 2 and the bound 1610612736; a pos of 3 GiB becomes 805306368, still half.
    int shift = 0;
    while (std::max(upper, -lower) >> shift > INT32_MAX) ++shift;
    return {lower >> shift, upper >> shift, pos >> shift};
}

std::string CProgressMeter::FormatCount(int32_t done, int32_t total) {
    return Format("%d/%d", done, total);
}
std::string CProgressMeter::FormatSpeed(int64_t bytesPerSecond) {
    return Format("%lldKB/초", (long long)(bytesPerSecond / 1024));
}
std::string CProgressMeter::FormatSize(int64_t pos, int64_t upper) {
    return Format("%lldKB/%lldKB", (long long)(pos / 1024), (long long)(upper / 1024));
}
std::string CProgressMeter::FormatRemain(int64_t seconds) {
    const long long m = seconds / 60, s = seconds % 60;
    // 125 seconds give "2분 5초", 59 give "59초".
    return m > 0 ? Format("%lld분 %lld초", m, s) : Format("%lld초", s);
}
std::string CProgressMeter::ToBackslashes(std::string name) {
    // UTF-8 continuation bytes are >= 0x80, so a '/' byte is always a slash.
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

void CProgressMeter::StartUpdate(int64_t totalBytes) {
    m_display.full.SetRange(0, totalBytes);
    m_display.full.SetPos(0);
    m_full.Reset(totalBytes);
    m_display.bytes = 0;
    m_display.total = totalBytes;
    m_display.bytesPerSecond = 0;
    m_display.remainSeconds = 0;
}

bool CProgressMeter::ItemBegin(int worker, const std::string& name, int32_t size,
                               int32_t totalCount, int32_t remainingCount) {
    // The number indexes arrays of two, so it is checked before any use.
    if (worker != 0 && worker != 1) return false;
    ProgressBarValue& bar = m_display.worker[worker];
    bar.SetRange(0, size);
    bar.SetPos(0);
    m_speed[worker].Reset(size);
    // With 3 items in total and 2 remaining, this shows "1/3".
    m_display.count = FormatCount(totalCount - remainingCount, totalCount);
    m_display.countDone = totalCount - remainingCount;
    m_display.countTotal = totalCount;
    m_display.fileName[worker] = ToBackslashes(name);
    return true;
}

bool CProgressMeter::ItemProgress(int worker, int32_t chunk, int32_t received, int32_t size) {
    return Count(worker, chunk, received, size, false);
}

bool CProgressMeter::ItemKept(int worker, int32_t kept, int32_t received, int32_t size) {
    return Count(worker, kept, received, size, true);
}

bool CProgressMeter::Count(int worker, int32_t chunk, int32_t received, int32_t size, bool kept) {
    if (worker != 0 && worker != 1) return false;
    if (kept) {
        m_speed[worker].AddKept(chunk);
        m_full.AddKept(chunk);
    } else {
        m_speed[worker].Add(chunk);
        m_full.Add(chunk);
    }
    const int32_t calls = g_nProgressCalls.fetch_add(1) + 1;
    // The speedometers have already taken the block, so a skipped refresh loses no bytes. The
    // second test lets an item's last block through whatever the call count.
    if (calls % 4 != 0 && received != size) return false;
    // Both workers are refreshed whichever one reported, as the other's skipped reports may still
    // be unshown.
    for (int w = 0; w < 2; ++w) {
        m_display.worker[w].SetPos(m_speed[w].GetBytes());
        m_display.speed[w] = FormatSpeed(m_speed[w].GetSpeed());
    }
    m_display.full.SetPos(m_full.GetBytes());
    m_display.size = FormatSize(m_display.full.pos, m_display.full.upper);
    m_display.fullSpeed = FormatSpeed(m_full.GetSpeed());
    m_display.remain = FormatRemain(m_full.GetRemainingSeconds());
    // Taken from the speedometer, not from the bar, whose position is clamped to its range.
    m_display.bytes = m_full.GetBytes();
    m_display.bytesPerSecond = m_full.GetSpeed();
    m_display.remainSeconds = m_full.GetRemainingSeconds();
    return true;
}

ProgressDisplay CProgressMeter::Snapshot() const { return m_display; }
