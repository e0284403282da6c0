/*
 * Turns a release folder into a sorted list of files, following links only to targets inside the
 * release. Walk resets the shared state and starts WalkFolder, which recurses into folders and
 * hands the rest to TakeFile or TakeLink; TakeLink leads back into either of them with the
 * resolved target. Two paths travel together: the real one that is read and the name under which
 * the file is published. The first failure is stored by Fail and ends the whole walk through the
 * false results.
 */
#include "CReleaseWalker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "support/TextUtils.h"

namespace fs = std::filesystem;

namespace {

const char* SpecialKind(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "FIFO";
        case fs::file_type::socket:
            return "socket";
        case fs::file_type::block:
            return "block device";
        case fs::file_type::character:
            return "character device";
        default:
            return "unknown file type";
    }
}

// Whether path is folder or lies below it; both free of links.
bool IsUnder(const fs::path& path, const fs::path& folder) {
    // Whole path components are compared, not characters: /rel/ab is not under /rel/a, while
    // /rel/a/b and /rel/a itself are.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

}  // namespace

CReleaseWalker::CReleaseWalker(size_t max_files) : m_maxFiles(max_files) {}

bool CReleaseWalker::Walk(const fs::path& release, std::vector<ReleaseFile>& files, int& links,
                          std::string& error) {
    files.clear();
    m_release = release;
    m_walking.clear();
    // The caller's vector is borrowed for this call; the pointer is cleared again before
    // returning.
    m_files = &files;
    m_linksTaken.clear();
    m_error.clear();
    bool ok = WalkFolder(release, std::string(), false);
    // Walking in name order does not give order by rel: folder "a" is walked before file "a-b",
    // yet "a-b" sorts before "a/x" because '-' is less than '/'. The duplicate test below also
    // needs equal names side by side.
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.rel < b.rel; });
    // Paths come from distinct directory entries, so this only guards the walk itself.
    auto same = std::adjacent_find(
        files.begin(), files.end(),
        [](const ReleaseFile& a, const ReleaseFile& b) { return a.rel == b.rel; });
    if (ok && same != files.end()) ok = Fail("two files would share the name " + same->rel);
    links = int(m_linksTaken.size());
    error = m_error;
    // A failed walk hands back no partial list.
    if (!ok) files.clear();
    m_files = nullptr;
    return ok;
}

bool CReleaseWalker::Fail(std::string reason) {
    m_error = std::move(reason);
    return false;
}

bool CReleaseWalker::WalkFolder(const fs::path& dir, const std::string& rel, bool via_link) {
    // dir is free of links: the release itself, a resolved link, or a real folder below one.
    m_walking.push_back(dir);
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // An error while advancing ends the loop like a normal end would, so ec has to be tested
    // afterwards to tell a full listing from a broken one.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(*it);
    if (ec) return Fail("cannot list " + (rel.empty() ? dir.string() : rel) + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename() < b.path().filename();
              });
    for (const fs::directory_entry& entry : entries) {
        std::string child = rel;
        if (!child.empty()) child += '/';
        child += entry.path().filename().string();
        // The status is that of the entry itself, not of a link's target; otherwise links would be
        // taken as plain files or folders and skip the checks in TakeLink.
        const fs::file_status st = entry.symlink_status(ec);
        if (ec) return Fail("cannot read " + child + ": " + ec.message());
        bool ok = true;
        switch (st.type()) {
            case fs::file_type::directory:
                ok = WalkFolder(entry.path(), child, via_link);
                break;
            case fs::file_type::regular:
                ok = TakeFile(entry.path(), child, via_link);
                break;
            case fs::file_type::symlink:
                ok = TakeLink(entry.path(), child);
                break;
            default:
                ok = Fail(std::string("special file (") + SpecialKind(st.type()) + "): " + child);
        }
        if (!ok) return false;
    }
    // Failing returns leave dir on the stack, which does no harm since they end the walk and Walk
    // clears the stack at its start.
    m_walking.pop_back();
    return true;
}

bool CReleaseWalker::TakeLink(const fs::path& path, const std::string& rel) {
    std::error_code ec;
    const std::string named = rel + " -> " + fs::read_symlink(path, ec).string();
    // A chain of links is resolved to its end, so the checks below judge the final target and not
    // the next link.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec == std::errc::too_many_symbolic_link_levels) return Fail("link loop: " + named);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return Fail("dangling link: " + named);
    if (ec) return Fail("cannot resolve link " + named + ": " + ec.message());
    const fs::file_status st = fs::status(resolved, ec);
    if (ec) return Fail("cannot read " + named + ": " + ec.message());
    // A folder that holds, or is, one being walked would be walked again and again.
    if (st.type() == fs::file_type::directory &&
        std::any_of(m_walking.begin(), m_walking.end(),
                    [&](const fs::path& walking) { return IsUnder(walking, resolved); }))
        return Fail("link loop: " + named);
    // This comes after the loop test, so a link to a parent of the release is reported as a loop:
    // the release itself is always among the folders being walked.
    if (!IsUnder(resolved, m_release))
        return Fail("link points outside the release folder: " + named);
    // Comparing the count afterwards shows whether the link gave any file; a link to a folder
    // without files is not counted.
    const size_t before = m_files->size();
    if (st.type() == fs::file_type::directory) {
        if (!WalkFolder(resolved, rel, true)) return false;
    } else if (st.type() == fs::file_type::regular) {
        if (!TakeFile(resolved, rel, true)) return false;
    } else {
        return Fail(std::string("link to a special file (") + SpecialKind(st.type()) +
                    "): " + named);
    }
    // A link met again through a linked folder is still one link.
    if (m_files->size() > before) m_linksTaken.insert(path);
    return true;
}

bool CReleaseWalker::TakeFile(const fs::path& source, const std::string& rel, bool via_link) {
    // Tested before adding: with a cap of 3 the third file is taken and a fourth fails the walk.
    // Folders do not count.
    if (m_files->size() >= m_maxFiles) return Fail("too many files");
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return Fail("cannot read " + rel + ": " + ErrnoText(errno));
    ReleaseFile f;
    f.rel = rel;
    f.source = source;
    f.size = uint64_t(st.st_size);
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    f.mode = st.st_mode;
    f.via_link = via_link;
    m_files->push_back(std::move(f));
    return true;
}
