/*
 * Copies bytes between a host buffer and guest RAM whose 32-bit words are stored byte-reversed, so
 * that console address a is found at a ^ 3. Both directions clip the range to RAM, go byte by byte
 * to a word boundary, swap whole words, and finish the tail in bytes.
 */
#include "vosk/core/console_bytes.h"

#include <algorithm>
#include <cstring>

namespace Vosk {

namespace {

inline std::uint32_t reverseWord(std::uint32_t v) { return __builtin_bswap32(v); }

// The part of [address, address + size) that lies inside guest RAM. Only whole words count, so
// that a ^ 3 stays inside too.
std::uint32_t clippedSize(std::uint32_t ramSize, std::uint32_t address, std::uint32_t size) {
    ramSize &= ~3u;
    if (address >= ramSize) {
        return 0;
    }
    // Comparing with the room left avoids computing address + size, which could overflow.
    return std::min<std::uint32_t>(size, ramSize - address);
}

} // namespace

void readConsoleBytes(const std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address, std::uint8_t* dst,
                      std::uint32_t size) {
    const std::uint32_t inside = clippedSize(ramSize, address, size);
    std::uint32_t i = 0;
    while (i < inside && ((address + i) & 3u) != 0) {
        // Console address 5 is read from ram[6].
        dst[i] = ram[(address + i) ^ 3u];
        i++;
    }
    for (; i + 4 <= inside; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, ram + address + i, 4);
        word = reverseWord(word);
        std::memcpy(dst + i, &word, 4);
    }
    for (; i < inside; i++) {
        dst[i] = ram[(address + i) ^ 3u];
    }
    // Bytes outside RAM read as zero, so dst is always filled completely.
    if (inside < size) {
        std::memset(dst + inside, 0, size - inside);
    }
}

std::uint32_t writeConsoleBytes(std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address, const std::uint8_t* src,
                                std::uint32_t size) {
    const std::uint32_t inside = clippedSize(ramSize, address, size);
    std::uint32_t i = 0;
    while (i < inside && ((address + i) & 3u) != 0) {
        ram[(address + i) ^ 3u] = src[i];
        i++;
    }
    for (; i + 4 <= inside; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, src + i, 4);
        word = reverseWord(word);
        std::memcpy(ram + address + i, &word, 4);
    }
    for (; i < inside; i++) {
        ram[(address + i) ^ 3u] = src[i];
    }
    // Bytes beyond RAM are dropped; the count tells the caller how many were written.
    return inside;
}

} // namespace Vosk
