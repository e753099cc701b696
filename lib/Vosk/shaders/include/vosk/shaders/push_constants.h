// The push-constant blocks of the built-in programs, filled byte for byte by the passes.
// Thread: any (plain records).
#pragma once

#include <cstdint>

#include "vosk/shaders/rsp_records.h"

namespace Vosk {

struct BicubicCB {
    uint32_t InputResolution[2];
    uint32_t OutputResolution[2];
};

struct BoxFilterCB {
    int32_t Resolution[2];
    int32_t ResolutionScale[2];
    int32_t Misalignment[2];
};

// Five layouts in builtin_pipelines.cpp take this block: fbReadChangesLayout, fbReadAllLayout and
// the three fbWrite ones. A field added or moved here has to be matched in each of the programs
// behind them.
struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    // A 32-bit word rather than a bool, which keeps each field four bytes wide and the record free
    // of padding.
    uint32_t usesHDR;
};

struct FbReinterpretCB {
    uint32_t resolution[2];
    float sampleScale;
    uint32_t srcSiz;
    uint32_t srcFmt;
    uint32_t dstSiz;
    uint32_t dstFmt;
    uint32_t tlutFormat;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t ditherOffset[2];
    uint32_t usesHDR;
};

struct TextureCB {
    uint32_t TextureSize[2];
    float TexelSize[2];
};

struct HistogramAverageCB {
    uint32_t pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

struct HistogramSetCB {
    float luminanceValue;
};

struct LuminanceHistogramCB {
    uint32_t inputWidth;
    uint32_t inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

struct RSPModifyCB {
    uint32_t modifyCount;
};

struct RSPProcessCB {
    uint32_t vertexStart;
    uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPSmoothNormalCB {
    uint32_t indexStart;
    uint32_t indexCount;
};

struct RSPWorldCB {
    uint32_t vertexStart;
    uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPVertexTestZCB {
    float resolutionScale[2];
    uint32_t vertexIndex;
    uint32_t srcIndexStart;
    uint32_t dstIndexStart;
    uint32_t indexCount;
};

// Serves both textureCopyLayout and textureResolveLayout, so the copy and the multisample resolve
// read the same 16 bytes.
struct TextureCopyCB {
    float uvScroll[2];
    float uvScale[2];
};

struct TextureDecodeCB {
    uint32_t Resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t address;
    uint32_t stride;
    uint32_t tlut;
    uint32_t palette;
};

struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};

// Shared by the four layouts that copy between colour and depth, in both directions.
struct RenderTargetCopyCB {
    uint32_t usesHDR;
};

struct FbChangesDrawCommonCB {
    uint32_t Resolution[2];
};

// These sizes are also the push-constant ranges given to the layouts. FbReinterpretCB, for
// example, has 13 four-byte words, which makes 52 bytes. The checks catch an added, removed or
// padded field, but not two fields of equal size that changed places.
static_assert(sizeof(BicubicCB) == 16 && sizeof(BoxFilterCB) == 24 && sizeof(FbCommonCB) == 36 && sizeof(FbReinterpretCB) == 52);
static_assert(sizeof(TextureCB) == 16 && sizeof(HistogramAverageCB) == 20 && sizeof(HistogramSetCB) == 4 &&
              sizeof(LuminanceHistogramCB) == 16);
static_assert(sizeof(RSPModifyCB) == 4 && sizeof(RSPProcessCB) == 16 && sizeof(RSPSmoothNormalCB) == 8 &&
              sizeof(RSPWorldCB) == 16);
static_assert(sizeof(RSPVertexTestZCB) == 24 && sizeof(TextureCopyCB) == 16 && sizeof(TextureDecodeCB) == 32 &&
              sizeof(VideoInterfaceCB) == 20);
static_assert(sizeof(RenderTargetCopyCB) == 4 && sizeof(FbChangesDrawCommonCB) == 8);
// Three floats and one more word fill 16 bytes, so a viewport or look-at record takes two such
// rows (32) and a light three (48).
static_assert(sizeof(RSPViewport) == 32 && sizeof(RSPFog) == 8 && sizeof(RSPLight) == 48 && sizeof(RSPLookAt) == 32);

} // namespace Vosk
