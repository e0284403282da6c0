// The release being published against the lists published before it: which files a client
// would keep although their content changed (same size, time within the client's window),
// the time that makes each of them differ, and a summary against the previous version.
// Single-threaded; pure computation on what it is given.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CPublishedTree.h"

struct PublishSummary {
    int32_t previous = -1;  // version compared with; -1: nothing published before
    int added = 0;          // files the previous version did not have
    int changed = 0;        // files whose content (size, CRC-32, SHA-256) differs
    int removed = 0;        // files of the previous version that are gone
    int unchanged = 0;
    int refetched = 0;         // unchanged files a client fetches again (their time moved)
    int fetch_count = 0;       // archives an up-to-date client fetches
    uint64_t fetch_bytes = 0;  // their bytes, and the list's archive
};

class CReleaseComparison {
public:
    // An earlier list, in ascending version order; only its records whose names are in
    // `names` are kept.
    void AddEarlier(const PublishedList& list, const std::set<std::string>& names);

    // Whether an earlier record of item's name has its size and a time that a client takes
    // as the same: only then can its content make a difference.
    bool MayLookUnchanged(const ItemFacts& item) const;

    // The time to publish item at: its own unless a client holding an earlier record of other
    // content would keep that file; then the earliest time that every such client sees as
    // changed. against: the version of the last record that moved it, else unchanged.
    int64_t SafeSeconds(const ItemFacts& item, int32_t& against) const;

    // The new release against the previous list (null: nothing before).
    static PublishSummary Summarise(const PublishedList* previous,
                                    const std::vector<ItemFacts>& now, uint64_t list_zip_size);

    // Content differs: size, CRC-32, or SHA-256 where both records carry one.
    static bool OtherContent(const ItemFacts& a, const ItemFacts& b);

private:
    struct Earlier {
        int32_t version;
        ItemFacts facts;
    };
    std::map<std::string, std::vector<Earlier>> m_byName;
};
