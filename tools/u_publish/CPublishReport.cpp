/*
 * Formats one PublishResult in two ways: Text builds sentences and leaves out whatever does not
 * apply, while Json builds a single object whose successful form always has the same top-level
 * keys. Every free string in the JSON goes through JsonString, which decodes it to code points and
 * encodes them again, so quoting and repair of bad bytes happen in one place. Both forms treat a
 * negative previous version as "nothing to compare with" and an empty key id as "not signed".
 * Nothing is kept between calls.
 */
#include "CPublishReport.h"

#include <cstdio>

#include "UtcText.h"
#include "Utf8Text.h"
#include "support/TextUtils.h"

namespace {

// Encodes one code point in one to four bytes: the first byte carries the length mark and the top
// bits, each further byte 0x80 and six more bits. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits, 0x29, give 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A comma goes before every element but the first, so an empty vector gives "[]".
std::string JsonStrings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i ? "," : "") + CPublishReport::JsonString(texts[i]);
    return out + "]";
}

}  // namespace

std::string CPublishReport::JsonString(const std::string& text) {
    std::string out = "\"";
    // The loop has no step of its own: NextCodePoint moves at forward past the bytes it read.
    for (size_t at = 0; at < text.size();) {
        const uint32_t cp = NextCodePoint(text, at);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp < 0x20) {
            out += Format("\\u%04x", unsigned(cp));
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out + "\"";
}

std::string CPublishReport::Text(const PublishOptions& o, const PublishResult& r) {
    std::string out = Format(
        "u_publish: %s version %d: %d items, %llu bytes, %llu archive bytes, "
        "%d links published as copies\n",
        o.name.c_str(), o.version, r.items, static_cast<unsigned long long>(r.bytes),
        static_cast<unsigned long long>(r.archive_bytes), r.links);
    // The expiry text is a temporary string, but it lives until the end of the whole statement, so
    // its c_str() is still valid while Format reads it.
    if (!r.key_id.empty())
        out += Format("u_publish: the list is signed by key id %s, %s\n", r.key_id.c_str(),
                      r.expiry ? ("expiring at Unix time " + std::to_string(r.expiry)).c_str()
                               : "without expiry");
    // One line for each moved time, with the shift signed: from 1000 to 1060 prints as +60 s.
    for (const TimeShift& s : r.shifted)
        out += Format(
            "u_publish: %s: its content differs from version %d's, but its size and time "
            "would look unchanged to clients (less than 60 s apart); published with the "
            "time %s (%+lld s) so that they fetch it\n",
            s.rel.c_str(), s.against, UtcText(s.to).c_str(), static_cast<long long>(s.to - s.from));
    const PublishSummary& m = r.summary;
    // A first publication has nothing to compare with: its first line says it all.
    if (m.previous >= 0)
        out += Format(
            "u_publish: against version %d: %d new, %d changed, %d removed, %d unchanged; "
            "an up-to-date client fetches the list and %d %s, %llu bytes\n",
            m.previous, m.added, m.changed, m.removed, m.unchanged, m.fetch_count,
            m.fetch_count == 1 ? "archive" : "archives",
            static_cast<unsigned long long>(m.fetch_bytes));
    if (m.refetched)
        out += Format(
            "u_publish: %d unchanged files are fetched again: their times moved by 60 s or "
            "more\n",
            m.refetched);
    if (o.dry_run) out += "u_publish: dry run: nothing was written to " + o.out + "\n";
    return out;
}

std::string CPublishReport::Json(const PublishOptions& o, const PublishResult& r, bool ok,
                                 const std::string& error,
                                 const std::vector<std::string>& warnings) {
    // After a failure the result is not read at all, so it may be only partly filled.
    if (!ok)
        return "{\"ok\":false,\"error\":" + JsonString(error) +
               ",\"warnings\":" + JsonStrings(warnings) + "}\n";
    std::string shifted = "[";
    for (size_t i = 0; i < r.shifted.size(); ++i) {
        const TimeShift& s = r.shifted[i];
        shifted += Format("%s{\"path\":%s,\"against\":%d,\"from\":%lld,\"to\":%lld}",
                          i ? "," : "", JsonString(s.rel).c_str(), s.against,
                          static_cast<long long>(s.from), static_cast<long long>(s.to));
    }
    shifted += "]";
    const PublishSummary& m = r.summary;
    // A first publication gives null here, not an object full of zeros, so a reader can tell
    // "nothing to compare" from "nothing changed".
    const std::string against =
        m.previous < 0
            ? "null"
            : Format("{\"version\":%d,\"added\":%d,\"changed\":%d,\"removed\":%d,"
                     "\"unchanged\":%d,\"refetched\":%d,\"fetch_archives\":%d,"
                     "\"fetch_bytes\":%llu}",
                     m.previous, m.added, m.changed, m.removed, m.unchanged, m.refetched,
                     m.fetch_count, static_cast<unsigned long long>(m.fetch_bytes));
    // The first part ends in a comma on purpose, because the shifted array is appended straight
    // after it. The "signed" flag is derived from the key id, so the two cannot disagree.
    return Format("{\"ok\":true,\"name\":%s,\"version\":%d,\"dry_run\":%s,\"items\":%d,"
                  "\"bytes\":%llu,\"archive_bytes\":%llu,\"links\":%d,\"dat_crc\":%u,"
                  "\"mirrors\":%s,\"signed\":%s,\"key_id\":%s,\"expiry\":%lld,",
                  JsonString(o.name).c_str(), o.version, o.dry_run ? "true" : "false", r.items,
                  static_cast<unsigned long long>(r.bytes),
                  static_cast<unsigned long long>(r.archive_bytes), r.links, r.dat_crc,
                  JsonStrings(o.mirrors).c_str(), r.key_id.empty() ? "false" : "true",
                  r.key_id.empty() ? "null" : JsonString(r.key_id).c_str(),
                  static_cast<long long>(r.expiry)) +
           "\"shifted\":" + shifted + ",\"against\":" + against +
           ",\"warnings\":" + JsonStrings(warnings) + "}\n";
}
