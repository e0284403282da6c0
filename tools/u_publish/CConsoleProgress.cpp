/*
 * Draws a one-line progress bar that is overwritten in place on a terminal. OnArchiveStart sets
 * the totals, OnArchived redraws at a limited rate through Line and FitName, and OnArchiveEnd
 * finishes the line. When the output is no terminal, no bar is drawn.
 */
#include "CConsoleProgress.h"

#include <string>
#include <vector>

#include "Utf8Text.h"

namespace {

constexpr int kBarCells = 30;
constexpr int kNameColumns = 40;  // the file name's room; longer names keep their end
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string Megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", double(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string CConsoleProgress::FitName(const std::string& rel, int columns) {
    std::vector<size_t> starts;  // where each character begins
    std::vector<int> widths;
    int total = 0;
    for (size_t at = 0; at < rel.size();) {
        starts.push_back(at);
        widths.push_back(CodePointColumns(NextCodePoint(rel, at)));
        total += widths.back();
    }
    if (total <= columns) return rel;
    // "..." and the longest end of whole characters that fits beside it.
    size_t from = starts.size();
    // Walks back from the end while three columns stay free for the dots. With 40 columns, a name
    // of 50 single-width characters keeps its last 37; a double-width character that would not fit
    // whole is left out.
    for (int used = 0; from > 0 && used + widths[from - 1] <= columns - 3; --from)
        used += widths[from - 1];
    return "..." + (from < starts.size() ? rel.substr(starts[from]) : std::string());
}

std::string CConsoleProgress::Line(size_t files_done, size_t files, uint64_t bytes_done,
                                   uint64_t bytes, const std::string& rel, int width) {
    // Without bytes the share goes by files, and with neither it is complete, which avoids
    // dividing by zero. For 15 of 60 MiB it is 0.25: 25% and, rounded down, 7 of 30 cells.
    const double part = bytes ? double(bytes_done) / double(bytes)
                              : (files ? double(files_done) / double(files) : 1.0);
    const int filled = int(part * width);
    std::string bar(size_t(filled), '=');
    bar.resize(size_t(width), ' ');
    const std::string name = FitName(rel, kNameColumns);
    char head[128];
    snprintf(head, sizeof head, "%3d%% [%s] %zu/%zu files, %s/%s MiB ", int(part * 100),
             bar.c_str(), files_done, files, Megabytes(bytes_done).c_str(),
             Megabytes(bytes).c_str());
    return head + name;
}

void CConsoleProgress::OnArchiveStart(size_t files, uint64_t bytes) {
    m_files = files;
    m_bytes = bytes;
    m_drawn = false;
}

void CConsoleProgress::OnArchived(const std::string& rel, size_t files_done, uint64_t bytes_done) {
    if (!m_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call and the one for the last file get past the time limit, so the bar shows at
    // once and ends on its final state.
    if (m_drawn && now - m_last < kRedraw && files_done < m_files) return;
    m_last = now;
    m_drawn = true;
    // "\r" and the clear-to-end-of-line sequence redraw the one line in place.
    fprintf(m_out, "\r%s\033[K",
            Line(files_done, m_files, bytes_done, m_bytes, rel, kBarCells).c_str());
    fflush(m_out);
}

void CConsoleProgress::OnArchiveEnd() {
    if (m_terminal && m_drawn) fputc('\n', m_out);
    fflush(m_out);
}
