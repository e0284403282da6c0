/*
 * Chooses and re-chooses the mirror behind each of two channels. Time downloads the version file
 * from each filled slot, keeps the valid slots fastest first and stores the name, version and URLs
 * that later steps build on, so it has to run before Pick. Pick refines the choice with a
 * throughput probe and seeds the rates, which ConsiderMove and MoveLive then update and consult
 * after transfers. Each switch goes through Open, which alone records the mirror and base URL a
 * channel uses.
 */
#include "update/CMirrorChoice.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "http/HttpUrl.h"
#include "http/UrlDownload.h"
#include "support/CPFile.h"
#include "support/CPSpeedometer.h"
#include "support/TextUtils.h"
#include "update/CMirrorRanking.h"
#include "update/UpdateFiles.h"
#include "wire/WireField.h"

namespace {

// The mirrors' throughput probe: the first 512 KiB of a real archive of the run from each
// valid mirror at once, a second at most. A per-connection rate shows once a mirror's first
// burst is out, which on throttled servers is about 1/32 s of the rate.
constexpr uint64_t kProbeBytes = 512 << 10;
constexpr uint32_t kProbeDeadlineMs = 1000;

}  // namespace

// Unmeasured slots hold INT32_MAX and so end up last. Ties may change order: times 2, 2, 1 in
// slots 0, 1, 2 come out as slots 2, 1, 0.
void CMirrorChoice::Sort(MirrorTime pairs[U_MIRROR_COUNT]) {
    for (int i = 0; i < U_MIRROR_COUNT; ++i)
        for (int j = i + 1; j < U_MIRROR_COUNT; ++j)
            if (uint32_t(pairs[i].time) > uint32_t(pairs[j].time)) std::swap(pairs[i], pairs[j]);
}

int CMirrorChoice::Time(const U_HEADER& header, int32_t version, IHttpChannel* const* channels) {
    const std::string name = FieldText(header.name);
    MirrorTime pairs[U_MIRROR_COUNT];
    for (int i = 0; i < U_MIRROR_COUNT; ++i) {
        pairs[i] = {INT32_MAX, i};
        if (header.mirror_url[i][0] == 0) continue;
        const std::string url = VersionFileUrl(header.mirror_url[i], name);
        CPSpeedometer watch;
        watch.Reset(0);
        std::string stop;
        if (UrlDownload(m_transport, url, nullptr, nullptr, kVersionBounds, &stop) != 1) {
            m_log.Write(2, "CreateHttp : url download error (url:%s)", url.c_str());
            m_log.Write(2, "CreateHttp : url download stopped (url:%s, reason:%s)", url.c_str(),
                        stop.c_str());
            LogLocalFault(m_log, "CreateHttp", kVerFile, false);
            m_failure.Note({"mirror check", url, stop, kVerFile});
            continue;
        }
        CPFile file;
        // Failing to open the local file ends the whole timing, unlike a failed download or an
        // invalid version file, which only rule out their slot.
        if (!file.Open(kVerFile, kModeReadOnly)) {
            m_log.Write(2, "CreateHttp : file open error (file:%s)", kVerFile);
            m_failure.Note({"mirror check", url, ErrnoText(errno), kVerFile});
            return 0;
        }
        if (CheckVersionFile(file, nullptr, nullptr)) {
            // Capped one below INT32_MAX, so a very slow but valid mirror is not mistaken for a
            // failed one.
            pairs[i].time = int32_t(std::min<uint32_t>(watch.GetElapsed(), INT32_MAX - 1));
        } else {
            m_log.Write(2, "CreateHttp : version file error (url:%s)", url.c_str());
            m_failure.Note({"mirror check", url, "not a version file", kVerFile});
        }
        file.Close();
    }
    Sort(pairs);
    if (pairs[0].time == INT32_MAX) {
        m_log.Write(2, "CreateHttp : no http");
        return 0;
    }
    const int mirror[2] = {pairs[0].slot,
                           pairs[1].time != INT32_MAX ? pairs[1].slot : pairs[0].slot};
    // Open builds its paths from these members, so they are set before the channels are opened.
    m_version = version;
    m_mirrorName = name;
    for (int i = 0; i < U_MIRROR_COUNT; ++i) m_mirrorUrl[i] = FieldText(header.mirror_url[i]);
    m_validMirrors.clear();
    for (const MirrorTime& pair : pairs)
        if (pair.time != INT32_MAX) m_validMirrors.push_back(pair.slot);
    for (int c = 0; c < 2; ++c)
        if (!Open(*channels[c], c, mirror[c], "CreateHttp")) return 0;
    return 1;
}

