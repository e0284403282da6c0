// The updater's window on Windows: IUpdateView over the GDI toolkit with the skin of
// u_client.ini (its image, background, colour key, drag area, font slots and element
// sections) or, without an image that loads, the built-in skin (CWinDefaultSkin): its texts,
// bars and six buttons (with their tooltips) by the skin's sections, Korean texts in a face with
// Hangul, modal message boxes (MessageBoxW), the search for another running copy by window class
// and title. Its own timers are 102 (the notice) and 103 (flashing until the updater is active);
// its buttons and its closing reach the owner as commands (control ids; closing is
// IDCANCEL_BUTTON), which the owner gives the controller. The notice area shows the notice page's
// address as a link that opens it: no HTML control is hosted here.
//
// Thread: the window's thread (the controller's) only. Owns its window, elements and timers.
// Errors: Create reports failure; a view without a window answers 0 to ShowMessage and finds
// no other copy; a failed open of an address is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ControlIds.h"
#include "app/CTimerSet.h"
#include "app/IEventLoop.h"
#include "app/IUpdateView.h"
#include "skin_win/CWinDefaultSkin.h"
#include "skin_win/CWinImageButton.h"
#include "skin_win/CWinProgress.h"
#include "skin_win/CWinSkinFont.h"
#include "skin_win/CWinSkinWindow.h"
#include "skin_win/CWinStatic.h"
#include "support/CThreadChecker.h"
#include "support/ClientConfigTypes.h"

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

    // What a button or closing the window asks for (a control id).
    using CommandHandler = std::function<void(int id)>;
    // Opens an address or a file with the user's programs (ShellExecuteW by default).
    using Opener = std::function<void(const std::string& address)>;

    // The skin of the configuration at configPath (main: its [main] section), before Create;
    // without it, or when its image does not load, the built-in skin.
    void SetSkin(const std::string& configPath, const MainSection& main);
    // Makes the (hidden) window with title (UTF-8; the title text shows it too).
    bool Create(const std::string& title);
    bool UsesDefaultSkin() const { return m_default; }
    // Font slot (0-9: the sections font_1 to font_10); null for none.
    HFONT Font(int slot) const;
    void SetCommandHandler(CommandHandler handler) { m_commands = std::move(handler); }
    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    // In UI test mode the command buttons stay enabled throughout.
    void SetUiTest(bool uiTest) { m_uiTest = uiTest; }
    // The notice page (with a notice view; before Create or after): timer 102 shows it.
    void SetNoticeUrl(const std::string& url) { m_noticeUrl = url; }
    const CWinStatic& NoticeLink() const { return m_noticeLink; }
    void Open(const std::string& address) const;

    // Timers 102 and 103; other ids are ignored. Set does nothing once closed.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;
    void OnTimer(int id);
    bool IsActiveApp() const { return m_activeApp; }
    // Flashes the task-bar button while the window shows.
    void FlashWindow() const;
    bool IsClosed() const { return m_closed; }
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
    bool InNoticeLink(POINT at) const;
    void BuildSystemMenu() const;
    void ShowAbout() const;
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    bool m_notice;
    std::string m_title;
    std::string m_configPath;
    MainSection m_main;
    CWinDefaultSkin m_skin;
    bool m_default = true;
    CWinBitmap m_image;  // the skin image the pictures are cut from
    std::array<CWinSkinFont, 10> m_fonts;
    CWinSkinWindow m_window;
    std::array<CWinStatic, kTextSections.size()> m_texts;
    std::array<CWinProgress, 3> m_bars;  // full, worker 1, worker 2
    std::array<CWinImageButton, kButtonSlots.size()> m_buttons;
    CWinStatic m_noticeLink;  // the notice page's address, in the notice area
    std::string m_noticeUrl;
    CommandHandler m_commands;
    Opener m_opener;
    bool m_uiTest = false;
    bool m_activeApp = false;
    std::unique_ptr<IEventLoop> m_loop;
    CTimerSet m_timers;
    bool m_closed = false;
    THREAD_CHECKER(m_threadChecker);
};
