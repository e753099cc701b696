// Rectangles in the RDP's 10.2 fixed point (quarter pixels), with a null value that means
// "nothing recorded yet" and edge rounding to whole pixels.
#pragma once

#include <cstdint>

namespace Vosk {

struct FixedPointRect {
    std::int32_t ulx = INT32_MAX;
    std::int32_t uly = INT32_MAX;
    std::int32_t lrx = INT32_MIN;
    std::int32_t lry = INT32_MIN;

    static FixedPointRect fromCorners(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
        FixedPointRect r;
        r.ulx = ulx;
        r.uly = uly;
        r.lrx = lrx;
        r.lry = lry;
        return r;
    }
    void reset() { *this = FixedPointRect(); }
    bool isNull() const { return ulx > lrx || uly > lry; }
    bool isEmpty() const { return ulx >= lrx || uly >= lry; }
    void merge(const FixedPointRect& other);
    FixedPointRect intersection(const FixedPointRect& other) const;
    bool contains(std::int32_t x, std::int32_t y) const;
    bool fullyContains(const FixedPointRect& other) const;
    std::int32_t left(bool ceil) const { return edge(ulx, ceil); }
    std::int32_t top(bool ceil) const { return edge(uly, ceil); }
    std::int32_t right(bool ceil) const { return edge(lrx, ceil); }
    std::int32_t bottom(bool ceil) const { return edge(lry, ceil); }
    std::int32_t width(bool ceilLeft, bool ceilRight) const { return right(ceilRight) - left(ceilLeft); }
    std::int32_t height(bool ceilTop, bool ceilBottom) const { return bottom(ceilBottom) - top(ceilTop); }
    // Snapped outward to whole scaled pixels, so the result covers this rectangle.
    FixedPointRect scaled(float scaleX, float scaleY) const;
    bool operator==(const FixedPointRect&) const = default;

private:
    static std::int32_t edge(std::int32_t value, bool ceil) {
        // 64-bit so that (INT32_MAX + 3) cannot overflow.
        std::int64_t v = ceil ? static_cast<std::int64_t>(value) + 3 : value;
        return static_cast<std::int32_t>(v >> 2);
    }
};

} // namespace Vosk