// Returns 1 once the channel is open and its base path set. A failed open returns 0 before
// m_channelBase and m_channelMirror are touched, so they still name the previous mirror; the move
// methods rely on this for their result.
int CMirrorChoice::Open(IHttpChannel& channel, int c, int slot, const char* where,
                        const char* opened) {
    const std::string& name = m_mirrorName;
    HttpUrlParts parts;
    if (!SplitHttpUrl(WithoutTrailingSlashes(m_mirrorUrl[slot]), &parts)) parts = HttpUrlParts{};
    if (!channel.Open(parts.host, nullptr, nullptr, parts.port, parts.secure ? 1 : 0)) {
        m_log.Write(0, "%s : http open error (http:%d, server:%s, port:%d)", where, c,
                    parts.host.c_str(), int(parts.port));
        m_failure.Note({"mirror connection", m_mirrorUrl[slot], "channel not opened", ""});
        return 0;
    }
    m_log.Write(0, "%s : %s (http:%d, server:%s, port:%d)", where, opened, c, parts.host.c_str(),
                int(parts.port));
    // A bare host's path is "/": without its slash the base is "/name/version/".
    const std::string path = WithoutTrailingSlashes(parts.object.substr(0, parts.object.find('?')));
    // For an object of /up?x=1, name app and version 7 the base is /up/app/7/.
    std::string base = path + "/" + name + "/" + std::to_string(m_version);
    if (base.back() != '/') base += '/';
    channel.SetPath(base);
    m_channelBase[c] = WithoutTrailingSlashes(m_mirrorUrl[slot]) + "/" + name + "/" +
                       std::to_string(m_version) + "/";
    m_channelMirror[c] = slot;
    return 1;
}

int CMirrorChoice::Pick(const std::deque<const U_ITEM*>& queue, IHttpChannel* const* channels,
                        const CBandwidthShare& bandwidth, const std::atomic<int32_t>* cancel) {
    // One bit per valid slot: slots 0, 2 and 3 give 1 + 4 + 8 = 13.
    uint32_t valid = 0;
    for (int32_t slot : m_validMirrors) valid |= 1u << slot;
    m_rates.Reset(valid);
    // Two mirrors or fewer carry the run as they are; the transfers measure them.
    if (m_validMirrors.size() <= 2 || queue.empty()) return 1;
    // Sizes are compared unsigned, and the first of equal ones wins.
    const U_ITEM* target = queue.front();
    for (const U_ITEM* item : queue)
        if (uint32_t(item->zip_size) > uint32_t(target->zip_size)) target = item;
    const std::string tail =
        "/" + m_mirrorName + "/" + std::to_string(m_version) + "/" + FieldText(target->url);
    std::vector<std::string> urls;
    // URLs follow the order of m_validMirrors, so index i means the same mirror in urls, figures
    // and that list.
    for (int32_t slot : m_validMirrors)
        urls.push_back(WithoutTrailingSlashes(m_mirrorUrl[slot]) + tail);

    MirrorProbeOptions options;
    options.bytes = kProbeBytes;
    options.deadlineMs = kProbeDeadlineMs;
    options.cancel = cancel;
    // Under max_speed the probe keeps to the cap too, each connection to its share.
    options.rateLimit = CBandwidthShare::ShareOf(bandwidth.GetTotal(), int32_t(urls.size()));
    bool cancelled = false;
    const std::vector<MirrorProbeFigure> figures =
        m_transport.ProbeMirrors(urls, options, &cancelled);
    if (cancelled) return 0;

    std::vector<MirrorMeasure> measures;
    for (size_t i = 0; i < urls.size(); ++i) {
        const MirrorProbeFigure& f = figures[i];
        // Failed mirrors are ranked too, though they set no rate, so rank holds one entry per
        // valid mirror: at least three here, which makes rank[0] and rank[1] valid below.
        measures.push_back({m_validMirrors[i], f});
        if (f.state == MirrorProbeFigure::State::Failed) {
            m_log.Write(1, "CreateHttp : throughput error (url:%s, reason:%s)", urls[i].c_str(),
                        f.reason.c_str());
            continue;
        }
        m_rates.Set(m_validMirrors[i], f.BytesPerSecond());
        m_log.Write(0, "CreateHttp : throughput (url:%s, bytes:%d, ms:%d, kbps:%d)",
                    urls[i].c_str(), int(f.bytes), int(f.micros / 1000),
                    int(std::min<uint64_t>(f.BytesPerSecond() / 1024, INT32_MAX)));
    }
    const std::vector<int32_t> rank = CMirrorRanking::Rank(measures);
    // A channel already on one of the two best stays; the other is opened on the other one.
    bool kept[2] = {false, false}, taken[2] = {false, false};
    // With the channels on slots 3 and 1 and a rank starting 1, 0, channel 1 stays and claims the
    // first rank, and channel 0 moves to slot 0. The taken flags keep both channels from claiming
    // the same rank.
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
            if (!kept[c] && !taken[r] && m_channelMirror[c] == rank[size_t(r)])
                kept[c] = taken[r] = true;
    int pick[2] = {m_channelMirror[0], m_channelMirror[1]};
    for (int c = 0; c < 2; ++c) {
        if (kept[c]) continue;
        const int r = taken[0] ? 1 : 0;
        taken[r] = true;
        pick[c] = rank[size_t(r)];
    }
    for (int c = 0; c < 2; ++c)
        m_log.Write(0, "CreateHttp : mirror pick (http:%d, url:%s)", c,
                    m_mirrorUrl[pick[c]].c_str());
    for (int c = 0; c < 2; ++c)
        if (!kept[c] && !Open(*channels[c], c, pick[c], "CreateHttp", "http reopen success"))
            return 0;
    return 1;
}

