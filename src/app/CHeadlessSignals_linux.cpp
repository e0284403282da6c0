/*
 * Turns SIGINT and SIGTERM into onSignal calls by way of a process-wide pipe. The pipe is opened
 * once and not closed here, so a later object reuses it.
 */
#include "app/CHeadlessSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignalHandler(int sig) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

struct CHeadlessSignals::Impl {
    std::function<void(const char*)> onSignal;
    std::unique_ptr<QSocketNotifier> notifier;

    void OnReadable() const {
        unsigned char bytes[16];
        ssize_t n;
        // Drains the pipe; once it is empty the non-blocking read returns -1 and ends the loop.
        while ((n = read(g_signalPipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < n; ++i) onSignal(bytes[i] == SIGINT ? "SIGINT" : "SIGTERM");
        }
    }
};

CHeadlessSignals::CHeadlessSignals(IEventLoop& /*loop*/,
                                   std::function<void(const char* name)> onSignal)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onSignal = std::move(onSignal);
    signal(SIGPIPE, SIG_IGN);
    // Leaving here keeps the default action of SIGINT and SIGTERM, as no handler is installed yet.
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_impl->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    Impl* impl = m_impl.get();
    // With the notifier as context, the connection ends with it and impl is not used afterwards.
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, m_impl->notifier.get(),
                     [impl] { impl->OnReadable(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The handlers stay: a signal after the run's end is written to the pipe and read by nobody.
CHeadlessSignals::~CHeadlessSignals() = default;

// No handler is held on this platform, so there is nothing to release.
void CHeadlessSignals::Finished() {}
