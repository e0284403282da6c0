#include "skin/BmpDecoder.h"

#include <algorithm>
#include <iterator>

namespace BmpDecoder {
namespace {

constexpr int64_t kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A channel mask is accepted only as eight contiguous bits; returns the shift or -1.
int MaskShift(uint32_t mask) {
    for (int shift = 0; shift <= 24; shift += 1) {
        if (mask == (0xFFu << shift)) return shift;
    }
    return -1;
}

// A channel of a 16-bit pixel: its mask, contiguous, widened to eight bits by repeating its
// high bits as the platform's loader does (5 bits v give v << 3 | v >> 2). Wider channels
// keep their high eight bits; a zero mask reads as 0.
struct Channel16 {
    int shift = 0;  // of the channel's lowest kept bit
    int bits = 0;   // kept bits, 0 to 8

    bool Set(uint32_t mask) {
        if (mask == 0) return true;
        if (mask > 0xFFFF) return false;
        shift = 0;
        while (!(mask & 1u)) mask >>= 1, ++shift;
        bits = 0;
        while (mask & 1u) mask >>= 1, ++bits;
        if (mask != 0) return false;  // not contiguous
        if (bits > 8) shift += bits - 8, bits = 8;
        return true;
    }
    uint32_t Value(uint32_t pixel) const {
        if (bits == 0) return 0;
        uint32_t v = ((pixel >> shift) & ((1u << bits) - 1)) << (8 - bits);
        return (v | (v >> bits)) & 0xFF;
    }
};

struct Header {
    int64_t width = 0;
    int64_t height = 0;  // always positive here
    bool topDown = false;
    uint32_t bits = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    int64_t paletteAt = 0;
    int paletteEntry = 4;  // bytes per palette entry
    int shiftR = 16, shiftG = 8, shiftB = 0;
    Channel16 r16, g16, b16;  // 16 bits per pixel
    int64_t imageSize = 0;    // biSizeImage: the length of a run-length stream, 0 unknown
};

// Fills h from the file and info headers; false when the data is not a supported BMP.
bool ParseHeader(const uint8_t* d, int64_t size, Header& h) {
    if (size < kFileHeaderSize + 12 || d[0] != 'B' || d[1] != 'M') return false;
    const int64_t infoSize = U32(d + 14);
    const uint8_t* info = d + kFileHeaderSize;
    if (infoSize == 12) {  // core header: 16-bit sizes, 3-byte palette entries
        h.width = U16(info + 4);
        h.height = U16(info + 6);
        if (U16(info + 8) != 1) return false;
        h.bits = U16(info + 10);
        h.paletteAt = kFileHeaderSize + 12;
        h.paletteEntry = 3;
        return true;
    }
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        return false;
    if (size < kFileHeaderSize + infoSize) return false;
    h.width = int32_t(U32(info + 4));
    const int64_t rawHeight = int32_t(U32(info + 8));
    h.topDown = rawHeight < 0;
    h.height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (U16(info + 12) != 1) return false;
    h.bits = U16(info + 14);
    h.compression = U32(info + 16);
    h.colorsUsed = U32(info + 32);
    h.paletteAt = kFileHeaderSize + infoSize;
    h.imageSize = U32(info + 20);
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        if (h.bits != 32 && h.bits != 16) return false;
        const uint8_t* masks = info + 40;
        if (infoSize == 40) {  // masks follow the header
            const int64_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
            if (size < h.paletteAt + count * 4) return false;
            h.paletteAt += count * 4;
        }
        if (h.bits == 16)
            return h.r16.Set(U32(masks)) && h.g16.Set(U32(masks + 4)) && h.b16.Set(U32(masks + 8));
        h.shiftR = MaskShift(U32(masks));
        h.shiftG = MaskShift(U32(masks + 4));
        h.shiftB = MaskShift(U32(masks + 8));
        if (h.shiftR < 0 || h.shiftG < 0 || h.shiftB < 0) return false;
        return true;
    }
    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        // Run-length streams are bottom-up only, of their own depth.
        return !h.topDown && h.bits == (h.compression == kBiRle8 ? 8u : 4u);
    }
    if (h.compression == kBiRgb && h.bits == 16) {  // 5-5-5
        h.r16.Set(0x7C00);
        h.g16.Set(0x03E0);
        h.b16.Set(0x001F);
    }
    return h.compression == kBiRgb;
}

