/*
 * Reads zip archives from the central directory outward, checking each offset and size before
 * using it. Opening finds the end record and the directory's bounds; First and Next then parse one
 * directory record at a time into the current entry, and OpenEntry compares that entry with its
 * local header before starting a stream. Read hands out the bytes and returns End on a further
 * call, once the stream's end and CRC have been checked. Directory reads and entry data go through
 * separate blocks, so reading one does not disturb the other. Moving the walk ends a stream under
 * way.
 */
#include "support/CZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/FileSystem.h"
#include "support/ZipLayout.h"

using namespace zip;

namespace {

constexpr size_t kBlock = size_t(256) << 10;
// The end record and the longest comment it may carry.
constexpr size_t kEndSearch = kEndLength + 0xFFFF;
// One inflate call's output at most (z_stream counts in 32 bits).
constexpr size_t kMaxInflateOut = size_t(1) << 30;

// The last block read of one part of the archive.
struct Block {
    std::unique_ptr<unsigned char[]> data;
    // Archive offset of data[0].
    uint64_t at = 0;
    // Valid bytes in data; at 0 no offset matches, so the next read has to fill the block.
    size_t length = 0;
};

// The Zip64 extra field of an extra area: its data and length, or null when there is none.
// False when a field runs past the area.
bool FindZip64(const unsigned char* extra, size_t length, const unsigned char** data,
               size_t* dataLength) {
    *data = nullptr;
    *dataLength = 0;
    // Stays at or below length, because a field's size is checked before at moves past it; the
    // subtractions below therefore cannot wrap.
    size_t at = 0;
    // Fewer than four bytes left are padding some writers leave, not a field.
    while (length - at >= 4) {
        const uint16_t id = Get16(extra + at);
        const size_t size = Get16(extra + at + 2);
        if (size > length - at - 4) return false;
        // The first Zip64 field wins; later ones are skipped, though their sizes are still
        // checked.
        if (id == kZip64ExtraId && !*data) {
            *data = extra + at + 4;
            *dataLength = size;
        }
        at += 4 + size;
    }
    return true;
}

// Takes the next 8-byte Zip64 value for a saturated field; false when the field is short.
bool TakeZip64(const unsigned char* data, size_t length, size_t& used, uint64_t& value) {
    // used is at most length here and grows only after this check, so the subtraction holds for
    // the next call too.
    if (!data || length - used < 8) return false;
    value = Get64(data + used);
    used += 8;
    return true;
}

}  // namespace

const char* ZipResultText(ZipResult result) {
    switch (result) {
        case ZipResult::Ok:
            return "ok";
        case ZipResult::End:
            return "end";
        case ZipResult::Open:
            return "cannot open";
        case ZipResult::Read:
            return "read error";
        case ZipResult::NotZip:
            return "not a zip archive";
        case ZipResult::MultiDisk:
            return "split over disks";
        case ZipResult::TooManyEntries:
            return "too many entries";
        case ZipResult::Directory:
            return "damaged directory";
        case ZipResult::Extra:
            return "damaged extra field";
        case ZipResult::Zip64:
            return "damaged zip64 field";
        case ZipResult::Outside:
            return "entry outside the archive";
        case ZipResult::Overlap:
            return "overlapping entries";
        case ZipResult::LocalHeader:
            return "local header disagrees with the directory";
        case ZipResult::Encrypted:
            return "encrypted entry";
        case ZipResult::Method:
            return "unsupported method";
        case ZipResult::TooLarge:
            return "entry too large";
        case ZipResult::Data:
            return "damaged data";
        case ZipResult::Crc:
            return "crc mismatch";
        case ZipResult::State:
            return "not ready";
    }
    return "unknown";
}

struct CZipReader::Impl {
    platform::FileHandle file = platform::INVALID_FILE_HANDLE;
    uint64_t length = 0;
    uint64_t entries = 0;
    uint64_t dirOffset = 0;  // entries' headers and data lie before it
    uint64_t dirEnd = 0;
    Block dirBlock, dataBlock;

