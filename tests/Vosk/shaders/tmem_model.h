// A CPU model of the TMEM decode program, written from its description: the tests compare the
// GPU's texels with it and the benchmark measures the GPU against it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace vosk_test {

// Decodes one texel at a time from a TMEM image into four 8-bit channels, as a reference for GPU
// results. The case struct carries the tile's format, size, address, stride and palette settings.
// The texel decoder works out a byte offset, fetches bytes through a helper that handles odd rows
// and address wrapping, and then expands them by palette mode or by format and size. Palette
// entries are read straight from the image, without that helper.
struct DecodeCase {
    uint32_t width, height, fmt, siz, address, stride, tlut, palette;
};

// Odd rows have the two 4-byte words of each 8-byte group swapped, counted from the row start.
// With stride 16 and p = 21 in row 1, word 1 becomes word 0 and the byte comes from address + 17.
inline uint8_t tmemByte(const std::vector<uint8_t>& tmem, const DecodeCase& c, uint32_t p, uint32_t y, uint32_t mask,
                        uint32_t halfBase) {
    uint32_t a;
    if (y % 2 == 1) {
        // A stride of 0 would make the modulo divide by zero, so the row then starts at 0.
        const uint32_t rowStart = c.stride == 0 ? 0 : p - p % c.stride;
        const uint32_t inRow = p - rowStart;
        const uint32_t word = inRow / 4;
        a = c.address + rowStart + (word ^ 1) * 4 + p % 4;
    } else {
        a = c.address + p;
    }
    // The mask wraps the address before the half is chosen: with mask 2047 and halfBase 2048,
    // address 2050 becomes 2 and then 2050 again, so the read stays in the upper half. The image
    // must hold at least 4096 bytes.
    return tmem[((a & mask) | halfBase) % 4096];
}

inline std::array<uint8_t, 4> rgba5551(uint32_t v) {
    // Repeating the top bits in the low ones maps the full 5-bit range to 0 to 255: 31 gives 255
    // and 16 gives 132.
    auto widen = [](uint32_t x) { return uint8_t((x << 3) | (x >> 2)); };
    return {widen((v >> 11) & 31), widen((v >> 6) & 31), widen((v >> 1) & 31), uint8_t(v & 1 ? 255 : 0)};
}

inline std::array<uint8_t, 4> decodeTexel(const std::vector<uint8_t>& tmem, const DecodeCase& c, uint32_t x, uint32_t y) {
    if (c.fmt == 1 && c.siz == 2 && c.tlut == 0) {
        // 16-bit YUV as (U, V, Y, Y): a texel pair's U and V bytes in the lower half, each
        // texel's Y byte in the upper half, one byte per texel and half.
        const uint32_t p = y * c.stride + x;
        const uint8_t u = tmemByte(tmem, c, p & ~1u, y, 2047, 0), v = tmemByte(tmem, c, p | 1u, y, 2047, 0);
        const uint8_t luma = tmemByte(tmem, c, p, y, 2047, 2048);
        return {u, v, luma, luma};
    }
    const bool rgba32 = c.fmt == 0 && c.siz == 3;
    const uint32_t shift = rgba32 ? 2 : c.siz;
    const uint32_t mask = rgba32 || c.tlut != 0 ? 2047 : 4095;
    // Shifting left by the size and then halving gives bytes even for 4-bit texels: x = 5 lands in
    // byte 2 and takes its low nibble. RGBA32 advances 2 bytes per texel because its other two
    // bytes sit in the upper half.
    const uint32_t o = y * c.stride + ((x << shift) >> 1);
    auto at = [&](uint32_t p, uint32_t half = 0) { return uint32_t(tmemByte(tmem, c, p, y, mask, half)); };
    const uint32_t b0 = at(o), b1 = at(o + 1);
    const uint32_t nibble = x % 2 == 0 ? b0 >> 4 : b0 & 15;
    if (c.tlut != 0) {
        // Palette entries are 8 bytes apart and a 4-bit palette spans 16 of them: palette 2 with
        // nibble 3 reads at 2048 + 256 + 24 = 2328.
        const uint32_t entry = c.siz == 0 ? 2048 + c.palette * 128 + nibble * 8 : 2048 + b0 * 8;
        const uint32_t v = uint32_t(tmem[entry % 4096]) << 8 | tmem[(entry + 1) % 4096];
        if (c.tlut == 0x8000) return rgba5551(v);
        if (c.tlut == 0xC000) return {uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v)};
        return {0, 0, 0, 255};
    }
    const uint32_t b2 = rgba32 ? at(o, 2048) : at(o + 2), b3 = rgba32 ? at(o + 1, 2048) : at(o + 3);
    auto u8 = [](uint32_t v) { return uint8_t(std::min(v, 255u)); };
    // Size and format form one key, which is unique while fmt stays below 8. Combinations not
    // listed decode to opaque black.
    switch (c.siz * 8 + c.fmt) {
    case 3 * 8 + 0: return {u8(b0), u8(b1), u8(b2), u8(b3)};
    case 3 * 8 + 2:
    case 3 * 8 + 3:
    case 3 * 8 + 4:
        // Even texels take the last two of their four bytes and odd texels the first two.
        return x % 2 ? std::array<uint8_t, 4>{u8(b0), u8(b1), u8(b0), u8(b1)}
                     : std::array<uint8_t, 4>{u8(b2), u8(b3), u8(b2), u8(b3)};
    case 2 * 8 + 0: return rgba5551(b0 << 8 | b1);
    case 2 * 8 + 3: return {u8(b0), u8(b0), u8(b0), u8(b1)};
    case 2 * 8 + 2:
    case 2 * 8 + 4: return {u8(b0), u8(b1), u8(b0), u8(b1)};
    case 1 * 8 + 3: {
        const uint8_t i = uint8_t((b0 >> 4) * 17), a = uint8_t((b0 & 15) * 17);
        return {i, i, i, a};
    }
    case 1 * 8 + 0:
    case 1 * 8 + 2:
    case 1 * 8 + 4: return {u8(b0), u8(b0), u8(b0), u8(b0)};
    case 0 * 8 + 0:
    case 0 * 8 + 4: {
        const uint8_t v = uint8_t(nibble * 17);
        return {v, v, v, v};
    }
    case 0 * 8 + 3: {
        // Three intensity bits are repeated to fill eight: nibble 10 gives 160 | 20 | 2 = 182. The
        // lowest bit is the alpha.
        const uint32_t i = nibble & 14;
        const uint8_t iv = uint8_t((i << 4) | (i << 1) | (i >> 2));
        return {iv, iv, iv, uint8_t(nibble & 1 ? 255 : 0)};
    }
    case 0 * 8 + 2: {
        const uint8_t v = u8((c.palette << 4) | nibble);
        return {v, v, v, v};
    }
    default: return {0, 0, 0, 255};
    }
}

} // namespace vosk_test
