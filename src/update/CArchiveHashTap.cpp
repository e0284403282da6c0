#include "update/CArchiveHashTap.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/PathUtils.h"

namespace {
constexpr size_t kRead = 1u << 20;
}  // namespace

// Reads the file from its start up to the length the channel has written so far, then, once
// told the transfer is over, to its end. The lock guards the two lengths and the flags.
class CArchiveHashTap::CFollower {
public:
    explicit CFollower(const std::string& path) : m_path(path) {}
    ~CFollower() {
        Finish();
        platform::CloseFileHandle(m_file);
    }

    // Opened here, on the caller's thread, so the file may be renamed while it is read.
    bool Start() {
        m_file = platform::OpenFileHandle(m_path, platform::FileAccess::Read,
                                          platform::FileShare::ReadWrite,
                                          platform::FileCreate::OpenExisting);
        if (m_file == platform::INVALID_FILE_HANDLE) return false;
        try {
            m_buffer.resize(kRead);
            m_thread = std::thread([this] { Run(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    void Advance(uint64_t written) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (written <= m_written) return;
        m_written = written;
        if (m_waiting) m_wake.notify_one();
    }

    // The transfer is over: the thread reads on to the end of the file and ends.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_over = true;
        }
        m_wake.notify_one();
    }

    bool Hashed() const { return m_hashed.load(); }

    // The digest of the whole file; false when it could not be read.
    bool Finish(Sha256Digest* digest = nullptr) {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_over = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        return m_ok && digest && m_sha.Final(*digest);
    }

private:
    void Run() {
        const platform::FileHandle h = m_file;
        uint64_t done = 0;
        for (;;) {
            uint64_t until;
            bool over;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_waiting = true;
                m_wake.wait(lock, [&] { return m_over || m_written > done; });
                m_waiting = false;
                until = m_written;
                over = m_over;
            }
            // Up to what was reported written; at the end, up to the end of the file.
            while (over || done < until) {
                const size_t want = over ? kRead : size_t(std::min<uint64_t>(kRead, until - done));
                const int64_t n = platform::ReadFileHandleAt(h, m_buffer.data(), want, done);
                if (n < 0) m_ok = false;
                if (n <= 0) break;
                m_sha.Update(m_buffer.data(), size_t(n));
                done += uint64_t(n);
            }
            if (over || !m_ok) break;
        }
        m_hashed.store(true);
    }

    std::string m_path;
    platform::FileHandle m_file = platform::INVALID_FILE_HANDLE;
    std::vector<uint8_t> m_buffer;
    CSha256 m_sha;  // the thread's while it runs
    bool m_ok = true;
    std::mutex m_lock;
    std::condition_variable m_wake;
    uint64_t m_written = 0;
    bool m_over = false;
    bool m_waiting = false;
    std::atomic<bool> m_hashed{false};  // the thread is done
    std::thread m_thread;
};

CArchiveHashTap::CArchiveHashTap(IHttpOutbound* inner, const std::string& path)
    : CHttpRelay(inner), m_path(NormalizePath(path)) {}

CArchiveHashTap::~CArchiveHashTap() = default;

void CArchiveHashTap::OnDownloadBegin(const std::string& remoteName, int32_t size) {
    // The local file exists from here on. A second transfer into it starts the hash anew.
    m_follower.reset(new (std::nothrow) CFollower(m_path));
    if (m_follower && !m_follower->Start()) m_follower.reset();
    CHttpRelay::OnDownloadBegin(remoteName, size);
}

int32_t CArchiveHashTap::OnDownloadProgress(const std::string& remoteName, int32_t chunk,
                                            int32_t received, int32_t size) {
    if (m_follower) m_follower->Advance(uint32_t(received));
    return CHttpRelay::OnDownloadProgress(remoteName, chunk, received, size);
}

int32_t CArchiveHashTap::OnDownloadKept(const std::string& remoteName, int32_t kept,
                                        int32_t received, int32_t size) {
    if (m_follower) m_follower->Advance(uint32_t(received));
    return CHttpRelay::OnDownloadKept(remoteName, kept, received, size);
}

void CArchiveHashTap::TransferOver() {
    if (m_follower) m_follower->Close();
}

bool CArchiveHashTap::Hashed() const { return !m_follower || m_follower->Hashed(); }

void CArchiveHashTap::MovedTo(const std::string& path) { m_path = NormalizePath(path); }

bool CArchiveHashTap::Matches(const Sha256Digest& want) {
    Sha256Digest got{};
    const bool followed = m_follower && m_follower->Finish(&got);
    m_follower.reset();
    if (!followed && !CSha256::OfFile(m_path, got)) return false;
    return got == want;
}
