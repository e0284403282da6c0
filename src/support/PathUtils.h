// Path and string utilities. '/' is the separator; a '\' in a path is read as '/' too (paths
// from data: item names, archive entries, configuration values). There are no drive letters:
// the "drive" part of a split is always empty and the drive root is "/".
// Thread-safe except SetCurrentDir (the current directory is process-wide). Never throw.
#pragma once

#include <string>
#include <vector>

#include "platform/FileSystem.h"

// path with every '\' replaced by '/'.
std::string NormalizePath(const std::string& path);
// Whether the relative path ('/' separated) names the folder folder (one component) or lies
// inside it: leading "." and empty components aside, and without regard to case, as the
// Windows file systems compare names.
bool IsInFolder(const std::string& path, const std::string& folder);

// Splits path into drive root ("/"), directory (with its trailing '/'), name with extension,
// name, and extension (without its dot; empty when there is none). Any output may be null.
// A name or extension longer than 255 bytes is cut to 255; the directory is never cut.
void SplitPath(const std::string& path, std::string* driveRoot, std::string* directory,
               std::string* nameExt, std::string* name, std::string* ext);

// Looks path up; the last component may hold '*' and '?'. 1 and entry (if not null) when
// something matches, else 0.
int FindFile(const std::string& path, platform::FIND_DATA* entry);
// Clears read-only, then deletes. Reports nothing; a missing file is no error.
void RemoveFile(const std::string& path);
// Creates every directory of path's directory part, top down (the last component is taken
// as a file name and not created). Failures of single levels are ignored. Always 1.
int CreateDirectories(const std::string& path);

// File name of the running executable (no directory), at most 259 bytes.
std::string GetProgramFileName();
// Directory of the running executable, ending with '/'.
std::string GetProgramDirectory();
// The current directory with a trailing '/' (empty on failure).
std::string GetCurrentDir();
// Empty path: 0. One trailing '/' is removed unless the path is "/". Nonzero on success.
int SetCurrentDir(const std::string& path);

// Empties tokens, then appends every maximal run of text without a delimiter character.
// Returns the number of tokens; none is empty.
int Tokenize(std::vector<std::string>& tokens, const std::string& text,
             const std::string& delimiters);
