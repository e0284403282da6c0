/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

namespace platform {

bool SetCurrentThreadName(const std::string& name) {
    // Uncut, a name over 15 bytes would fail with ERANGE.
    return pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadName).c_str()) == 0;
}

std::string GetCurrentThreadName() {
    char name[kMaxThreadName + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace platform
