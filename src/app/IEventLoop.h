// What the update controller and the window need of their thread's event loop: numbered
// timers, calls handed to the owner's thread, and the bounded nested waits of a handler.
// One object per owner, made on the owner's thread by MakeEventLoop; the platform's file
// implements it (CQtEventLoop over Qt's loop).
//
// Intervals are minimums: a timer never comes due and a wait never ends before its interval
// has passed (a retry gap or a start delay is a promise, not an estimate).
//
// Threads: Post from any thread; everything else on the owner's thread only. Calls still
// pending when the object goes are dropped with it. Pump and Wait run a nested event loop
// (so may a timer handler): anything, the owner's own end included, may have happened when
// they return, and the owner looks at its state again before it goes on.
#pragma once

#include <functional>
#include <memory>

class IEventLoop {
public:
    virtual ~IEventLoop() = default;

    // Where due timers go: onTimer(id), on the owner's thread. Set before the first start.
    virtual void SetTimerHandler(std::function<void(int id)> onTimer) = 0;
    // Starts (or restarts) timer id: due after ms (negative counts as 0), then every ms
    // until it is stopped.
    virtual void StartTimer(int id, int ms) = 0;
    virtual void StopTimer(int id) = 0;
    virtual bool IsTimerActive(int id) const = 0;

    // Any thread: call runs on the owner's thread from its event loop, in the order posted.
    virtual void Post(std::function<void()> call) = 0;

    // Dispatches every event already waiting, without waiting for more. False when the
    // program's loop was asked to end among them (the request is left to that loop).
    virtual bool Pump() = 0;
    // Dispatches events (timers, input, paints, posted calls) for ms; nothing for a negative
    // ms. True once ms have passed; false when the program's loop ended first, which ends the
    // wait at once.
    virtual bool Wait(int ms) = 0;
};

// The platform's event loop for the calling thread, which becomes its owner.
std::unique_ptr<IEventLoop> MakeEventLoop();
