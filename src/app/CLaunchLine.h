// Command lines of the programs the updater starts: the client, the option program and the
// changer. Pure string work on the configuration values and the program's switches; no
// process is started here.
#pragma once

#include <string>

#include "support/CCommandLine.h"

class CLaunchLine {
public:
    // The client's parameters: appParam followed by " <value>" for every "/app_param <value>";
    // when that is empty, the text of the last "/u_change_param" argument.
    static std::string ClientParams(const std::string& appParam, const CCommandLine& cmd);
    // appName alone, or "%s %s" with the parameters.
    static std::string ClientCommand(const std::string& appName, const std::string& params);
    // optionName alone, or "%s \"%s\"" with the parameter.
    static std::string OptionCommand(const std::string& optionName, const std::string& optionParam);
    // "\"/u_change_param <value>\"" for the last "/app_param <value>", or empty. Every
    // "/app_param" before the last argument counts, also one that follows another.
    static std::string PassThrough(const CCommandLine& cmd);
    // "u_changer.exe <exe> u_client.tmp <exe> <pass-through>" (ends in a space when there is
    // no pass-through). exe is quoted only when the splitting would otherwise break it.
    static std::string ChangerCommand(const std::string& exeName, const std::string& passThrough);
};
