// The fonts of a self-contained bundle (scripts/bundle): a font with Hangul and a fontconfig
// configuration in fonts/ beside the program, for players' systems without a Korean font.
#pragma once

#include <string>

// The configuration file that the program at programPath brings, or empty when there is none
// (fonts/fonts.conf beside it).
std::string BundledFontConfig(const std::string& programPath);

// Points fontconfig (the window's and the web view's processes alike) at the bundled
// configuration, unless FONTCONFIG_FILE is already set or the program brings none. Call in
// main before anything loads a font; main thread only (it changes the environment).
void UseBundledFonts();
