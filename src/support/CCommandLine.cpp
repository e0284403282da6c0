/*
 * Picks three switches out of the argument list, each in its own pass, so one argument can count
 * for several. Both constructors that take arguments end in Parse, which appends to the members
 * and must run only once per object.
 */
#include "support/CCommandLine.h"

#include "support/TextUtils.h"

namespace {
constexpr size_t kChangeParamSkip = 16;  // the 15 characters of the switch and a separator
}  // namespace

CCommandLine::CCommandLine(std::vector<std::string> args) : m_args(std::move(args)) { Parse(); }

CCommandLine::CCommandLine(int argc, char** argv) {
    for (int i = 0; i < argc && argv; ++i)
        if (argv[i]) m_args.emplace_back(argv[i]);
    Parse();
}

void CCommandLine::Parse() {
    for (size_t i = 1; i < m_args.size(); ++i) {
        if (i > 1) m_rawText += ' ';
        m_rawText += m_args[i];
    }
    m_uiTest = m_rawText.find("/ui_test") != std::string::npos;

    // Only the arguments count, never the program's own path (args[0]).
    for (size_t i = 1; i + 1 < m_args.size(); ++i) {
        // The next argument is taken as the value even if it looks like a switch, and then
        // skipped. A last "/app_param" without a value is ignored.
        if (EqualNoCase(m_args[i], "/app_param")) {
            m_appParamSuffix += ' ';
            m_appParamSuffix += m_args[i + 1];
            m_hasAppParam = true;
            m_lastAppParam = m_args[i + 1];
            ++i;
        }
    }

    for (size_t i = 1; i < m_args.size(); ++i) {
        const std::string& a = m_args[i];
        if (a.find("/u_change_param") == std::string::npos) continue;
        m_hasChangeParam = true;
        // "/u_change_param=a b" gives "a b". The skip counts from the argument's start, wherever
        // the switch stands in it.
        m_changeParam = a.size() > kChangeParamSkip
                            ? TrimBlanks(std::string_view(a).substr(kChangeParamSkip))
                            : "";
    }
}
