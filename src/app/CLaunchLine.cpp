#include "app/CLaunchLine.h"

#include "platform/Process.h"

std::string CLaunchLine::ClientParams(const std::string& appParam, const CCommandLine& cmd) {
    std::string params = appParam + cmd.GetAppParamSuffix();
    if (params.empty() && cmd.HasChangeParam()) params = cmd.GetChangeParam();
    return params;
}

std::string CLaunchLine::ClientCommand(const std::string& appName, const std::string& params) {
    return params.empty() ? appName : appName + " " + params;
}

std::string CLaunchLine::OptionCommand(const std::string& optionName,
                                       const std::string& optionParam) {
    return optionParam.empty() ? optionName : optionName + " " + Quoted(optionParam);
}

std::string CLaunchLine::PassThrough(const CCommandLine& cmd) {
    if (!cmd.HasAppParam()) return {};
    return Quoted("/u_change_param " + cmd.GetLastAppParam());
}

std::string CLaunchLine::ChangerCommand(const std::string& exeName,
                                        const std::string& passThrough) {
    const std::string exe = QuoteArgument(exeName);
    return "u_changer.exe " + exe + " u_client.tmp " + exe + " " + passThrough;
}

std::string CLaunchLine::Quoted(const std::string& arg) {
    // Backslashes are literal except before a quote: double those, escape the quote.
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}
