#include "CConsoleProgress.h"

#include <string>

namespace {

constexpr int kBarCells = 30;
constexpr size_t kNameChars = 40;  // the file name's room; longer names keep their end
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string Megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", double(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string CConsoleProgress::Line(size_t files_done, size_t files, uint64_t bytes_done,
                                   uint64_t bytes, const std::string& rel, int width) {
    const double part = bytes ? double(bytes_done) / double(bytes)
                              : (files ? double(files_done) / double(files) : 1.0);
    const int filled = int(part * width);
    std::string bar(size_t(filled), '=');
    bar.resize(size_t(width), ' ');
    const std::string name =
        rel.size() > kNameChars ? "..." + rel.substr(rel.size() - (kNameChars - 3)) : rel;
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
