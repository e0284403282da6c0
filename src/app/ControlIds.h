// Control ids of the updater's window, the same in the Qt window and the Win32 one.
#pragma once

// Control ids of the dialog.
inline constexpr int IDC_X_BUTTON = 3;
inline constexpr int IDCANCEL_BUTTON = 2;
inline constexpr int IDC_START_BUTTON = 1001;
inline constexpr int IDC_FILE_CHECK_BUTTON = 1002;
inline constexpr int IDC_HOMEPAGE_BUTTON = 1003;
inline constexpr int IDC_OPTION_BUTTON = 1004;
inline constexpr int IDC_NOTICE_VIEW = 2005;
inline constexpr int IDM_ABOUTBOX = 0x0010;
