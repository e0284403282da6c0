// The parts of Process.h that are the same on every system: the command-line rules.
#include "platform/Process.h"

namespace platform {

namespace {
// Arguments are separated by spaces and tabs only; other control characters are data.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& cmd) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = cmd.size();
    while (i < n && IsSpace(cmd[i])) ++i;
    // A blank line gives an empty list, while a line of just "" gives one empty program name.
    if (i >= n) return out;
    // The program: quotes group, no escapes.
    std::string prog;
    bool quoted = false;
    for (; i < n; ++i) {
        char c = cmd[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsSpace(c)) {
            break;
        } else {
            prog += c;
        }
    }
    out.push_back(prog);
    for (;;) {
        while (i < n && IsSpace(cmd[i])) ++i;
        if (i >= n) break;
        std::string arg;
        quoted = false;
        while (i < n) {
            char c = cmd[i];
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && cmd[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. After an
                // even count the quote isn't consumed here; the next pass sees it and toggles
                // quoting.
                if (i < n && cmd[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // The doubled quote adds one quote and leaves quoting on.
                if (quoted && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && IsSpace(c)) break;
            arg += c;
            ++i;
        }
        // Pushed even when empty, so "" on the line stays an argument.
        out.push_back(arg);
    }
    return out;
}

std::string QuoteArgument(const std::string& arg, bool always) {
    // An empty argument must be quoted, or it would vanish when the line is split.
    if (!always && !arg.empty() && arg.find_first_of(" \t\n\v\r\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes matter only before a quote, so they are held back until the next character
        // is known. One backslash and a quote become three backslashes and a quote, which split
        // back to 1 and a literal quote.
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them; otherwise it would
    // be read as a literal quote.
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace platform
