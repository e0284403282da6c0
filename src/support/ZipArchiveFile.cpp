/*
 * Gives minizip a set of file callbacks that serve its small reads from one buffered block.
 * OpenZipArchive passes them to minizip, which gets a Source from Open, hands it back to the other
 * callbacks and ends its life through Close. Seek only changes a number; Read fetches by position,
 * so the block stays useful across seeks that land inside it.
 */
#include "support/ZipArchiveFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/FileSystem.h"

namespace {

constexpr size_t kReadBlock = size_t(256) << 10;

// One open archive: its handle, length, the reader's position and the block read last.
struct Source {
    platform::FileHandle handle = platform::INVALID_FILE_HANDLE;
    uint64_t length = 0;
    uint64_t position = 0;
    // The block holds the file's bytes from blockAt up to blockAt + blockLength; length 0 means
    // nothing is buffered yet.
    uint64_t blockAt = 0;
    size_t blockLength = 0;
    bool failed = false;
    std::unique_ptr<char[]> block;
};

voidpf Open(voidpf, const void* name, int mode) {
    // Archives are opened for reading only; any other mode fails here, before anything is
    // allocated.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    std::unique_ptr<Source> source(new (std::nothrow) Source);
    if (!source) return nullptr;
    source->block.reset(new (std::nothrow) char[kReadBlock]);
    source->handle = platform::OpenFileHandle(
        static_cast<const char*>(name), platform::FileAccess::Read, platform::FileShare::ReadWrite,
        platform::FileCreate::OpenExisting);
    if (source->handle == platform::INVALID_FILE_HANDLE) return nullptr;
    const int64_t length = platform::SeekFileHandle(source->handle, 0, 2);
    // Source has no destructor that closes the handle, so it is closed by hand on this path.
    if (!source->block || length < 0) {
        platform::CloseFileHandle(source->handle);
        return nullptr;
    }
    source->length = uint64_t(length);
    // From here minizip holds the Source, until Close deletes it.
    return source.release();
}

uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    Source& s = *static_cast<Source*>(stream);
    char* out = static_cast<char*>(buffer);
    uLong done = 0;
    while (done < size && s.position < s.length) {
        // A request may span blocks: with blockAt 0, a full block of 262144 bytes and position
        // 262100, a read of 100 copies 44 bytes, refills at 262144 and copies the other 56.
        if (s.position >= s.blockAt && s.position < s.blockAt + s.blockLength) {
            const size_t at = size_t(s.position - s.blockAt);
            const size_t n = std::min<size_t>(s.blockLength - at, size - done);
            std::memcpy(out + done, s.block.get() + at, n);
            s.position += n;
            done += uLong(n);
            continue;
        }
        // A read of a block or more goes straight into the caller's buffer.
        const bool direct = size - done >= kReadBlock;
        const int64_t n =
            direct ? platform::ReadFileHandleAt(s.handle, out + done, size - done, s.position)
                   : platform::ReadFileHandleAt(s.handle, s.block.get(), kReadBlock, s.position);
        if (n <= 0) {
            // A negative count is a failure that Error reports; zero means the file ended before
            // the length taken in Open. Both return a short count.
            s.failed = n < 0;
            break;
        }
        if (direct) {
            s.position += uint64_t(n);
            done += uLong(n);
        } else {
            // Position does not move here; the next round finds it inside the new block and
            // copies.
            s.blockAt = s.position;
            s.blockLength = size_t(n);
        }
    }
    return done;
}

uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<Source*>(stream)->position; }

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Source& s = *static_cast<Source*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = s.position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = s.length;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Refuses a sum that would wrap around 64 bits. A position past the end is accepted, and Read
    // then returns 0.
    if (offset > UINT64_MAX - base) return -1;
    s.position = base + offset;
    return 0;
}

int Close(voidpf, voidpf stream) {
    Source* s = static_cast<Source*>(stream);
    platform::CloseFileHandle(s->handle);
    delete s;
    return 0;
}

int Error(voidpf, voidpf stream) { return static_cast<Source*>(stream)->failed ? -1 : 0; }

}  // namespace

unzFile OpenZipArchive(const std::string& path) {
    // Filled by position, so the order must stay that of minizip's struct. The last field is the
    // opaque pointer, which the callbacks ignore.
    zlib_filefunc64_def functions{Open, Read, Write, Tell, Seek, Close, Error, nullptr};
    return unzOpen2_64(path.c_str(), &functions);
}
