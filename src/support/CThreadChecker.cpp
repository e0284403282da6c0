/*
 * Binds a checker to one thread's id and compares each caller's id with it; an empty id marks it
 * unbound.
 */
#include "support/CThreadChecker.h"

#include <cstdio>
#include <cstdlib>

CThreadChecker::CThreadChecker() : m_owner(std::this_thread::get_id()) {}

bool CThreadChecker::CalledOnValidThread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = m_owner.load();
    // A lost exchange loads the winning thread's id into owner, so the comparison below still
    // holds.
    if (owner == std::thread::id() && m_owner.compare_exchange_strong(owner, self)) return true;
    return owner == self;
}

void CThreadChecker::DetachFromThread() { m_owner.store(std::thread::id()); }

void ThreadCheckFailed(const char* file, int line, const char* name) {
    std::fprintf(stderr, "%s:%d: %s: called on a thread it does not belong to\n", file, line, name);
    std::fflush(stderr);
    std::abort();
}
