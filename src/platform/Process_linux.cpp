/*
 * Starts detached programs with posix_spawn and reads the process table from /proc. The WinExec
 * forms differ only in the environment and output they pass to Spawn, which splits the line,
 * resolves the program, starts it and leaves its exit to a waiting thread. Process queries read
 * /proc afresh on each call and keep nothing, so an answer describes the moment of the call, and a
 * pid may since have ended.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace platform {

namespace {
// The regular-file test is needed because a directory with search permission also passes X_OK.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string FindProgram(const std::string& nameIn) {
    if (nameIn.empty()) return std::string();
    std::string name = nameIn;
    for (char& c : name)
        if (c == '\\') c = '/';
    // A name with a slash is returned as given, so a relative one still depends on the current
    // directory.
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        std::string local = std::string(cwd) + "/" + name;
        if (IsExecutableFile(local)) return local;
    }
    const char* path = getenv("PATH");
    // The default list stands in only for an unset PATH. One that is set but empty is searched as
    // a single empty entry.
    const std::string paths(path ? std::string_view(path)
                                 : std::string_view("/usr/local/bin:/usr/bin:/bin"));
    size_t pos = 0;
    // The <= lets a trailing empty entry count: for "/bin:" the second round starts at pos 5,
    // equal to the size, and finds an empty entry, which means the current directory.
    while (pos <= paths.size()) {
        size_t next = paths.find(':', pos);
        if (next == std::string::npos) next = paths.size();
        std::string dir = paths.substr(pos, next - pos);
        if (dir.empty()) dir.assign(1, '.');
        std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        pos = next + 1;
    }
    return std::string();
}

namespace {

// This process's environment with changes applied: entries of a changed name are left out and
// the changes added at the end. ok false (and nothing) when a name cannot be one.
std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes, bool& ok) {
    std::vector<std::string> out;
    ok = true;
    for (const auto& [name, value] : changes)
        if (name.empty() || name.find('=') != std::string::npos) ok = false;
    // Names are checked before anything is copied, so a refusal returns an empty list.
    if (!ok) return out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // An entry without '=' is compared as a whole, since substr then takes all of it.
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed) out.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
    return out;
}

uint32_t Spawn(const std::string& commandLine, char* const* envp,
               ChildOutput output = ChildOutput::Inherit) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    // The second test catches a line that starts with an empty quoted name.
    if (args.empty() || args[0].empty()) return WINEXEC_FILE_NOT_FOUND;
    const std::string program = FindProgram(args[0]);
    if (program.empty()) return WINEXEC_FILE_NOT_FOUND;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, which must stay unchanged until posix_spawn returns.
    // The program sees its name as typed, not the resolved path.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) return WINEXEC_OUT_OF_RESOURCES;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return WINEXEC_OUT_OF_RESOURCES;
    }
    // Own session (detached from our terminal and signals), default signal handling, and
    // only stdin/stdout/stderr inherited.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A signal mask and ignored signals pass through exec, so without these two settings the
    // program would inherit whatever the calling thread blocks or this process ignores. They take
    // effect only through the flags set below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // File actions run in the child in the order added, so descriptors from 3 up are closed before
    // output is redirected.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (output == ChildOutput::ToStandardError) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else if (output == ChildOutput::Discard) {
        // The order matters: standard output is opened on the null device first, then copied to
        // standard error. Reversed, standard error would get this process's standard output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno, so rc is what gets compared.
    if (rc != 0) {
        if (rc == ENOENT) return WINEXEC_FILE_NOT_FOUND;
        if (rc == EACCES || rc == EPERM) return WINEXEC_ACCESS_DENIED;
        if (rc == ENOEXEC) return WINEXEC_BAD_FORMAT;
        return WINEXEC_OUT_OF_RESOURCES;
    }
    // Collect the child's exit so it never lingers as a zombie; only this pid is waited for,
    // so other code's children are left alone.
    try {
        // The thread outlives this call, so it takes pid by value. Failing to create it doesn't
        // change the result, as the program is already running.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child is reaped when this process ends.
    }
    return WINEXEC_SUCCESS;
}

}  // namespace

uint32_t WinExec(const std::string& commandLine, int /*showMode*/) {
    return Spawn(commandLine, environ);
}

uint32_t WinExec(const std::string& commandLine, int /*showMode*/, ChildOutput output) {
    return Spawn(commandLine, environ, output);
}

uint32_t WinExec(const std::string& commandLine, int /*showMode*/,
                 const EnvironmentChanges& changes) {
    bool ok = false;
    std::vector<std::string> entries = ChangedEnvironment(changes, ok);
    // ok carries the refusal because an empty list alone could also be a valid, empty environment.
    if (!ok) return WINEXEC_OUT_OF_RESOURCES;
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    // These pointers refer to the strings in entries, which therefore has to outlive the Spawn
    // call.
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return Spawn(commandLine, envp.data());
}

std::vector<PROCESS_ENTRY> ListProcesses() {
    std::vector<PROCESS_ENTRY> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Keeps the numeric names, which are processes: for "self" strtol stops at the first
        // letter, so *end isn't the terminator.
        if (!end || *end != '\0' || pid <= 0) continue;
        char link[64];
        snprintf(link, sizeof link, "/proc/%ld/exe", pid);
        char buf[PATH_MAX];
        // readlink adds no terminator, so the length it returns is what bounds the string. Kernel
        // threads and processes that may not be inspected fail here and are skipped.
        ssize_t n = readlink(link, buf, sizeof buf - 1);
        if (n <= 0) continue;
        std::string path(buf, size_t(n));
        static const char kDeleted[] = " (deleted)";
        const size_t dl = sizeof kDeleted - 1;
        // The kernel adds this mark once the file is unlinked: "/usr/bin/foo (deleted)" becomes
        // "/usr/bin/foo".
        if (path.size() > dl && path.compare(path.size() - dl, dl, kDeleted) == 0)
            path.resize(path.size() - dl);
        PROCESS_ENTRY entry;
        entry.pid = int32_t(pid);
        struct stat st {};
        // Goes through the /proc link, not the path text, because another file may by now have the
        // same path.
        if (stat(link, &st) == 0) {
            entry.exeKnown = true;
            entry.exeDevice = uint64_t(st.st_dev);
            entry.exeInode = uint64_t(st.st_ino);
        }
        size_t slash = path.find_last_of('/');
        entry.exeFile = slash == std::string::npos ? path : path.substr(slash + 1);
        // Moved only after exeFile has been cut from path.
        entry.exePath = std::move(path);
        out.push_back(std::move(entry));
    }
    closedir(d);
    return out;
}

// The pid > 0 test is essential: kill takes 0 and negative numbers as process groups, and -1 as
// every process it may signal.
bool TerminateProcessById(int32_t pid) { return pid > 0 && kill(pid_t(pid), SIGKILL) == 0; }

int32_t GetCurrentProcessId() { return int32_t(getpid()); }

bool IsProcessAlive(int32_t pid) {
    if (pid <= 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "re");
    if (!f) return false;
    // The pid, command and state open the line, so its first part is enough.
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // State follows the last ')' (the command may contain parentheses).
    const char* p = strrchr(buf, ')');
    // In "12 (a) b) S 1" the last ')' is followed by a space and then the state S. Text that can't
    // be parsed counts as alive, since the process's stat file did open.
    if (!p || p[1] == '\0' || p[2] == '\0') return true;
    // Z is a zombie and X a dead process.
    return p[2] != 'Z' && p[2] != 'X';
}

}  // namespace platform
