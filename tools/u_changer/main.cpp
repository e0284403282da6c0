// u_changer.exe <exe> u_client.tmp <exe> [pass-through]: see CChanger.h.
#include <string>
#include <vector>

#include "CChanger.h"
#include "platform/UserDirs.h"
#include "support/CPLog.h"
#include "support/PathUtils.h"

int main(int argc, char** argv) {
    // A log of its own beside the updater's, in the per-user state folder: named as the
    // updater names its own, by a drive root, which stands for that folder (an absolute path
    // of it would be taken as a folder below it on Windows).
    CreateDirectories(platform::GetUserStateDir() + "/u_changer");
    CPLog log;
    log.SetName("C:\\u_changer");

    std::vector<std::string> args(argv + 1, argv + argc);
    CChanger changer(GetCurrentDir(), log);
    return changer.Run(args);
}
