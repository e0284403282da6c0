// Reader for initialisation files (section/key=value text files) with the rules of the
// desktop platform's profile functions:
//  - the first section whose name matches and, inside it, the first matching key win;
//  - section and key names compare without ASCII case and are trimmed;
//  - values are trimmed; a value in matching single or double quotes loses the quotes;
//  - a value is cut to its first kProfileValueMax (1023) bytes;
//  - lines whose first non-blank character is ';' are comments; text after ']' of a section
//    line is ignored; a line without '=' is no key; a '[' line without ']' is no section;
//  - a missing file, section or key gives the default; a key with an empty value gives "".
// Bytes are kept as they are (no code-page conversion). Files larger than kProfileFileMax
// are read up to that size only. Never throws; a file that cannot be read is an empty file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr size_t kProfileValueMax = 1023;
inline constexpr size_t kProfileFileMax = size_t{64} * 1024 * 1024;

// A parsed snapshot of one file. Not thread-safe for concurrent Load and lookups; concurrent
// lookups on a loaded object are fine.
class CProfile {
public:
    CProfile() = default;

    // Reads and parses path; false (and an empty profile) when the file cannot be read.
    bool Load(const std::string& path);
    // Parses text as the file content.
    void LoadText(std::string_view text);

    // True and value (trimmed, unquoted, cut) when section/key is present.
    bool Lookup(std::string_view section, std::string_view key, std::string& value) const;
    std::string GetString(std::string_view section, std::string_view key,
                          const std::string& def) const;
    // Missing or empty value: def; otherwise the leading decimal number (sign allowed,
    // wrapping to 32 bits), 0 when the value does not start with one.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;

private:
    struct Entry {
        std::string key;    // as written (trimmed)
        std::string value;  // trimmed, unquoted, cut
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> m_sections;
};

// Leading decimal number of text with the profile integer rules (see GetInt).
int32_t ProfileParseInt(std::string_view text);

// One-shot forms: each call reads the file again, as the platform functions do.
std::string GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                     const std::string& def, const std::string& path);
int32_t GetPrivateProfileIntA(const std::string& section, const std::string& key, int32_t def,
                              const std::string& path);

}  // namespace platform
