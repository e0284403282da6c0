// The updater's three command-line switches; everything else is ignored.
//  "/ui_test"        substring (case-sensitive) anywhere in the raw argument text.
//  "/app_param"      a whole argument (without ASCII case), the next argument its value; every
//                    occurrence appends " " + value to the client's parameters, the last
//                    value is passed on through a self-update hand-over.
//  "/u_change_param" substring (case-sensitive) of an argument: that argument from its 17th
//                    character on, trimmed, becomes the parameters when no other are
//                    configured; the last such argument wins.
#pragma once

#include <string>
#include <vector>

class CCommandLine {
public:
    CCommandLine() = default;
    // args[0] is the program, as main() gets it.
    explicit CCommandLine(std::vector<std::string> args);
    CCommandLine(int argc, char** argv);

    const std::vector<std::string>& GetArgs() const { return m_args; }
    // The arguments after the program, joined with single spaces.
    const std::string& GetRawText() const { return m_rawText; }

    bool IsUiTest() const { return m_uiTest; }
    // " v1 v2 ..." from every "/app_param v"; empty when there is none.
    const std::string& GetAppParamSuffix() const { return m_appParamSuffix; }
    // Whether a "/app_param" with a value was given, and the last value.
    bool HasAppParam() const { return m_hasAppParam; }
    const std::string& GetLastAppParam() const { return m_lastAppParam; }
    // Whether some argument holds "/u_change_param", and the trimmed text after it.
    bool HasChangeParam() const { return m_hasChangeParam; }
    const std::string& GetChangeParam() const { return m_changeParam; }

private:
    void Parse();

    std::vector<std::string> m_args;
    std::string m_rawText;
    bool m_uiTest = false;
    std::string m_appParamSuffix;
    bool m_hasAppParam = false;
    std::string m_lastAppParam;
    bool m_hasChangeParam = false;
    std::string m_changeParam;
};
