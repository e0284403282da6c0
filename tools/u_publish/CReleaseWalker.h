// Lists the files of a release folder the way they are published, without ever leaving it.
//
// Folders are walked in name order. A link whose target resolves inside the release is taken
// as what it points to: a file becomes an item under the link's own path with the target's
// content; a folder is walked under the link's path. A link that points outside the release,
// dangles or loops (its folder is one being walked already), and any special file (FIFO,
// socket, device) is an error naming it. Paths are formed from the names found, never from
// resolved targets, so no path holds "." or ".." components.
// Single-threaded; errors are results with a one-line reason, nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct ReleaseFile {
    std::string rel;               // path below the release folder, '/'-separated
    std::filesystem::path source;  // the file whose content is published
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint32_t mode = 0;      // st_mode of the source
    bool via_link = false;  // reached through a link (its own, or a linked folder's)
};

class CReleaseWalker {
public:
    // max_files caps the list: a linked folder may be walked several times under other paths.
    explicit CReleaseWalker(size_t max_files);

    // release must be an absolute path without links (canonical). On success, files holds
    // the release's files sorted by rel and links the number of links that gave files
    // (each counted once, also when met again through a linked folder).
    bool Walk(const std::filesystem::path& release, std::vector<ReleaseFile>& files, int& links,
              std::string& error);

private:
    bool WalkFolder(const std::filesystem::path& dir, const std::string& rel, bool via_link);
    bool TakeLink(const std::filesystem::path& path, const std::string& rel);
    bool TakeFile(const std::filesystem::path& source, const std::string& rel, bool via_link);
    bool Fail(std::string reason);

    size_t m_maxFiles;
    std::filesystem::path m_release;
    std::vector<std::filesystem::path> m_walking;  // resolved folders being walked, outermost first
    std::vector<ReleaseFile>* m_files = nullptr;
    std::set<std::filesystem::path> m_linksTaken;  // links that gave files, by their own path
    std::string m_error;
};
