// Which mirror each of a run's two channels uses: the version file's timing on every slot of
// the header (the two fastest valid ones carry the run), the throughput probe and pick among
// more than two valid mirrors, and the move of a worker's channel to a mirror that delivers
// far more. Keeps the full base URL of each channel for log lines and failures.
//
// Ownership: one per engine; the channels it opens are the caller's.
// Threads: Time and Pick on the engine thread while no worker runs; Open, ConsiderMove and
// Url for channel c on the thread that uses channel c (its worker during the transfers). The
// rates are locked by CMirrorRates; nothing else is shared between the channels' threads.
// Errors: 1/0 or true/false results, log lines and failures noted; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "http/CBandwidthShare.h"
#include "http/IHttpChannel.h"
#include "http/IHttpTransport.h"
#include "support/CPLog.h"
#include "update/CFailureNote.h"
#include "update/CMirrorRates.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"

class CMirrorChoice {
public:
    // One mirror slot's measurement in Time.
    struct MirrorTime {
        int32_t time;  // ms to deliver a valid version file; INT32_MAX when empty or failed
        int32_t slot;
    };

    // transport: the HTTP the version files and the probe go through.
    CMirrorChoice(IHttpTransport& transport, CPLog& log, CFailureNote& failure)
        : m_transport(transport), m_log(log), m_failure(failure) {}
    CMirrorChoice(const CMirrorChoice&) = delete;
    CMirrorChoice& operator=(const CMirrorChoice&) = delete;

    // Times the version file on every slot of header and opens the two channels (channels[0]
    // and channels[1]) on the two
    // fastest valid slots (both on the one when only one is valid), below version. 1; 0 when
    // no slot delivered a valid version file or a channel cannot be opened.
    int Time(const U_HEADER& header, int32_t version, IHttpChannel* const* channels);
    // With more than two valid mirrors and items to fetch: measures the valid mirrors'
    // throughput on the largest archive of queue and re-opens the channels on the two best
    // where they differ from Time's. 1; 0 when cancelled during the measurement or when a
    // channel cannot be opened again.
    int Pick(const std::deque<const U_ITEM*>& queue, IHttpChannel* const* channels,
             const CBandwidthShare& bandwidth, const std::atomic<int32_t>* cancel);
    // After a finished transfer on channel c: its figure, and a move of the channel to a
    // mirror that delivers far more (at most CMirrorRates::kMaxMoves per run, counted in
    // moves). True when the channel now uses another mirror.
    bool ConsiderMove(IHttpChannel& channel, int c, int32_t& moves,
                      const CBandwidthShare& bandwidth, const std::atomic<int32_t>& cancel);
    // While a transfer runs on channel c: the rate it must keep not to be moved, a third of
    // the best figure of another valid mirror; 0 when it may not move (no such figure, its
    // live moves spent (moves, CMirrorRates::kMaxLiveMoves), or under max_speed, whose
    // figures are the cap's). Any thread.
    uint64_t LiveFloor(int c, int32_t moves, const CBandwidthShare& bandwidth) const;
    // After a transfer on channel c stopped for a rate of rate bytes per second: the slot's
    // figure becomes that rate and the channel moves to the best other valid mirror (counted
    // in moves, the log line as ConsiderMove's). True when it now uses that mirror.
    bool MoveLive(IHttpChannel& channel, int c, int32_t& moves, uint64_t rate);
    // The full URL of remote on channel c ("<mirror>/<name>/<version>/" + remote).
    std::string Url(int c, const std::string& remote) const { return m_channelBase[c] + remote; }

    // Time's exchange sort of the four measurements by time (unsigned comparison).
    static void Sort(MirrorTime pairs[U_MIRROR_COUNT]);

private:
    // Opens channel c on a mirror slot with its base path; the open lines say where.
    // opened: the word of the success line ("http open success"; the pick's second opening
    // of a channel says "http reopen success", so each channel's first opening is told once).
    int Open(IHttpChannel& channel, int c, int slot, const char* where,
             const char* opened = "http open success");

    IHttpTransport& m_transport;
    CPLog& m_log;
    CFailureNote& m_failure;
    int32_t m_version = 0;
    std::string m_channelBase[2];         // "<mirror>/<name>/<version>/" of each channel
    int32_t m_channelMirror[2] = {0, 0};  // the mirror slot of each channel
    std::vector<int32_t> m_validMirrors;  // Time's valid slots, fastest first
    // The slots Time measured and the update name: the list fetched next may name other
    // mirrors, but the run keeps to these.
    std::string m_mirrorUrl[U_MIRROR_COUNT];
    std::string m_mirrorName;
    CMirrorRates m_rates;  // the run's figures per mirror slot
};
