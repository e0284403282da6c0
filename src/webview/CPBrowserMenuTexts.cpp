/*
 * Answers Qt's lookups for the browser's context menu from a fixed table of English and Korean
 * pairs. A lookup must first match the menu's context and then one entry's exact source text. A
 * null QString means that this translator has no text, and Qt goes on to the next installed one.
 */
#include "webview/CPBrowserMenuTexts.h"

#include <cstring>

namespace {

struct MenuText {
    const char* source;
    const char* korean;
};

// The entries of the browser's context menu, by their English source text.
constexpr MenuText kMenuTexts[] = {
    {"Back", "뒤로"},
    {"Forward", "앞으로"},
    {"Reload", "새로 고침"},
    {"Cut", "잘라내기"},
    {"Copy", "복사"},
    {"Paste", "붙여넣기"},
    {"Undo", "실행 취소"},
    {"Redo", "다시 실행"},
    {"Select all", "모두 선택"},
    {"Paste and match style", "서식 없이 붙여넣기"},
    {"Open link in new window", "새 창에서 링크 열기"},
    {"Open link in new tab", "새 탭에서 링크 열기"},
    {"Copy link address", "링크 주소 복사"},
    {"Save link", "링크 저장"},
    {"Copy image", "이미지 복사"},
    {"Copy image address", "이미지 주소 복사"},
    {"Save image", "이미지 저장"},
    {"Copy media address", "미디어 주소 복사"},
    {"Show controls", "컨트롤 표시"},
    {"Loop", "반복 재생"},
    {"Save media", "미디어 저장"},
    {"Inspect", "검사"},
    {"Exit full screen", "전체 화면 종료"},
    {"Save page", "페이지 저장"},
    {"View page source", "페이지 소스 보기"},
};

}  // namespace

QString CPBrowserMenuTexts::translate(const char* context, const char* sourceText, const char*,
                                      int) const {
    // The null tests come first because strcmp must not be given a null pointer.
    if (!context || !sourceText || std::strcmp(context, "RenderViewContextMenuQt") != 0)
        return QString();
    // Case and spacing count: "Select all" is found, "Select All" is not.
    for (const MenuText& t : kMenuTexts)
        if (std::strcmp(t.source, sourceText) == 0) return QString::fromUtf8(t.korean);
    return QString();
}
