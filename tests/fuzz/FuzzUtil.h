// Helpers shared by the fuzz targets: a scratch folder for the process, whole-file writes and
// a check that reports the input's broken property and aborts, so libFuzzer keeps the input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CTempDir.h"

namespace fuzz {

// One folder for the life of the process, removed at exit.
inline const std::string& ScratchDir() {
    static CTempDir dir("u_fuzz");
    return dir.Path();
}

// Replaces path with bytes; aborts when the scratch file system refuses (no input's fault).
// The old file is removed first: ext4 flushes a file truncated and written again on close,
// which would make every input wait for the disk.
inline void WriteFile(const std::string& path, std::string_view bytes) {
    unlink(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    abort();
}

}  // namespace fuzz

// Aborts with the failed property; libFuzzer saves the input as a crash.
#define FUZZ_CHECK(cond)                                    \
    do {                                                    \
        if (!(cond)) fuzz::Fail(#cond, __FILE__, __LINE__); \
    } while (0)
