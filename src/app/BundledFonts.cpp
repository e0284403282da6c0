/*
 * Looks for a fontconfig file beside the program and, if found, passes its path on through the
 * process environment.
 */
#include "app/BundledFonts.h"

#include <cstdlib>
#include <filesystem>

#include "platform/FileSystem.h"

std::string BundledFontConfig(const std::string& programPath) {
    if (programPath.empty()) return {};
    std::error_code ec;
    const std::filesystem::path conf =
        std::filesystem::path(programPath).parent_path() / "fonts" / "fonts.conf";
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable folder counts as no configuration.
    return std::filesystem::is_regular_file(conf, ec) ? conf.string() : std::string();
}

void UseBundledFonts() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): main thread, before any other thread starts.
    if (getenv("FONTCONFIG_FILE")) return;
    const std::string conf = BundledFontConfig(platform::GetModuleFileNameA());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): as above.
    if (!conf.empty()) setenv("FONTCONFIG_FILE", conf.c_str(), 0);
}
