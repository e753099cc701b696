/*
 * Holds the RDP's register state and converts its packed colours, depths and matrices to floats.
 * Most colours, the combiner and the scissor live in small stacks whose current entry is at count
 * - 1: setters overwrite that entry, pushes duplicate it and pops drop it. Changes mark a dirty
 * group in State, so that a later draw knows to start a new draw call. Colour and depth image
 * changes raise flags instead, which checkFramebufferPair consumes at the next draw.
 */
#include "vosk/core/rdp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vosk/core/state.h"

namespace Vosk {

// Widens each 5-bit channel to 8 bits by repeating its top three bits at the bottom, so that 31
// becomes 255 and exactly 1.0, and 16 becomes 132. The lowest bit is alpha, either 0 or 1.
float4 decodeRGBA16(std::uint16_t v) {
    auto widen = [](std::uint32_t c) { return static_cast<float>((c << 3) | (c >> 2)) / 255.0f; };
    return {widen(v >> 11), widen((v >> 6) & 0x1F), widen((v >> 1) & 0x1F), (v & 1) ? 1.0f : 0.0f};
}

// Expands a 3-bit exponent and 11-bit mantissa to 18-bit linear depth; the low two bits are
// ignored. Each exponent starts where the previous one's range ends: 0 starts at 0 and 1 at
// 0x20000, with finer steps as depth grows. 0xFFFC has exponent 7 and mantissa 2047, giving 2047 -
// 2048 + 262144 = 262143, which is 1.0.
float decodeDepth16(std::uint16_t v) {
    std::uint32_t e = (v >> 13) & 7;
    std::uint32_t m = (v >> 2) & 0x7FF;
    std::uint32_t shift = e > 6 ? 0 : 6 - e;
    auto value = static_cast<std::int64_t>(m << shift) - static_cast<std::int64_t>(0x40000u >> e) + 0x40000;
    return static_cast<float>(static_cast<double>(value) / 262143.0);
}

float4 unpackRGBA32(std::uint32_t c) {
    return {static_cast<float>((c >> 24) & 0xFF) / 255.0f, static_cast<float>((c >> 16) & 0xFF) / 255.0f,
            static_cast<float>((c >> 8) & 0xFF) / 255.0f, static_cast<float>(c & 0xFF) / 255.0f};
}

std::uint32_t floatColorToRGBA32(const float4& c) {
    auto byte = [](float v) {
        // Clamping first keeps each rounded result within 8 bits, so that one channel cannot spill
        // into its neighbour when they are joined.
        v = std::clamp(v, 0.0f, 1.0f);
        return static_cast<std::uint32_t>(std::lround(v * 255.0f));
    };
    return (byte(c.x) << 24) | (byte(c.y) << 16) | (byte(c.z) << 8) | byte(c.w);
}

// Reads 64 bytes: sixteen integer halves, then the sixteen matching fraction halves 32 bytes
// later. The offset is XORed with 2 because the halves of each 32-bit word are stored swapped:
// element [0][1] takes its halves from bytes 0 and 32 instead of 2 and 34. Halves 0x0001 and
// 0x8000 make 1.5.
Matrix4 matrixFromFixedPoint(const std::uint8_t* bytes) {
    auto half = [&](std::uint32_t consoleOffset) {
        std::uint16_t v;
        std::memcpy(&v, bytes + (consoleOffset ^ 2), 2);
        return v;
    };
    Matrix4 m;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            std::uint32_t i = static_cast<std::uint32_t>(r * 4 + c) * 2;
            auto value = static_cast<std::int32_t>((static_cast<std::uint32_t>(half(i)) << 16) | half(32 + i));
            m[r][c] = static_cast<float>(value) / 65536.0f;
        }
    }
    return m;
}

// Replaces the upper 16 bits of an element's 16.16 form and keeps its fraction: 1.5 with a half of
// 3 becomes 3.5. The element must already fit the 16.16 range for the conversion to be defined.
void setMatrixInteger(Matrix4& m, int row, int column, std::uint16_t half) {
    auto fixed = static_cast<std::int32_t>(m[row][column] * 65536.0f);
    auto value =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(half) << 16) | (static_cast<std::uint32_t>(fixed) & 0xFFFFu));
    m[row][column] = static_cast<float>(value) / 65536.0f;
}

// The counterpart of setMatrixInteger: keeps the integer half and replaces the fraction. The
// fraction counts upwards from the integer half even for negative values, so -0.5 with 0x4000
// becomes -0.75.
void setMatrixFraction(Matrix4& m, int row, int column, std::uint16_t half) {
    auto fixed = static_cast<std::int32_t>(m[row][column] * 65536.0f);
    auto value = static_cast<std::int32_t>((static_cast<std::uint32_t>(fixed) & 0xFFFF0000u) | half);
    m[row][column] = static_cast<float>(value) / 65536.0f;
}

