// Message boxes of this test program answered from another thread, as a user would.
#pragma once

#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include <windows.h>

// The message of a message box: its longest static text (the icon's is empty).
inline std::wstring BoxText(HWND box) {
    std::wstring best;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
            wchar_t name[16] = {}, text[512] = {};
            GetClassNameW(child, name, 16);
            GetWindowTextW(child, text, 512);
            auto& longest = *reinterpret_cast<std::wstring*>(found);
            if (_wcsicmp(name, L"Static") == 0 && wcslen(text) > longest.size()) longest = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&best));
    return best;
}

// Answers the next message box titled caption (every process's boxes are searched) with
// button once its message is there, and keeps the message.
class BoxAnswerer {
public:
    BoxAnswerer(const std::wstring& caption, int button)
        : m_thread([this, caption, button] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (std::chrono::steady_clock::now() < end) {
                  HWND box = FindWindowW(L"#32770", caption.c_str());
                  const std::wstring text = box ? BoxText(box) : std::wstring();
                  if (!text.empty()) {
                      m_text = text;
                      PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~BoxAnswerer() {
        if (m_thread.joinable()) m_thread.join();
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    std::wstring Text() {
        m_thread.join();
        return m_text;
    }

private:
    std::wstring m_text;
    std::thread m_thread;
};
