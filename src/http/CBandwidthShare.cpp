#include "http/CBandwidthShare.h"

#include <algorithm>

uint64_t CBandwidthShare::BytesPerSecond(int64_t kilobytesPerSecond) {
    if (kilobytesPerSecond <= 0) return 0;
    // Far beyond any link; keeps the product inside libcurl's signed 64-bit rate.
    constexpr int64_t kMaxKilobytes = int64_t(1) << 40;
    return uint64_t(std::min(kilobytesPerSecond, kMaxKilobytes)) * 1024;
}

uint64_t CBandwidthShare::ShareOf(uint64_t total, int32_t active) {
    if (total == 0) return 0;
    const uint64_t n = uint64_t(std::max<int32_t>(active, 1));
    return std::max<uint64_t>(total / n, 1);
}
