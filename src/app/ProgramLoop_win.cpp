#include "app/ProgramLoop.h"

#include <windows.h>

int RunProgramLoop() {
    MSG msg;
    // GetMessage: 0 on WM_QUIT, -1 on an error (a bad argument; there is none to give here).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return msg.message == WM_QUIT ? int(msg.wParam) : 0;
}

void QuitProgramLoop() { PostQuitMessage(0); }
