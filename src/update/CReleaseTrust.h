// Signed releases on the client: the publisher's keys from u_client.ini and the checks made
// with them. With a key configured (signed mode) only a list signed by it, not expired and
// not older than the verified list installed is taken, and it replaces the local u_dat.dat
// only after it passed. Hashes ("SHA2" fields) are checked wherever a record has them; in
// signed mode a record without them is never fetched.
// Ownership: the engine owns one; the keys are set on the owner's thread before a run and
// only read during it. The checks are const and run on the engine thread and the workers at
// once. Failures are results with one log line naming the failed check; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CListSignature.h"
#include "crypto/CPublicKey.h"
#include "crypto/CSha256.h"
#include "support/CPLog.h"
#include "wire/SignedFields.h"

class IHttpChannel;
struct HttpBounds;

class CReleaseTrust {
public:
    // The keys' base64 lines ("public_key", "public_key_2"); an empty text is no key. Signed
    // mode is on once either text is not empty, also when it is no valid key: then no list
    // passes (a damaged configuration fails closed). The texts that are no key are named in
    // the log.
    void SetKeys(const std::string& key, const std::string& key2, CPLog& log);
    bool IsSigned() const { return m_signed; }
    // The update name a list must carry in signed mode: a list of another update (another
    // product signed by the same key, copied into this one's folder) is refused. Empty:
    // any name. Set on the engine thread before the run's first check.
    void SetListName(const std::string& name) { m_name = name; }

    // The version of the list at path when one of the keys signed it (its expiry aside): the
    // floor below which no list is taken. False when there is none.
    bool TrustedVersion(const std::string& path, int32_t& version) const;
    // Checks the list in memory: signature, expiry (now: Unix seconds), the update name
    // (SetListName) and, with floor given, downgrade. Writes the line
    // "<where> : list check error (check:%s, ...)" on failure.
    // why (optional) gets the failed check.
    bool CheckList(const std::vector<uint8_t>& dat, const int32_t* floor, int64_t now, CPLog* log,
                   const char* where, std::string* why = nullptr) const;
    // The same on the file at path ("missing" when it cannot be read).
    bool CheckListFile(const std::string& path, const int32_t* floor, int64_t now, CPLog* log,
                       const char* where) const;

    // Signed mode's list fetch: downloads the archive url through channel into tempName,
    // reads its one entry "u_dat.dat", checks it as CheckList does and only then puts it in
    // place of datPath. 0, or the run's code: 3020 when the archive was not fetched, 3030
    // when the list was refused or could not be put in place. An archive that is no sound
    // zip of u_dat.dat alone, or whose entry is longer than its header's item_count says,
    // is refused too (3030, the line "UpdateProc : list check error (check:archive,
    // reason:%s, ...)"); the local list stays. bounds: the list archive's size cap and
    // deadline. why (optional) gets the refusal's reason.
    int FetchList(IHttpChannel& channel, const HttpBounds& bounds, const std::string& url,
                  const std::string& tempName, const std::string& datPath, const int32_t* floor,
                  int64_t now, CPLog& log, std::string* why = nullptr) const;

    // The archive's SHA-256 against the record's.
    static bool ArchiveMatches(const std::string& path, const ItemHashes& hashes);
    // A copy of the updater kept as fetched: its archive's SHA-256, and the one file entry,
    // named fileName, whose SHA-256 is the record's file hash.
    static bool ClientCopyMatches(const std::string& path, const std::string& fileName,
                                  const ItemHashes& hashes);

private:
    // The verdict on a check's result (header: the list's first U_HEADER_SIZE bytes), its log
    // line and why, as CheckList gives them.
    bool Judge(const ListCheckResult& r, const uint8_t* header, const int32_t* floor, CPLog* log,
               const char* where, std::string* why) const;

    CPublicKey m_keys[2];
    bool m_signed = false;
    std::string m_name;
};
