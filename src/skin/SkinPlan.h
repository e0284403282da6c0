// What the skin loaders of both toolkits decide from u_client.ini's [main] section before they
// draw anything: where the skin image is, and the window's background rectangle, colour key,
// drag area and notice place, from the configuration or, without a skin image that loads,
// from the built-in skin's layout (where the configuration sets none). No toolkit; any thread.
#pragma once

#include <string>

#include "skin/CDefaultSkinLayout.h"
#include "support/ClientConfigTypes.h"

// Largest window side taken from the configuration; larger values are cut.
inline constexpr int kMaxSkinWindowSide = 4096;

struct SkinPlan {
    platform::RECT mainImage;
    platform::COLORREF transColor = 0;
    platform::RECT framePos;
    platform::RECT noticePos;
};

// image_name as a path: a relative name is taken from the folder of the configuration at
// configPath. Empty when no image is named.
std::string SkinImagePath(const std::string& configPath, const std::string& imageName);

// builtIn: the built-in skin's layout when no skin image loaded, nullptr when one did.
SkinPlan PlanSkin(const MainSection& main, const CDefaultSkinLayout* builtIn);
