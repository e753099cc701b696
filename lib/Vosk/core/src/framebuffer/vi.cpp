/*
 * Derives what the video output shows from raw register values: the framebuffer's start address,
 * its size in pixels and whether two states show the same area. The ring keeps the last three
 * pushed states and, separately, the recent frame intervals, which frameRate turns into an
 * estimated rate.
 */
#include "vosk/core/vi.h"

#include <algorithm>
#include <cmath>

namespace Vosk {

std::uint32_t VI::fbAddress() const {
    std::uint32_t type = colorType();
    if (type < 2) {
        return origin;
    }
    // Bytes per line: width 320 gives 640 for type 2 and 1280 for type 3. The origin is moved back
    // by one such line, or by two on odd lines of a serrated signal, unless that would go below
    // zero.
    std::uint32_t line = width << (type - 1);
    if (serrate() && (vCurrentLine & 1)) {
        line *= 2;
    }
    return origin < line ? origin : origin - line;
}

VI::Size VI::fbSize() const {
    std::int32_t vSpan = static_cast<std::int32_t>(vStart & 0x3FF) - static_cast<std::int32_t>((vStart >> 16) & 0x3FF);
    std::uint32_t yScaleValue = yScale & 0xFFF;
    if (vSpan <= 0 || width == 0 || yScaleValue == 0) {
        return {}; // nothing scanned out; a Y scale of 0 has no height
    }
    std::uint32_t w = width;
    if (serrate()) {
        std::int32_t hSpan = static_cast<std::int32_t>(hStart & 0x3FF) - static_cast<std::int32_t>((hStart >> 16) & 0x3FF);
        if (static_cast<float>(w) / 1.875f > static_cast<float>(hSpan) * static_cast<float>(xScale & 0xFFF) / 1024.0f) {
            w >>= 1;
        }
    }
    // A halved w halves the divisor and so doubles the height. At full width, a span of 474 with a
    // Y scale of 1024 gives 474 / 2 = 237; adding 2 and rounding to a multiple of 4 yields 240.
    float divisor = (2048.0f / static_cast<float>(yScaleValue)) * (static_cast<float>(w) / static_cast<float>(width));
    long h = std::lroundf(static_cast<float>(vSpan) / divisor);
    if (w == 0 || h <= 0) {
        return {};
    }
    return {w, static_cast<std::uint32_t>(4 * std::lroundf((static_cast<float>(h) + 2.0f) * 0.25f))};
}

bool VI::sameDisplayArea(const VI& a, const VI& b) {
    constexpr std::uint32_t startEnd = 0x03FF03FF;
    constexpr std::uint32_t scaleOffset = 0x0FFF0FFF;
    return a.width == b.width && (a.hStart & startEnd) == (b.hStart & startEnd) &&
           (a.vStart & startEnd) == (b.vStart & startEnd) && (a.xScale & scaleOffset) == (b.xScale & scaleOffset) &&
           (a.yScale & scaleOffset) == (b.yScale & scaleOffset);
}

bool VI::differs(const VI& a, const VI& b) { return !(a == b); }

const ViStateRing::Entry& ViStateRing::pushVI(const VI& vi, std::uint32_t width) {
    currentEntry = (currentEntry + 1) % 3;
    entries[static_cast<std::size_t>(currentEntry)] = {vi, width};
    return entries[static_cast<std::size_t>(currentEntry)];
}

void ViStateRing::pushFrameInterval(std::uint32_t count) {
    recentIndex = (recentIndex + 1) % 3;
    recentIntervals[static_cast<std::size_t>(recentIndex)] = count;
    historyIndex = (historyIndex + 1) % 8;
    intervalHistory[historyIndex] = count;
}

std::uint32_t ViStateRing::frameRate() const {
    const auto& r = recentIntervals;
    if (r[0] == r[1] && r[1] == r[2] && r[0] != 0) {
        return 60 / r[0];
    }
    std::uint32_t low = *std::min_element(r.begin(), r.end());
    std::uint32_t high = *std::max_element(r.begin(), r.end());
    if (low == 0 || high > 2 * low) {
        return 0;
    }
    std::uint32_t n = low;
    // Here high can only be 2. The rate drops to 30 once three of the last eight intervals reach
    // it; otherwise the low value gives 60.
    if (low == 1 &&
        std::count_if(intervalHistory.begin(), intervalHistory.end(), [&](std::uint32_t v) { return v >= high; }) >= 3) {
        n = high;
    }
    return 60 / n;
}

} // namespace Vosk