// Decodes a run-length stream (stream, size bytes) of 8 or 4 bits into image, whose pixels
// are black where the stream writes nothing. Rows run bottom-up. False for a damaged
// stream: a run past the end of its row or of the image, a delta out of the image, or data
// that ends before the end of the bitmap while rows are left.
bool DecodeRle(const uint8_t* stream, int64_t size, bool four, const uint32_t* palette,
               int64_t w, int64_t hgt, const Target& image) {
    int64_t x = 0, y = 0, pos = 0;
    const auto put = [&](int64_t px, uint32_t index) {
        image.pixels[(hgt - 1 - y) * image.stride + px] = palette[index];
    };
    while (pos + 2 <= size) {
        const uint32_t count = stream[pos];
        const uint32_t value = stream[pos + 1];
        pos += 2;
        if (count > 0) {  // encoded run: one index, or two alternating nibbles
            if (y >= hgt || x + count > w) return false;
            for (uint32_t i = 0; i < count; ++i)
                put(x + i, four ? ((i & 1) ? value & 0xF : value >> 4) : value);
            x += count;
            continue;
        }
        switch (value) {
            case 0:  // end of line
                if (y >= hgt) return false;
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                return true;
            case 2: {  // delta: right and up
                if (pos + 2 > size) return false;
                const int64_t nx = x + stream[pos];
                const int64_t ny = y + stream[pos + 1];
                pos += 2;
                if (nx > w || ny > hgt || (ny == hgt && nx > 0)) return false;
                x = nx;
                y = ny;
                break;
            }
            default: {  // absolute run of value indices, padded to a 16-bit boundary
                const int64_t bytes = four ? (int64_t(value) + 1) / 2 : int64_t(value);
                if (y >= hgt || x + value > w || pos + bytes > size) return false;
                for (uint32_t i = 0; i < value; ++i) {
                    const uint8_t b = stream[pos + (four ? i / 2 : i)];
                    put(x + i, four ? ((i & 1) ? b & 0xF : b >> 4) : b);
                }
                x += value;
                pos += (bytes + 1) & ~int64_t(1);
                break;
            }
        }
    }
    // A stream without its end marker is accepted only when every row was written.
    return y >= hgt;
}

}  // namespace

bool Decode(const uint8_t* d, int64_t size, const Allocate& allocate) {
    Header h;
    if (!d || size <= 0 || !ParseHeader(d, size, h)) return false;
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide ||
        h.width * h.height > kMaxPixels)
        return false;
    const bool paletted = h.bits == 1 || h.bits == 4 || h.bits == 8;
    if (!paletted && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;

    // Indices past the file's palette read as black, opaque as every pixel of the format.
    uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
    if (paletted) {
        int64_t count = h.colorsUsed == 0 ? (int64_t(1) << h.bits) : h.colorsUsed;
        count = std::min<int64_t>(count, int64_t(1) << h.bits);
        if (h.paletteAt + count * h.paletteEntry > size) return false;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* e = d + h.paletteAt + i * h.paletteEntry;
            palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }

    const int64_t offset = U32(d + 10);
    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        if (offset < kFileHeaderSize + 12 || offset >= size) return false;
        int64_t length = size - offset;
        if (h.imageSize > 0) length = std::min(length, h.imageSize);
        const Target image = allocate(int32_t(h.width), int32_t(h.height));
        if (!image.pixels) return false;
        for (int64_t row = 0; row < h.height; ++row)
            std::fill_n(image.pixels + row * image.stride, h.width, 0xFF000000u);
        return DecodeRle(d + offset, length, h.compression == kBiRle4, palette, h.width, h.height,
                         image);
    }
    const int64_t stride = ((h.width * h.bits + 31) / 32) * 4;
    const int64_t lastRow = (h.width * h.bits + 7) / 8;  // the final row may lack its padding
    if (offset < kFileHeaderSize + 12 || offset + stride * (h.height - 1) + lastRow > size)
        return false;

    const Target image = allocate(int32_t(h.width), int32_t(h.height));
    if (!image.pixels) return false;
    const int64_t w = h.width;
    for (int64_t row = 0; row < h.height; ++row) {
        const uint8_t* src = d + offset + row * stride;
        uint32_t* dst = image.pixels + (h.topDown ? row : h.height - 1 - row) * image.stride;
        switch (h.bits) {
            case 1:
                for (int64_t x = 0; x < w; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                for (int64_t x = 0; x < w; ++x)
                    dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                break;
            case 8:
                for (int64_t x = 0; x < w; ++x) dst[x] = palette[src[x]];
                break;
            case 16:
                for (int64_t x = 0; x < w; ++x, src += 2) {
                    const uint32_t p = U16(src);
                    dst[x] = 0xFF000000u | (h.r16.Value(p) << 16) | (h.g16.Value(p) << 8) |
                             h.b16.Value(p);
                }
                break;
            case 24:
                for (int64_t x = 0; x < w; ++x, src += 3)
                    dst[x] =
                        0xFF000000u | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
                break;
            case 32:
                for (int64_t x = 0; x < w; ++x, src += 4) {
                    const uint32_t p = U32(src);
                    dst[x] = 0xFF000000u | (((p >> h.shiftR) & 0xFF) << 16) |
                             (((p >> h.shiftG) & 0xFF) << 8) | ((p >> h.shiftB) & 0xFF);
                }
                break;
        }
    }
    return true;
}

}  // namespace BmpDecoder
