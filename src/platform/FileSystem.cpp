// The parts of FileSystem.h that are the same on every system.
#include "platform/FileSystem.h"

namespace platform {

namespace {
// Iterative '*' matcher with one back-track point.
bool MatchPlain(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
}  // namespace

bool MatchWildcard(const std::string& pattern, const std::string& name) {
    if (MatchPlain(pattern, name)) return true;
    // A trailing ".*" also matches the end of the name, as on the desktop platform
    // ("*.*" finds every name, "readme.*" finds readme).
    const size_t n = pattern.size();
    return n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' &&
           MatchPlain(pattern.substr(0, n - 2), name);
}

}  // namespace platform
