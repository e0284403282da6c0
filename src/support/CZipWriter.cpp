/*
 * Turns entries into a zip archive in one pass, going back only to fill in local headers. Begin
 * emits a local header with a blank CRC, Write checksums and counts the data and passes it through
 * Deflate or straight to Emit, and End patches the header and appends a central record to the
 * directory held in memory, which Close writes after the last entry. Emit gathers output in one
 * block and advances position, from which the archive's offsets are taken. The first error stays
 * stored and makes Ready false, so later calls fail. The order is Open, entries begun and ended
 * one at a time, then Close.
 */
#include "support/CZipWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TextUtils.h"
#include "support/ZipLayout.h"

using namespace zip;

namespace {

constexpr size_t kOutBlock = size_t(256) << 10;
constexpr size_t kDeflateBlock = size_t(64) << 10;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeededZip64 = 45;
constexpr size_t kLocalZip64Length = 20;  // header, uncompressed and compressed size

}  // namespace

struct CZipWriter::Impl {
    platform::FileHandle file = platform::INVALID_FILE_HANDLE;
    std::string path;
    std::string error;
    std::vector<unsigned char> out;  // bytes not yet written, kOutBlock at most
    uint64_t position = 0;           // of the next byte in the archive
    std::string directory;           // the central records so far
    uint64_t count = 0;

    // The entry being written.
    bool inEntry = false;
    ZipWriteEntry entry;
    uint64_t localAt = 0;
    uint64_t zip64At = 0;  // its local Zip64 field; 0 when none was reserved
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint16_t internal = 0;
    bool deflating = false;
    z_stream z{};
    std::unique_ptr<unsigned char[]> deflated;

    // A writer destroyed without Close frees the zlib state and the handle but writes nothing: the
    // bytes still in out and the directory are dropped.
    ~Impl() {
        EndDeflate();
        if (file != platform::INVALID_FILE_HANDLE) platform::CloseFileHandle(file);
    }

    // Keeps only the first message, so a follow-on failure cannot hide the cause, and returns
    // false so that callers can record and return in one statement.
    bool Fail(const std::string& what) {
        if (error.empty()) error = what;
        return false;
    }
    // The write paths zero errno before the system call: a short write may set no error, and the 0
    // is then reported as EIO rather than as a stale code.
    bool FailSystem(const std::string& what) {
        return Fail(what + " " + path + ": " + ErrnoText(errno ? errno : EIO));
    }
    bool Ready() const { return file != platform::INVALID_FILE_HANDLE && error.empty(); }

    void EndDeflate() {
        if (deflating) deflateEnd(&z);
        deflating = false;
    }

    bool Flush() {
        if (out.empty()) return true;
        errno = 0;
        if (platform::WriteFileHandle(file, out.data(), out.size()) != int64_t(out.size()))
            return FailSystem("cannot write");
        out.clear();
        return true;
    }
    // Advances position at once, so it runs ahead of the file by what out holds. With 200 KiB
    // held, 100 KiB more would pass 256 KiB: the 200 are flushed and the 100 buffered. A piece of
    // 300 KiB would go to the file directly after the flush.
    bool Emit(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        position += size;
        if (out.size() + size > kOutBlock) {
            if (!Flush()) return false;
            if (size >= kOutBlock) {
                errno = 0;
                if (platform::WriteFileHandle(file, p, size) != int64_t(size))
                    return FailSystem("cannot write");
                return true;
            }
        }
        out.insert(out.end(), p, p + size);
        return true;
    }
    // Overwrites bytes written before (the local header's sizes) and returns to the end.
    bool Patch(uint64_t at, const unsigned char* data, size_t size) {
        // The bytes to overwrite may still wait in out, and seeking back to position is right only
        // once the file holds everything before it.
        if (!Flush()) return false;
        errno = 0;
        if (platform::SeekFileHandle(file, int64_t(at), 0) != int64_t(at) ||
            platform::WriteFileHandle(file, data, size) != int64_t(size) ||
            platform::SeekFileHandle(file, int64_t(position), 0) != int64_t(position))
            return FailSystem("cannot write");
        return true;
    }

    bool Begin(const ZipWriteEntry& e);
    bool Deflate(const void* data, size_t size, int flush);
    bool End();
};