RDP::RDP(State* owner) : state(owner) {
    for (int i = 0; i < 256; i++) {
        std::uint8_t length = 1;
        if (i >= 0x08 && i <= 0x0F) {
            // Lengths count 64-bit units, half the 32-bit words that decodeRawTriangle counts.
            // Opcode 0x0F carries shade, texture and depth: 4 + 8 + 8 + 2 = 22 units, or 44 words.
            length = static_cast<std::uint8_t>(4 + ((i & 4) ? 8 : 0) + ((i & 2) ? 8 : 0) + ((i & 1) ? 2 : 0));
        } else if (i == 0x24 || i == 0x25) {
            length = 2;
        }
        commandLength[i] = length;
    }
    reset();
}

// Every count restarts at 1 because the setters index count - 1 and need a base entry. The colour,
// depth and texture images and the tiles are left as they are. The default scissor of 8192 quarter
// pixels spans 2048 pixels, and an origin of 2048 means no origin shift.
void RDP::reset() {
    combineCount = envCount = primCount = primDepthCount = blendCount = fogCount = fillCount = scissorCount = 1;
    envColorStack[0] = float4();
    primColorStack[0] = float4();
    primLODStack[0] = float4();
    primDepthStack[0] = float4();
    blendColorStack[0] = float4();
    fogColorStack[0] = float4();
    fillColorStack[0] = 0;
    otherModeLow = 0;
    otherModeHigh = 0;
    combineStack[0] = 0;
    std::fill(std::begin(convert), std::end(convert), 0);
    std::fill(std::begin(keyCenter), std::end(keyCenter), 0.0f);
    std::fill(std::begin(keyScale), std::end(keyScale), 0.0f);
    scissorStack[0] = FixedPointRect::fromCorners(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    scissorLeftOrigin[0] = 2048;
    scissorRightOrigin[0] = 2048;
    carryFilled = 0;
    carryMissing = 0;
    extendedFlags = 0;
    rectAlignment = Alignment();
    scissorAlignment = Alignment();
    rectStretchMode = 0;
}

// Scissor rectangles already stored keep the offsets they were computed with; the cleared
// scissorAlignment applies from the next setScissor.
void RDP::resetAlignment() {
    rectAlignment = Alignment();
    scissorAlignment = Alignment();
    scissorLeftOrigin[0] = 2048;
    scissorRightOrigin[0] = 2048;
    extendedFlags = 0;
    rectStretchMode = 0;
}

// With extended addressing on, bit 31 marks an address that keeps its other 31 bits, so 0x81000000
// becomes 0x01000000. Otherwise addresses wrap to 24 bits and the same value becomes 0.
std::uint32_t RDP::maskAddress(std::uint32_t address) const {
    if (state->extended.extendedAddressing && (address & 0x80000000u)) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0xFFFFFFu;
}

void RDP::setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    // Masked before the comparison, so that two spellings of one address do not count as a change.
    // Once raised, the flag stays up until the next draw, even if the old image is set again
    // before it.
    address = maskAddress(address);
    if (colorImage.address != address || colorImage.format != format || colorImage.size != size || colorImage.width != width) {
        colorImage = {address, format, size, width};
        colorImageChanged = 1;
    }
}

void RDP::setDepthImage(std::uint32_t address) {
    address = maskAddress(address);
    if (depthImageAddress != address) {
        depthImageAddress = address;
        depthImageChanged = 1;
    }
}

void RDP::setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    textureImage = {maskAddress(address), format, size, width};
    state->markDirty(State::DirtyTexture);
}

void RDP::setCombine(std::uint64_t value) {
    // Setting the same value again must not mark the group dirty, since that would split a draw
    // call for nothing.
    if (combineStack[combineCount - 1] != value) {
        combineStack[combineCount - 1] = value;
        state->markDirty(State::DirtyCombine);
    }
}

namespace {
// Stacks hold 16 entries, and a push onto a full one is ignored. The new top equals the old one,
// so the current value does not change and nothing needs marking dirty.
template <class Array>
void pushEntry(Array& stack, std::int32_t& count) {
    if (count <= 15) {
        stack[count] = stack[count - 1];
        count++;
    }
}
} // namespace

void RDP::pushCombine() { pushEntry(combineStack, combineCount); }
void RDP::popCombine() {
    if (combineCount >= 2) {
        combineCount--;
        state->markDirty(State::DirtyCombine);
    }
}

