// One large item's archive fetched in two ranges over both channels at once and joined in one
// file: half 0 (from byte 0) on the worker that took the item, half 1 (to the end) on whichever
// worker takes it first. Each half writes its own region of the file; the last half to end
// decides the item's outcome.
//
// Ownership: shared by the run's queue (while its second half is offered) and the workers
// fetching its halves (held by shared_ptr); it owns no file, the run creates and removes the
// joined file.
// Threads: any; the state is guarded by its own lock, never held during a call out.
// Errors: none of its own; nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "http/CHttpRelay.h"
#include "wire/U_ITEM.h"

class CSplitTransfer {
public:
    // channelUrl: the item's full URL on the splitter's channel, for the failure a joined
    // archive may note (the other worker may end the split while the splitter's channel moves).
    // attempt: the run queue's attempt at the item, which the split ends.
    CSplitTransfer(const U_ITEM& item, std::string path, int splitter, std::string channelUrl,
                   int32_t attempt = 0);
    CSplitTransfer(const CSplitTransfer&) = delete;
    CSplitTransfer& operator=(const CSplitTransfer&) = delete;

    const U_ITEM& Item() const { return m_item; }
    // The joined file, preallocated to the archive's size by the run.
    const std::string& Path() const { return m_path; }
    // The worker that took the item off the queue.
    int Splitter() const { return m_splitter; }
    const std::string& ChannelUrl() const { return m_channelUrl; }
    int32_t Attempt() const { return m_attempt; }
    uint64_t Size() const { return m_size; }
    // Half h's bytes: [RegionBegin(h), RegionEnd(h)).
    uint64_t RegionBegin(int half) const { return half == 0 ? 0 : m_size / 2; }
    uint64_t RegionEnd(int half) const { return half == 0 ? m_size / 2 : m_size; }

    // Bytes of half h already in place from its start (a continued split); set before the
    // halves run.
    void SetKept(int half, uint64_t bytes);
    uint64_t Kept(int half) const;
    // Half h ended on worker: filled (its whole region written) or not, with received bytes
    // written after its kept ones. true when it was the last of the two to end. A half that
    // never ran (abandoned) ends with worker -1.
    bool EndHalf(int half, int worker, bool filled, uint64_t received);
    bool Ended(int half) const;
    // Bytes of half h in place from its start: kept and received (while it runs, what its
    // relay counted so far).
    uint64_t InPlace(int half) const;
    // Half h's received bytes so far (after its kept ones), while it runs.
    void SetArrived(int half, uint64_t received);
    // The halves' description is due: the first time, then once interval passed or bytes
    // more are in place since the last.
    bool DescriptionDue(std::chrono::steady_clock::time_point now,
                        std::chrono::milliseconds interval, uint64_t bytes);
    // Held while the description is written, so the halves' writers take turns.
    std::mutex& DescriptionLock() const { return m_describing; }
    // Both halves filled their regions.
    bool Joined() const;
    // The worker whose half failed first, or -1 (none, or the half was abandoned).
    int Blamed() const;
    // Bytes from byte 0 on that are in place: half 0's, and half 1's when half 0 is whole.
    uint64_t Contiguous() const;

    // The validator of the answer that brought byte 0 (half 0's), for a kept prefix.
    void SetValidator(const std::string& validator);
    std::string Validator() const;

    // Between a half's channel and the worker's observer: passes every report on, counting
    // the half's kept bytes in (reported first as one block, so the bars add up), and records
    // how much of the region was written; onBegin (optional) runs first at OnDownloadBegin,
    // when the mirror has answered with the range.
    class CRelay final : public CHttpRelay {
    public:
        // onArrived (optional): after each block, with the bytes received after the kept ones.
        CRelay(IHttpOutbound* inner, std::function<void()> onBegin, uint64_t kept,
               std::function<void(uint64_t)> onArrived = {})
            : CHttpRelay(inner),
              m_onBegin(std::move(onBegin)),
              m_onArrived(std::move(onArrived)),
              m_kept(int32_t(kept)) {}
        void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
        int32_t OnDownloadEnd(const std::string& remoteName, int32_t received,
                              int32_t size) override;
        int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                                   int32_t size) override;
        int32_t OnDownloadKept(const std::string& remoteName, int32_t kept, int32_t received,
                               int32_t size) override;
        bool Began() const { return m_began; }
        uint64_t Received() const { return m_received; }

    private:
        std::function<void()> m_onBegin;
        std::function<void(uint64_t)> m_onArrived;
        int32_t m_kept;
        bool m_began = false;
        uint64_t m_received = 0;
    };

private:
    const U_ITEM m_item;
    const std::string m_path;
    const int m_splitter;
    const std::string m_channelUrl;
    const int32_t m_attempt;
    const uint64_t m_size;
    mutable std::mutex m_lock;  // guards what follows
    bool m_ended[2] = {false, false};
    uint64_t m_kept[2] = {0, 0};
    bool m_filled[2] = {false, false};
    uint64_t m_received[2] = {0, 0};
    int m_blamed = -1;
    std::string m_validator;
    bool m_described = false;
    uint64_t m_describedBytes = 0;
    std::chrono::steady_clock::time_point m_describedAt;
    mutable std::mutex m_describing;
};
