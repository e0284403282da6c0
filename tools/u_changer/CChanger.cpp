/*
 * Swaps a program in the installation folder for a fetched copy and launches it. Run checks the
 * names, waits for the old process and calls Replace, which stages the new copy in the same folder
 * through ExtractSingle (zip) or CopyRaw (anything else). The stage is checked, given its mode and
 * flushed before the rename, which is the first step that touches the target. Run then removes the
 * fetched file and calls Start whatever Replace returned. Stage names carry this process's id,
 * which is how RemoveStaleStages tells leftovers from the work of a live changer.
 */
#include "CChanger.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/CPLog.h"
#include "support/CPUnzip.h"
#include "support/PathUtils.h"

namespace fs = std::filesystem;

namespace {

// Our paths are UTF-8; the file-system library takes a plain string in the ANSI code page on
// Windows, so every path goes through these two.
fs::path Fs(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Shared by the stage folder and the raw stage file. RemoveStaleStages reads the process id from
// the digits right after it, so the id must stay first in any name built from it.
constexpr char kStagePrefix[] = ".u_changer.";

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Resolved form for comparing with /proc/<pid>/exe; the path itself when it cannot be resolved.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(Fs(path), ec);
    return ec ? path : Utf8(p);
}

// A file shorter than count is no error: the result is true and *got holds the smaller number, so
// callers must check it before they trust the bytes. On false *got is left as it was.
bool ReadHead(const std::string& path, unsigned char* head, size_t count, size_t* got) {
    platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    int64_t n = platform::ReadFileHandle(h, head, count);
    platform::CloseFileHandle(h);
    if (n < 0) return false;
    *got = size_t(n);
    return true;
}

// Only a local file header at the very start counts. Anything else, an archive with no entries
// included, goes the raw way and has to pass LooksRunnable as it is.
bool IsZip(const std::string& path) {
    unsigned char head[4] = {};
    size_t got = 0;
    return ReadHead(path, head, sizeof head, &got) && got == 4 &&
           std::memcmp(head, "PK\x03\x04", 4) == 0;
}

void Flush(const std::string& path) {
    platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return;
    platform::FlushFileHandle(h);
    platform::CloseFileHandle(h);
}

// The empty path is a normal case: Replace passes one when the source was no zip. Errors are
// dropped, as a later run's RemoveStaleStages tries again on what stays behind.
void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(Fs(path), ec);
}

}  // namespace

CChanger::CChanger(const std::string& programDir, CPLog& log)
    : m_dir(WithSlash(programDir)), m_log(log) {}

// The names are appended to m_dir, so a separator of either kind could lead out of the folder;
// both are refused on every system. An embedded zero would cut the name short once it is used as a
// C string.
bool CChanger::IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool CChanger::LooksRunnable(const std::string& path) {
    std::error_code ec;
    // On error file_size returns the largest possible value, not 0, so the final test of ec is
    // what rejects a file whose size cannot be read.
    if (!fs::is_regular_file(Fs(path), ec) || fs::file_size(Fs(path), ec) == 0 || ec) return false;
    unsigned char head[4] = {};
    size_t got = 0;
    if (!ReadHead(path, head, sizeof head, &got)) return false;
#ifdef _WIN32
    // A Windows program: the "MZ" head of a PE file.
    return got >= 2 && head[0] == 'M' && head[1] == 'Z';
#else
    // The literal is split because E is a hex digit: written in one piece, the escape would take
    // it in and no longer mean the byte 0x7f.
    if (got >= 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0)
        return true;
    return got >= 2 && head[0] == '#' && head[1] == '!';
#endif
}

