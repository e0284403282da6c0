// Starting programs and the process table. On Windows (Process_win.cpp): CreateProcessW with
// the command line as given, the tool-help snapshot, TerminateProcess; a program name without
// an extension also finds "<name>.exe".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Results of WinExec below 32 are errors, as on the desktop platform.
inline constexpr uint32_t WINEXEC_OUT_OF_RESOURCES = 0;
inline constexpr uint32_t WINEXEC_FILE_NOT_FOUND = 2;
inline constexpr uint32_t WINEXEC_PATH_NOT_FOUND = 3;
inline constexpr uint32_t WINEXEC_ACCESS_DENIED = 5;
inline constexpr uint32_t WINEXEC_BAD_FORMAT = 11;
inline constexpr uint32_t WINEXEC_SUCCESS = 33;

// Splits a command line by the desktop platform's rules: spaces and tabs separate arguments;
// double quotes group and are removed; 2n backslashes before a quote give n backslashes and
// toggle quoting, 2n+1 give n backslashes and a literal quote; other backslashes are literal;
// "" inside quotes is a literal quote. The first argument (the program) ends at the first
// white space outside quotes and takes no backslash escapes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// Quotes one argument so that SplitCommandLine gives it back unchanged; an argument without
// blanks or quotes stays bare unless always is set.
std::string QuoteArgument(const std::string& argument, bool always = false);

// Resolves a program name: a name with '/' (or '\', read as '/') is used as it is; otherwise
// the current directory is tried first, then each PATH entry. Only executable regular files
// count. Empty when none is found.
std::string FindProgram(const std::string& name);

// Starts the command line detached (own session, no inherited descriptors, never waited for
// by the caller; a private reaper thread collects its exit so no zombie is left). Returns
// WINEXEC_SUCCESS once the program has been executed, else an error code below 32.
// showMode is accepted for the caller's sake; windows are the program's own business here.
uint32_t WinExec(const std::string& commandLine, int showMode);
// Variables the started program gets in place of (or beside) this process's own.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;
// As above, with each name=value of changes in the started program's environment alone; this
// process's environment is read, never changed. A name that is
// empty or holds '=' is refused (WINEXEC_OUT_OF_RESOURCES, nothing started).
uint32_t WinExec(const std::string& commandLine, int showMode, const EnvironmentChanges& changes);
// Where the started program's standard output and error go: this process's own (inherited),
// both to this process's standard error, or both to the null device.
enum class ChildOutput { Inherit, ToStandardError, Discard };
// As the first form, the program's output sent where output says.
uint32_t WinExec(const std::string& commandLine, int showMode, ChildOutput output);

struct PROCESS_ENTRY {
    int32_t pid = 0;
    std::string exePath;  // /proc/<pid>/exe target, without a " (deleted)" mark
    std::string exeFile;  // its file name
    // The executable file's identity (device and inode), also of a file since replaced or
    // deleted; exeKnown false when it could not be read.
    bool exeKnown = false;
    uint64_t exeDevice = 0;
    uint64_t exeInode = 0;
};

// Every process whose executable can be read (other users' processes are usually not).
std::vector<PROCESS_ENTRY> ListProcesses();
// Ends a process at once (SIGKILL). False when it cannot be signalled.
bool TerminateProcessById(int32_t pid);
int32_t GetCurrentProcessId();
// Whether a process with that id exists (zombies count as ended).
bool IsProcessAlive(int32_t pid);

}  // namespace platform
