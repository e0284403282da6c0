// The progress arithmetic of an update run: the two worker speedometers and the overall one,
// the refresh throttle, and the values the progress elements show. It touches no widget: the
// engine's threads feed it, the owner's thread takes Snapshot() to the view.
// Threads: no lock of its own; the owner serialises every call (CEngineReports holds its
// report lock around them, so both workers, the engine thread and the owner's thread may
// share it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/CPSpeedometer.h"

// Counts OnItemProgress reports of both workers together; never reset.
extern std::atomic<int32_t> g_nProgressCalls;

// A progress bar's range and position, clamped like the skin's bar element clamps them.
// 64-bit, so the overall bar of a run over 2 GiB keeps its range.
struct ProgressBarValue {
    int64_t lower = 0;
    int64_t upper = 100;
    int64_t pos = 0;

    void SetRange(int64_t lo, int64_t hi);
    void SetPos(int64_t p);
    // The same bar in the 32-bit range of a skin bar: all three halved as often as the upper
    // bound needs to fit, so the drawn fraction stays.
    ProgressBarValue Fit32() const;
    bool operator==(const ProgressBarValue&) const = default;
};

// Everything the progress elements show; texts start as "-".
// The reserved name clang-tidy reports here is the loop variable that clang gives the implicit
// copy of the arrays below.
struct ProgressDisplay {  // NOLINT(bugprone-reserved-identifier)
    ProgressBarValue full;
    ProgressBarValue worker[2];
    std::string count = "-";
    std::string fileName[2] = {"-", "-"};
    std::string speed[2] = {"-", "-"};
    std::string size = "-";
    std::string fullSpeed = "-";
    std::string remain = "-";
    // The overall numbers behind the texts, for a view that writes them out.
    int32_t countDone = 0;       // the items begun, as count shows them
    int32_t countTotal = 0;      // of the items to fetch
    int64_t bytes = 0;           // received in this run
    int64_t total = 0;           // to fetch in this run
    int64_t bytesPerSecond = 0;  // overall speed
    int64_t remainSeconds = 0;   // at that speed
};

class CProgressMeter {
public:
    // Start of the fetching: overall bar range 0..total (kept when total <= 0), position 0,
    // overall speedometer started with total.
    void StartUpdate(int64_t totalBytes);
    // Begin of an item on a worker (0 or 1; others are ignored and give false). totalCount and
    // remainingCount are the engine's counters at the time of the report. Always refreshes.
    bool ItemBegin(int worker, const std::string& name, int32_t size, int32_t totalCount,
                   int32_t remainingCount);
    // One block of an item; true when this report refreshes the display (every fourth report
    // of both workers together, and the report that completes an item).
    bool ItemProgress(int worker, int32_t chunk, int32_t received, int32_t size);
    // A continued item's kept bytes: they move the bars and count towards the size, as a
    // block would, but not towards a speed or the time left. Refreshes as ItemProgress does.
    bool ItemKept(int worker, int32_t kept, int32_t received, int32_t size);

    ProgressDisplay Snapshot() const;

    static std::string FormatCount(int32_t done, int32_t total);  // "%d/%d"
    // The texts keep their forms ("%dKB/초", "%dKB/%dKB", "%d분 %d초" or "%d초") with
    // 64-bit numbers.
    static std::string FormatSpeed(int64_t bytesPerSecond);
    static std::string FormatSize(int64_t pos, int64_t upper);
    static std::string FormatRemain(int64_t seconds);
    static std::string ToBackslashes(std::string name);

private:
    CPSpeedometer m_speed[2];
    CPSpeedometer m_full;
    ProgressDisplay m_display;

    bool Count(int worker, int32_t chunk, int32_t received, int32_t size, bool kept);
};
