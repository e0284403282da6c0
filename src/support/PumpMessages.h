// One step of event dispatching for long work on the GUI thread: processes every event
// already waiting in the calling thread's Qt event queue and returns 1, without waiting.
// Returns 0 when a quit request was among them (the request is left to the main loop,
// which still sees it). Without an application object: 1, nothing done.
#pragma once

int PumpMessages();