bool CZipWriter::Impl::Begin(const ZipWriteEntry& e) {
    if (!Ready()) return Fail("no archive open");
    if (inEntry) return Fail("an entry is still open");
    if (e.name.empty() || e.name.size() > 0xFFFF) return Fail("entry name empty or too long");
    if (e.method != kMethodStored && e.method != kMethodDeflated) return Fail("unsupported method");
    // The copy outlives the caller's argument: End builds the central record from it, with the
    // same flags as the local header, level bits included.
    entry = e;
    // The level's hint in the general purpose bits, as zip tools record it.
    if (e.method == kMethodDeflated) {
        if (e.level == 8 || e.level == 9) entry.flags |= 2;
        if (e.level == 2) entry.flags |= 4;
        if (e.level == 1) entry.flags |= 6;
    }
    localAt = position;
    const uint16_t extra = e.zip64 ? kLocalZip64Length : 0;
    unsigned char h[kLocalLength];
    Put32(h, kLocalSignature);
    Put16(h + 4, e.zip64 ? kVersionNeededZip64 : kVersionNeeded);
    Put16(h + 6, entry.flags);
    Put16(h + 8, e.method);
    Put32(h + 10, e.dosTime);
    Put32(h + 14, 0);  // CRC and sizes: filled in at the end
    // Saturated sizes send a reader to the Zip64 field. End leaves them for a large entry and
    // overwrites them with the real sizes for a small one.
    Put32(h + 18, e.zip64 ? kSaturated32 : 0);
    Put32(h + 22, e.zip64 ? kSaturated32 : 0);
    Put16(h + 26, uint16_t(e.name.size()));
    Put16(h + 28, extra);
    if (!Emit(h, sizeof h) || !Emit(e.name.data(), e.name.size())) return false;
    zip64At = 0;
    if (e.zip64) {
        unsigned char z64[kLocalZip64Length] = {};
        Put16(z64, kZip64ExtraId);
        Put16(z64 + 2, 16);
        // Cannot be 0 here, because the local header comes before it, so 0 is free to mean that
        // nothing was reserved.
        zip64At = position;
        if (!Emit(z64, sizeof z64)) return false;
    }
    crc = uint32_t(crc32(0, Z_NULL, 0));
    compressed = uncompressed = 0;
    internal = 0;
    inEntry = true;
    return true;
}

// Runs zlib until it has taken all the input and handed out what the flush mode demands, one
// deflated block at a time. size must fit zlib's 32-bit count; Write sees to that with its pieces.
bool CZipWriter::Impl::Deflate(const void* data, size_t size, int flush) {
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = uInt(size);
    for (;;) {
        z.next_out = deflated.get();
        z.avail_out = uInt(kDeflateBlock);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return Fail("cannot deflate");
        const size_t n = kDeflateBlock - z.avail_out;
        compressed += n;
        if (!Emit(deflated.get(), n)) return false;
        // Finishing is done only at Z_STREAM_END. Otherwise a full output block may mean more is
        // pending, so deflate is called again; if nothing was left, that call yields no bytes and
        // perhaps Z_BUF_ERROR, which is not a failure, and the loop ends.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return true;
    }
}