    // The directory walk.
    bool walking = false;
    uint64_t index = 0;
    uint64_t cursor = 0;        // the next directory record
    uint64_t minNextLocal = 0;  // where the entries before the next one end, at the least
    ZipEntry current;
    std::vector<unsigned char> record;  // a record's name and extra field (64 KiB each at most)

    // The stream being read.
    bool streaming = false;
    bool deflated = false;
    bool ended = false;  // the deflate stream came to its end
    // Set once inflateInit2 has succeeded: z then owns memory that inflateEnd must free. It
    // outlasts Close, so later streams reset the inflater instead of building it again.
    bool zReady = false;
    z_stream z{};
    // The next compressed byte to take from the file. For deflate it runs ahead of what was
    // inflated, since bytes count as taken when they are handed to z.
    uint64_t inOffset = 0;
    uint64_t inLeft = 0;
    // Uncompressed bytes still owed to the caller; 0 sends the next Read to Finish.
    uint64_t outLeft = 0;
    uint32_t crc = 0;
    bool checkCrc = false;
    uint32_t wantCrc = 0;

    ~Impl() {
        Close();
        if (zReady) inflateEnd(&z);
    }

    // Returns to the closed state and may be called when nothing is open. The buffers and the
    // inflater are kept for the next archive, but the block lengths go to 0 so that its reads
    // cannot be answered with this archive's bytes.
    void Close() {
        if (file != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(file);
        file = platform::INVALID_FILE_HANDLE;
        length = entries = dirOffset = dirEnd = 0;
        dirBlock.length = dataBlock.length = 0;
        walking = streaming = false;
        current = ZipEntry();
    }

    // Keeps a buffer from an earlier archive; the nothrow form turns lack of memory into a false
    // result instead of an exception.
    bool Allocate(Block& block) {
        if (!block.data) block.data.reset(new (std::nothrow) unsigned char[kBlock]);
        block.length = 0;
        return bool(block.data);
    }

    // size bytes at offset: from the block when it holds them, a read of a block or more
    // straight into buffer, otherwise through a fresh block.
    ZipResult ReadThrough(Block& block, uint64_t offset, void* buffer, size_t size) {
        // The offset is tested first so that length - offset cannot wrap. With length 100 and
        // offset 90, a size of 10 passes and 11 fails.
        if (offset > length || size > length - offset) return ZipResult::Read;
        auto* out = static_cast<unsigned char*>(buffer);
        while (size > 0) {
            // A request may straddle the block's end. With a block covering 0 to 262144, 100 bytes
            // at 262100 take 44 from it, and the next round fills a block at 262144 for the other
            // 56.
            if (offset >= block.at && offset < block.at + block.length) {
                const size_t at = size_t(offset - block.at);
                const size_t n = std::min(block.length - at, size);
                std::memcpy(out, block.data.get() + at, n);
                out += n;
                offset += n;
                size -= n;
                continue;
            }
            if (size >= kBlock) {
                const int64_t n = platform::ReadFileHandleAt(file, out, size, offset);
                // A short read just goes round again, but no progress must fail: the file may have
                // shrunk since its length was taken, and the loop would not end.
                if (n <= 0) return ZipResult::Read;
                out += n;
                offset += uint64_t(n);
                size -= size_t(n);
                continue;
            }
            if (!Fill(block, offset)) return ZipResult::Read;
        }
        return ZipResult::Ok;
    }

    // Reads the block that starts at offset.
    bool Fill(Block& block, uint64_t offset) {
        // Needs offset below length. ReadThrough has checked its range, and FeedInput stays inside
        // the range StartStream accepted.
        const size_t want = size_t(std::min<uint64_t>(kBlock, length - offset));
        const int64_t n = platform::ReadFileHandleAt(file, block.data.get(), want, offset);
        if (n <= 0) {
            // The failed read may have touched the buffer while at still names the old place, so
            // the block must stop matching.
            block.length = 0;
            return false;
        }
        block.at = offset;
        block.length = size_t(n);
        return true;
    }

    ZipResult OpenArchive(const std::string& path, uint64_t maxEntries);
    ZipResult ReadEnd(uint64_t maxEntries);
    ZipResult ParseRecord();
    ZipResult Locate();
    ZipResult StartStream(uint64_t offset, uint64_t compressedSize, uint16_t method, uint64_t size,
                          const uint32_t* wantedCrc);
    ZipResult ReadStream(void* buffer, size_t capacity, size_t* got);
    ZipResult Finish();
    bool FeedInput();

    // Ends the walk, so Next, LocateData and OpenEntry answer State until First starts over, and
    // no half-parsed entry stays visible.
    ZipResult FailWalk(ZipResult result) {
        walking = false;
        current = ZipEntry();
        return result;
    }
    // After a failure the counters and the inflater may be out of step, so further Reads get State
    // rather than more bytes.
    ZipResult FailStream(ZipResult result) {
        streaming = false;
        return result;
    }
};

// On failure the file is closed again, so IsOpen is true only after a complete success. Lack of
// memory for the blocks is reported as Open too.
ZipResult CZipReader::Impl::OpenArchive(const std::string& path, uint64_t maxEntries) {
    file =
        platform::OpenFileHandle(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                 platform::FileCreate::OpenExisting);
    if (file == platform::INVALID_FILE_HANDLE) return ZipResult::Open;
    const int64_t end = platform::SeekFileHandle(file, 0, 2);
    if (end < 0 || !Allocate(dirBlock) || !Allocate(dataBlock)) {
        Close();
        return ZipResult::Open;
    }
    // Must be set before ReadEnd, since ReadThrough refuses whatever lies beyond length.
    length = uint64_t(end);
    const ZipResult result = ReadEnd(maxEntries);
    if (result != ZipResult::Ok) Close();
    return result;
}

// The end record (the last one whose comment fits the file), and the Zip64 end record its
// locator points to.
ZipResult CZipReader::Impl::ReadEnd(uint64_t maxEntries) {
    if (length < kEndLength) return ZipResult::NotZip;
    const size_t tailLength = size_t(std::min<uint64_t>(length, kEndSearch));
    std::vector<unsigned char> tail(tailLength);
    if (ReadThrough(dirBlock, length - tailLength, tail.data(), tailLength) != ZipResult::Ok)
        return ZipResult::Read;
    size_t found = tailLength;
    // Searches backwards from the last place where a whole record fits. For a 100-byte tail and
    // the 22-byte record, p runs from 78 down to 0.
    for (size_t p = tailLength - kEndLength + 1; p-- > 0;) {
        // A chance signature inside a comment or data is passed over when its comment would run
        // past the file. At p = 73 in a 100-byte tail, a comment of 5 bytes fits and one of 6 does
        // not.
        if (Get32(&tail[p]) == kEndSignature &&
            Get16(&tail[p + 20]) <= tailLength - p - kEndLength) {
            found = p;
            break;
        }
    }
    if (found == tailLength) return ZipResult::NotZip;
    const unsigned char* e = &tail[found];
    const uint64_t endAt = length - tailLength + found;
    uint64_t disk = Get16(e + 4), dirDisk = Get16(e + 6), onDisk = Get16(e + 8);
    uint64_t total = Get16(e + 10), size = Get32(e + 12), offset = Get32(e + 16);
    uint64_t dirLimit = endAt;

    unsigned char locator[kEnd64LocatorLength];
    // The locator must end exactly where the end record begins. Without its signature there, the
    // end record's own values stand.
    if (endAt >= kEnd64LocatorLength &&
        ReadThrough(dirBlock, endAt - kEnd64LocatorLength, locator, sizeof locator) ==
            ZipResult::Ok &&
        Get32(locator) == kEnd64LocatorSignature) {
        const uint64_t at = Get64(locator + 8);
        if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) return ZipResult::MultiDisk;
        const uint64_t locatorAt = endAt - kEnd64LocatorLength;
        unsigned char r[kEnd64Length];
        // The order matters: each test keeps the next subtraction from wrapping. The record's size
        // field leaves out its first 12 bytes, hence the 12s. With the locator at 1000 and a
        // 56-byte record at 944, only a size of 44 passes both bounds.
        if (locatorAt < kEnd64Length || at > locatorAt - kEnd64Length ||
            ReadThrough(dirBlock, at, r, sizeof r) != ZipResult::Ok ||
            Get32(r) != kEnd64Signature || Get64(r + 4) < kEnd64Length - 12 ||
            Get64(r + 4) > locatorAt - at - 12)
            return ZipResult::Zip64;
        // The Zip64 values stand for the end record's saturated fields only; a field that is
        // not saturated must say the same (two directories would read as two archives).
        const auto agrees = [](uint64_t narrow, uint64_t saturated, uint64_t wide) {
            return narrow == saturated || narrow == wide;
        };
        // For example, an end record that counts 3 entries needs a Zip64 count of 3, while a count
        // of 0xFFFF accepts whatever the Zip64 record says.
        if (!agrees(disk, kSaturated16, Get32(r + 16)) ||
            !agrees(dirDisk, kSaturated16, Get32(r + 20)) ||
            !agrees(onDisk, kSaturated16, Get64(r + 24)) ||
            !agrees(total, kSaturated16, Get64(r + 32)) ||
            !agrees(size, kSaturated32, Get64(r + 40)) ||
            !agrees(offset, kSaturated32, Get64(r + 48)))
            return ZipResult::Zip64;
        disk = Get32(r + 16);
        dirDisk = Get32(r + 20);
        onDisk = Get64(r + 24);
        total = Get64(r + 32);
        size = Get64(r + 40);
        offset = Get64(r + 48);
        // The directory must now end before the Zip64 record, which itself lies before the end
        // record.
        dirLimit = at;
    }
    if (disk != 0 || dirDisk != 0 || onDisk != total) return ZipResult::MultiDisk;
    if (total > maxEntries) return ZipResult::TooManyEntries;
    // A gap after the directory is allowed, an overrun is not: with dirLimit 1000 and offset 900,
    // a size of 100 passes and 101 fails. The members are set only after this, so a refused
    // archive leaves no bounds behind.
    if (offset > dirLimit || size > dirLimit - offset) return ZipResult::Directory;
    entries = total;
    dirOffset = offset;
    dirEnd = offset + size;
    return ZipResult::Ok;
}

