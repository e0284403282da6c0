#include "http/MirrorProbeFigure.h"

uint64_t MirrorProbeFigure::BytesPerSecond() const {
    if (state != State::Measured || micros == 0) return 0;
    // bytes is at most a few MiB: no overflow in the product.
    return bytes * 1000000ull / micros;
}
