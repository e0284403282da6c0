// Scoped guard: enters the critical section on construction, leaves it on destruction
// (also when the scope is left by an exception).
#pragma once

#include "support/CPCriticalSection.h"

class CPAutoLock {
public:
    explicit CPAutoLock(CPCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CPAutoLock() { m_cs.Leave(); }
    CPAutoLock(const CPAutoLock&) = delete;
    CPAutoLock& operator=(const CPAutoLock&) = delete;

private:
    CPCriticalSection& m_cs;
};