// Fills current from the directory record at cursor, and moves cursor and minNextLocal on only
// when the whole record holds up. The local header is not read here; Locate does that when the
// data is wanted.
ZipResult CZipReader::Impl::ParseRecord() {
    current = ZipEntry();
    unsigned char h[kCentralLength];
    if (cursor > dirEnd || dirEnd - cursor < kCentralLength) return FailWalk(ZipResult::Directory);
    if (ReadThrough(dirBlock, cursor, h, sizeof h) != ZipResult::Ok)
        return FailWalk(ZipResult::Read);
    if (Get32(h) != kCentralSignature) return FailWalk(ZipResult::Directory);
    const size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30);
    // Counts the record's comment, which is skipped unread but must still lie inside the
    // directory.
    const uint64_t recordLength = kCentralLength + nameLength + extraLength + Get16(h + 32);
    if (recordLength > dirEnd - cursor) return FailWalk(ZipResult::Directory);
    // One buffer takes the name and, right behind it, the extra field. Locate reuses it for the
    // local header, so the name is copied out below.
    record.resize(nameLength + extraLength);
    if (!record.empty() && ReadThrough(dirBlock, cursor + kCentralLength, record.data(),
                                       record.size()) != ZipResult::Ok)
        return FailWalk(ZipResult::Read);

    ZipEntry& c = current;
    c.madeBy = Get16(h + 4);
    c.versionNeeded = Get16(h + 6);
    c.flags = Get16(h + 8);
    c.method = Get16(h + 10);
    // The date goes in the high half and the time in the low half, so plain integer comparison
    // orders by time.
    c.dosTime = uint32_t(Get16(h + 14)) << 16 | Get16(h + 12);
    c.crc = Get32(h + 16);
    c.compressedSize = Get32(h + 20);
    c.uncompressedSize = Get32(h + 24);
    uint32_t diskStart = Get16(h + 34);
    c.internalAttributes = Get16(h + 36);
    c.externalAttributes = Get32(h + 38);
    c.localHeaderOffset = Get32(h + 42);
    c.name.assign(reinterpret_cast<const char*>(record.data()), nameLength);

    const unsigned char* z64 = nullptr;
    // used carries over from one take to the next. If only the uncompressed size and the header
    // offset are saturated, they come from bytes 0 and 8 of the field.
    size_t z64Length = 0, used = 0;
    if (!FindZip64(record.data() + nameLength, extraLength, &z64, &z64Length))
        return FailWalk(ZipResult::Extra);
    // The Zip64 field holds the saturated values only, in this order.
    if ((c.uncompressedSize == kSaturated32 &&
         !TakeZip64(z64, z64Length, used, c.uncompressedSize)) ||
        (c.compressedSize == kSaturated32 && !TakeZip64(z64, z64Length, used, c.compressedSize)) ||
        (c.localHeaderOffset == kSaturated32 &&
         !TakeZip64(z64, z64Length, used, c.localHeaderOffset)))
        return FailWalk(ZipResult::Zip64);
    // The disk number comes last in the field and has 4 bytes, not 8, so TakeZip64 does not fit
    // it.
    if (diskStart == kSaturated16) {
        if (!z64 || z64Length - used < 4) return FailWalk(ZipResult::Zip64);
        diskStart = Get32(z64 + used);
    }
    if (diskStart != 0) return FailWalk(ZipResult::MultiDisk);

    // Header and data before the directory, after the entry before this one.
    const uint64_t headerEnd = c.localHeaderOffset + kLocalLength + nameLength;
    // The offset is tested alone first because a Zip64 value near 2^64 could wrap headerEnd round
    // to a small number.
    if (c.localHeaderOffset > dirOffset || headerEnd > dirOffset ||
        c.compressedSize > dirOffset - headerEnd)
        return FailWalk(ZipResult::Outside);
    // Entries must therefore be listed in the order they lie in the file. After one at 0 with a
    // 30-byte header, a 5-byte name and 100 data bytes, the next may start at 135 but not at 134.
    if (c.localHeaderOffset < minNextLocal) return FailWalk(ZipResult::Overlap);
    minNextLocal = headerEnd + c.compressedSize;
    cursor += recordLength;
    return ZipResult::Ok;
}

