// What the update controller needs of whatever shows its work: the window, or a writer of
// lines when there is none. Free of widgets so that a view without a window can implement it.
//
// Threads: the controller calls every method on its own thread (the one that created it; the
// window's thread when there is a window), never from the engine's threads, whose reports
// reach the controller through CEngineReports first. A method may run a nested event loop
// (ShowMessage does); the controller expects anything, including its own end, to have
// happened meanwhile and checks for that after each call.
#pragma once

#include <cstdint>
#include <string>

struct ProgressDisplay;
struct UpdateFailure;

class IUpdateView {
public:
    // The state line ("업데이트를 진행합니다.", ...). The controller has logged it already.
    virtual void SetStateText(const std::string& text) = 0;
    // What failed, beside the state text with the code (the controller has logged its line).
    virtual void ShowFailure(const UpdateFailure& failure, int code) = 0;
    // The latest progress texts and bars.
    virtual void ShowProgress(const ProgressDisplay& progress) = 0;
    // Enables or disables the start, option and file-check commands; enabling also enables
    // closing and draws the user's attention.
    virtual void EnableControls(bool enable) = 0;
    // A run of totalCount items to fetch begins (0: nothing to fetch).
    virtual void RunStarted(int totalCount) = 0;
    // A modal message with OK, or OK and Cancel; IDOK, IDCANCEL, or 0 when none could be
    // shown. The controller has logged the text already.
    virtual int ShowMessage(const std::string& text, bool okCancel) = 0;
    // Another running copy of the updater (this one is kept out of the search), as a handle
    // for ActivateOtherInstance; 0 when there is none or it cannot be told.
    virtual uint64_t FindOtherInstance() = 0;
    virtual void ActivateOtherInstance(uint64_t other) = 0;
    // The updater ends: the view goes and the event loop ends. Called once.
    virtual void Close() = 0;

protected:
    ~IUpdateView() = default;
};
