// The initialisation-file reader on arbitrary text. Properties:
//  - no value, found or default, is longer than the 1023-byte cut, and none holds a line end;
//  - names compare without ASCII case: a lookup with the names' case flipped agrees;
//  - a second read, from a file (snapshot and one-shot forms), agrees with the first;
//  - every value found survives being written back: a file holding only the first-match
//    entries, values in quotes, gives the same lookups.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzUtil.h"
#include "platform/CProfile.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string FlipCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// Names the text may define: bracketed names and texts before a '=', each once. A superset
// of what the reader keeps (so names that are not there are looked up too), bounded so that
// the lookups stay cheap.
void CandidateNames(std::string_view text, std::vector<std::string>& sections,
                    std::vector<std::string>& keys) {
    auto add = [](std::vector<std::string>& names, std::string_view name) {
        if (names.size() >= 8) return;
        for (const std::string& n : names)
            if (n == name) return;
        names.emplace_back(name);
    };
    add(sections, "main");
    add(keys, "name");
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string_view::npos) add(sections, Trim(line.substr(1, close - 1)));
        }
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos) add(keys, Trim(line.substr(0, eq)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::CProfile profile;
    profile.LoadText(text);

    const std::string path = fuzz::ScratchDir() + "/u_client.ini";
    fuzz::WriteFile(path, text);

    platform::CProfile fromFile;
    FUZZ_CHECK(fromFile.Load(path));
    int oneShots = 0;  // the one-shot forms read the file on every call: a few per input

    std::vector<std::string> sections, keys;
    CandidateNames(text, sections, keys);

    static const std::string kDefault = "\x01<default>";
    const std::string longDefault(2000, 'd');
    std::string rewritten;
    std::vector<std::pair<std::string, std::string>> written;  // (section, key) pairs kept
    for (const std::string& section : sections) {
        bool sectionOpened = false;
        for (const std::string& key : keys) {
            std::string value;
            const bool found = profile.Lookup(section, key, value);
            const std::string got = profile.GetString(section, key, kDefault);
            FUZZ_CHECK(got == (found ? value : kDefault));
            FUZZ_CHECK(got.size() <= platform::kProfileValueMax);
            FUZZ_CHECK(got.find_first_of("\r\n") == std::string::npos);
            FUZZ_CHECK(profile.GetString(section, key, longDefault).size() <=
                       platform::kProfileValueMax);

            std::string flipped;
            FUZZ_CHECK(profile.Lookup(FlipCase(section), FlipCase(key), flipped) == found);
            FUZZ_CHECK(!found || flipped == value);

            FUZZ_CHECK(fromFile.GetString(section, key, kDefault) == got);
            if (oneShots < 4 && (found || oneShots == 0)) {
                ++oneShots;
                FUZZ_CHECK(platform::GetPrivateProfileStringA(section, key, kDefault, path) == got);
                FUZZ_CHECK(platform::GetPrivateProfileIntA(section, key, 7, path) ==
                           (found && !value.empty() ? platform::ProfileParseInt(value) : 7));
            }

            if (!found) continue;
            bool seen = false;
            for (const auto& [s, k] : written) seen = seen || (s == section && k == key);
            if (seen) continue;
            if (!sectionOpened) {
                rewritten += "[" + section + "]\n";
                sectionOpened = true;
            }
            rewritten += key + "=\"" + value + "\"\n";
            written.emplace_back(section, key);
        }
    }

    // Written back, every first-match entry reads as before (a repeated section name in
    // another case is shadowed by the first, which holds the same entries).
    platform::CProfile again;
    again.LoadText(rewritten);
    for (const auto& [section, key] : written) {
        std::string before, after;
        FUZZ_CHECK(profile.Lookup(section, key, before));
        FUZZ_CHECK(again.Lookup(section, key, after));
        FUZZ_CHECK(after == before);
    }
    return 0;
}
