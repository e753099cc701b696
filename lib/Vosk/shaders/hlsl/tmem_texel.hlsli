// One texel of a texture in TMEM, as the console's texture unit reads it. The includer defines
// uint readTMEM(uint a), the TMEM byte at address a (0..4095), before including this file.
#ifndef VOSK_TMEM_TEXEL_HLSLI
#define VOSK_TMEM_TEXEL_HLSLI

uint tmemWiden5(uint c) { return (c << 3) | (c >> 2); }

uint4 tmemDecode5551(uint v) {
    return uint4(tmemWiden5((v >> 11) & 31u), tmemWiden5((v >> 6) & 31u), tmemWiden5((v >> 1) & 31u), (v & 1u) != 0u ? 255u : 0u);
}

// The byte at offset p of the texture. Odd rows have the halves of every 64-bit word swapped.
// A row stride of 0 (tile line 0) makes the whole texture one row that starts at offset 0.
uint tmemTextureByte(uint address, uint stride, uint p, uint y, uint mask, uint halfBase) {
    uint a = address + p;
    if ((y & 1u) != 0u) {
        const uint row = stride != 0u ? (p / stride) * stride : 0u;
        a = address + row + (((p - row) / 4u) ^ 1u) * 4u + (p & 3u);
    }
    return readTMEM(((a & mask) | halfBase) & 4095u);
}

// The texel (x, y) as 8-bit RGBA. tlut is 0 (no palette), 0x8000 (RGBA 5551 entries),
// 0xC000 (IA 88 entries) or any other value (entries read as black with full alpha).
// A 16-bit YUV texel comes out as (U, V, Y, Y), U and V still offset by 128: a pair of texels
// shares its U and V bytes in the lower half of TMEM, each texel has its Y byte in the upper
// half. The raster programs convert it to RGB with the convert coefficients.
uint4 decodeTMEMTexel(uint x, uint y, uint fmt, uint siz, uint address, uint stride, uint tlut, uint palette) {
    if (fmt == 1u && siz == 2u && tlut == 0u) {
        const uint p = y * stride + x;
        const uint u = tmemTextureByte(address, stride, p & ~1u, y, 2047u, 0u);
        const uint v = tmemTextureByte(address, stride, p | 1u, y, 2047u, 0u);
        const uint luma = tmemTextureByte(address, stride, p, y, 2047u, 2048u);
        return uint4(u, v, luma, luma);
    }
    const bool rgba32 = fmt == 0u && siz == 3u;
    const uint s = rgba32 ? 2u : siz;
    const uint mask = (rgba32 || tlut > 0u) ? 2047u : 4095u;
    const uint o = y * stride + ((x << s) >> 1);
    const uint b0 = tmemTextureByte(address, stride, o, y, mask, 0u);
    const uint b1 = tmemTextureByte(address, stride, o + 1u, y, mask, 0u);
    const uint n = (x & 1u) == 0u ? (b0 >> 4) : (b0 & 15u);
    uint4 c = uint4(0u, 0u, 0u, 255u);
    if (tlut > 0u) {
        const uint entry = siz == 0u ? 2048u + palette * 128u + n * 8u : 2048u + b0 * 8u;
        const uint v = (readTMEM(entry & 4095u) << 8) | readTMEM((entry + 1u) & 4095u);
        if (tlut == 0x8000u) c = tmemDecode5551(v);
        else if (tlut == 0xC000u) c = uint4(v >> 8, v >> 8, v >> 8, v & 255u);
    } else {
        const uint b2 = rgba32 ? tmemTextureByte(address, stride, o, y, mask, 2048u) : tmemTextureByte(address, stride, o + 2u, y, mask, 0u);
        const uint b3 = rgba32 ? tmemTextureByte(address, stride, o + 1u, y, mask, 2048u) : tmemTextureByte(address, stride, o + 3u, y, mask, 0u);
        if (siz == 3u) {
            if (fmt == 0u) c = uint4(b0, b1, b2, b3);
            else if (fmt == 2u || fmt == 3u || fmt == 4u) c = (x & 1u) != 0u ? uint4(b0, b1, b0, b1) : uint4(b2, b3, b2, b3);
        } else if (siz == 2u) {
            if (fmt == 0u) c = tmemDecode5551((b0 << 8) | b1);
            else if (fmt == 3u) c = uint4(b0, b0, b0, b1);
            else if (fmt == 2u || fmt == 4u) c = uint4(b0, b1, b0, b1);
        } else if (siz == 1u) {
            if (fmt == 3u) {
                const uint i = b0 >> 4;
                const uint a = b0 & 15u;
                c = uint4((i << 4) | i, (i << 4) | i, (i << 4) | i, (a << 4) | a);
            } else if (fmt == 0u || fmt == 2u || fmt == 4u) {
                c = uint4(b0, b0, b0, b0);
            }
        } else if (siz == 0u) {
            if (fmt == 0u || fmt == 4u) {
                const uint v = (n << 4) | n;
                c = uint4(v, v, v, v);
            } else if (fmt == 3u) {
                const uint i = n & 14u;
                const uint iv = (i << 4) | (i << 1) | (i >> 2);
                c = uint4(iv, iv, iv, (n & 1u) != 0u ? 255u : 0u);
            } else if (fmt == 2u) {
                const uint v = (palette << 4) | n;
                c = uint4(v, v, v, v);
            }
        }
    }
    return c;
}

#endif
