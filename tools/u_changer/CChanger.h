// Replaces the updater with the copy it has fetched and starts it again.
//
// Started by the updater from the program directory as
//     u_changer.exe <exe> u_client.tmp <exe> [pass-through]
// it waits (bounded) until no process runs <exe> from that directory, puts the new copy in
// place, removes the fetched file and starts <exe> with the pass-through text as one argument.
// The new copy is either a zip archive of one file (as the updater stores it) or the program
// itself; it is taken only when it looks like a program (ELF or "#!", not empty). It is written
// beside the target and renamed over it, so the target is always either the whole old program
// or the whole new one; when anything fails the old one is started unchanged. Should the old
// program still run after 30 s the replacement goes ahead anyway (the rename leaves the
// running copy's file alone). The log goes to u_changer.log in the per-user state folder.
// Single-threaded; errors are results and log lines, nothing throws.
#pragma once

#include <string>
#include <vector>

class CPLog;

class CChanger {
public:
    // Exit codes of Run.
    static constexpr int kReplaced = 0;    // new copy in place and started
    static constexpr int kKeptOld = 1;     // replacement failed, old copy started
    static constexpr int kNotStarted = 2;  // nothing could be started
    static constexpr int kUsage = 64;      // bad arguments; nothing touched

    // programDir: the installation folder, with or without a trailing '/'. log is not owned
    // and must outlive the object.
    CChanger(const std::string& programDir, CPLog& log);

    // args: the arguments after the program name.
    int Run(const std::vector<std::string>& args);

    // True when name is a plain file name (no folder part, not "." or "..").
    static bool IsPlainName(const std::string& name);
    // True when the file starts like something this system can run (ELF or "#!"; on Windows
    // a PE file's "MZ"), is a regular file and is not empty.
    static bool LooksRunnable(const std::string& path);

private:
    bool WaitForExit(const std::string& exeName);
    void RemoveStaleStages();
    bool Replace(const std::string& sourceName, const std::string& targetName);
    // Extracts the single file of the archive into a private folder of the program
    // directory; its path in *staged. The folder is in *stageDir (remove it afterwards).
    bool ExtractSingle(const std::string& archive, std::string* stageDir, std::string* staged);
    bool CopyRaw(const std::string& source, const std::string& staged);
    bool Start(const std::string& targetName, const std::string& passThrough);

    std::string m_dir;  // ends with '/'
    CPLog& m_log;
    // How long Run waits for the old program to end, and how often it looks.
    static constexpr int kWaitTimeoutMs = 30000;
    static constexpr int kPollMs = 100;
};
