// The records the vertex-processing program reads for each projection: viewports, fog, lights
// and look-at vectors, laid out as the program reads them. The display-list side fills them; the
// GPU side uploads them as they are.
// Thread: any (plain records).
#pragma once

#include <cstdint>

namespace Vosk {

struct RSPViewport {
    float scale[3] = {0, 0, 0};
    float scalePad = 0;
    float translate[3] = {0, 0, 0};
    float translatePad = 0;
};
static_assert(sizeof(RSPViewport) == 32);

struct RSPFog {
    float mul = 0;
    float offset = 0;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
    float posDir[3] = {0, 0, 0};
    std::uint32_t kc = 0;
    float col[3] = {0, 0, 0};
    std::uint32_t kl = 0;
    float colc[3] = {0, 0, 0};
    std::uint32_t kq = 0;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
    float x[3] = {0, 0, 0};
    float xPad = 0;
    float y[3] = {0, 0, 0};
    float yPad = 0;
};
static_assert(sizeof(RSPLookAt) == 32);

} // namespace Vosk
