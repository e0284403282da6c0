// Plain values read from the client configuration's sections.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

enum class TextAlign { Left, Right, Center };

// A text element's section. When show is false nothing else was read.
struct TextSection {
    bool show = false;
    platform::RECT pos;
    std::string alignText;              // the align value as written
    TextAlign align = TextAlign::Left;  // "right"/"center" without case, else left
    int fontSlot = 0;                   // 0-9
    platform::COLORREF color = 0;
};

// A button's section. When show is false nothing else was read.
struct ButtonSection {
    bool show = false;
    platform::RECT pos;
    platform::RECT imageNormal;
    platform::RECT imageOver;
    platform::RECT imageDown;
    platform::RECT imageDisable;
    bool hasDisable = false;  // imageDisable has a positive width and a non-zero height
};

// A progress bar's section. When show is false nothing else was read.
struct ProgressSection {
    bool show = false;
    platform::RECT pos;
    platform::RECT imageBack;
    platform::RECT imageBar;
    bool vertical = false;  // vertical exactly 1
};

// A font section "font1".."font10". When name is empty nothing else was read.
struct FontSection {
    std::string name;
    int32_t size = 0;
    int32_t weight = 0;
    bool italic = false;  // low eight bits non-zero
    bool underline = false;
    bool strikeout = false;
    bool IsEmpty() const { return name.empty(); }
};

// Section "main": the keys read once at load, in the order of the file's documentation.
// notice_url and notice_pos are read only when notice_show is exactly 1.
struct MainSection {
    std::string updateUrl;
    std::string updateUrl2;
    std::string updateName;
    std::string name = "client";
    std::string imageName;
    platform::RECT mainImage;
    platform::RECT framePos;
    int32_t autoStart = 0;
    int32_t startClose = 0;
    int32_t autoClose = 0;
    int32_t noupdateNoshow = 0;
    int32_t retryCount = 0;
    int32_t retryDelay = 0;
    platform::COLORREF transColor = 0;
    int32_t noticeShow = 0;
    std::string noticeUrl;
    platform::RECT noticePos;
    // The publisher's keys (base64 of the 32 raw bytes); either one switches on signed mode.
    std::string publicKey;
    std::string publicKey2;
    // max_speed: KB/s for both connections together; 0 or absent: no cap.
    int32_t maxSpeed = 0;
};
