/*
 * Turns the text of a file into sections and entries kept in file order, then answers each lookup
 * by scanning them from the front. Repeated names are all stored, and the scan order alone makes
 * the first one win. Load fills the same list through LoadText, and the one-shot functions build a
 * temporary profile for each call.
 */
#include "platform/CProfile.h"

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Trimmed before the quotes are looked for, and not again after, so blanks inside quotes stay. One
// pair goes at most, and the cut comes last, so removed quotes do not use up the limit.
std::string CleanValue(std::string_view v) {
    v = Trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > kProfileValueMax) v = v.substr(0, kProfileValueMax);
    return std::string(v);
}

}  // namespace

int32_t ProfileParseInt(std::string_view text) {
    text = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned, so a long number wraps instead of overflowing a signed type: 4294967297 gives 1.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + uint32_t(text[i] - '0');
    if (negative) value = 0u - value;
    return int32_t(value);
}

void CProfile::LoadText(std::string_view text) {
    m_sections.clear();
    // A UTF-8 byte order mark left in place would hide the '[' of a section on the first line.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = nullptr;  // keys before the first section belong to none
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        // Steps over one line-end character; a CR LF pair thus yields an extra empty line, which
        // is skipped below.
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                m_sections.push_back(Section{std::string(Trim(line.substr(1, close - 1))), {}});
                // Taken anew after each push_back, which may move the sections and leave an older
                // pointer dangling.
                current = &m_sections.back();
                continue;
            }
            // No ']': not a section line; read it as an ordinary line below.
        }
        // The first '=' splits the line: a=b=c gives key a and value b=c.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || current == nullptr) continue;
        current->entries.push_back(
            Entry{std::string(Trim(line.substr(0, eq))), CleanValue(line.substr(eq + 1))});
    }
}

bool CProfile::Lookup(std::string_view section, std::string_view key, std::string& value) const {
    section = Trim(section);
    key = Trim(key);
    for (const Section& s : m_sections) {
        if (!EqualNoCase(s.name, section)) continue;
        // Only the first section of that name counts.
        for (const Entry& e : s.entries) {
            if (EqualNoCase(e.key, key)) {
                value = e.value;
                return true;
            }
        }
        return false;
    }
    return false;
}

std::string CProfile::GetString(std::string_view section, std::string_view key,
                                const std::string& def) const {
    std::string value;
    if (Lookup(section, key, value)) return value;
    // The default is cut like a stored value, but neither trimmed nor unquoted.
    return def.size() > kProfileValueMax ? def.substr(0, kProfileValueMax) : def;
}

int32_t CProfile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
    std::string value;
    if (!Lookup(section, key, value) || value.empty()) return def;
    return ProfileParseInt(value);
}

std::string GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                     const std::string& def, const std::string& path) {
    // Load's result is not needed: a failed one leaves the profile empty, so the default applies.
    CProfile p;
    p.Load(path);
    return p.GetString(section, key, def);
}

int32_t GetPrivateProfileIntA(const std::string& section, const std::string& key, int32_t def,
                              const std::string& path) {
    CProfile p;
    p.Load(path);
    return p.GetInt(section, key, def);
}

}  // namespace platform
