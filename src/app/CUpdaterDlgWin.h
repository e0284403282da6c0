// The updater's window on Windows, as far as it goes so far: IUpdateView over the GDI toolkit
// with the built-in skin (CWinDefaultSkin): its texts, bars and six buttons (with their
// tooltips) by the skin's sections, Korean texts in a face with Hangul, modal message boxes
// (MessageBoxW), the search for another running copy by window class and title. The controller's
// commands, timers and u_client.ini's own skin are not wired to it yet.
//
// Thread: the window's thread (the controller's) only. Owns its window and elements.
// Errors: Create reports failure; a view without a window answers 0 to ShowMessage and finds
// no other copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/ControlIds.h"
#include "app/IUpdateView.h"
#include "skin_win/CWinDefaultSkin.h"
#include "skin_win/CWinImageButton.h"
#include "skin_win/CWinProgress.h"
#include "skin_win/CWinSkinWindow.h"
#include "skin_win/CWinStatic.h"
#include "support/CThreadChecker.h"

class CUpdaterDlgWin final : public IUpdateView {
public:
    // The texts' sections, in the order of m_texts.
    static constexpr std::array<const char*, 10> kTextSections = {"title_text",
                                                                  "state_text",
                                                                  "current_file_name_1_text",
                                                                  "current_speed_1_text",
                                                                  "current_file_name_2_text",
                                                                  "current_speed_2_text",
                                                                  "full_file_count_text",
                                                                  "full_file_size_text",
                                                                  "full_speed_text",
                                                                  "full_remain_time_text"};
    // The buttons' sections and control ids, in the order of m_buttons.
    struct ButtonSlot {
        const char* section;
        int id;
    };
    static constexpr std::array<ButtonSlot, 6> kButtonSlots = {{
        {"x_button", IDC_X_BUTTON},
        {"file_check_button", IDC_FILE_CHECK_BUTTON},
        {"homepage_button", IDC_HOMEPAGE_BUTTON},
        {"option_button", IDC_OPTION_BUTTON},
        {"cancel_button", IDCANCEL_BUTTON},
        {"start_button", IDC_START_BUTTON},
    }};

    explicit CUpdaterDlgWin(bool notice = false);
    ~CUpdaterDlgWin();
    CUpdaterDlgWin(const CUpdaterDlgWin&) = delete;
    CUpdaterDlgWin& operator=(const CUpdaterDlgWin&) = delete;

    // Makes the (hidden) window with title (UTF-8; the title text shows it too).
    bool Create(const std::string& title);
    HWND Window() const { return m_window.Window(); }
    const CWinStatic& Text(size_t i) const { return m_texts[i]; }
    const CWinProgress& Bar(size_t i) const { return m_bars[i]; }
    CWinImageButton& Button(size_t i) { return m_buttons[i]; }
    HWND Tooltips() const { return m_window.Tooltips(); }

    void SetStateText(const std::string& text) override;
    void ShowFailure(const UpdateFailure&, int) override {}  // the state text says enough
    void ShowProgress(const ProgressDisplay& progress) override;
    void EnableControls(bool enable) override;
    void RunStarted(int totalCount) override;
    int ShowMessage(const std::string& text, bool okCancel) override;
    uint64_t FindOtherInstance() override;
    void ActivateOtherInstance(uint64_t other) override;
    void Close() override;

private:
    std::string m_title;
    CWinDefaultSkin m_skin;
    CWinBitmap m_image;  // the skin image the pictures are cut from
    CWinSkinWindow m_window;
    std::array<CWinStatic, kTextSections.size()> m_texts;
    std::array<CWinProgress, 3> m_bars;  // full, worker 1, worker 2
    std::array<CWinImageButton, kButtonSlots.size()> m_buttons;
    bool m_closed = false;
    THREAD_CHECKER(m_threadChecker);
};
