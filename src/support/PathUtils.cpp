/*
 * Works on paths as plain text and hands the results to the platform layer for look-up, deletion,
 * folder creation and the current directory. Apart from IsInFolder, which expects '/' separators
 * already, the functions that take a path normalize it first, directly or through SplitPath.
 * Nothing is cached between calls.
 */
#include "support/PathUtils.h"

#include <strings.h>

// A byte for byte swap: the length stays, and "..", "." and doubled separators are not resolved.
std::string NormalizePath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool IsInFolder(const std::string& path, const std::string& folder) {
    size_t at = 0;
    // "./x" and "x" name the same file, and so does ".//x".
    for (;;) {
        // at never passes path.size(), so compare cannot throw; at the end the rest is empty,
        // matches neither pattern and ends the loop.
        if (path.compare(at, 1, "/") == 0)
            ++at;
        else if (path.compare(at, 2, "./") == 0)
            at += 2;
        else
            break;
    }
    const size_t end = path.find('/', at);
    const size_t length = (end == std::string::npos ? path.size() : end) - at;
    // Equal lengths are required first, so a mere prefix does not match: "./Data/x" gives length 4
    // and is in "data", while "Database/x" gives 8 and is not.
    return !folder.empty() && length == folder.size() &&
           strncasecmp(path.c_str() + at, folder.c_str(), length) == 0;
}

namespace {
constexpr size_t kComponentMax = 255;
}  // namespace

void SplitPath(const std::string& pathIn, std::string* driveRoot, std::string* directory,
               std::string* nameExt, std::string* name, std::string* ext) {
    const std::string path = NormalizePath(pathIn);
    const size_t slash = path.find_last_of('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // The dot is sought in the whole path, so one in a folder name must be ruled out: in "a.b/c"
    // it is at 1, before fileStart 4. ".profile" has an empty name and the extension "profile".
    const bool hasExt = dot != std::string::npos && dot >= fileStart;
    const size_t nameEnd = hasExt ? dot : path.size();
    std::string base = path.substr(fileStart, nameEnd - fileStart);
    std::string extension = hasExt ? path.substr(dot + 1) : std::string();
    if (base.size() > kComponentMax) base.resize(kComponentMax);
    // The extension counts its dot against the limit.
    if (extension.size() + 1 > kComponentMax) extension.resize(kComponentMax - 1);
    if (driveRoot) driveRoot->assign(1, '/');
    // The directory stays whole: paths here may be longer than 255 bytes, and a cut one
    // would name another folder.
    if (directory) *directory = path.substr(0, fileStart);
    if (name) *name = base;
    if (ext) *ext = extension;
    if (nameExt) {
        nameExt->assign(base);
        // Tests hasExt, not the extension's text, so "name." keeps its dot.
        if (hasExt) {
            nameExt->push_back('.');
            nameExt->append(extension);
        }
    }
}

int FindFile(const std::string& path, platform::FIND_DATA* entry) {
    platform::FIND_DATA data;
    if (!platform::FindFirstFileA(NormalizePath(path), data)) return 0;
    // On a miss the caller's entry is left untouched.
    if (entry) *entry = data;
    return 1;
}

void RemoveFile(const std::string& pathIn) {
    const std::string path = NormalizePath(pathIn);
    platform::SetFileAttributesNormal(path);
    platform::DeleteFileA(path);
}

int CreateDirectories(const std::string& path) {
    std::string dir;
    SplitPath(path, nullptr, &dir, nullptr, nullptr, nullptr);
    // Index 0 of an absolute path is the root itself; nothing to create there.
    for (size_t i = 1; i < dir.size(); ++i) {
        // Creates at the first '/' of each run: "a/b//c.txt" makes "a", then "a/b", parents before
        // children.
        if (dir[i] == '/' && dir[i - 1] != '/') platform::CreateDirectoryA(dir.substr(0, i));
    }
    return 1;
}

std::string GetProgramFileName() {
    std::string name;
    SplitPath(platform::GetModuleFileNameA(), nullptr, nullptr, &name, nullptr, nullptr);
    // Name and extension are cut separately, so joined they can still pass 259 bytes.
    if (name.size() > 259) name.resize(259);
    return name;
}

std::string GetProgramDirectory() {
    std::string dir;
    SplitPath(platform::GetModuleFileNameA(), nullptr, &dir, nullptr, nullptr, nullptr);
    return dir;
}

std::string GetCurrentDir() {
    std::string dir = platform::GetCurrentDirectoryA();
    // An empty result stays empty, since "/" alone would name the root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

int SetCurrentDir(const std::string& pathIn) {
    std::string path = NormalizePath(pathIn);
    if (path.empty()) return 0;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return platform::SetCurrentDirectoryA(path) ? 1 : 0;
}

int Tokenize(std::vector<std::string>& tokens, const std::string& text,
             const std::string& delimiters) {
    tokens.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) end = text.size();
        tokens.push_back(text.substr(start, end - start));
        // end stands on a delimiter, and the next round skips the whole run: "a,,b" split at ","
        // gives "a" and "b".
        pos = end;
    }
    return int(tokens.size());
}
