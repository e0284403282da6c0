// The zip records this system reads and writes (CZipReader, CZipWriter): their signatures,
// fixed lengths and the little-endian field access they share. Nothing here allocates or
// throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kEnd64Signature = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;

inline constexpr size_t kLocalLength = 30;
inline constexpr size_t kCentralLength = 46;
inline constexpr size_t kEndLength = 22;
inline constexpr size_t kEnd64Length = 56;
inline constexpr size_t kEnd64LocatorLength = 20;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kSaturated32 = 0xFFFFFFFF;  // the real value is in the Zip64 field
inline constexpr uint16_t kSaturated16 = 0xFFFF;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagDescriptor = 1 << 3;  // CRC and sizes follow the data
inline constexpr uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr uint16_t kFlagUtf8 = 1 << 11;
inline constexpr uint16_t kFlagMaskedHeaders = 1 << 13;

inline uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
    return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16);
}
inline uint64_t Get64(const unsigned char* p) {
    return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32);
}

inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}
inline void Put64(unsigned char* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

}  // namespace zip
