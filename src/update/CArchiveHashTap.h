// Hashes an archive while a channel writes it, so its check costs little beyond the transfer:
// it stands between the channel and the channel's observer (whose reports it passes on
// unchanged) and hands each written length to a thread of its own, which reads the new bytes
// back from the local file and hashes them.
// Ownership: made by the worker for one transfer; the inner observer is not owned and not
// used after Download returned, so the tap may then be handed on (with its thread still
// hashing) to whoever checks the archive.
// Threads: the reports come on the worker's thread; after Download returned, TransferOver,
// MovedTo and Matches are called on one thread at a time (the worker's or an extraction's),
// Hashed from any thread while the tap lives. Without a
// thread of its own it hashes the finished file in Matches. Nothing throws.
#pragma once

#include <memory>
#include <string>

#include "crypto/CSha256.h"
#include "http/CHttpRelay.h"

class CArchiveHashTap : public CHttpRelay {
public:
    CArchiveHashTap(IHttpOutbound* inner, const std::string& path);
    virtual ~CArchiveHashTap();
    CArchiveHashTap(const CArchiveHashTap&) = delete;
    CArchiveHashTap& operator=(const CArchiveHashTap&) = delete;

    void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
    int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                           int32_t size) override;
    int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                               int32_t size) override;

    // Download returned: the thread hashes the rest of the file without waiting for Matches.
    void TransferOver();
    // Matches would not wait. Callable from any thread.
    bool Hashed() const;
    // The finished file was renamed to path (the hashing thread reads it through its own
    // open, unaffected).
    void MovedTo(const std::string& path);
    // The SHA-256 of the whole local file as it is now (after the transfer) against want.
    // Waits for the hashing thread to reach the end of the file.
    bool Matches(const Sha256Digest& want);

private:
    class CFollower;  // the hashing thread

    std::string m_path;
    std::unique_ptr<CFollower> m_follower;
};
