// Small helper program for the support tests: runs one operation in a process of its own.
//   terminate-self     prints what TerminateProcessesByName(own file name) returns
//   terminate-copies   prints what TerminateCopiesOfProgram() returns
//   sleep              sleeps 30 s
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/CPSingleInstance.h"
#include "support/PathUtils.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "terminate-self") == 0) {
        std::printf("%d\n", TerminateProcessesByName(GetProgramFileName()));
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "terminate-copies") == 0) {
        std::printf("%d\n", TerminateCopiesOfProgram());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
        sleep(30);
        return 0;
    }
    return 2;
}
