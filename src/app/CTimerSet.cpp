/*
 * Puts a membership test in front of the event loop's timers, so a start, stop or due timer whose
 * id is not in m_ids goes no further.
 */
#include "app/CTimerSet.h"

#include <algorithm>

CTimerSet::CTimerSet(IEventLoop& loop, std::initializer_list<int> ids,
                     const std::function<void(int)>& onTimeout)
    : m_loop(loop), m_ids(ids) {
    m_loop.SetTimerHandler([this, onTimeout](int id) {
        if (Has(id)) onTimeout(id);
    });
}

CTimerSet::~CTimerSet() {
    KillAll();
    // The handler captured this, so it must leave the loop before the set is gone.
    m_loop.SetTimerHandler(nullptr);
}

bool CTimerSet::Has(int id) const {
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

void CTimerSet::Set(int id, int ms) {
    if (Has(id)) m_loop.StartTimer(id, ms);
}

void CTimerSet::Kill(int id) {
    if (Has(id)) m_loop.StopTimer(id);
}

bool CTimerSet::IsActive(int id) const { return Has(id) && m_loop.IsTimerActive(id); }

void CTimerSet::KillAll() {
    for (int id : m_ids) m_loop.StopTimer(id);
}