// Checks the current entry's local header against the directory and finds where its data starts.
// It reads through dataBlock, so its callers end any stream first. A failure does not end the
// walk: Next can still go on to the following entry.
ZipResult CZipReader::Impl::Locate() {
    ZipEntry& c = current;
    unsigned char h[kLocalLength];
    if (ReadThrough(dataBlock, c.localHeaderOffset, h, sizeof h) != ZipResult::Ok)
        return ZipResult::Read;
    const size_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    // Equal name lengths are required before the names are read, which keeps the memcmp below
    // inside both of them.
    if (Get32(h) != kLocalSignature || nameLength != c.name.size() || Get16(h + 8) != c.method)
        return ZipResult::LocalHeader;
    const uint64_t dataAt = c.localHeaderOffset + kLocalLength + nameLength + extraLength;
    // The local extra field may be longer than the directory's, so ParseRecord's check of the
    // bounds is repeated with the real start of the data.
    if (dataAt > dirOffset || c.compressedSize > dirOffset - dataAt) return ZipResult::Outside;
    record.resize(nameLength + extraLength);
    if (!record.empty() && ReadThrough(dataBlock, c.localHeaderOffset + kLocalLength, record.data(),
                                       record.size()) != ZipResult::Ok)
        return ZipResult::Read;
    if (nameLength > 0 && std::memcmp(record.data(), c.name.data(), nameLength) != 0)
        return ZipResult::LocalHeader;
    // With a data descriptor the local fields may be left empty; the directory's count.
    if (!(c.flags & kFlagDescriptor)) {
        uint64_t compressed = Get32(h + 18), uncompressed = Get32(h + 22);
        if (compressed == kSaturated32 || uncompressed == kSaturated32) {
            const unsigned char* z64 = nullptr;
            size_t z64Length = 0, used = 0;
            if (!FindZip64(record.data() + nameLength, extraLength, &z64, &z64Length))
                return ZipResult::Extra;
            // A local Zip64 field holds both sizes, uncompressed first.
            uint64_t z64Uncompressed = 0, z64Compressed = 0;
            if (!TakeZip64(z64, z64Length, used, z64Uncompressed) ||
                !TakeZip64(z64, z64Length, used, z64Compressed))
                return ZipResult::Zip64;
            // Only a saturated size is replaced; the other keeps its 32-bit value and must match
            // the directory by itself.
            if (uncompressed == kSaturated32) uncompressed = z64Uncompressed;
            if (compressed == kSaturated32) compressed = z64Compressed;
        }
        if (Get32(h + 14) != c.crc || compressed != c.compressedSize ||
            uncompressed != c.uncompressedSize)
            return ZipResult::LocalHeader;
    }
    // Set only after the checks above. It cannot be 0, as a header precedes the data, so OpenEntry
    // can take 0 to mean not located yet.
    c.dataOffset = dataAt;
    // A longer local extra field moves the data past where the directory says it ends: the
    // next entry may not start inside it either.
    minNextLocal = std::max(minNextLocal, dataAt + c.compressedSize);
    return ZipResult::Ok;
}

