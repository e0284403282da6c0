/*
 * Runs nginx as a child process and tracks it through a temporary folder, a pid and a port. Start
 * clears any earlier run, then calls StartOnce, which makes the folder, picks a port, writes the
 * configuration, spawns the child and polls until it accepts a connection or exits. StartOnce
 * returns early on failure and leaves its partial state behind; Start calls Stop to clear it. Stop
 * works from whichever of the pid and folder are set, so it can be called at any stage and more
 * than once.
 */
#include "CNginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A file that is missing or cannot be opened gives an empty string, so the log readers and the
// error messages need no check of their own.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// U_NGINX wins when set and not empty, then the first executable among the fixed paths. The bare
// name is left for posix_spawnp to look up in PATH.
std::string FindNginx() {
    if (const char* env = getenv("U_NGINX"); env && *env) return env;
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (access(p, X_OK) == 0) return p;
    return "nginx";
}

bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Waits up to timeout_ms for pid to exit; true when it was reaped.
bool WaitExit(pid_t pid, int timeout_ms) {
    // The steady clock keeps the bound right when the system time is changed. The loop body runs
    // before the test, so even a timeout of 0 polls once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended too.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

CNginxServer::~CNginxServer() { Stop(); }

// Returns 0 when a call fails, which StartOnce treats as no port. sin_port stays 0 for the bind,
// so the system chooses the port, and getsockname reads the choice back.
int CNginxServer::FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string CNginxServer::Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string CNginxServer::AccessLog() const {
    // Reads the file afresh on each call. Stop removes the folder, so a test has to take the text
    // before stopping; afterwards it is empty.
    return m_dir.empty() ? "" : ReadAll(m_dir + "/access.log");
}

std::string CNginxServer::ErrorLog() const {
    return m_dir.empty() ? "" : ReadAll(m_dir + "/error.log");
}

bool CNginxServer::Start(const std::string& root, const std::string& extra) {
    Stop();
    m_error.clear();
    // The free port may be taken between the probe and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce(root, extra)) return true;
        // StartOnce copies nginx's own output into m_error, so a failed bind shows up here as
        // "Address already in use". Other failures would only repeat, so they end the loop at
        // once.
        bool port_race = m_error.find("in use") != std::string::npos;
        std::string error = m_error;
        Stop();
        m_error = error;
        if (!port_race) break;
    }
    return false;
}

bool CNginxServer::StartOnce(const std::string& root, const std::string& extra) {
    std::error_code ec;
    // nginx resolves a relative root against its -p prefix, here the temporary folder, so the path
    // is made absolute against the test's working folder first.
    std::string abs_root = std::filesystem::absolute(root, ec).string();
    if (!std::filesystem::is_directory(abs_root, ec)) {
        m_error = "root is not a folder: " + root;
        return false;
    }
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/u_nginx.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in a null
    // character.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        m_error = "mkdtemp failed";
        return false;
    }
    // Set as soon as the folder exists, so that Stop removes it whichever later step fails.
    m_dir = buf.data();
    m_port = FreePort();
    if (m_port == 0) {
        m_error = "no free port";
        return false;
    }

    std::ostringstream conf;
    conf << "daemon off;\n"
         << "worker_processes 2;\n"
         << "pid " << m_dir << "/nginx.pid;\n"
         << "error_log " << m_dir << "/error.log warn;\n";
    // The user directive has an effect only when the master runs as root.
    if (geteuid() == 0) conf << "user root root;\n";
    conf << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format u_test '$request $status $body_bytes_sent';\n"
         << "  access_log " << m_dir << "/access.log u_test;\n"
         << "  client_body_temp_path " << m_dir << "/client_body;\n"
         << "  proxy_temp_path " << m_dir << "/proxy;\n"
         << "  fastcgi_temp_path " << m_dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << m_dir << "/uwsgi;\n"
         << "  scgi_temp_path " << m_dir << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  keepalive_timeout 30;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << m_port << ";\n"
         << "    server_name localhost;\n"
         << "    root " << abs_root << ";\n"
         << "    location / { }\n"
         << "    " << extra << "\n"
         << "  }\n"
         << "}\n";
    std::string conf_path = m_dir + "/nginx.conf";
    {
        std::ofstream out(conf_path);
        out << conf.str();
        if (!out) {
            m_error = "cannot write " + conf_path;
            return false;
        }
    }

    std::string nginx = FindNginx();
    std::string out_path = m_dir + "/stderr.log";
    // -e names the error log used before the configuration has been read, so early messages also
    // land in this folder.
    std::vector<std::string> args = {nginx,     "-p", m_dir + "/",         "-c",
                                     conf_path, "-e", m_dir + "/error.log"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in this order in the child: stdout is opened on the file first, then stderr
    // is made a copy of it.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid. That lets Stop reach the workers
    // through -m_pid without signalling the test program.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, nginx.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawnp returns the error number itself, so rc is used here and not errno.
        m_error = "cannot start " + nginx + ": " + strerror(rc);
        return false;
    }
    m_pid = pid;

    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // Polling for exit before connecting reports a bad configuration at once instead of after
        // the full 10 seconds. This waitpid also reaps the child, so m_pid is reset to keep Stop
        // from signalling a pid that may since belong to another process.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "nginx ended at start: " + ReadAll(out_path) + ReadAll(m_dir + "/error.log");
            return false;
        }
        if (CanConnect(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "nginx did not accept connections within 10 s: " + ReadAll(m_dir + "/error.log");
    return false;
}

void CNginxServer::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);  // fast shutdown; the master ends its workers
        if (!WaitExit(m_pid, 5000)) {
            kill(-m_pid, SIGKILL);  // the master is not reaped yet, so its group is still ours
            WaitExit(m_pid, 5000);
        }
        m_pid = -1;
    }
    // Comes after nginx has been ended, since it keeps its logs and pid file in this folder.
    // Removal errors are ignored, and the folder is forgotten either way.
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
    m_port = 0;
}
