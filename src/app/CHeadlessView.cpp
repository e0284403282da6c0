/*
 * Turns the controller's view calls into lines on a stream. Each reporting call prepares its line
 * in both forms, a plain text and a JsonLine, and passes them to Emit, which writes the one that
 * m_json selects. State and message texts also get a code from kTextCodes, matched on the Korean
 * text itself. Progress is the one throttled output: ShowProgress keeps its last time and two
 * flags in members, and RunStarted clears the flags, so it has to come before the progress of a
 * new run.
 */
#include "app/CHeadlessView.h"

#include <algorithm>
#include <utility>

#include "app/CProgressMeter.h"
#include "platform/Desktop.h"
#include "support/Clock.h"
#include "support/TextCodec.h"
#include "support/TextUtils.h"
#include "update/UpdateFailure.h"

namespace {

constexpr uint32_t kProgressEveryMs = 1000;

// One line: line breaks inside a message become blanks.
std::string OneLine(std::string s) {
    // Each byte is replaced by one blank, so a CR LF pair leaves two.
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// Paths as launchers take them on every platform: '/' between folders.
std::string Slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The stable ASCII code of a state text or message beside its Korean text: each text the
// updater shows begins with (or, for a program that cannot be run, holds) one of these.
struct TextCode {
    const char* text;
    const char* code;
    bool anywhere;  // held anywhere in the text, not only at its start
};
// CodeOf compares these texts byte by byte and takes the first entry that fits. A text reworded
// where it is produced must be changed here too, or its code silently falls back to "text".
constexpr TextCode kTextCodes[] = {
    {"업데이트를 생성합니다.", "creating", false},
    {"업데이트를 시작합니다.", "starting", false},
    {"업데이트 파일을 검사합니다.", "checking", false},
    {"업데이트를 진행합니다.", "running", false},
    {"업데이트가 완료되었습니다.", "done", false},
    {"업데이트를 재시도 합니다.", "retrying", false},
    {"업데이트가 실패하였습니다.", "failed", false},
    {"업데이트 시작이 실패하였습니다.", "start_failed", false},
    {"업데이트 생성이 실패하였습니다.", "create_failed", false},
    {"프로그램이 중복실행되었습니다.", "other_copy", false},
    {"업데이트를 취소하시겠습니까?", "cancel_question", false},
    {"소켓 초기화에 실패하였습니다.", "socket_failed", false},
    {"자동 업데이트가 보호되는 폴더입니다.", "protected_folder", false},
    {"(을)를 실행 할 수 없습니다.", "program_not_started", true},
};

// A JSON string: quotes, backslashes and control characters escaped; text that is not UTF-8
// (a server's reason, a file name) is read as code page 949, so the line is always UTF-8.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : Utf8FromUtf8OrCp949(text)) {
        // Without the cast, bytes of a Korean character could be negative where char is signed,
        // and would pass the test for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

// Returns the object itself for chaining. A chain on a temporary JsonLine may be passed straight
// to Emit, since the temporary lives until that call returns.
CHeadlessView::JsonLine& CHeadlessView::JsonLine::Str(const char* key, const std::string& value) {
    return Raw(key, JsonString(value));
}

CHeadlessView::JsonLine& CHeadlessView::JsonLine::Int(const char* key, long long value) {
    return Raw(key, Format("%lld", value));
}

CHeadlessView::JsonLine& CHeadlessView::JsonLine::Strings(const char* key,
                                                          const std::vector<std::string>& values) {
    std::string list = "[";
    // A size above 1 means that something already follows the "[", so a comma is due. No values at
    // all give "[]".
    for (const std::string& v : values) list += (list.size() > 1 ? "," : "") + JsonString(v);
    return Raw(key, list + "]");
}

// value must already be valid JSON, as it is added unescaped. m_text starts as "{", so a size of 1
// means no member yet and no comma. The closing brace is added only to the copy that Text()
// returns.
CHeadlessView::JsonLine& CHeadlessView::JsonLine::Raw(const char* key, const std::string& value) {
    m_text += (m_text.size() > 1 ? "," : "") + JsonString(key) + ":" + value;
    return *this;
}

const char* CHeadlessView::CodeOf(const std::string& text) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    for (const TextCode& c : kTextCodes)
        if (c.anywhere ? text.find(c.text) != std::string::npos : text.rfind(c.text, 0) == 0)
            return c.code;
    return "text";
}

CHeadlessView::CHeadlessView(FILE* out, bool json, std::function<void()> onClose)
    : m_out(out), m_json(json), m_onClose(std::move(onClose)) {}

void CHeadlessView::Emit(const std::string& plain, const JsonLine& json) {
    // Only the plain form needs OneLine, because JsonString has already escaped the breaks in the
    // other. The final line feed is added afterwards so that it survives.
    const std::string line = (m_json ? json.Text() : OneLine(plain)) + "\n";
    fwrite(line.data(), 1, line.size(), m_out);
    fflush(m_out);
}

void CHeadlessView::SetStateText(const std::string& text) {
    Emit("state: " + text,
         JsonLine().Str("event", "state").Str("code", CodeOf(text)).Str("text", text));
}

void CHeadlessView::ShowFailure(const UpdateFailure& failure, int code) {
    const std::string line = failure.Line(code);
    Emit("error: " + line, JsonLine()
                               .Str("event", "error")
                               .Int("code", code)
                               .Str("step", failure.step)
                               .Str("url", failure.url)
                               .Str("reason", failure.reason)
                               .Str("file", Slashes(failure.file))
                               .Str("text", line));
}

void CHeadlessView::ShowProgress(const ProgressDisplay& p) {
    // At most once a second, and the line that shows the run complete.
    const uint32_t now = GetClockMs();
    // A run with a total of 0 never counts as done.
    const bool done = p.total > 0 && p.bytes >= p.total;
    // The unsigned difference stays right when the clock wraps. After a line at 5000 ms, a call at
    // 5400 is dropped (400 < 1000) unless it is the first to show the run complete; later complete
    // ones are throttled again.
    if (m_anyProgress && now - m_lastProgressMs < kProgressEveryMs && !(done && !m_doneWritten))
        return;
    // Returns before the throttle state is touched, so this call does not delay the first real
    // line.
    if (p.bytes == 0 && p.count == "-") return;  // nothing begun yet
    m_anyProgress = true;
    m_lastProgressMs = now;
    m_doneWritten = done;
    std::string files;
    std::vector<std::string> fileList;
    for (const std::string& f : p.fileName) {
        // "-" stands for a worker that has not begun an item.
        if (f == "-") continue;
        files += (files.empty() ? "" : ", ") + f;
        fileList.push_back(Slashes(f));
    }
    Emit(Format("progress: %s %s %lld/%lld bytes %lld B/s %lld s left", p.count.c_str(),
                files.c_str(), (long long)p.bytes, (long long)p.total, (long long)p.bytesPerSecond,
                (long long)p.remainSeconds),
         JsonLine()
             .Str("event", "progress")
             .Int("count", p.countDone)
             .Int("items", p.countTotal)
             .Strings("files", fileList)
             .Int("done", p.bytes)
             .Int("total", p.total)
             .Int("speed", p.bytesPerSecond)
             .Int("remaining", p.remainSeconds));
}

void CHeadlessView::RunStarted(int totalCount) {
    // With the flags cleared, the new run's first progress line is written at once, even within a
    // second of the previous run's last one, and its completion can be shown again.
    m_anyProgress = false;
    m_doneWritten = false;
    Emit(Format("run: %d items to fetch", totalCount),
         JsonLine().Str("event", "run").Int("items", totalCount));
}

int CHeadlessView::ShowMessage(const std::string& text, bool okCancel) {
    // Nothing waits here: the answer is fixed by the kind of message and returned as soon as the
    // line is written.
    const int answer = okCancel ? platform::IDCANCEL : platform::IDOK;
    const char* word = answer == platform::IDOK ? "ok" : "cancel";
    Emit("message: " + text + " -> " + word,
         JsonLine()
             .Str("event", "message")
             .Str("code", CodeOf(text))
             .Str("text", text)
             .Str("answer", word));
    return answer;
}

void CHeadlessView::Close() {
    // onClose is empty by default, and calling an empty std::function would throw.
    if (m_onClose) m_onClose();
}

void CHeadlessView::WriteSignal(const char* name) {
    Emit(std::string("signal: ") + name, JsonLine().Str("event", "signal").Str("name", name));
}

void CHeadlessView::WriteExit(int status, int code) {
    Emit(Format("exit: %d (code %d)", status, code),
         JsonLine().Str("event", "exit").Int("status", status).Int("code", code));
}
