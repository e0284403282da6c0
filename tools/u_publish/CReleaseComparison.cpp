/*
 * Finds files whose new content a client would miss, and moves their publishing time until it is
 * noticed. AddEarlier files old records by name and has to run before the two queries, oldest list
 * first. SafeSeconds combines two tests, whether the content differs and whether size and time
 * look the same to a client. Summarise is independent of the stored records and applies the same
 * tests to the previous list alone.
 */
#include "CReleaseComparison.h"

#include "ClientTimeRule.h"

using client_time_rule::DistinctSeconds;
using client_time_rule::LooksUnchanged;

bool CReleaseComparison::OtherContent(const ItemFacts& a, const ItemFacts& b) {
    // A hash missing on either side is no difference; size and CRC-32 then decide alone.
    return a.size != b.size || a.crc != b.crc || (a.has_sha && b.has_sha && a.sha != b.sha);
}

void CReleaseComparison::AddEarlier(const PublishedList& list, const std::set<std::string>& names) {
    for (const ItemFacts& f : list.items)
        if (names.count(f.name)) m_byName[f.name].push_back({list.version, f});
}

bool CReleaseComparison::MayLookUnchanged(const ItemFacts& item) const {
    const auto it = m_byName.find(item.name);
    if (it == m_byName.end()) return false;
    for (const Earlier& e : it->second)
        if (LooksUnchanged(e.facts.seconds, e.facts.size, item.seconds, item.size)) return true;
    return false;
}

int64_t CReleaseComparison::SafeSeconds(const ItemFacts& item, int32_t& against) const {
    int64_t t = item.seconds;
    const auto it = m_byName.find(item.name);
    if (it == m_byName.end()) return t;
    // Each move puts t past one record's window for good (t only grows), so this ends after
    // at most as many passes as there are records. Newest first: a move names the newest
    // record it had to leave.
    for (bool moved = true; moved;) {
        // A raised t may land in the window of a record this pass has already tested, so any move
        // calls for another full pass.
        moved = false;
        for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
            if (OtherContent(e->facts, item) &&
                LooksUnchanged(e->facts.seconds, e->facts.size, t, item.size)) {
                t = DistinctSeconds(e->facts.seconds);
                against = e->version;
                moved = true;
            }
    }
    return t;
}

PublishSummary CReleaseComparison::Summarise(const PublishedList* previous,
                                             const std::vector<ItemFacts>& now,
                                             uint64_t list_zip_size) {
    PublishSummary s;
    s.fetch_bytes = list_zip_size;
    std::map<std::string, const ItemFacts*> before;
    if (previous) {
        s.previous = previous->version;
        // With duplicate names emplace keeps the first record.
        for (const ItemFacts& f : previous->items) before.emplace(f.name, &f);
    }
    for (const ItemFacts& f : now) {
        const auto it = before.find(f.name);
        bool fetched = true;
        if (it == before.end()) {
            ++s.added;
        } else {
            const ItemFacts& old = *it->second;
            // Fetching and content are judged apart: a changed file of equal size whose time is
            // within the window counts as changed but adds nothing to the fetch totals.
            fetched = !LooksUnchanged(old.seconds, old.size, f.seconds, f.size);
            if (OtherContent(old, f)) {
                ++s.changed;
            } else {
                ++s.unchanged;
                if (fetched) ++s.refetched;
            }
            // Matched names leave the map, so what remains at the end is what was removed.
            before.erase(it);
        }
        if (fetched) {
            ++s.fetch_count;
            s.fetch_bytes += f.zip_size;
        }
    }
    s.removed = int(before.size());
    return s;
}
