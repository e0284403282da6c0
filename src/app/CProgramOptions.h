// The program's own options, in the form every Linux program takes them: "--headless",
// "--json", "--full-check", "--help", "--version". They are the leading arguments that begin with
// "--"; the first argument that does not (a switch such as "/app_param", or anything else) ends
// them, so a client's parameters are never read as options. An unknown "--" argument ends
// them too and stays an ordinary argument, ignored as every other one is.
#pragma once

#include <string>
#include <vector>

// Set by a headless updater for the changer it hands over to: "1" or "json" makes the
// restarted copy headless (with JSON lines). Read and removed at start.
inline constexpr const char* kHeadlessEnv = "UPDATER_HEADLESS";

struct CProgramOptions {
    bool headless = false;
    bool json = false;  // with headless: one JSON object per line
    bool help = false;
    bool version = false;
    bool fullCheck = false;  // the first run checks every file's CRC, as the file-check button

    // args[0] is the program.
    static CProgramOptions Parse(const std::vector<std::string>& args);
    // Takes kHeadlessEnv out of the environment (so the client does not inherit it) and
    // applies it.
    void TakeHeadlessEnv();
    // The --help text: usage, options and exit statuses.
    static std::string HelpText(const std::string& program);
    // The --version line.
    static std::string VersionText();
};
