/*
 * Maps a button's control id to its tooltip, where the first newline parts the name from the
 * description.
 */
#include "app/ButtonTips.h"

#include "app/ControlIds.h"

std::string ButtonTip(int id, const std::string& windowTitle) {
    switch (id) {
        case IDC_START_BUTTON:
            return "시작\n" + windowTitle + "(을)를 시작합니다.";
        case IDC_OPTION_BUTTON:
            return "옵션\n옵션을 설정합니다.";
        case IDC_FILE_CHECK_BUTTON:
            return "파일검사\n전체 파일을 검사합니다.";
        case IDC_HOMEPAGE_BUTTON:
            return "홈페이지\n홈페이지에 접속합니다.";
        // Both ids share the quit tip, so they must stay together.
        case IDCANCEL_BUTTON:
        case IDC_X_BUTTON:
            return "종료\n업데이터를 종료합니다.";
        default:
            return "";
    }
}