// Tile numbers wrap to the eight descriptors. The tile's extents are not touched here; setTileSize
// writes them separately.
void RDP::setTile(std::uint8_t tile, std::uint8_t format, std::uint8_t size, std::uint16_t line, std::uint16_t tmemAddress,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
    RDPTileDescriptor& t = tiles[tile & 7];
    t.format = format;
    t.size = size;
    t.line = line;
    t.tmem = tmemAddress;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->markDirty(State::DirtyTexture);
}

void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    RDPTileDescriptor& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state->markDirty(State::DirtyTexture);
}

void RDP::setTileHash(std::uint8_t tile, std::uint64_t hash) {
    tileHashes[tile & 7] = hash;
    state->markDirty(State::DirtyTexture);
}

void RDP::clearTileHash(std::uint8_t tile) { setTileHash(tile, 0); }

void RDP::setEnvColor(std::uint32_t color) {
    envColorStack[envCount - 1] = unpackRGBA32(color);
    state->markDirty(State::DirtyEnvColor);
}

void RDP::setBlendColor(std::uint32_t color) {
    blendColorStack[blendCount - 1] = unpackRGBA32(color);
    state->markDirty(State::DirtyBlendColor);
}

void RDP::setFogColor(std::uint32_t color) {
    fogColorStack[fogCount - 1] = unpackRGBA32(color);
    state->markDirty(State::DirtyFogColor);
}

// Colour and LOD values share primCount, so both are written at the same depth. The fraction is
// divided by 256, not 255, so its largest value stays just below 1.
void RDP::setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t color) {
    float4& lod = primLODStack[primCount - 1];
    lod.x = static_cast<float>(lodFraction) / 256.0f;
    lod.y = static_cast<float>(minLevel) / 32.0f;
    primColorStack[primCount - 1] = unpackRGBA32(color);
    state->markDirty(State::DirtyPrimColor);
}

void RDP::setFillColor(std::uint32_t color) {
    fillColorStack[fillCount - 1] = color;
    state->markDirty(State::DirtyFillColor);
}

namespace {
// Popping only lowers the count, and the bottom entry cannot be removed. Array appears in no
// parameter; it just names the stack at the call site.
template <class Array>
void popEntry(State* state, std::int32_t& count, std::uint32_t group) {
    if (count >= 2) {
        count--;
        state->markDirty(group);
    }
}
} // namespace

void RDP::pushEnvColor() { pushEntry(envColorStack, envCount); }
void RDP::popEnvColor() { popEntry<decltype(envColorStack)>(state, envCount, State::DirtyEnvColor); }
void RDP::pushPrimColor() {
    // The first push advances a copy, so that both stacks copy the same slot and primCount grows
    // once. Passing primCount twice would, from a count of 1, fill colour slot 1 but LOD slot 2,
    // and leave the count at 3.
    std::int32_t count = primCount;
    pushEntry(primColorStack, count);
    pushEntry(primLODStack, primCount);
}
void RDP::popPrimColor() { popEntry<decltype(primColorStack)>(state, primCount, State::DirtyPrimColor); }
void RDP::pushBlendColor() { pushEntry(blendColorStack, blendCount); }
void RDP::popBlendColor() { popEntry<decltype(blendColorStack)>(state, blendCount, State::DirtyBlendColor); }
void RDP::pushFogColor() { pushEntry(fogColorStack, fogCount); }
void RDP::popFogColor() { popEntry<decltype(fogColorStack)>(state, fogCount, State::DirtyFogColor); }
void RDP::pushFillColor() { pushEntry(fillColorStack, fillCount); }
void RDP::popFillColor() { popEntry<decltype(fillColorStack)>(state, fillCount, State::DirtyFillColor); }
void RDP::pushScissor() {
    if (scissorCount <= 15) {
        scissorStack[scissorCount] = scissorStack[scissorCount - 1];
        scissorModeStack[scissorCount] = scissorModeStack[scissorCount - 1];
        scissorLeftOrigin[scissorCount] = scissorLeftOrigin[scissorCount - 1];
        scissorRightOrigin[scissorCount] = scissorRightOrigin[scissorCount - 1];
        scissorCount++;
        // Marked like a set: an extra mark only splits a draw call.
        state->markDirty(State::DirtyScissor);
    }
}
void RDP::popScissor() { popEntry<decltype(scissorStack)>(state, scissorCount, State::DirtyScissor); }

void RDP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    if (otherModeHigh != high || otherModeLow != low) {
        otherModeHigh = high;
        otherModeLow = low;
        state->markDirty(State::DirtyOtherMode);
    }
}

