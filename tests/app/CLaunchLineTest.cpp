/*
 * Checks the command lines CLaunchLine builds, mostly as tables of argument lists and the exact
 * text expected. ClientParams and PassThrough read the program's own arguments, and ChangerCommand
 * puts the text from PassThrough behind the changer's fixed arguments. The last test closes the
 * circle: it splits the finished line again and compares argument by argument, so the quoting must
 * agree with platform::SplitCommandLine.
 */
#include <gtest/gtest.h>

#include "app/CLaunchLine.h"
#include "platform/Process.h"

namespace {
using Args = std::vector<std::string>;
}

// Switches match in either letter case. Each /app_param value is appended after a space, hence the
// leading space when the configured text is empty. The text inside /u_change_param counts only
// without a configured one: "cfg" wins over "-x".
TEST(LaunchLine, ClientParameters) {
    const struct {
        Args args;
        std::string appParam, want;
    } cases[] = {
        {{"upd", "/APP_PARAM", "-x", "/app_param", "-y"}, "a=1", "a=1 -x -y"},
        {{"upd", "/u_change_param -x"}, "", "-x"},
        {{"upd", "/u_change_param -x"}, "cfg", "cfg"},
        {{"upd", "/u_change_param   two words  "}, "", "two words"},
        {{"upd", "/u_change_param"}, "", ""},
        {{"upd", "/app_param"}, "", ""},
        {{"upd", "/app_param", "/app_param", "x"}, "", " /app_param"},  // a value is skipped
        {{"upd"}, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLaunchLine::ClientParams(c.appParam, CCommandLine(c.args)), c.want)
            << c.args.back();
    EXPECT_EQ(CLaunchLine::ClientCommand("client.sh", ""), "client.sh");
    EXPECT_EQ(CLaunchLine::ClientCommand("client.sh", "a=1 -x"), "client.sh a=1 -x");
    EXPECT_EQ(CLaunchLine::OptionCommand("opt.sh", ""), "opt.sh");
    EXPECT_EQ(CLaunchLine::OptionCommand("opt.sh", "p q"), "opt.sh \"p q\"");
}

TEST(LaunchLine, ChangerCommand) {
    // An empty pass-through still leaves the separating space at the end.
    EXPECT_EQ(CLaunchLine::ChangerCommand("upd.exe", ""),
              "u_changer.exe upd.exe u_client.tmp upd.exe ");
    const std::string pass =
        CLaunchLine::PassThrough(CCommandLine(Args{"upd", "/app_param", "-x"}));
    EXPECT_EQ(pass, "\"/u_change_param -x\"");
    EXPECT_EQ(CLaunchLine::ChangerCommand("upd.exe", pass),
              "u_changer.exe upd.exe u_client.tmp upd.exe \"/u_change_param -x\"");
}

// A switch in last place has no value, so the earlier "a" stays in force; an empty value still
// yields a quoted argument.
TEST(LaunchLine, PassThroughTakesTheLastSwitch) {
    const struct {
        Args args;
        std::string want;
    } cases[] = {
        {{"upd", "/app_param", "a", "/APP_PARAM", "b"}, "\"/u_change_param b\""},
        // Every switch before the last argument counts, also one that is another's value.
        {{"upd", "/app_param", "/app_param", "x"}, "\"/u_change_param x\""},
        {{"upd", "/app_param", "a", "/app_param"}, "\"/u_change_param a\""},
        {{"upd", "/app_param", ""}, "\"/u_change_param \""},
        {{"upd", "-x"}, ""},
        {{"upd"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLaunchLine::PassThrough(CCommandLine(c.args)), c.want) << c.args.back();
}

TEST(LaunchLine, ValuesSurviveTheSplitting) {
    // Quotes, backslashes and spaces in a value or the program name never add or merge
    // arguments of the started program.
    const struct {
        // A value ending in a backslash would escape the closing quote if it were not doubled.
        std::string exe, value;
    } cases[] = {
        {"upd", "-x"},
        {"my updater", "a \"quoted\" b"},
        {"upd", "trailing\\"},
        {"upd", "x\\\" --evil"},
    };
    for (const auto& c : cases) {
        const std::string pass =
            CLaunchLine::PassThrough(CCommandLine(Args{c.exe, "/app_param", c.value}));
        const Args split = platform::SplitCommandLine(CLaunchLine::ChangerCommand(c.exe, pass));
        // Five arguments whatever the value: switch and value share the last one.
        const Args want{"u_changer.exe", c.exe, "u_client.tmp", c.exe,
                        "/u_change_param " + c.value};
        EXPECT_EQ(split, want) << c.value;
        EXPECT_EQ(platform::SplitCommandLine(CLaunchLine::OptionCommand("opt", c.value)),
                  (Args{"opt", c.value}));
    }
}