// Sets up a stream for both OpenEntry and OpenStream. streaming turns true only at the end, so a
// refused stream cannot be read. The CRC is copied, so the caller's pointer need not outlive the
// call.
ZipResult CZipReader::Impl::StartStream(uint64_t offset, uint64_t compressedSize, uint16_t method,
                                        uint64_t size, const uint32_t* wantedCrc) {
    streaming = false;
    if (method != kMethodStored && method != kMethodDeflated) return ZipResult::Method;
    if (offset > length || compressedSize > length - offset) return ZipResult::Outside;
    // Stored reads count inLeft and outLeft down by the same amount; unequal sizes would let one
    // run out before the other.
    if (method == kMethodStored && compressedSize != size) return ZipResult::Data;
    deflated = method == kMethodDeflated;
    if (deflated) {
        // Negative window bits select raw deflate, which is what zip entries hold: no zlib header
        // or trailer.
        const int rc = zReady ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
        if (rc != Z_OK) return ZipResult::Open;
        zReady = true;
        z.next_in = nullptr;
        // With no input the first inflate call reports Z_BUF_ERROR, which makes ReadStream or
        // Finish fetch the first bytes.
        z.avail_in = 0;
    }
    ended = false;
    inOffset = offset;
    inLeft = compressedSize;
    outLeft = size;
    crc = uint32_t(crc32(0, Z_NULL, 0));
    checkCrc = wantedCrc != nullptr;
    wantCrc = wantedCrc ? *wantedCrc : 0;
    streaming = true;
    return ZipResult::Ok;
}

