// The publishing side: turns a release folder into the mirror tree that the update engine
// fetches from.
//
//   <out>/<name>/u_ver.dat                          version file (written last)
//   <out>/<name>/<version>/u_dat.dat_<version>      zip holding "u_dat.dat"
//   <out>/<name>/<version>/<item url>               one zip per released file
//
// The release is walked without leaving it: a link to a file or folder inside is published as
// copies under the link's own path; a link leading out, dangling or looping, and any special
// file, refuses the release before anything is written (see CReleaseWalker).
// Record times are the files' own (UTC); zip entry times are the UTC+9 wall clock, which is
// what the client's item check corrects for; the entries carry the files' Unix mode.
// Single-threaded API; Publish runs its own worker threads internally and joins them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CReleaseComparison.h"

class IPublishProgress;

// Files from this size on are published in chunks unless PublishOptions say otherwise.
inline constexpr uint64_t kChunkAbove = 64ull << 20;

struct PublishOptions {
    std::string release;               // folder holding the files to publish
    std::string name;                  // update name (one directory level)
    int32_t version = 0;               // version of the list being published
    std::string out;                   // mirror root
    std::vector<std::string> mirrors;  // at most four absolute http(s) URLs
    std::string sign_key;              // private key file; empty: the list is not signed
    std::string sign_key_passphrase;   // opens a protected sign_key; empty: none
    int32_t expires_days = 0;          // with sign_key: the signature's life; 0: no expiry
    bool force = false;                // a version already published may be written again
    bool dry_run = false;              // everything but writing into out
    // Files of at least this size get a chunked archive and its map (docs/CHUNKS.md); 0: none.
    uint64_t chunk_above = kChunkAbove;
};

// A file whose content changed although a client would keep its earlier copy (same size,
// time within the client's window): it is published at a later time.
struct TimeShift {
    std::string rel;
    int32_t against = 0;  // the version of the record it had to differ from
    int64_t from = 0;     // the file's own time (Unix seconds)
    int64_t to = 0;       // the time published in its record and archive entry
};

struct PublishResult {
    int items = 0;
    int links = 0;               // links inside the release published as copies
    uint64_t bytes = 0;          // sum of the released files' sizes
    uint64_t archive_bytes = 0;  // sum of the item archives' sizes
    uint32_t dat_crc = 0;        // CRC-32 of the written u_dat.dat
    std::string key_id;          // signed: the key id in hexadecimal; else empty
    int64_t expiry = 0;          // signed: the signature's expiry (Unix seconds), 0 none
    std::vector<TimeShift> shifted;
    PublishSummary summary;
    std::vector<std::string> warnings;  // earlier lists that could not be read
};

class CPublisher {
public:
    // Validates the release and writes the tree, every record with the SHA-256 of its file and
    // archive, the list signed when sign_key is given (a key that cannot be read fails before
    // anything is written). Returns false with a one-line reason in error; the version file is
    // written only when everything else succeeded.
    // Against what out already holds of the name: a version already published is refused
    // unless force, a version below the newest published always; a file whose content differs
    // from an earlier record that a client would still take as its own (same size, time
    // within 60 s) gets a later time (result.shifted). result.summary compares the release
    // with the version u_ver.dat names (else the newest). dry_run: the same checks and
    // results, archives made in a temporary folder and removed, nothing written into out.
    bool Publish(const PublishOptions& options, PublishResult& result, std::string& error);

    // Number of compression threads (1..8); default 2.
    void SetJobs(int jobs);
    // Told of the archiving's progress; not owned, may be null (the default).
    void SetProgress(IPublishProgress* progress) { m_progress = progress; }

private:
    int m_jobs = 2;
    IPublishProgress* m_progress = nullptr;
};