// The top bit of z is dropped and the rest divided by 32768, so z stays below 1, while dz uses all
// 16 bits and reaches 1.0 at 65535.
void RDP::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    float4& d = primDepthStack[primDepthCount - 1];
    d.x = static_cast<float>(z & 0x7FFF) / 32768.0f;
    d.y = static_cast<float>(dz) / 65535.0f;
    state->markDirty(State::DirtyPrimDepth);
}

void RDP::setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlignment);
}

// Stores the scissor with offsets and origin shifts already applied, in quarter pixels. The shift
// uses the colour image width at the time of the call, so a later setColorImage does not move a
// stored scissor. An origin of 1024 means the full width: for 320 pixels it adds 320 * 1024 / 256
// = 1280 quarter pixels.
void RDP::setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                            const Alignment& a) {
    std::int64_t width = colorImage.width;
    auto shift = [&](std::uint16_t origin) -> std::int64_t { return origin >= 2048 ? 0 : width * origin / 256; };
    // Takes a 64-bit value so that coordinate, offset and shift are summed without overflow before
    // being limited. The upper limit is tested first and wins if the two limits cross.
    auto clamp = [](std::int64_t v, std::int32_t lo, std::int32_t hi) -> std::int32_t {
        if (v > hi) return hi;
        if (v > lo) return static_cast<std::int32_t>(v);
        return lo;
    };
    FixedPointRect& r = scissorStack[scissorCount - 1];
    r.ulx = clamp(static_cast<std::int64_t>(ulx) + a.ulxOffset + shift(a.leftOrigin), a.clampUlx, a.clampLrx);
    r.uly = clamp(static_cast<std::int64_t>(uly) + a.ulyOffset, a.clampUly, a.clampLry);
    r.lrx = clamp(static_cast<std::int64_t>(lrx) + a.lrxOffset + shift(a.rightOrigin), a.clampUlx, a.clampLrx);
    r.lry = clamp(static_cast<std::int64_t>(lry) + a.lryOffset, a.clampUly, a.clampLry);
    scissorModeStack[scissorCount - 1] = mode;
    scissorLeftOrigin[scissorCount - 1] = a.leftOrigin;
    scissorRightOrigin[scissorCount - 1] = a.rightOrigin;
    state->markDirty(State::DirtyScissor);
}

void RDP::setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4, std::int32_t k5) {
    convert[0] = k0;
    convert[1] = k1;
    convert[2] = k2;
    convert[3] = k3;
    convert[4] = k4;
    convert[5] = k5;
    state->markDirty(State::DirtyConvert);
}

void RDP::setKeyR(std::uint32_t center, std::uint32_t scale, std::uint32_t) {
    keyCenter[0] = static_cast<float>(center & 0xFF) / 255.0f;
    keyScale[0] = static_cast<float>(scale & 0xFF) / 255.0f;
    state->markDirty(State::DirtyKey);
}

void RDP::setKeyGB(std::uint32_t centerG, std::uint32_t scaleG, std::uint32_t, std::uint32_t centerB, std::uint32_t scaleB) {
    keyCenter[1] = static_cast<float>(centerG & 0xFF) / 255.0f;
    keyScale[1] = static_cast<float>(scaleG & 0xFF) / 255.0f;
    keyCenter[2] = static_cast<float>(centerB & 0xFF) / 255.0f;
    keyScale[2] = static_cast<float>(scaleB & 0xFF) / 255.0f;
    state->markDirty(State::DirtyKey);
}

void RDP::setUpscale2D(std::uint32_t value) {
    extendedFlags = (extendedFlags & ~1u) | (value & 1u);
    state->markDirty(State::DirtyExtendedFlags);
}

void RDP::setThreePointFiltering(std::uint32_t value) {
    // The flags share one word: bit 0 for 2D upscaling, bits 1 and 2 for this two-bit value, bit 3
    // for LOD scaling. A value of 3 sets 6 and leaves the others alone.
    extendedFlags = (extendedFlags & ~6u) | ((value & 3u) * 2u);
    state->markDirty(State::DirtyExtendedFlags);
}

void RDP::setScaleLOD(std::uint32_t value) {
    extendedFlags = (extendedFlags & ~8u) | ((value & 1u) * 8u);
    state->markDirty(State::DirtyExtendedFlags);
}

// Moves x, in quarter pixels, by the origin's share of the current colour image width. With width
// 320 and origin 512, x = 40 becomes 40 + 640 = 680; origins from 2048 up leave x unchanged.
std::int32_t RDP::applyOrigin(std::int32_t x, std::uint16_t origin) const {
    if (origin >= 2048) {
        return x;
    }
    return x + static_cast<std::int32_t>(static_cast<std::uint32_t>(origin) * colorImage.width / 256u);
}

} // namespace Vosk
