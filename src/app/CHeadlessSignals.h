// The interrupts that cancel a headless run, as calls on the main thread's event loop: the
// handler itself only hands the event on, and onSignal(name) runs from the loop.
//
// Linux: SIGINT ("SIGINT") and SIGTERM ("SIGTERM"); the handler writes the signal's number
// to a pipe (async-signal-safe) and a socket notifier on the other end brings it to the loop.
// SIGPIPE is ignored, so a reader that goes away cannot end the process mid-extraction.
// Windows: the console's control events through SetConsoleCtrlHandler, on the thread the
// system starts for them, posted to the loop: Ctrl-C ("SIGINT"), Ctrl-Break ("SIGBREAK"), the
// console closed, log-off or shut-down ("SIGTERM"). The system ends the process once the
// handler of the last three returns (at the latest 5 s after the event), so that handler holds
// until Finished (the exit line is out), at most 4 s.
//
// Threads: made, used and destroyed on the loop's thread; one object at a time. Errors: an
// interrupt that cannot be caught keeps its default action; nothing throws.
#pragma once

#include <functional>
#include <memory>

class IEventLoop;

class CHeadlessSignals {
public:
    // loop must outlive the object; onSignal runs on its thread.
    CHeadlessSignals(IEventLoop& loop, std::function<void(const char* name)> onSignal);
    ~CHeadlessSignals();
    CHeadlessSignals(const CHeadlessSignals&) = delete;
    CHeadlessSignals& operator=(const CHeadlessSignals&) = delete;

    // The run is over and its last line written: a held handler may let the process end.
    void Finished();

    // The platform's part (public: the platform file's handler reaches it).
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
