/*
 * Hashes whole buffers and files on top of the incremental Update and Final that a backend
 * supplies, with a fresh object for each value.
 */
#include "crypto/CSha256.h"

#include <memory>
#include <new>

#include "crypto/Encoding.h"
#include "platform/FileSystem.h"

namespace {

// 1 MiB: large enough that the read calls cost nothing beside the hashing.
constexpr size_t kFileBlock = 1u << 20;

}  // namespace

bool CSha256::OfBuffer(const void* data, size_t size, Sha256Digest& digest) {
    CSha256 sha;
    return sha.Update(data, size) && sha.Final(digest);
}

bool CSha256::OfFile(const std::string& path, Sha256Digest& digest, uint64_t* bytes) {
    const platform::FileHandle h =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (h == platform::INVALID_FILE_HANDLE) return false;
    // A failed allocation gives null, which skips the loop but still reaches the close below.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kFileBlock]);
    CSha256 sha;
    uint64_t total = 0;
    bool ok = block != nullptr;
    while (ok) {
        const int64_t n = platform::ReadFileHandle(h, block.get(), kFileBlock);
        if (n <= 0) {
            // Zero is the end of the file, a negative count a read error; an empty file thus
            // yields the digest of no bytes and a length of 0.
            ok = n == 0;
            break;
        }
        ok = sha.Update(block.get(), size_t(n));
        total += uint64_t(n);
    }
    platform::CloseFileHandle(h);
    if (!ok || !sha.Final(digest)) return false;
    if (bytes) *bytes = total;
    return true;
}

std::string CSha256::ToHex(const Sha256Digest& digest) {
    return HexEncode(digest.data(), digest.size());
}
