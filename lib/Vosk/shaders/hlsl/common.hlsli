// Helpers shared by the built-in programs: console pixel and depth codecs and the dither values.
#ifndef VOSK_COMMON_HLSLI
#define VOSK_COMMON_HLSLI

#include "vosk/shaders/dither_key.h"

static const uint DitherPatternBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
static const uint DitherPatternMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};

// Both words after 16 TEA cycles over (v0, v1).
uint2 teaCipher(uint v0, uint v1) {
    uint sum = 0u;
    const uint delta = 0x9E3779B9u;
    for (uint i = 0u; i < 16u; i++) {
        sum += delta;
        v0 += ((v1 << 4) + VOSK_DITHER_KEY_0) ^ (v1 + sum) ^ ((v1 >> 5) + VOSK_DITHER_KEY_1);
        v1 += ((v0 << 4) + VOSK_DITHER_KEY_2) ^ (v0 + sum) ^ ((v0 >> 5) + VOSK_DITHER_KEY_3);
    }
    return uint2(v0, v1);
}

// The first word after 16 TEA cycles over (v0, v1).
uint teaMix(uint v0, uint v1) { return teaCipher(v0, v1).x; }

uint ditherValue(uint pattern, uint seed, uint2 p, uint rowWidth) {
    const uint cell = (p.y & 3u) * 4u + (p.x & 3u);
    if (pattern == 0u) return DitherPatternMagicSquare[cell];
    if (pattern == 1u) return DitherPatternBayer[cell];
    if (pattern == 2u) return teaMix(seed, p.y * rowWidth + p.x) & 7u;
    return 0u;
}

uint widen5(uint c) { return (c << 3) | (c >> 2); }

float4 decodeRGBA5551(uint v) {
    return float4(widen5((v >> 11) & 31u), widen5((v >> 6) & 31u), widen5((v >> 1) & 31u), (v & 1u) != 0u ? 255.0 : 0.0) / 255.0;
}

// Round to nearest, ties to even, of a non-negative value.
uint roundEven(float x) {
    const float f = floor(x);
    const float r = x - f;
    uint n = uint(f);
    if (r > 0.5 || (r == 0.5 && (n & 1u) != 0u)) n++;
    return n;
}

// RGBA 5551 of a colour, with the dither value added to each 8-bit channel; the alpha bit is
// bit 2 of the coverage value kept in alpha.
uint encodeRGBA5551(float4 c, uint d, bool usesHDR) {
    const uint r = roundEven(clamp(c.r * 255.0, 0.0, 255.0));
    const uint g = roundEven(clamp(c.g * 255.0, 0.0, 255.0));
    const uint b = roundEven(clamp(c.b * 255.0, 0.0, 255.0));
    const uint a = (roundEven(max(c.a, 0.0) * (usesHDR ? 65535.0 : 255.0)) % 8u) >> 2;
    return ((min(r + d, 255u) >> 3) << 11) | ((min(g + d, 255u) >> 3) << 6) | ((min(b + d, 255u) >> 3) << 1) | (a & 1u);
}

// An 18-bit depth value in the console's 16-bit floating format (two low bits 0).
uint encodeDepth(uint z) {
    uint e = 0u;
    while (e < 7u && ((z >> (17u - e)) & 1u) != 0u) e++;
    const uint m = z >> (6u - min(6u, e));
    return (e << 13) | ((m << 2) & 0x1FFCu);
}

float decodeDepth(uint v) {
    const uint e = (v & 0xE000u) >> 13;
    const uint m = (v & 0x1FFCu) >> 2;
    return float((m << (6u - min(6u, e))) + 0x40000u - (0x40000u >> e)) / 262143.0;
}

uint swap16(uint v) { return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); }
uint swap32(uint v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

#endif
