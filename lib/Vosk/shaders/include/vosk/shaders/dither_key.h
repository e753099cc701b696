/* The 128-bit key of the TEA mix behind the noise dither. Read by the C++ code and included by the
   shader programs (HLSL), so it is written in the subset both languages share. */
#ifndef VOSK_SHADERS_DITHER_KEY_H
#define VOSK_SHADERS_DITHER_KEY_H

#define VOSK_DITHER_KEY_0 0x7A3F1C59u
#define VOSK_DITHER_KEY_1 0xC4E2906Bu
#define VOSK_DITHER_KEY_2 0x1D8B57E3u
#define VOSK_DITHER_KEY_3 0xF06A2DC8u

#ifdef __cplusplus
#include <cstdint>
namespace Vosk {
constexpr uint32_t DitherNoiseKey[4] = {VOSK_DITHER_KEY_0, VOSK_DITHER_KEY_1, VOSK_DITHER_KEY_2, VOSK_DITHER_KEY_3};
} // namespace Vosk
#endif

#endif
