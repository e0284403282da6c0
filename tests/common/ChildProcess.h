// Work done in a forked child, for what must not touch the test's own process: resource
// limits, mount namespaces. The child may start threads of its own; it never returns into the
// test framework (it ends with _exit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Runs work in a child and returns the text it gave back; "child failed" when the child did
// not end normally.
std::string RunInChild(const std::function<std::string()>& work);

// In a child: a mount namespace of its own, so that mounts made there vanish with it. Empty
// when that worked, else why not (without the rights, callers skip).
std::string UsePrivateMounts();
// In a child with private mounts: a tmpfs of bytes on dir. Empty, or why it failed.
std::string MountTmpfs(const std::string& dir, uint64_t bytes);
// In a child with private mounts: dir bound onto itself read-only. Empty, or why it failed.
std::string BindReadOnly(const std::string& dir);