// Points the inflater at the next compressed bytes, through the entries' block; false when
// none are left or they cannot be read.
bool CZipReader::Impl::FeedInput() {
    if (inLeft == 0) return false;
    Block& b = dataBlock;
    // z keeps pointing into this block until its input is used up. Nothing else may refill
    // dataBlock during a deflate stream, which is why the directory walk and ReadAt use dirBlock.
    if (!(inOffset >= b.at && inOffset < b.at + b.length) && !Fill(b, inOffset)) return false;
    const size_t at = size_t(inOffset - b.at);
    // Capped at inLeft, so the inflater does not see bytes behind the entry. With 144 bytes left
    // in the block and 500 in the entry, it gets 144 now and 356 after the next fill.
    const size_t n = size_t(std::min<uint64_t>(b.length - at, inLeft));
    z.next_in = b.data.get() + at;
    z.avail_in = uInt(n);
    inOffset += n;
    inLeft -= n;
    return true;
}

// Fills the buffer with want bytes or fails; a success does not return fewer. Read makes sure that
// capacity and outLeft are above 0, so want is too.
ZipResult CZipReader::Impl::ReadStream(void* buffer, size_t capacity, size_t* got) {
    const size_t want = size_t(std::min<uint64_t>({capacity, outLeft, kMaxInflateOut}));
    if (!deflated) {
        const ZipResult r = ReadThrough(dataBlock, inOffset, buffer, want);
        if (r != ZipResult::Ok) return FailStream(r);
        inOffset += want;
        inLeft -= want;
    } else {
        z.next_out = static_cast<Bytef*>(buffer);
        z.avail_out = uInt(want);
        // The inflater may hold output (a match, the last codes) after its input ran out, so
        // it runs before more input is fed, until it can do no more without.
        while (z.avail_out > 0) {
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Z_OK means progress was made, so the loop moves towards a full buffer, the stream's
            // end or Z_BUF_ERROR.
            if (rc == Z_OK) continue;
            // Z_BUF_ERROR with no input left is only a request for more. Other codes, or a stall
            // with input at hand, mean the data is bad.
            if (rc != Z_BUF_ERROR || z.avail_in != 0) return FailStream(ZipResult::Data);
            if (!FeedInput()) break;
        }
        // Short: the input ran out (or did not read) first, or the stream ended before its size.
        const size_t produced = want - z.avail_out;
        // The second test catches a stream that ends just as the buffer fills. If 1000 bytes are
        // owed and it ends after the 400 asked for, produced equals want but the entry is still
        // short.
        if (produced < want || (ended && produced < outLeft)) return FailStream(ZipResult::Data);
    }
    // crc32_z takes a size_t length. The sum covers uncompressed bytes in the order they are
    // handed out, as the directory's CRC does.
    crc = uint32_t(crc32_z(crc, static_cast<const Bytef*>(buffer), want));
    outLeft -= want;
    *got = want;
    return ZipResult::Ok;
}

