// Reports of the update engine (CPUpdate) to its owner (the update controller's bridge).
//
// Threads: OnStartUpdate, OnEndUpdate and OnCheckItem come from the engine thread;
// OnItemBegin, OnItemEnd and OnItemProgress from download worker 0 or 1, possibly at the
// same moment. The engine holds no lock during any call. Strings are valid only during the
// call. Implementations must not throw.
#pragma once

#include <cstdint>

class IUpdateOutbound {
public:
    // Once per run, after the item check and before the workers start (also for 0 items).
    // total_size adds up the 32-bit archive sizes in 64 bits.
    virtual void OnStartUpdate(int64_t total_size, int total_count) = 0;
    // Once at the end of every run that Update started, after running went back to 0.
    // ok 1: completed; 0: failed or stopped (the engine's last error says which).
    virtual void OnEndUpdate(int ok) = 0;
    // For each enabled item, before it is checked.
    virtual void OnCheckItem(const char* file_name) = 0;
    // A worker's transfer of an item's archive began; size is the expected archive size.
    virtual void OnItemBegin(int worker, const char* file_name, int size) = 0;
    // That transfer ended, complete or not.
    virtual void OnItemEnd(int worker, const char* file_name, int received, int size) = 0;
    // After each block of the transfer was written.
    virtual void OnItemProgress(int worker, const char* file_name, int chunk, int received,
                                int size) = 0;
    // A continued transfer's bytes kept from before (an earlier attempt or run), right after
    // its begin: they move the bars but were not received in this run, so they count in no
    // speed. Without an override they come as a block.
    virtual void OnItemKept(int worker, const char* file_name, int kept, int received, int size) {
        OnItemProgress(worker, file_name, kept, received, size);
    }

protected:
    ~IUpdateOutbound() = default;
};
