#include "platform/UserDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {
std::string StripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// An XDG variable counts only when set to an absolute path.
std::string FromEnv(const char* name) {
    const char* v = getenv(name);
    if (!v || v[0] != '/') return std::string();
    return StripSlash(v);
}
}  // namespace

std::string GetUserHomeDir() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return StripSlash(home);
    // The reentrant form: getpwuid's answer lives in a buffer shared by all threads.
    struct passwd entry {};
    struct passwd* pw = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &pw) == 0 && pw && pw->pw_dir &&
        pw->pw_dir[0] == '/')
        return StripSlash(pw->pw_dir);
    return "/tmp";
}

std::string GetUserStateDir() {
    std::string d = FromEnv("XDG_STATE_HOME");
    return d.empty() ? GetUserHomeDir() + "/.local/state" : d;
}

std::string GetUserConfigDir() {
    std::string d = FromEnv("XDG_CONFIG_HOME");
    return d.empty() ? GetUserHomeDir() + "/.config" : d;
}

std::string GetUserRuntimeDir() {
    std::string d = FromEnv("XDG_RUNTIME_DIR");
    return d.empty() ? "/tmp" : d;
}

}  // namespace platform
