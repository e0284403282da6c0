// The update controller's own log lines ("CUpdaterDlg::..."), for the tests of both windows.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "app/CUpdateController.h"

// The controller's own log lines so far, without level and time.
inline std::vector<std::string> ControllerLog(CUpdateController& controller) {
    std::ifstream in(controller.Engine().m_log.GetFileName(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t head = line.find("] ");
        if (head == std::string::npos || line.size() < head + 22) continue;
        const std::string message = line.substr(head + 22);  // "YYYY-mm-dd HH:MM:SS:"
        if (message.rfind("CUpdaterDlg::", 0) == 0) out.push_back(message);
    }
    return out;
}
