// The six timers of the updater. 102 and 103 belong to the window; 101 and 104-106 to the
// update controller, which runs them with or without a window.
#pragma once

inline constexpr int TIMER_ID_FIRST = 101;               // single-instance check
inline constexpr int TIMER_ID_NOTICE = 102;              // opens the notice page
inline constexpr int TIMER_ID_FLASH = 103;               // flashes until the updater is active
inline constexpr int TIME_ID_UPDATE_NOT_CRCCHECK = 104;  // creates and starts an ordinary run
inline constexpr int TIME_ID_UPDATE_CRCCHECK = 105;      // the same with a full file check
inline constexpr int TIMER_ID_CLOSE = 106;               // ends the updater
