#include "ChildProcess.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
std::string Why(const char* what) { return std::string(what) + ": " + strerror(errno); }
}  // namespace

std::string RunInChild(const std::function<std::string()>& work) {
    int out[2];
    if (pipe(out) != 0) return "child failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const std::string text = work();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

std::string UsePrivateMounts() {
    if (unshare(CLONE_NEWNS) != 0) return Why("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Why("mount --make-rprivate");
    return std::string();
}

std::string MountTmpfs(const std::string& dir, uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return Why("mount tmpfs");
    return std::string();
}

std::string BindReadOnly(const std::string& dir) {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return Why("mount --bind");
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return Why("mount -o remount,bind,ro");
    return std::string();
}
