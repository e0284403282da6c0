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

struct PublishOptions {
    std::string release;               // folder holding the files to publish
    std::string name;                  // update name (one directory level)
    int32_t version = 0;               // version of the list being published
    std::string out;                   // mirror root
    std::vector<std::string> mirrors;  // at most four absolute http(s) URLs
    std::string sign_key;              // private key file; empty: the list is not signed
    int32_t expires_days = 0;          // with sign_key: the signature's life; 0: no expiry
};

struct PublishResult {
    int items = 0;
    int links = 0;               // links inside the release published as copies
    uint64_t bytes = 0;          // sum of the released files' sizes
    uint64_t archive_bytes = 0;  // sum of the item archives' sizes
    uint32_t dat_crc = 0;        // CRC-32 of the written u_dat.dat
    std::string key_id;          // signed: the key id in hexadecimal; else empty
    int64_t expiry = 0;          // signed: the signature's expiry (Unix seconds), 0 none
};

class CPublisher {
public:
    enum ParseResult { PARSE_OK, PARSE_HELP, PARSE_ERROR };

    // Reads "--release DIR --name NAME --version N --out ROOT [--mirror URL]...
    // [--sign-key FILE [--expires DAYS]] | --help".
    // On PARSE_ERROR, error holds a one-line reason.
    static ParseResult ParseArgs(int argc, const char* const* argv, PublishOptions& options,
                                 std::string& error);
    static std::string Usage();

    // Validates the release and writes the tree, every record with the SHA-256 of its file and
    // archive, the list signed when sign_key is given (a key that cannot be read fails before
    // anything is written). Returns false with a one-line reason in error; the version file is
    // written only when everything else succeeded.
    bool Publish(const PublishOptions& options, PublishResult& result, std::string& error);

    // Number of compression threads (1..8); default 2.
    void SetJobs(int jobs);

private:
    int m_jobs = 2;
};