// All bytes are out: a deflate stream must end here without one more, and the CRC agree.
ZipResult CZipReader::Impl::Finish() {
    // The last output byte can arrive before the inflater has seen the end code, so it is run on
    // with room for one byte that must stay unused. An empty deflated entry gets here without any
    // ReadStream call and is fed its input in this loop.
    while (deflated && !ended) {
        unsigned char extra = 0;
        z.next_out = &extra;
        z.avail_out = 1;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) return FailStream(ZipResult::Data);  // runs long
        if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc != Z_OK && (rc != Z_BUF_ERROR || z.avail_in != 0 || !FeedInput())) {
            return FailStream(ZipResult::Data);  // damaged, or cut before its end
        }
    }
    // Cleared before the CRC is compared, so a Read after either End or Crc gets State.
    streaming = false;
    if (checkCrc && crc != wantCrc) return ZipResult::Crc;
    return ZipResult::End;
}

CZipReader::CZipReader() : m_impl(std::make_unique<Impl>()) {}

CZipReader::~CZipReader() = default;

// Drops the archive open before, even when the new one then fails to open.
ZipResult CZipReader::Open(const std::string& path, uint64_t maxEntries) {
    m_impl->Close();
    return m_impl->OpenArchive(path, maxEntries);
}

void CZipReader::Close() { m_impl->Close(); }

bool CZipReader::IsOpen() const { return m_impl->file != platform::INVALID_FILE_HANDLE; }

uint64_t CZipReader::EntryCount() const { return m_impl->entries; }

uint64_t CZipReader::ArchiveLength() const { return m_impl->length; }