bool CZipWriter::Impl::End() {
    if (!Ready()) return false;
    if (!inEntry) return Fail("no entry open");
    inEntry = false;
    if (deflating) {
        if (!Deflate(nullptr, 0, Z_FINISH)) return false;
        // zlib's guess that the input is text sets bit 0 of the internal attributes. Stored and
        // raw entries keep 0.
        if (z.data_type == Z_TEXT) internal = 1;
        EndDeflate();
    }
    // A size equal to kSaturated32 is large too, since that value in a 32-bit field means that the
    // real one is in the Zip64 field.
    const bool large = uncompressed >= kSaturated32 || compressed >= kSaturated32;
    if (large && zip64At == 0) return Fail("entry " + entry.name + " too large without zip64");
    unsigned char local[12];
    Put32(local, crc);
    if (large) {
        // The local Zip64 field has 4 bytes of id and length, then the uncompressed size at 4 and
        // the compressed size at 12, the reverse of the order in the header.
        Put64(local + 4, uncompressed);
        if (!Patch(localAt + 14, local, 4) || !Patch(zip64At + 4, local + 4, 8)) return false;
        Put64(local + 4, compressed);
        if (!Patch(zip64At + 12, local + 4, 8)) return false;
    } else {
        Put32(local + 4, uint32_t(compressed));
        Put32(local + 8, uint32_t(uncompressed));
        if (!Patch(localAt + 14, local, sizeof local)) return false;
    }

    unsigned char z64[28];
    size_t z64Length = 4;
    // Returns what goes into the 32-bit slot and moves a value that does not fit to the Zip64
    // field. With 5 GiB uncompressed, 1 GiB compressed and offset 0, only the first moves:
    // z64Length goes from 4 to 12 and the declared length is 8. All three moved fill the 28 bytes
    // exactly.
    auto field = [&](uint64_t value) -> uint32_t {
        if (value < kSaturated32) return uint32_t(value);
        Put64(z64 + z64Length, value);
        z64Length += 8;
        return kSaturated32;
    };
    unsigned char c[kCentralLength];
    Put32(c, kCentralSignature);
    Put16(c + 4, entry.madeBy);
    Put16(c + 8, entry.flags);
    Put16(c + 10, entry.method);
    Put32(c + 12, entry.dosTime);
    Put32(c + 16, crc);
    // The call order matters, not the slot order: Zip64 values must stand as uncompressed size,
    // compressed size, offset, so this call comes before the one for slot 20.
    Put32(c + 24, field(uncompressed));
    Put32(c + 20, field(compressed));
    Put16(c + 28, uint16_t(entry.name.size()));
    Put16(c + 32, 0);
    Put16(c + 34, 0);
    Put16(c + 36, internal);
    Put32(c + 38, entry.externalAttributes);
    Put32(c + 42, field(localAt));
    const bool withZip64 = z64Length > 4;
    // Can be decided only after the last field call, when it is known whether any value moved.
    Put16(c + 6, withZip64 ? kVersionNeededZip64 : kVersionNeeded);
    Put16(z64, kZip64ExtraId);
    Put16(z64 + 2, uint16_t(z64Length - 4));
    Put16(c + 30, withZip64 ? uint16_t(z64Length) : 0);
    directory.append(reinterpret_cast<const char*>(c), sizeof c);
    directory += entry.name;
    if (withZip64) directory.append(reinterpret_cast<const char*>(z64), z64Length);
    ++count;
    return true;
}

CZipWriter::CZipWriter() : m_impl(std::make_unique<Impl>()) {}

CZipWriter::~CZipWriter() = default;

bool CZipWriter::Open(const std::string& path) {
    Impl& d = *m_impl;
    if (d.file != platform::INVALID_FILE_HANDLE) return d.Fail("an archive is open already");
    d.path = path;
    d.error.clear();
    d.out.reserve(kOutBlock);
    d.deflated.reset(new (std::nothrow) unsigned char[kDeflateBlock]);
    if (!d.deflated) return d.Fail("out of memory");
    d.file =
        platform::OpenFileHandle(path, platform::FileAccess::Write, platform::FileShare::ReadWrite,
                                 platform::FileCreate::CreateAlways);
    if (d.file == platform::INVALID_FILE_HANDLE) return d.FailSystem("cannot create");
    return true;
}

