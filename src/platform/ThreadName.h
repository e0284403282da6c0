// Names of threads as a debugger and `top -H` show them.
#pragma once

#include <string>

namespace platform {

// The longest name the system keeps; longer names are cut to it.
inline constexpr size_t kMaxThreadName = 15;

// Names the calling thread (cut to kMaxThreadName bytes). False when the system refused.
bool SetCurrentThreadName(const std::string& name);
// The calling thread's name; "" when it cannot be read.
std::string GetCurrentThreadName();

}  // namespace platform
