// u_changer.exe <exe> u_client.tmp <exe> [pass-through]: see CChanger.h.
#include <string>
#include <vector>

#include "CChanger.h"
#include "platform/UserDirs.h"
#include "support/CPLog.h"
#include "support/PathUtils.h"

int main(int argc, char** argv) {
    // A log of its own beside the updater's, in the per-user state folder.
    const std::string logBase = platform::GetUserStateDir() + "/u_changer";
    CreateDirectories(logBase);
    CPLog log;
    log.SetName(logBase);

    std::vector<std::string> args(argv + 1, argv + argc);
    CChanger changer(GetCurrentDir(), log);
    return changer.Run(args);
}
