/*
 * Resolves the skin image's path against the configuration's folder and settles the layout values,
 * taking them from the built-in layout when one is passed.
 */
#include "skin/SkinPlan.h"

#include "platform/FileSystem.h"
#include "support/PathUtils.h"

std::string SkinImagePath(const std::string& configPath, const std::string& imageName) {
    if (imageName.empty()) return {};
    std::string image = NormalizePath(imageName);
#ifdef _WIN32
    const bool absolute =
        image[0] == '/' || image[0] == '\\' || (image.size() > 1 && image[1] == ':');
#else
    const bool absolute = image[0] == '/';
#endif
    if (absolute) return image;
    std::string dir;
    SplitPath(platform::GetFullPathName(configPath), nullptr, &dir, nullptr, nullptr, nullptr);
    return dir + image;
}

SkinPlan PlanSkin(const MainSection& main, const CDefaultSkinLayout* builtIn) {
    SkinPlan plan{main.mainImage, main.transColor, main.framePos, main.noticePos};
    if (builtIn) {
        // The built-in image rectangle and colour key replace the configured ones unconditionally;
        // frame and notice positions give way only where the configuration left the whole
        // rectangle at its default.
        plan.mainImage = builtIn->MainImage();
        plan.transColor = CDefaultSkinLayout::kTransparent;
        if (main.framePos == platform::RECT{}) plan.framePos = builtIn->FramePos();
        if (main.noticePos == platform::RECT{}) plan.noticePos = builtIn->NoticePos();
    }
    return plan;
}
