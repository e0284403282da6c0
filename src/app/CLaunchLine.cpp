/*
 * Builds command lines from configuration values and the program's switches, keeping no state.
 * ClientCommand and ChangerCommand accept an empty parameter string, which ClientParams and
 * PassThrough can return.
 */
#include "app/CLaunchLine.h"

#include "platform/Process.h"
#include "support/TextUtils.h"

std::string CLaunchLine::ClientParams(const std::string& appParam, const CCommandLine& cmd) {
    std::string params = appParam + cmd.GetAppParamSuffix();
    // The change parameter is only a fallback: a single "/app_param" value or a non-empty appParam
    // hides it.
    if (params.empty() && cmd.HasChangeParam()) params = cmd.GetChangeParam();
    return params;
}

std::string CLaunchLine::ClientCommand(const std::string& appName, const std::string& params) {
    return params.empty() ? appName : appName + " " + params;
}

std::string CLaunchLine::OptionCommand(const std::string& optionName,
                                       const std::string& optionParam) {
    return optionParam.empty() ? optionName
                               : optionName + " " + platform::QuoteArgument(optionParam, true);
}

std::string CLaunchLine::PassThrough(const CCommandLine& cmd) {
    // Unlike the client's parameters, a "/app_param" that is itself the value of the one
    // before it counts as a switch here too.
    const std::vector<std::string>& args = cmd.GetArgs();
    const std::string* value = nullptr;
    // The scan goes on after a match, so the last one wins; "/app_param /app_param x" first picks
    // "/app_param", then "x". A switch in last place has no value and is not looked at.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (EqualNoCase(args[i], "/app_param")) value = &args[i + 1];
    if (!value) return {};
    return platform::QuoteArgument("/u_change_param " + *value, true);
}

std::string CLaunchLine::ChangerCommand(const std::string& exeName,
                                        const std::string& passThrough) {
    const std::string exe = platform::QuoteArgument(exeName);
    return "u_changer.exe " + exe + " u_client.tmp " + exe + " " + passThrough;
}
