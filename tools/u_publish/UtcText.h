// Unix seconds as "YYYY-mm-dd HH:MM:SS UTC" for the tool's messages; "?" when out of range.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline std::string UtcText(int64_t seconds) {
    const time_t t = time_t(seconds);
    tm utc{};
    char text[40] = "?";
    if (gmtime_r(&t, &utc)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}
