/*
 * Checks which switches CCommandLine finds in the argument list and which values it takes from
 * them. A table drives the vector constructor through matching, repetition and missing values; a
 * second test goes through argc and argv.
 */
#include "support/CCommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, Switches) {
    struct Case {
        std::vector<std::string> args;
        bool uiTest;
        std::string suffix;
        std::string last;
        bool hasChange;
        std::string change;
    };
    // /ui_test and /u_change_param match anywhere in an argument but only in lower case;
    // /app_param must be the whole argument, in either case, and takes the next one even if that
    // is a switch too. The change text starts at the argument's 17th character wherever the switch
    // stands, then loses its outer blanks: "zz/u_change_param abc" leaves "m abc".
    const Case cases[] = {
        {{"updater"}, false, "", "", false, ""},
        {{"updater", "/ui_test"}, true, "", "", false, ""},
        {{"updater", "x/ui_testy"}, true, "", "", false, ""},
        {{"updater", "/UI_TEST"}, false, "", "", false, ""},
        {{"updater", "/app_param", "-a"}, false, " -a", "-a", false, ""},
        {{"updater", "/APP_Param", "one", "/app_param", "two words"},
         false,
         " one two words",
         "two words",
         false,
         ""},
        {{"updater", "/app_param"}, false, "", "", false, ""},
        {{"updater", "x/app_param", "v"}, false, "", "", false, ""},
        {{"updater", "/app_param", "/app_param", "v"},
         false,
         " /app_param",
         "/app_param",
         false,
         ""},
        {{"updater", "/u_change_param  -x -y  "}, false, "", "", true, "-x -y"},
        {{"updater", "/u_change_param"}, false, "", "", true, ""},
        {{"updater", "/u_change_param a", "/u_change_param b"}, false, "", "", true, "b"},
        {{"updater", "zz/u_change_param abc"}, false, "", "", true, "m abc"},
        {{"updater", "/U_CHANGE_PARAM a"}, false, "", "", false, ""},
        // The program's own path is no argument, even when a folder name holds a switch.
        {{"/opt/u_change_param_x/updater", "a"}, false, "", "", false, ""},
        {{"/app_param", "v"}, false, "", "", false, ""},
    };
    for (const Case& c : cases) {
        const CCommandLine cl(c.args);
        const std::string what = cl.GetRawText();
        EXPECT_EQ(cl.IsUiTest(), c.uiTest) << what;
        EXPECT_EQ(cl.GetAppParamSuffix(), c.suffix) << what;
        EXPECT_EQ(cl.GetLastAppParam(), c.last) << what;
        EXPECT_EQ(cl.HasAppParam(), !c.last.empty()) << what;
        EXPECT_EQ(cl.HasChangeParam(), c.hasChange) << what;
        EXPECT_EQ(cl.GetChangeParam(), c.change) << what;
    }
}

TEST(CommandLine, FromArgv) {
    // Arrays, because a string literal does not convert to the char* that argv holds.
    char a0[] = "updater", a1[] = "/app_param", a2[] = "v";
    char* argv[] = {a0, a1, a2, nullptr};
    const CCommandLine cl(3, argv);
    EXPECT_EQ(cl.GetArgs().size(), 3u);
    // The raw text leaves out the program name, which GetArgs still counts.
    EXPECT_EQ(cl.GetRawText(), "/app_param v");
    EXPECT_EQ(cl.GetAppParamSuffix(), " v");
}

}  // namespace
