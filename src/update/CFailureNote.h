// The latest failure of an engine's Create or run, noted by whichever step fails and read by
// the owner once the code says the run failed.
//
// Ownership: a member of the engine. Threads: any; the note is guarded by its own lock, which
// is never held during a call out. Errors: none; nothing throws.
#pragma once

#include <mutex>
#include <utility>

#include "update/UpdateFailure.h"

class CFailureNote {
public:
    void Note(UpdateFailure failure) {
        std::lock_guard<std::mutex> g(m_lock);
        m_failure = std::move(failure);
    }
    UpdateFailure Get() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_failure;
    }

private:
    mutable std::mutex m_lock;
    UpdateFailure m_failure;
};
