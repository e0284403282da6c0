// An item archive's partial transfer kept for the next attempt or run: the bytes under
// DIR/KEY.part and, beside them in DIR/KEY.inf, what decides whether they may be continued
// (the record's url and zip_size, the archive's SHA-256 when the record has one, the published
// version and the mirror's validator; after a transfer in two regions, the hole between them).
// A continued transfer is checked as a whole by the caller
// (length, hash, the archive's CRCs); every mismatch discards both files.
// The transfer itself goes into the worker's temporary file: Prepare moves the kept bytes
// there, Keep moves them back after a stop. While it runs, DIR/TEMP.key names the record, so
// Recover can keep what a killed run had in the temporary file.
//
// The folder lies inside the program folder (same file system) under a name no record may
// install to; Prune keeps only what the run's queue still needs.
// Ownership: lives on a worker's stack for one item; the inner observer and the channel are
// not owned. Threads: the thread that made it (checked): the worker's, on which the observer
// calls come during Download, or the one ending a split; the static members on any thread.
// Errors: results; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CSha256.h"
#include "http/IHttpChannel.h"
#include "http/CHttpRelay.h"
#include "support/CThreadChecker.h"
#include "wire/U_ITEM.h"

class CPartialArchive : public CHttpRelay {
public:
    // zipHash: the archive's SHA-256 from the record, or null.
    CPartialArchive(const std::string& dir, const U_ITEM& item, int32_t version,
                    const Sha256Digest* zipHash, const std::string& tempName);
    CPartialArchive(const CPartialArchive&) = delete;
    CPartialArchive& operator=(const CPartialArchive&) = delete;

    // The file name part shared by the two files of a record.
    static std::string Key(const U_ITEM& item);
    // Removes every file in dir that is not the data or description of one of keep's keys
    // (or a chunked item's files of one, see CChunkedItem),
    // and all but the first maxKept such pairs; then the folder when it is empty. The number
    // of files removed.
    static int Prune(const std::string& dir, const std::vector<std::string>& keep, size_t maxKept);
    // Before a run removes tempName: when a killed transfer into it left its key, its bytes
    // become that record's partial. True when they did.
    static bool Recover(const std::string& dir, const std::string& tempName);

    const std::string& DataPath() const { return m_data; }
    // The request that continues what is kept, its bytes moved into the temporary file: from
    // their length when the description matches this record and they are shorter than
    // zip_size; else from 0, the stale partial removed.
    HttpResume Prepare();
    // After a stopped transfer: the temporary file's bytes become the partial.
    void Keep();
    // After a stopped transfer into the temporary file in two regions: its first length bytes
    // become the partial except those from holeFrom up to holeTo (none when equal), which
    // never came; described with validator (that of the answer that brought byte 0). false,
    // and nothing kept, when they could not.
    bool KeepRegions(uint64_t length, uint64_t holeFrom, uint64_t holeTo,
                     const std::string& validator);
    // A partial kept in two regions whose hole ends at holeTo moves to path, which gets the
    // record's zip_size as its length, so both regions can be continued; its description
    // goes (path the data file itself: it stays, saying where the kept bytes end). false,
    // nothing moved, for any other partial (Prepare continues the bytes before a hole on one
    // channel).
    bool TakeRegions(const std::string& path, uint64_t holeTo, uint64_t* length, uint64_t* holeFrom,
                     std::string* validator);
    // True when the description is this record's; its validator and hole (equal: none), and
    // (end, optional) where the bytes it claims end: a split's file is as long as the archive
    // while it arrives, its description saying how far (UINT64_MAX: to the file's end).
    bool Describes(std::string* validator, uint64_t* holeFrom, uint64_t* holeTo,
                   uint64_t* end = nullptr) const;
    // While a split arrives in the data file itself: describes its first end bytes, less the
    // hole from holeFrom to holeTo (none when equal), with validator, durably (written beside,
    // flushed, renamed over the description, its folder flushed), so a run killed from then
    // on keeps them. The caller has flushed those bytes first. false when it could not.
    bool DescribeArrival(uint64_t end, uint64_t holeFrom, uint64_t holeTo,
                         const std::string& validator);
    const std::string& InfoPath() const { return m_info; }
    // After a complete transfer: nothing is kept.
    void Done();
    // Removes the partial and its description.
    void Discard();

    // Between the channel and inner: at OnDownloadBegin the description is written with the
    // answer's validator (read from channel), so a run killed from then on finds it.
    void Attach(IHttpOutbound* inner, const IHttpChannel* channel) {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        SetInner(inner);
        m_channel = channel;
    }
    void OnDownloadBegin(const std::string& remoteName, int32_t size) override;

private:
    // The description's text for validator.
    std::string Describe(const std::string& validator) const;
    // The description's line for a hole (empty: none).
    static std::string HoleLine(uint64_t holeFrom, uint64_t holeTo);
    // Its last line while a split arrives: where the claimed bytes end.
    static std::string EndLine(uint64_t end);

    std::string m_data;
    std::string m_info;
    std::string m_temp;
    std::string m_marker;  // DIR/TEMP.key
    std::string m_key;
    std::string m_identity;  // the description's lines before the validator
    uint64_t m_size = 0;     // the record's zip_size (0: none, never continued)
    const IHttpChannel* m_channel = nullptr;
    THREAD_CHECKER(m_threadChecker);
};