int CChanger::Run(const std::vector<std::string>& args) {
    // This check comes before any file or process is looked at, so a usage error leaves the folder
    // as it was.
    if (args.size() < 3 || !IsPlainName(args[0]) || !IsPlainName(args[1]) ||
        !IsPlainName(args[2])) {
        m_log.Write(2, "CChanger::Run : usage error (argc:%d)", int(args.size()));
        return kUsage;
    }
    const std::string& waitName = args[0];
    const std::string& sourceName = args[1];
    const std::string& targetName = args[2];
    // The updater quotes the pass-through text; should its splitting have cut it apart
    // anyway, the pieces are joined again so the restarted updater sees one argument.
    std::string passThrough;
    // Pieces "a" and "b" become "a b". One space goes between pieces, whatever separated them
    // before.
    for (size_t i = 3; i < args.size(); ++i) {
        if (!passThrough.empty()) passThrough += ' ';
        passThrough += args[i];
    }
    m_log.Write(0, "CChanger::Run : start (dir:%s, exe:%s, new:%s, param:%s)", m_dir.c_str(),
                targetName.c_str(), sourceName.c_str(), passThrough.c_str());

    if (!WaitForExit(waitName))
        m_log.Write(1, "CChanger::Run : %s still running after %d ms, replacing anyway",
                    waitName.c_str(), kWaitTimeoutMs);

    bool replaced = Replace(sourceName, targetName);
    // The fetched file goes whether or not it was taken, but only after Replace, which reads it.
    RemoveFile(m_dir + sourceName);
    if (replaced)
        m_log.Write(0, "CChanger::Run : replaced %s", targetName.c_str());
    else
        m_log.Write(1, "CChanger::Run : kept the old %s", targetName.c_str());

    // A failed start outranks the result of the replacement: kNotStarted is returned even when the
    // new copy is already in place.
    if (!Start(targetName, passThrough)) return kNotStarted;
    return replaced ? kReplaced : kKeptOld;
}

