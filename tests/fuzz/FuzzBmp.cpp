// The skin bitmap decoder on arbitrary bytes. Properties:
//  - a decoded image never exceeds the caps on side and pixel count, and has the size and
//    format the file's header states;
//  - every pixel is written: the decoder's output is opaque everywhere (the allocator fills
//    new memory with a non-opaque pattern, see __asan_default_options), and nothing is written
//    outside the image (AddressSanitizer);
//  - decoding is a pure function: the same bytes decode to the same image.
#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzUtil.h"
#include "skin/BmpFile.h"

// Fill every new allocation (the image's pixels among them) with 0xBE bytes, so a pixel the
// decoder skips shows as alpha 0xBE instead of whatever the memory held.
extern "C" const char* __asan_default_options() {
    return "malloc_fill_byte=190:max_malloc_fill_size=4294967295";
}

namespace {

int64_t Le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

int64_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The width and height the header states, or false when the header is too short to say.
bool StatedSize(const uint8_t* data, size_t size, int64_t& width, int64_t& height) {
    if (size < 26) return false;
    const int64_t infoSize = Le32(data + 14);
    if (infoSize == 12) {
        width = Le16(data + 18);
        height = Le16(data + 20);
        return true;
    }
    if (size < 26 + 4) return false;
    width = Le32(data + 18);
    height = Le32(data + 22);
    if (height < 0) height = -height;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QImage image = BmpFile::Decode(bytes);
    if (image.isNull()) return 0;

    FUZZ_CHECK(image.format() == QImage::Format_RGB32);
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(image.width() <= BmpFile::kMaxSide && image.height() <= BmpFile::kMaxSide);
    FUZZ_CHECK(int64_t(image.width()) * image.height() <= BmpFile::kMaxPixels);
    int64_t width = 0, height = 0;
    FUZZ_CHECK(StatedSize(data, size, width, height));
    FUZZ_CHECK(image.width() == width && image.height() == height);

    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) FUZZ_CHECK((line[x] >> 24) == 0xFF);
    }
    FUZZ_CHECK(BmpFile::Decode(bytes) == image);
    return 0;
}