// A best figure of 900000 bytes per second at another mirror gives 300000 with a factor of 3. A
// result of 0 turns the rate check off in CLiveRateWatch.
uint64_t CMirrorChoice::LiveFloor(int c, int32_t moves, const CBandwidthShare& bandwidth) const {
    if (moves >= CMirrorRates::kMaxLiveMoves || bandwidth.GetTotal() != 0) return 0;
    uint64_t rate = 0;
    if (m_rates.Best(m_channelMirror[c], &rate) < 0) return 0;
    return rate / CMirrorRates::kMoveFactor;
}

bool CMirrorChoice::MoveLive(IHttpChannel& channel, int c, int32_t& moves, uint64_t rate) {
    const int from = m_channelMirror[c];
    uint64_t best = 0;
    const int to = m_rates.Best(from, &best);
    if (to < 0 || moves >= CMirrorRates::kMaxLiveMoves) return false;
    // The move is counted before the channel is opened, so a failed attempt still spends one.
    ++moves;
    // Replaces the slot's earlier figure, so that later choices weigh this mirror by the rate that
    // got it stopped.
    m_rates.Set(from, rate);
    m_log.Write(
        0, "DownloadThreadProc : mirror move (http:%d, from:%s, kbps:%d, to:%s, kbps:%d)", c,
        m_mirrorUrl[from].c_str(), int(std::min<uint64_t>(rate / 1024, INT32_MAX)),
        m_mirrorUrl[to].c_str(), int(std::min<uint64_t>(best / 1024, INT32_MAX)));
    // When the new mirror fails to open, the channel is opened again on the old one;
    // m_channelMirror is then still from, and the result is false.
    if (!Open(channel, c, to, "DownloadThreadProc")) Open(channel, c, from, "DownloadThreadProc");
    return m_channelMirror[c] != from;
}

bool CMirrorChoice::ConsiderMove(IHttpChannel& channel, int c, int32_t& moves,
                                 const CBandwidthShare& bandwidth,
                                 const std::atomic<int32_t>& cancel) {
    // Under max_speed the figures are the cap's, not the mirrors'.
    if (channel.GetStop() != HttpStop::None || bandwidth.GetTotal() != 0) return false;
    const int from = m_channelMirror[c];
    // Runs before the limit and cancel tests, so the transfer's figure is recorded even when no
    // move may follow. A negative result means there is no mirror to move to.
    const int to = m_rates.Record(from, channel.GetReceivedBytes(), channel.GetElapsedMicros());
    if (to < 0 || moves >= CMirrorRates::kMaxMoves || cancel.load() == 1) return false;
    ++moves;
    m_log.Write(
        0, "DownloadThreadProc : mirror move (http:%d, from:%s, kbps:%d, to:%s, kbps:%d)", c,
        m_mirrorUrl[from].c_str(), int(std::min<uint64_t>(m_rates.Get(from) / 1024, INT32_MAX)),
        m_mirrorUrl[to].c_str(), int(std::min<uint64_t>(m_rates.Get(to) / 1024, INT32_MAX)));
    // A mirror that cannot be opened leaves the worker where it was.
    if (!Open(channel, c, to, "DownloadThreadProc")) Open(channel, c, from, "DownloadThreadProc");
    return m_channelMirror[c] != from;
}
