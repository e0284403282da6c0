// What every part of the engine shares about the files of a run: the names in the program
// folder, the caps of each transfer and extraction, and the checks and log lines that several
// steps make the same way.
//
// Files are named relative to the current directory, which the program sets to its own
// folder at start.
// Threads: any; nothing here keeps state. Errors: results and log lines; nothing throws.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "http/IHttpChannel.h"
#include "support/CPFile.h"
#include "support/CPLog.h"
#include "support/CPUnzip.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/U_VER.h"

inline constexpr const char* kVerFile = "u_ver.dat";
inline constexpr const char* kDatFile = "u_dat.dat";
inline constexpr const char* kClientTmp = "u_client.tmp";
// The extractions' temporary files, inside the program folder (same file system, so the final
// rename stays atomic), emptied at every run start: a run that dies leaves nothing for good.
inline constexpr const char* kStagingDir = "~u_stage";
// Item archives whose transfer stopped, kept to be continued (same file system, never a
// record's path: the check refuses names inside it). Each is at most its record's
// zip_size, and no more than this many are kept between runs.
inline constexpr const char* kPartialDir = "~u_part";
inline constexpr size_t kMaxPartials = 8;
inline constexpr uint32_t kModeReadOnly = 1;  // read only, no sharing, existing file

// What a mirror may send, from what we know of each file. The version file is 12 bytes; a
// longer one is refused by its check after the fetch, so its cap only has to let a slightly
// wrong file through to be reported as such. 12 bytes come with the answer on any working
// mirror: the answer's 3 s time-out and a margin. One slow slot costs each measurement at
// most this.
inline constexpr HttpBounds kVersionBounds{4096, 10000};

// text without the slashes at its end.
std::string WithoutTrailingSlashes(std::string text);
// "<mirror slot without trailing slashes>/<name>/u_ver.dat": the version file and every
// channel request are formed below a slot with a single "/", so "http://host/up/" asks for
// the same paths as "http://host/up".
std::string VersionFileUrl(const char (&slot)[U_MIRROR_URL_SIZE], const std::string& name);

// Reads up to count bytes, looping over short reads; the number of bytes read.
uint32_t ReadFull(CPFile& file, void* buffer, uint32_t count);
// The version file check on the local "u_ver.dat": magic "UVER" and exactly 12 bytes.
// With version/crc given, also reads them. The file must be open.
bool CheckVersionFile(CPFile& file, int32_t* version, uint32_t* crc);

// The list's record is the one without a file name (the check never fetches an item without
// one).
inline bool IsListRecord(const U_ITEM& item) { return item.file_name[0] == 0; }
// The bounds of the transfer of a record's archive: its zip_size when it has one.
HttpBounds ArchiveBounds(const U_ITEM& item);
// Bytes the archive of a record may inflate to. The list's come from its header's item_count,
// read from the archive's one entry before it is extracted (the longest list when there is
// no such header).
uint64_t InflateCap(const U_ITEM& item, const std::string& archive);
// A '/'-separated relative path that stays below the current directory and outside the
// engine's own folders.
bool IsSafeRelativePath(const std::string& name);

// The line that says why an extraction stopped, written after the unzip-error line: a cap
// names the archive and the cap, a local failure its path and the system's reason.
void LogUnzipFault(CPLog& log, const std::string& url, const std::string& temp, uint64_t cap,
                   const UnzipReport& report);
// After a failed transfer into file (in the program folder): a folder that cannot take a new
// file, or a full file system, makes the failure ours, not the mirror's; the line says so with
// the system's reason. known: the channel already said the local file failed.
void LogLocalFault(CPLog& log, const char* where, const char* file, bool known);
// Length of a file, or -1 when there is none.
int64_t GetFileSize64(const std::string& path);
