#include "CTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <random>

// The system's folder for temporary files; a random name, made with create_directory, which
// fails when the name exists, so two tests never share one. Paths are UTF-8 with '/'.
CTempDir::CTempDir(const std::string& prefix) {
    namespace fs = std::filesystem;
    const std::u8string base = fs::temp_directory_path().u8string();
    std::string root(base.begin(), base.end());
    for (char& c : root)
        if (c == '\\') c = '/';
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = root + "/" + prefix + "." + std::to_string(device());
        std::error_code ec;
        if (fs::create_directory(fs::path(std::u8string(path.begin(), path.end())), ec)) {
            m_path = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a folder under " + root);
}
#else
CTempDir::CTempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = buf.data();
}
#endif

CTempDir::~CTempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root(std::u8string(m_path.begin(), m_path.end()));
    // Read-only files and folders must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}
