// The update controller's view without a window: it writes what the window would show to a
// stream, one line per state change and a progress line at most once a second, as plain
// text or as one JSON object per line.
//
// Plain lines ("<what>: <details>"):
//   state: 업데이트를 진행합니다.
//   run: 3 items to fetch
//   progress: 2/3 data\a.pak 1048576/4194304 bytes 524288 B/s 6 s left
//   error: item failed: data/a.pak from http://host/game/2/data/a.pak.zip: status 404 (code 3070)
//   message: <text> -> ok
//   signal: SIGTERM
//   exit: 0 (code 0)
// JSON lines carry the same as {"event": "state"|"run"|"progress"|"error"|"message"|
// "signal"|"exit", ...}; see Write* below for the keys. State and message lines carry a
// stable ASCII "code" beside the Korean "text" (CodeOf); "count" and "items" of a progress
// line are numbers; their paths use '/' (the plain lines show them as the window does).
//
// Questions get the answer of a player who is not there: OK to a notice, Cancel to a
// question (the other copy of the updater is left running). Another copy cannot be looked
// for without a display, so one is taken to be there whenever the single-instance lock is
// held, and that copy is asked about, not ended.
//
// Threads: the controller's thread. The stream is flushed after each line. No toolkit: the
// same view serves on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/IUpdateView.h"

class CHeadlessView final : public IUpdateView {
public:
    // out must outlive the view; json selects the JSON lines. onClose ends the program's
    // event loop (Close).
    CHeadlessView(FILE* out, bool json, std::function<void()> onClose = {});

    // IUpdateView.
    void SetStateText(const std::string& text) override;
    void ShowFailure(const UpdateFailure& failure, int code) override;
    void ShowProgress(const ProgressDisplay& progress) override;
    void EnableControls(bool) override {}
    void RunStarted(int totalCount) override;
    int ShowMessage(const std::string& text, bool okCancel) override;
    uint64_t FindOtherInstance() override { return 1; }
    void ActivateOtherInstance(uint64_t) override {}
    void Close() override;

    void WriteSignal(const char* name);
    // The code of a state text or message: "creating", "starting", "checking", "running",
    // "done", "retrying", "failed", "start_failed", "create_failed", "other_copy",
    // "cancel_question", "socket_failed", "protected_folder", "program_not_started";
    // "text" for any other text.
    static const char* CodeOf(const std::string& text);
    void WriteExit(int status, int code);

private:
    // One JSON object, its members in the order added.
    class JsonLine {
    public:
        JsonLine& Str(const char* key, const std::string& value);
        JsonLine& Int(const char* key, long long value);
        JsonLine& Strings(const char* key, const std::vector<std::string>& values);
        std::string Text() const { return m_text + "}"; }

    private:
        JsonLine& Raw(const char* key, const std::string& value);
        std::string m_text = "{";
    };

    void Emit(const std::string& plain, const JsonLine& json);

    FILE* m_out;
    bool m_json;
    std::function<void()> m_onClose;
    bool m_anyProgress = false;
    bool m_doneWritten = false;
    uint32_t m_lastProgressMs = 0;
};
