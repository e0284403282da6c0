// The archiving's progress on a terminal: one line redrawn in place with a bar, the files and
// bytes done and the file just finished, at most ten times a second and once at the end. Not
// on a terminal it prints nothing (the summary after the run says what was done).
// Called as IPublishProgress says (one call at a time); writes to the FILE* it is given.
#pragma once

#include <chrono>
#include <cstdio>

#include "IPublishProgress.h"

class CConsoleProgress : public IPublishProgress {
public:
    // out: not owned; terminal: whether out is one (isatty).
    CConsoleProgress(FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

    void OnArchiveStart(size_t files, uint64_t bytes) override;
    void OnArchived(const std::string& rel, size_t files_done, uint64_t bytes_done) override;
    void OnArchiveEnd() override;

    // The line drawn for this state, without the carriage return; width: the bar's cells.
    static std::string Line(size_t files_done, size_t files, uint64_t bytes_done, uint64_t bytes,
                            const std::string& rel, int width);
    // rel as it fits into columns terminal columns: whole, or "..." and its end, cut between
    // characters (East Asian wide characters take two columns).
    static std::string FitName(const std::string& rel, int columns);

private:
    FILE* m_out;
    bool m_terminal;
    bool m_drawn = false;
    size_t m_files = 0;
    uint64_t m_bytes = 0;
    std::chrono::steady_clock::time_point m_last{};
};
