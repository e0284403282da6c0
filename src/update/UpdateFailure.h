// What a failed update run or preparation was doing when it failed: the step, the mirror
// URL, the HTTP status or system error, and the file. The engine keeps the latest one of
// each Create and run; the owner reads it once the code says the run failed.
#pragma once

#include <string>

struct UpdateFailure {
    std::string step;    // "version file", "item list", "item", "local item list", ...
    std::string url;     // the full URL asked for; empty when no request was made
    std::string reason;  // "status 404", "network error", "No space left on device", ...
    std::string file;    // the local file concerned

    bool IsEmpty() const { return step.empty(); }
    // One plain line: "<step> failed: <file> from <url>: <reason> (code <code>)"; the parts
    // that are empty are left out. Without a step the code's own meaning stands for it.
    std::string Line(int code) const;
};
