// The video-interface registers as the renderer sees them at each screen update, the rules
// that turn them into the framebuffer to show (address, size, pixel size) and the history
// from which the game's frame rate is estimated. Pure functions; the history belongs to its
// owner's thread.
#pragma once

#include <array>
#include <cstdint>

namespace Vosk {

struct VI {
    std::uint32_t status = 0;
    std::uint32_t origin = 0;
    std::uint32_t width = 0;
    std::uint32_t intr = 0;
    std::uint32_t vCurrentLine = 0;
    std::uint32_t timing = 0;
    std::uint32_t vSync = 0;
    std::uint32_t hSync = 0;
    std::uint32_t leap = 0;
    std::uint32_t hStart = 0;
    std::uint32_t vStart = 0;
    std::uint32_t vBurst = 0;
    std::uint32_t xScale = 0;
    std::uint32_t yScale = 0;

    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(const Size&) const = default;
    };

    std::uint32_t colorType() const { return status & 3; }
    bool serrate() const { return (status & 0x40) != 0; }
    bool visible() const { return colorType() != 0 && ((hStart >> 16) & 0x3FF) != 0; }
    std::uint8_t fbPixelSize() const { return static_cast<std::uint8_t>(0x03020000u >> (8 * colorType())); }
    std::uint32_t fbAddress() const;
    Size fbSize() const;
    float gamma() const { return (status & 8) ? 0.45454544f : 1.0f; }
    static bool sameDisplayArea(const VI& a, const VI& b);
    static bool differs(const VI& a, const VI& b);
    bool operator==(const VI&) const = default;
};

class ViStateRing {
public:
    struct Entry {
        VI vi;
        std::uint32_t width = 0;
    };
    const Entry& pushVI(const VI& vi, std::uint32_t width);
    const Entry& current() const { return entries[static_cast<std::size_t>(currentEntry)]; }
    void pushFrameInterval(std::uint32_t count);
    // Frames per second (60 VIs per second); 0 when it cannot be told.
    std::uint32_t frameRate() const;

    std::array<Entry, 3> entries{};
    std::array<std::uint32_t, 3> recentIntervals{};
    std::int32_t currentEntry = 0;
    std::int32_t recentIndex = 0;
    std::array<std::uint32_t, 8> intervalHistory{};
    std::uint32_t historyIndex = 0;
};

} // namespace Vosk
