/*
 * Maps a compact mode word onto the platform's file calls and turns their results into counts and
 * 32-bit positions. Open and Attach first close what is held, then set the handle that reading,
 * writing and seeking use. Path and mode outlive Close, which lets Reopen bring a closed file
 * back.
 */
#include "support/CPFile.h"

#include "support/PathUtils.h"

CPFile::~CPFile() { Close(); }

int CPFile::Attach(platform::FileHandle h, const std::string& name) {
    // Runs before h is stored, so h must not be the handle already held.
    Close();
    m_handle = h;
    m_path = name;
    return 1;
}

int CPFile::Open(const std::string& nameIn, uint32_t mode) {
    Close();
    const std::string name = NormalizePath(nameIn);
    platform::FileAccess access = platform::FileAccess::ReadWrite;
    // Read wins when both access bits are set: 0x003 opens read only.
    if (mode & PF_READ)
        access = platform::FileAccess::Read;
    else if (mode & PF_WRITE)
        access = platform::FileAccess::Write;
    platform::FileShare share = platform::FileShare::None;
    if (mode & PF_SHARE_READ)
        share = platform::FileShare::Read;
    else if (mode & PF_SHARE_WRITE)
        share = platform::FileShare::Write;
    else if (mode & PF_SHARE_ALL)
        share = platform::FileShare::ReadWrite;
    platform::FileCreate create = platform::FileCreate::OpenExisting;
    // Without PF_CREATE an existing file keeps its content, which appending callers need; for read
    // access the bit has no effect.
    if (access != platform::FileAccess::Read)
        create = (mode & PF_CREATE) ? platform::FileCreate::CreateAlways
                                    : platform::FileCreate::OpenAlways;
    platform::FileHandle h = platform::OpenFileHandle(name, access, share, create);
    if (h == platform::INVALID_FILE_HANDLE) return 0;
    m_handle = h;
    m_mode = mode;
    // The full path keeps Reopen on the same file after a change of working directory.
    std::string full = platform::GetFullPathName(name);
    m_path = full.empty() ? name : full;
    return 1;
}

int CPFile::Reopen() {
    if (m_path.empty()) return 0;
    if (!IsOpen()) {
        const std::string path = m_path;
        if (!Open(path, m_mode)) return 0;
    }
    return platform::SeekFileHandle(m_handle, 0, 0) == 0 ? 1 : 0;
}

void CPFile::Close() {
    if (m_handle != platform::INVALID_FILE_HANDLE) {
        platform::CloseFileHandle(m_handle);
        m_handle = platform::INVALID_FILE_HANDLE;
    }
}

uint32_t CPFile::Read(void* buffer, uint32_t count) {
    if (count == 0) return 0;
    int64_t n = platform::ReadFileHandle(m_handle, buffer, count);
    return n < 0 ? 0 : uint32_t(n);
}

uint32_t CPFile::Write(const void* buffer, uint32_t count) {
    if (count == 0) return 0;
    int64_t n = platform::WriteFileHandle(m_handle, buffer, count);
    // A short write also counts as 0, though part of the data may be in the file.
    return n == int64_t(count) ? count : 0;
}

std::unique_ptr<CPFile> CPFile::Duplicate() {
    platform::FileHandle h = platform::DuplicateFileHandle(m_handle);
    if (h == platform::INVALID_FILE_HANDLE) return nullptr;
    auto copy = std::make_unique<CPFile>();
    copy->m_handle = h;
    copy->m_mode = m_mode;
    copy->m_path = m_path;
    return copy;
}

uint32_t CPFile::Seek(int32_t distance, int origin) {
    int64_t r = platform::SeekFileHandle(m_handle, distance, origin);
    // 0xFFFFFFFF itself is refused as a position because it is the failure value.
    if (r < 0 || r >= int64_t(0xFFFFFFFF)) return 0xFFFFFFFF;
    return uint32_t(r);
}

uint32_t CPFile::WriteLine(const std::string& text) {
    const uint32_t len = uint32_t(text.size());
    // Write returns 0 for count 0, so empty text skips it and still gets its CR LF, giving 2.
    if (len != 0 && Write(text.data(), len) != len) return 0;
    return len + Write("\r\n", 2);
}

uint32_t CPFile::GetLength() {
    // Moving by 0 from the current position only reads it.
    const int64_t here = platform::SeekFileHandle(m_handle, 0, 1);
    if (here < 0) return 0;
    const int64_t end = platform::SeekFileHandle(m_handle, 0, 2);
    platform::SeekFileHandle(m_handle, here, 0);
    return end < 0 ? 0 : uint32_t(end);
}
