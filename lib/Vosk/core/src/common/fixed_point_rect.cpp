/*
 * Combines, tests and scales rectangles whose coordinates carry two fractional bits, so 4 units
 * make one whole step.
 */
#include "vosk/core/fixed_point_rect.h"

#include <algorithm>
#include <cmath>

namespace Vosk {

void FixedPointRect::merge(const FixedPointRect& other) {
    ulx = std::min(ulx, other.ulx);
    uly = std::min(uly, other.uly);
    lrx = std::max(lrx, other.lrx);
    lry = std::max(lry, other.lry);
}

FixedPointRect FixedPointRect::intersection(const FixedPointRect& other) const {
    if (isNull() || other.isNull()) {
        return FixedPointRect();
    }
    return fromCorners(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx), std::min(lry, other.lry));
}

bool FixedPointRect::contains(std::int32_t x, std::int32_t y) const {
    if (isNull()) {
        return false;
    }
    // Both edges are inclusive: a point exactly on lrx or lry is inside.
    return ulx <= x && x <= lrx && uly <= y && y <= lry;
}

bool FixedPointRect::fullyContains(const FixedPointRect& o) const {
    return o.ulx >= ulx && o.uly >= uly && o.lrx <= lrx && o.lry <= lry;
}

// Rounds outwards to whole steps, so the result covers the scaled area. With scale 1.5, an
// upper-left 7 (1.75) becomes 4, and a lower-right 7 becomes 12. The sum in up is 64-bit because v
// + 3 could overflow 32 bits.
FixedPointRect FixedPointRect::scaled(float scaleX, float scaleY) const {
    auto down = [](std::int32_t v, float s) { return static_cast<std::int32_t>(std::floor(static_cast<float>(v >> 2) * s)) * 4; };
    auto up = [](std::int32_t v, float s) {
        std::int64_t whole = (static_cast<std::int64_t>(v) + 3) >> 2;
        return static_cast<std::int32_t>(std::ceil(static_cast<float>(whole) * s)) * 4;
    };
    return fromCorners(down(ulx, scaleX), down(uly, scaleY), up(lrx, scaleX), up(lry, scaleY));
}

} // namespace Vosk
