/*
 * Collects the program's own settings from two sources, the leading arguments and an environment
 * variable. Parse builds a fresh object, and TakeHeadlessEnv then changes an existing one, so it
 * has to be called on the result of Parse to combine both. The two text functions only return
 * strings and print nothing.
 */
#include "app/CProgramOptions.h"

#include <cstdlib>

#include "support/TextUtils.h"

#ifndef UPDATER_VERSION
// Must be a string literal, because VersionText joins it to its neighbours at compile time.
#define UPDATER_VERSION "0"
#endif

CProgramOptions CProgramOptions::Parse(const std::vector<std::string>& args) {
    CProgramOptions o;
    // Starts after the program's name; an empty list gives the defaults. "--headless /app_param
    // --json" sets headless only, as the loop stops at "/app_param".
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--headless")
            o.headless = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--full-check")
            o.fullCheck = true;
        else if (a == "--help")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else
            break;
    }
    return o;
}

void CProgramOptions::TakeHeadlessEnv() {
    const char* v = getenv(kHeadlessEnv);
    if (!v) return;
    // Copied before the variable is removed, since the pointer from getenv may not outlive that.
    const std::string mode = v;
#ifdef _WIN32
    _putenv_s(kHeadlessEnv, "");  // an empty value removes it there
#else
    unsetenv(kHeadlessEnv);  // NOLINT(concurrency-mt-unsafe): main, before any thread starts
#endif
    // These can only switch options on, so a flag from the command line stays. Any other value
    // changes nothing, though the variable is removed all the same.
    if (mode == "1" || mode == "json") headless = true;
    if (mode == "json") json = true;
}

std::string CProgramOptions::HelpText(const std::string& program) {
    return Format(
        "Usage: %s [--headless [--json]] [--full-check] [/app_param VALUE]...\n"
        "Brings the folder of the program up to date from the mirrors named in u_client.ini\n"
        "next to it, then starts the client program where the configuration says so.\n"
        "\n"
        "Options (before any other argument):\n"
        "  --headless  no window: one line per state change and a progress line at most\n"
        "              once a second on standard output; Ctrl-C or SIGTERM cancels\n"
        "  --json      with --headless: the same as one JSON object per line\n"
        "  --full-check  check every installed file's CRC-32, as the file-check button\n"
        "  --help      this text\n"
        "  --version   the version\n"
        "\n"
        "Exit status:\n"
        "  0  the folder is up to date (and the client was started where configured)\n"
        "  1  the update failed\n"
        "  2  bad configuration: no u_client.ini, or it names no update\n"
        "  3  cancelled\n"
        "  4  another copy of the updater is running\n"
        "  5  no display (run with --headless)\n"
        "  6  up to date, but the client program could not be started\n"
        "  7  the folder is protected from automatic update\n"
        "  8  updated, but files could not be put in place (full disk, file in use);\n"
        "     the log names each\n",
        program.c_str());
}

std::string CProgramOptions::VersionText() { return "updater " UPDATER_VERSION "\n"; }
