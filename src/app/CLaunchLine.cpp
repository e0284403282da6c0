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
    return optionParam.empty() ? optionName : optionName + " " + QuoteArgument(optionParam, true);
}

std::string CLaunchLine::PassThrough(const CCommandLine& cmd) {
    if (!cmd.HasAppParam()) return {};
    return QuoteArgument("/u_change_param " + cmd.GetLastAppParam(), true);
}

std::string CLaunchLine::ChangerCommand(const std::string& exeName,
                                        const std::string& passThrough) {
    const std::string exe = QuoteArgument(exeName);
    return "u_changer.exe " + exe + " u_client.tmp " + exe + " " + passThrough;
}
