// Fonts of the skin's font sections.
#pragma once

#include <QFont>
#include <optional>
#include <string>

// A font from a face name (UTF-8; fontconfig substitutes a missing face) and the section's
// values: height negative = character height in pixels, positive = cell height (ascent plus
// descent) in pixels, 0 = default size; weight on the 100-900 scale, 0 = normal; italic,
// underline and strike-out each set when the low eight bits of the value are non-zero.
// No font (nullopt) for an empty face name. Needs a QGuiApplication (metrics).
std::optional<QFont> CreateSkinFont(const std::string& face, int height, int weight, int italic,
                                    int underline, int strikeout);
