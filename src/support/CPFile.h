// Thin wrapper around one file handle, opened by name with a compact mode word.
// Ownership: the object owns its handle and closes it in the destructor; Duplicate gives a
// new object owned by the caller. One object is used by one thread at a time.
// Errors are results (0, or 0xFFFFFFFF for Seek); nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

// Mode word bits of CPFile::Open; within each group the first set bit decides.
inline constexpr uint32_t PF_READ = 0x001;         // read only
inline constexpr uint32_t PF_WRITE = 0x002;        // write only (neither: read and write)
inline constexpr uint32_t PF_SHARE_READ = 0x010;   // others may read
inline constexpr uint32_t PF_SHARE_WRITE = 0x020;  // others may write
inline constexpr uint32_t PF_SHARE_ALL = 0x040;    // others may read and write
inline constexpr uint32_t PF_CREATE = 0x100;       // with write access: create and empty

class CPFile {
public:
    CPFile() = default;
    virtual ~CPFile();
    CPFile(const CPFile&) = delete;
    CPFile& operator=(const CPFile&) = delete;

    // Closes the current handle and adopts h (ownership passes to this object). Mode kept.
    virtual int Attach(platform::FileHandle h, const std::string& name);
    // Closes, then opens name ('\' read as '/') as mode says. 1 on success; 0 and closed on
    // failure (missing file for read access, no access, held without the needed sharing).
    virtual int Open(const std::string& name, uint32_t mode);
    // Opens the remembered path again with the remembered mode when closed; then seeks to 0.
    virtual int Reopen();
    virtual void Close();
    // Bytes read, 0 at the end, on failure or for count 0.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // count when all bytes were written, else 0 (also for count 0).
    virtual uint32_t Write(const void* buffer, uint32_t count);
    // A new object on a duplicate of the handle with the same mode and path; null on failure.
    virtual std::unique_ptr<CPFile> Duplicate();
    // origin 0 start, 1 current, 2 end. New position, 0xFFFFFFFF on failure or past 4 GB.
    virtual uint32_t Seek(int32_t distance, int origin);

    // text, then CR LF when all of text was written: length + 2 (or length + 0 when CR LF
    // failed); 0 when text was not written whole.
    uint32_t WriteLine(const std::string& text);
    // Length of the file; the position is restored.
    uint32_t GetLength();

    bool IsOpen() const { return m_handle != platform::INVALID_FILE_HANDLE; }
    const std::string& GetPath() const { return m_path; }
    uint32_t GetMode() const { return m_mode; }
    platform::FileHandle GetHandle() const { return m_handle; }

private:
    std::string m_path;
    uint32_t m_mode = 0;
    platform::FileHandle m_handle = platform::INVALID_FILE_HANDLE;
};
