// The program's own event loop on the main thread, where a program without a window runs
// (the headless updater): Qt's core loop on Linux (a QCoreApplication must exist), the Win32
// message loop on Windows. Nested waits (IEventLoop::Wait) end when it is asked to end.
// Main thread only.
#pragma once

// Runs the loop until QuitProgramLoop; returns its exit code.
int RunProgramLoop();
// Asks the running loop to end (it ends once the current event is handled).
void QuitProgramLoop();
