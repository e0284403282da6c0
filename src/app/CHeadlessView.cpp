#include "app/CHeadlessView.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "app/CProgressMeter.h"
#include "platform/Desktop.h"
#include "support/Clock.h"
#include "support/TextUtils.h"
#include "update/UpdateFailure.h"

namespace {

constexpr uint32_t kProgressEveryMs = 1000;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// One line: line breaks inside a message become blanks.
std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

}  // namespace

CHeadlessView::CHeadlessView(FILE* out, bool json) : m_out(out), m_json(json) {}

void CHeadlessView::Emit(const std::string& plain, const QJsonObject& json) {
    if (m_json) {
        const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact);
        fwrite(line.constData(), 1, size_t(line.size()), m_out);
        fputc('\n', m_out);
    } else {
        const std::string line = OneLine(plain) + "\n";
        fwrite(line.data(), 1, line.size(), m_out);
    }
    fflush(m_out);
}

void CHeadlessView::SetStateText(const std::string& text) {
    Emit("state: " + text, {{"event", "state"}, {"text", Q(text)}});
}

void CHeadlessView::ShowFailure(const UpdateFailure& failure, int code) {
    const std::string line = failure.Line(code);
    Emit("error: " + line, {{"event", "error"},
                            {"code", code},
                            {"step", Q(failure.step)},
                            {"url", Q(failure.url)},
                            {"reason", Q(failure.reason)},
                            {"file", Q(failure.file)},
                            {"text", Q(line)}});
}

void CHeadlessView::ShowProgress(const ProgressDisplay& p) {
    // At most once a second, and the line that shows the run complete.
    const uint32_t now = GetClockMs();
    const bool done = p.total > 0 && p.bytes >= p.total;
    if (m_anyProgress && now - m_lastProgressMs < kProgressEveryMs && !(done && !m_doneWritten))
        return;
    if (p.bytes == 0 && p.count == "-") return;  // nothing begun yet
    m_anyProgress = true;
    m_lastProgressMs = now;
    m_doneWritten = done;
    std::string files;
    QJsonArray fileArray;
    for (const std::string& f : p.fileName) {
        if (f == "-") continue;
        files += (files.empty() ? "" : ", ") + f;
        fileArray.append(Q(f));
    }
    Emit(Format("progress: %s %s %lld/%lld bytes %lld B/s %lld s left", p.count.c_str(),
                files.c_str(), (long long)p.bytes, (long long)p.total, (long long)p.bytesPerSecond,
                (long long)p.remainSeconds),
         {{"event", "progress"},
          {"count", Q(p.count)},
          {"files", fileArray},
          {"done", qint64(p.bytes)},
          {"total", qint64(p.total)},
          {"speed", qint64(p.bytesPerSecond)},
          {"remaining", qint64(p.remainSeconds)}});
}

void CHeadlessView::RunStarted(int totalCount) {
    m_anyProgress = false;
    m_doneWritten = false;
    Emit(Format("run: %d items to fetch", totalCount), {{"event", "run"}, {"items", totalCount}});
}

int CHeadlessView::ShowMessage(const std::string& text, bool okCancel) {
    const int answer = okCancel ? platform::IDCANCEL : platform::IDOK;
    const char* word = answer == platform::IDOK ? "ok" : "cancel";
    Emit("message: " + text + " -> " + word,
         {{"event", "message"}, {"text", Q(text)}, {"answer", word}});
    return answer;
}

void CHeadlessView::Close() { QCoreApplication::exit(0); }

void CHeadlessView::WriteSignal(const char* name) {
    Emit(std::string("signal: ") + name, {{"event", "signal"}, {"name", name}});
}

void CHeadlessView::WriteExit(int status, int code) {
    Emit(Format("exit: %d (code %d)", status, code),
         {{"event", "exit"}, {"status", status}, {"code", code}});
}