bool CChanger::WaitForExit(const std::string& exeName) {
    const std::string target = Resolved(m_dir + exeName);
    const int32_t self = platform::GetCurrentProcessId();
    // Gives the id of the first other process that runs the target, or 0 for none. Both paths are
    // resolved first, so a folder reached through a link still matches.
    auto running = [&] {
        for (const platform::PROCESS_ENTRY& p : platform::ListProcesses())
            if (p.pid != self && Resolved(p.exePath) == target) return p.pid;
        return 0;
    };
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The look comes before the time check, so a program that has already ended costs no
        // delay, and one that ends during the last sleep still counts as gone.
        int32_t pid = running();
        if (pid == 0) return true;
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        if (waited >= kWaitTimeoutMs) {
            m_log.Write(1, "CChanger::WaitForExit : pid %d still runs %s", pid, target.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void CChanger::RemoveStaleStages() {
    // Left by a changer that was killed half-way; a live one keeps its own.
    std::error_code ec;
    // The walk advances with increment(ec) because the plain ++ would throw on an error; here an
    // error just ends the loop.
    for (auto it = fs::directory_iterator(Fs(m_dir), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = Utf8(it->path().filename());
        if (name.rfind(kStagePrefix, 0) != 0) continue;
        // For ".u_changer.4711.new" the number starts at offset 11 (sizeof counts the closing
        // zero, hence the - 1) and strtol stops at the dot, giving 4711. A name without digits
        // gives 0 and is removed.
        const int32_t pid =
            int32_t(std::strtol(name.c_str() + sizeof kStagePrefix - 1, nullptr, 10));
        // This process is alive too, so a leftover that bears its own reused id is skipped here;
        // ExtractSingle removes such a folder and CopyRaw overwrites such a file.
        if (pid > 0 && platform::IsProcessAlive(pid)) continue;
        m_log.Write(0, "CChanger::RemoveStaleStages : %s", name.c_str());
        RemoveTree(Utf8(it->path()));
    }
}

bool CChanger::Replace(const std::string& sourceName, const std::string& targetName) {
    const std::string source = m_dir + sourceName;
    const std::string target = m_dir + targetName;
    std::error_code ec;
    RemoveStaleStages();
    if (!fs::is_regular_file(Fs(source), ec)) {
        m_log.Write(1, "CChanger::Replace : no new copy (file:%s)", source.c_str());
        return false;
    }

    std::string stageDir, staged;
    bool ok;
    if (IsZip(source)) {
        ok = ExtractSingle(source, &stageDir, &staged);
    } else {
        staged = m_dir + kStagePrefix + std::to_string(platform::GetCurrentProcessId()) + ".new";
        ok = CopyRaw(source, staged);
    }
    // The staged file is tested, not the source, so for a zip it is the extracted program that
    // must look runnable.
    if (ok && !LooksRunnable(staged)) {
        m_log.Write(1, "CChanger::Replace : new copy is not a program (file:%s)", source.c_str());
        ok = false;
    }
    if (ok) {
        // The old program's permission bits carry over; the new one is runnable whatever the
        // archive recorded.
        uint32_t mode = 0755 & ~platform::GetUmask();
        // An old program with mode 0640 gives 0740 after the owner's execute bit is added below.
        // Without an old one, 0755 less the umask stays.
        auto st = fs::status(Fs(target), ec);
        if (!ec && fs::exists(st)) mode = uint32_t(st.permissions()) & 07777;
        mode |= 0100;
        ok = platform::SetFileMode(staged, mode);
        if (!ok) m_log.Write(1, "CChanger::Replace : chmod error (file:%s)", staged.c_str());
    }
    if (ok) {
        // The data is flushed before the rename, so that the target's name does not come to stand
        // for contents that have not reached the disk.
        Flush(staged);
        ok = platform::MoveFileReplace(staged, target);
        if (!ok) m_log.Write(1, "CChanger::Replace : rename error (to:%s)", target.c_str());
    }
    // Without a stage folder the staged file lies directly in the program directory and must be
    // removed by itself; otherwise RemoveTree takes it along with the folder.
    if (!ok && stageDir.empty()) RemoveFile(staged);
    RemoveTree(stageDir);
    return ok;
}

bool CChanger::ExtractSingle(const std::string& archive, std::string* stageDir,
                             std::string* staged) {
    // A private folder inside the program directory: same file system, so the final rename
    // is atomic, and the extraction's own names cannot reach anything outside it.
    *stageDir = m_dir + kStagePrefix + std::to_string(platform::GetCurrentProcessId());
    RemoveTree(*stageDir);
    if (!platform::CreateDirectoryA(*stageDir)) {
        m_log.Write(1, "CChanger::ExtractSingle : cannot create %s", stageDir->c_str());
        // Cleared so that Replace does not try to remove a folder that was never created.
        stageDir->clear();
        return false;
    }
    // The working directory belongs to the whole process, so it is changed only around
    // UnzipArchive and put back before the result is checked; a failed extraction returns to it as
    // well.
    const std::string back = GetCurrentDir();
    if (!SetCurrentDir(*stageDir)) {
        m_log.Write(1, "CChanger::ExtractSingle : cannot enter %s", stageDir->c_str());
        return false;
    }
    int unzipped = UnzipArchive(Resolved(archive));
    if (!back.empty()) SetCurrentDir(back);
    if (unzipped != 1) {
        m_log.Write(1, "CChanger::ExtractSingle : unzip error (file:%s)", archive.c_str());
        return false;
    }
    std::error_code ec;
    int files = 0;
    // Folders are walked but not counted, so a single program inside a subfolder of the archive is
    // accepted.
    for (auto it = fs::recursive_directory_iterator(Fs(*stageDir), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            ++files;
            *staged = Utf8(it->path());
        } else if (!it->is_directory(ec)) {
            ++files;  // links and the like are no program
            staged->clear();
        }
    }
    if (ec || files != 1 || staged->empty()) {
        m_log.Write(1, "CChanger::ExtractSingle : archive must hold one file (file:%s, files:%d)",
                    archive.c_str(), files);
        return false;
    }
    return true;
}

bool CChanger::CopyRaw(const std::string& source, const std::string& staged) {
    std::error_code ec;
    fs::copy_file(Fs(source), Fs(staged), fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        // The source's modification time is carried over. Since ec decides the result, failing to
        // set the time fails the whole copy.
        auto t = fs::last_write_time(Fs(source), ec);
        if (!ec) fs::last_write_time(Fs(staged), t, ec);
    }
    if (ec) m_log.Write(1, "CChanger::CopyRaw : copy error (%s)", ec.message().c_str());
    return !ec;
}

bool CChanger::Start(const std::string& targetName, const std::string& passThrough) {
    const std::string target = m_dir + targetName;
    // Program path and text are quoted separately, so spaces in either do not split it. An empty
    // text adds no argument at all.
    std::string line = platform::QuoteArgument(target);
    if (!passThrough.empty()) line += " " + platform::QuoteArgument(passThrough);
    uint32_t r = platform::WinExec(line, platform::SW_SHOWNORMAL);
    if (r < 32) {
        m_log.Write(2, "CChanger::Start : cannot start (cmd:%s, code:%u)", line.c_str(), r);
        return false;
    }
    m_log.Write(0, "CChanger::Start : started (cmd:%s)", line.c_str());
    return true;
}
