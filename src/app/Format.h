// printf-style formatting into a std::string of whatever length the result needs.
#pragma once

#include <cstdio>
#include <string>

template <typename... A>
std::string Format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, args...);
    s.resize(size_t(n));
    return s;
}
