// What u_publish prints after a publication: the text lines for a person, or one JSON object
// for a build pipeline (--json). Pure formatting of a PublishResult; no output of its own.
#pragma once

#include <string>
#include <vector>

#include "CPublisher.h"

class CPublishReport {
public:
    // The summary lines, each ending in a line feed, as printed after a successful run.
    static std::string Text(const PublishOptions& options, const PublishResult& result);

    // One JSON object on one line (with its line feed). ok: the run succeeded; else error is
    // its reason and the result's fields are left out. warnings: every warning of the run.
    //   {"ok":true,"name":..,"version":..,"dry_run":..,"items":..,"bytes":..,
    //    "archive_bytes":..,"links":..,"dat_crc":..,"mirrors":[..],"signed":..,
    //    "key_id":..,"expiry":..,"shifted":[{"path":..,"against":..,"from":..,"to":..}],
    //    "against":{"version":..,"added":..,"changed":..,"removed":..,"unchanged":..,
    //               "refetched":..,"fetch_archives":..,"fetch_bytes":..} or null,
    //    "warnings":[..]}
    //   {"ok":false,"error":..,"warnings":[..]}
    static std::string Json(const PublishOptions& options, const PublishResult& result, bool ok,
                            const std::string& error, const std::vector<std::string>& warnings);

    // text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
    static std::string JsonString(const std::string& text);
};
