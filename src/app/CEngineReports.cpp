#include "app/CEngineReports.h"

#include "support/TextUtils.h"
#include "update/CPUpdate.h"

CEngineReports::CEngineReports(Receiver& receiver, const CPUpdate& engine, IEventLoop& loop)
    : m_receiver(receiver), m_engine(engine), m_loop(loop) {}

CEngineReports::~CEngineReports() { Detach(); }

void CEngineReports::Detach() {
    std::lock_guard<std::mutex> g(m_lock);
    m_alive = false;
}

void CEngineReports::Post(std::function<void()> fn) { m_loop.Post(std::move(fn)); }

void CEngineReports::PostProgress() {
    if (m_progressPosted) return;
    m_progressPosted = true;
    Post([this] { DeliverProgress(); });
}

void CEngineReports::DeliverProgress() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    ProgressDisplay d;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_alive) return;
        m_progressPosted = false;
        d = m_meter.Snapshot();
    }
    m_receiver.OnProgress(d);
}

void CEngineReports::DeliverCheckText() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    std::string text;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_alive) return;
        text.swap(m_checkText);
    }
    if (!text.empty()) m_receiver.OnCheckText(text);
}

void CEngineReports::OnStartUpdate(int64_t total_size, int total_count) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    m_meter.StartUpdate(total_size);
    Post([this, total_count] {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        m_receiver.OnRunStarted(total_count);
    });
    PostProgress();
}

void CEngineReports::OnEndUpdate(int ok) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    Post([this, ok] {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        m_receiver.OnRunEnded(ok);
    });
}

void CEngineReports::OnCheckItem(const char* file_name) {
    std::string text = Format("업데이트 파일을 검사합니다. '%s'", file_name ? file_name : "");
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    // Only the latest check text can be seen; a burst of checks becomes one update.
    const bool posted = !m_checkText.empty();
    m_checkText = std::move(text);
    if (!posted) Post([this] { DeliverCheckText(); });
}

void CEngineReports::OnItemBegin(int worker, const char* file_name, int size) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    if (m_meter.ItemBegin(worker, file_name ? file_name : "", size, m_engine.GetTotalCount(),
                          m_engine.GetRemainCount()))
        PostProgress();
}

void CEngineReports::OnItemEnd(int, const char*, int, int) {}

void CEngineReports::OnItemProgress(int worker, const char*, int chunk, int received, int size) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    if (m_meter.ItemProgress(worker, chunk, received, size)) PostProgress();
}
