#include "app/CTimerSet.h"

#include <algorithm>

CTimerSet::CTimerSet(QObject* owner, std::initializer_list<int> ids,
                     const std::function<void(int)>& onTimeout) {
    for (int id : ids) {
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, owner, [id, onTimeout] { onTimeout(id); });
        m_timers.emplace_back(id, std::move(timer));
    }
}

QTimer* CTimerSet::Find(int id) const {
    for (const auto& [timerId, timer] : m_timers)
        if (timerId == id) return timer.get();
    return nullptr;
}

void CTimerSet::Set(int id, int ms) {
    if (QTimer* t = Find(id)) t->start(std::max(ms, 0));
}

void CTimerSet::Kill(int id) {
    if (QTimer* t = Find(id)) t->stop();
}

bool CTimerSet::IsActive(int id) const {
    const QTimer* t = Find(id);
    return t && t->isActive();
}

void CTimerSet::KillAll() {
    for (auto& entry : m_timers) entry.second->stop();
}
