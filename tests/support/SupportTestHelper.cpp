// Small helper program for the support tests: runs one operation in a process of its own.
//   terminate-self   prints what TerminateProcessesByName(own file name) returns
#include <cstdio>
#include <cstring>

#include "support/CPSingleInstance.h"
#include "support/PathUtils.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "terminate-self") == 0) {
        std::printf("%d\n", TerminateProcessesByName(GetProgramFileName()));
        return 0;
    }
    return 2;
}