// Starts the walk, or restarts it after its end or a failure. An archive without entries gives End
// at once.
ZipResult CZipReader::First() {
    Impl& d = *m_impl;
    d.streaming = false;
    if (!IsOpen()) return ZipResult::State;
    d.walking = false;
    d.current = ZipEntry();
    if (d.entries == 0) return ZipResult::End;
    d.walking = true;
    d.index = 0;
    d.cursor = d.dirOffset;
    // A second walk needs this back at 0, or its first entry would appear to overlap the last one
    // of the walk before.
    d.minNextLocal = 0;
    return d.ParseRecord();
}

ZipResult CZipReader::Next() {
    Impl& d = *m_impl;
    d.streaming = false;
    if (!d.walking) return ZipResult::State;
    // The count from the end record ends the walk, not the directory's bytes: with 3 entries, Next
    // at index 2 gives End. index keeps its last value then, while current is emptied.
    if (d.index + 1 >= d.entries) {
        d.walking = false;
        d.current = ZipEntry();
        return ZipResult::End;
    }
    ++d.index;
    return d.ParseRecord();
}

// Refers to the one entry that First, Next and Close overwrite; copy what must outlast them.
const ZipEntry& CZipReader::Current() const { return m_impl->current; }

uint64_t CZipReader::CurrentIndex() const { return m_impl->index; }

ZipResult CZipReader::LocateData() {
    Impl& d = *m_impl;
    d.streaming = false;
    if (!d.walking) return ZipResult::State;
    // Clearing it forces a fresh check and leaves 0 behind if that check fails.
    d.current.dataOffset = 0;
    return d.Locate();
}

// Starts the stream of the entry the walk stands on. What the directory record alone can refuse is
// refused before the local header is read.
ZipResult CZipReader::OpenEntry(uint64_t maxSize) {
    Impl& d = *m_impl;
    d.streaming = false;
    if (!d.walking) return ZipResult::State;
    const ZipEntry& c = d.current;
    if (c.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
        return ZipResult::Encrypted;
    if (c.method != kMethodStored && c.method != kMethodDeflated) return ZipResult::Method;
    // Compares the declared size, which also bounds the output: ReadStream stops at it, and Finish
    // fails a deflate stream that has more.
    if (c.uncompressedSize > maxSize) return ZipResult::TooLarge;
    // LocateData may already have found the data; its result is used again.
    if (c.dataOffset == 0) {
        const ZipResult r = d.Locate();
        if (r != ZipResult::Ok) return r;
    }
    return d.StartStream(c.dataOffset, c.compressedSize, c.method, c.uncompressedSize, &c.crc);
}

// Needs an open archive but no walk, as the caller supplies what a directory record would. The
// range is held to the file's length, not to the directory's start, and a null crc leaves the CRC
// unchecked.
ZipResult CZipReader::OpenStream(uint64_t offset, uint64_t compressedSize, uint16_t method,
                                 uint64_t size, const uint32_t* crc) {
    if (!IsOpen()) return ZipResult::State;
    return m_impl->StartStream(offset, compressedSize, method, size, crc);
}

ZipResult CZipReader::Read(void* buffer, size_t capacity, size_t* got) {
    Impl& d = *m_impl;
    *got = 0;
    // A capacity of 0 is refused without ending the stream, so a later call with room can go on.
    if (!d.streaming || capacity == 0) return ZipResult::State;
    // End thus comes from a call of its own after the last bytes. A caller that stops once it has
    // the expected size misses the CRC check.
    if (d.outLeft == 0) return d.Finish();
    return d.ReadStream(buffer, capacity, got);
}

// Abandons the stream without checking its end or CRC; the walk keeps its place, so the same entry
// can be opened again from its start.
void CZipReader::CloseEntry() { m_impl->streaming = false; }

ZipResult CZipReader::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (!IsOpen()) return ZipResult::State;
    // Through the directory's block, so a stream under way keeps its input.
    return m_impl->ReadThrough(m_impl->dirBlock, offset, buffer, size);
}