bool CZipWriter::BeginEntry(const ZipWriteEntry& entry) {
    Impl& d = *m_impl;
    if (!d.Begin(entry)) return false;
    if (entry.method == kMethodDeflated) {
        d.z = z_stream{};
        // Negative window bits give a raw deflate stream, without zlib's header and trailer, as
        // zip entries need.
        if (deflateInit2(&d.z, entry.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return d.Fail("cannot deflate");
        d.deflating = true;
    }
    return true;
}

bool CZipWriter::Write(const void* data, size_t size) {
    Impl& d = *m_impl;
    if (!d.Ready()) return false;
    if (!d.inEntry) return d.Fail("no entry open");
    const auto* p = static_cast<const unsigned char*>(data);
    // Data of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB. The CRC and the uncompressed
    // count cover the bytes before compression.
    while (size > 0) {
        // zlib counts in 32 bits.
        const size_t n = size < (size_t(1) << 30) ? size : size_t(1) << 30;
        d.crc = uint32_t(crc32_z(d.crc, p, n));
        d.uncompressed += n;
        if (d.deflating) {
            if (!d.Deflate(p, n, Z_NO_FLUSH)) return false;
        } else {
            d.compressed += n;
            if (!d.Emit(p, n)) return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool CZipWriter::FlushEntry() {
    Impl& d = *m_impl;
    if (!d.Ready()) return false;
    if (!d.inEntry || !d.deflating) return d.Fail("no deflated entry open");
    // The flushed bytes may still wait in out, but position counts them, so Position called next
    // gives the offset where the following segment starts.
    return d.Deflate(nullptr, 0, Z_FULL_FLUSH);
}

uint64_t CZipWriter::Position() const { return m_impl->position; }

bool CZipWriter::EndEntry() { return m_impl->End(); }

bool CZipWriter::AddRawEntry(const ZipWriteEntry& entry, const void* data, size_t size,
                             uint32_t crc, uint64_t uncompressedSize) {
    Impl& d = *m_impl;
    // Calls Begin rather than BeginEntry, so no zlib stream is set up and End has nothing to
    // finish. The sizes and CRC are set afterwards because Begin resets them.
    if (!d.Begin(entry) || !d.Emit(data, size)) return false;
    d.compressed = size;
    d.uncompressed = uncompressedSize;
    d.crc = crc;
    return d.End();
}

bool CZipWriter::Close(const std::string& comment) {
    Impl& d = *m_impl;
    // An entry still open is a failure, yet the code below still closes the file and frees the
    // zlib state.
    bool ok = d.Ready() && (!d.inEntry || d.Fail("an entry is still open"));
    if (ok && comment.size() > 0xFFFF) ok = d.Fail("comment too long");
    if (ok) {
        const uint64_t dirAt = d.position;
        const uint64_t dirSize = d.directory.size();
        ok = d.Emit(d.directory.data(), d.directory.size());
        if (ok && (dirAt >= kSaturated32 || d.count > kSaturated16)) {
            unsigned char r[kEnd64Length + kEnd64LocatorLength];
            const uint64_t recordAt = d.position;
            Put32(r, kEnd64Signature);
            // The record's length leaves out its own first 12 bytes, the 4-byte signature and this
            // 8-byte field.
            Put64(r + 4, kEnd64Length - 12);
            Put16(r + 12, kVersionNeededZip64);
            Put16(r + 14, kVersionNeededZip64);
            Put32(r + 16, 0);
            Put32(r + 20, 0);
            Put64(r + 24, d.count);
            Put64(r + 32, d.count);
            Put64(r + 40, dirSize);
            Put64(r + 48, dirAt);
            unsigned char* l = r + kEnd64Length;
            Put32(l, kEnd64LocatorSignature);
            Put32(l + 4, 0);
            // The locator points back to the record, so recordAt was taken before the record was
            // emitted.
            Put64(l + 8, recordAt);
            Put32(l + 16, 1);
            ok = d.Emit(r, sizeof r);
        }
        unsigned char e[kEndLength];
        // For 70,000 entries this lists 65,535, and the true count stands in the Zip64 record
        // above.
        const uint16_t listed = d.count >= kSaturated16 ? kSaturated16 : uint16_t(d.count);
        Put32(e, kEndSignature);
        Put16(e + 4, 0);
        Put16(e + 6, 0);
        Put16(e + 8, listed);
        Put16(e + 10, listed);
        Put32(e + 12, uint32_t(dirSize));
        Put32(e + 16, dirAt >= kSaturated32 ? kSaturated32 : uint32_t(dirAt));
        Put16(e + 20, uint16_t(comment.size()));
        ok = ok && d.Emit(e, sizeof e) && d.Emit(comment.data(), comment.size()) && d.Flush();
    }
    if (d.file != platform::INVALID_FILE_HANDLE) {
        platform::CloseFileHandle(d.file);
        d.file = platform::INVALID_FILE_HANDLE;
    }
    d.EndDeflate();
    return ok && d.error.empty();
}

const std::string& CZipWriter::Error() const { return m_impl->error; }
