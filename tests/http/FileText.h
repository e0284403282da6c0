// Whole-file reads and writes for test checks.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Binary mode keeps line endings byte for byte; a file that cannot be opened reads as an empty
// string.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}
