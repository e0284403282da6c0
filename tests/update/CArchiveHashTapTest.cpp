#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTempDir.h"
#include "crypto/CSha256.h"
#include "update/CArchiveHashTap.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> Bytes(size_t size) {
    std::vector<char> bytes(size);
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

// Writes bytes to path in blocks as a channel does, reporting each once it is written.
void Transfer(CArchiveHashTap& tap, const std::string& path, const std::vector<char>& bytes,
              size_t block) {
    std::ofstream(path, std::ios::binary).flush();  // the channel makes the file first
    tap.OnDownloadBegin("a.zip", int32_t(bytes.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t done = 0; done < bytes.size();) {
        const size_t n = std::min(block, bytes.size() - done);
        out.write(bytes.data() + done, std::streamsize(n));
        out.flush();
        done += n;
        tap.OnDownloadProgress("a.zip", int32_t(n), int32_t(done), int32_t(bytes.size()));
    }
}

}  // namespace

// The tap's hash is the whole file's however the transfer's reports fell, when the finished
// file was moved before the check and the check runs on another thread (an extraction's);
// told the transfer is over, it finishes on its own;
// once its thread is done, the tap hashes the file where it lies now; another digest never
// matches.
TEST(ArchiveHashTap, HashesTheWholeTransferAcrossAMoveAndAnotherThread) {
    struct Case {
        size_t size, block;
        bool move, otherThread;
    };
    const Case cases[] = {
        {0, 8192, false, false},
        {1, 8192, true, true},
        {3 << 20, 8192, true, true},
        {(5 << 20) + 17, 262144, true, false},
        {(5 << 20) + 17, 262144, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.move ? ", moved" : "") +
                     (c.otherThread ? ", other thread" : ""));
        CTempDir dir;
        const std::string path = dir / "~u_temp0.tmp", moved = dir / "~u_archive0.zip";
        const std::vector<char> bytes = Bytes(c.size);
        Sha256Digest want{}, other{};
        ASSERT_TRUE(CSha256::OfBuffer(bytes.data(), bytes.size(), want));
        ASSERT_TRUE(CSha256::OfBuffer("x", 1, other));
        auto tap = std::make_shared<CArchiveHashTap>(nullptr, path);
        Transfer(*tap, path, bytes, c.block);
        tap->TransferOver();
        if (!c.move) {
            // Told the transfer is over, its thread finishes without a Matches to wait on it.
            for (int i = 0; i < 5000 && !tap->Hashed(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(tap->Hashed());
        }
        if (c.move) {
            fs::rename(path, moved);
            tap->MovedTo(moved);
        }
        bool matched = false;
        if (c.otherThread)
            std::thread([&] { matched = tap->Matches(want); }).join();
        else
            matched = tap->Matches(want);
        EXPECT_TRUE(matched);
        EXPECT_TRUE(tap->Matches(want));  // the file as it lies now
        EXPECT_FALSE(tap->Matches(other));
    }
}
