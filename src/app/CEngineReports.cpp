#include "app/CEngineReports.h"

#include <chrono>

#include "support/TextUtils.h"
#include "update/CPUpdate.h"

namespace {

// How long the engine's thread waits for the owner to handle the end of a run. The owner's
// handling itself is quick (texts, the client's start); a message box or a retry's wait may
// hold it longer, and the engine's thread goes on after this. Below the 2 s that Update
// waits for the previous run's thread, so a run begun from inside the handling never waits
// for a thread that waits for it.
constexpr auto kEndHandledWait = std::chrono::milliseconds(1000);

}  // namespace

CEngineReports::CEngineReports(Receiver& receiver, const CPUpdate& engine, IEventLoop& loop)
    : m_receiver(receiver), m_engine(engine), m_loop(loop), m_owner(std::this_thread::get_id()) {}

CEngineReports::~CEngineReports() { Detach(); }

void CEngineReports::Detach() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_alive = false;
    }
    m_endHandled.notify_all();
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
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_alive) return;
    const uint64_t end = ++m_endsPosted;
    Post([this, ok, end] {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        m_receiver.OnRunEnded(ok);
        {
            std::lock_guard<std::mutex> done(m_lock);
            m_endsHandled = end;
        }
        m_endHandled.notify_all();
    });
    // The run's last steps (its end line) follow the owner's handling of its end, as they
    // would if the handling ran on this thread. Not on the owner's own thread: the handling
    // waits for its loop.
    if (std::this_thread::get_id() == m_owner) return;
    m_endHandled.wait_for(g, kEndHandledWait, [&] { return !m_alive || m_endsHandled >= end; });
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

void CEngineReports::OnItemKept(int worker, const char*, int kept, int received, int size) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    if (m_meter.ItemKept(worker, kept, received, size)) PostProgress();
}

void CEngineReports::OnItemProgress(int worker, const char*, int chunk, int received, int size) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_alive) return;
    if (m_meter.ItemProgress(worker, chunk, received, size)) PostProgress();
}
