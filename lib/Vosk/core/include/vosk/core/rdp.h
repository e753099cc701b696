// The renderer's model of the console's rasteriser state: images, tile descriptors, TMEM,
// other mode, combiner, colours, scissor, convert and key, and the extended alignment
// settings. Changes mark dirty groups of the State; draws and loads leave through its sink.
//
// One per renderer, owned by the State; Gfx Thread only.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "vosk/core/fixed_point_rect.h"
#include "vosk/core/gbi.h"
#include "vosk/core/math.h"
#include "vosk/core/rdp_records.h"
#include "vosk/core/workload.h"

namespace Vosk {

class State;

// Rectangle and scissor alignment: origins in 1/1024 of the colour image width (2048 or
// more: none), offsets and clamp bounds in 10.2.
struct RDPAlignment {
    std::uint16_t leftOrigin = 2048;
    std::uint16_t rightOrigin = 2048;
    std::int32_t ulxOffset = 0, ulyOffset = 0, lrxOffset = 0, lryOffset = 0;
    std::int32_t clampUlx = INT32_MIN, clampUly = INT32_MIN, clampLrx = INT32_MAX, clampLry = INT32_MAX;
    bool operator==(const RDPAlignment&) const = default;
};

struct TexRectParams {
    std::int32_t ulx = 0, uly = 0, lrx = 0, lry = 0; // 10.2
    std::uint8_t tile = 0;
    std::int16_t s = 0, t = 0;       // 10.5
    std::int16_t dsdx = 0, dtdy = 0; // 5.10
    bool flip = false;
    RDPAlignment alignment;
};

class RDP {
public:
    static constexpr int StackDepth = 16;

    using Alignment = RDPAlignment;

    explicit RDP(State* state);
    void reset();
    void resetAlignment();

    void setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setCombine(std::uint64_t combine);
    void pushCombine();
    void popCombine();
    void setTile(std::uint8_t tile, std::uint8_t format, std::uint8_t size, std::uint16_t line, std::uint16_t tmem,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts);
    void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void setTileHash(std::uint8_t tile, std::uint64_t hash);
    void clearTileHash(std::uint8_t tile);
    void setEnvColor(std::uint32_t color);
    void setBlendColor(std::uint32_t color);
    void setFogColor(std::uint32_t color);
    void setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t color);
    void setFillColor(std::uint32_t color);
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setPrimDepth(std::uint16_t z, std::uint16_t dz);
    void setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                           const Alignment& alignment);
    void setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4, std::int32_t k5);
    void setKeyR(std::uint32_t center, std::uint32_t scale, std::uint32_t width);
    void setKeyGB(std::uint32_t centerG, std::uint32_t scaleG, std::uint32_t widthG, std::uint32_t centerB, std::uint32_t scaleB);
    void setRectAlign(const Alignment& a) { rectAlignment = a; }
    void setScissorAlign(const Alignment& a) { scissorAlignment = a; }
    void setRectStretchMode(std::uint8_t mode) { rectStretchMode = mode; }
    void setUpscale2D(std::uint32_t value);
    void setThreePointFiltering(std::uint32_t value);
    void setScaleLOD(std::uint32_t value);
    void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, const Alignment& alignment);
    void texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile, std::int16_t s,
                 std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip);
    void texRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile, std::int16_t s,
                        std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const Alignment& alignment);
    void checkFramebufferPair();
    std::int32_t applyOrigin(std::int32_t x, std::uint16_t origin) const;
    void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt);
    void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);

    // Rectangles: every rectangle is a draw call of its own (coordinates 10.2).
    void drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s, std::int16_t t,
                  std::int16_t dsdx, std::int16_t dtdy, bool flip, const Alignment& alignment);
    // Widens the sampled texel bounds of the pending draw call's tiles.
    void updateTileBounds(float s, float t);
    // The same for the three (s, t) pairs of a triangle's vertices at once.
    void updateTileBounds(const float* const (&st)[3]);
    // Screen-space triangles of raw RDP streams: positions (x, y, z, w) in pixels, texture
    // coordinates (s, t), colours (r, g, b, a); three vertices per triangle.
    void drawRawTriangles(std::uint32_t count, const float* positions, const float* textureCoordinates, const float* colors,
                          std::uint8_t tile, std::uint8_t levels);

    // Texture loads at frame completion.
    void replayTile(const RDPTileDescriptor& tile, const RDPImage& image);
    void replayBlock(const RDPTileDescriptor& tile, const RDPImage& image);
    void replayTLUT(const RDPTileDescriptor& tile, const RDPImage& image);
    void replayLoad(const LoadOperation& op);
    // An RDRAM byte range of a load against what the current pair has drawn: on overlap the
    // pair is ended (reason 1 colour, 2 depth) and true is returned.
    bool checkLoadOverlap(std::uint32_t start, std::uint32_t end);
    void trackFramebufferLoad(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask, std::uint32_t start,
                              std::uint32_t end, std::uint32_t lineTexels, std::uint32_t rows, bool split, bool findRegion);
    bool checkBackgroundRegion(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    // XXH3-64 of the RDRAM bytes of a tile rectangle; true when a replacement exists for it.
    bool hashTileRDRAM(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                       std::uint32_t size, std::uint32_t format, std::uint16_t value1, std::uint16_t value2, std::uint64_t& hash);
    // Start address of a rectangle of the texture image (load tile / TLUT in 10.2, block in texels).
    std::uint64_t loadStart(const RDPImage& image, std::uint32_t uls, std::uint32_t ult, bool block) const;

    // Current entries.
    std::uint64_t combine() const { return combineStack[combineCount - 1]; }
    const float4& envColor() const { return envColorStack[envCount - 1]; }
    const float4& primColor() const { return primColorStack[primCount - 1]; }
    const float4& primLOD() const { return primLODStack[primCount - 1]; }
    const float4& primDepth() const { return primDepthStack[primDepthCount - 1]; }
    const float4& blendColor() const { return blendColorStack[blendCount - 1]; }
    const float4& fogColor() const { return fogColorStack[fogCount - 1]; }
    std::uint32_t fillColor() const { return fillColorStack[fillCount - 1]; }
    const FixedPointRect& scissor() const { return scissorStack[scissorCount - 1]; }
    std::uint8_t scissorMode() const { return scissorModeStack[scissorCount - 1]; }

    // --- State ---
    std::array<std::uint8_t, 4096> tmem{};
    RDPImage textureImage;
    std::array<RDPTileDescriptor, 8> tiles{};
    std::array<std::uint64_t, 8> tileHashes{};
    RDPImage colorImage;
    std::uint8_t colorImageChanged = 0;
    std::uint32_t depthImageAddress = 0;
    std::uint8_t depthImageChanged = 0;
    Alignment rectAlignment;
    Alignment scissorAlignment;
    std::uint8_t rectStretchMode = 0;
    std::array<std::uint16_t, StackDepth> scissorLeftOrigin{};
    std::array<std::uint16_t, StackDepth> scissorRightOrigin{};
    std::uint32_t extendedFlags = 0;
    std::array<std::uint8_t, 256> commandLength{};
    State* state;
    std::uint32_t otherModeLow = 0;
    std::uint32_t otherModeHigh = 0;
    std::array<std::uint64_t, StackDepth> combineStack{};
    std::array<float4, StackDepth> envColorStack{};
    std::array<float4, StackDepth> primColorStack{};
    std::array<float4, StackDepth> primLODStack{};
    std::array<float4, StackDepth> primDepthStack{};
    std::array<float4, StackDepth> blendColorStack{};
    std::array<float4, StackDepth> fogColorStack{};
    std::array<std::uint32_t, StackDepth> fillColorStack{};
    std::array<FixedPointRect, StackDepth> scissorStack{};
    std::array<std::uint8_t, StackDepth> scissorModeStack{};
    std::int32_t combineCount = 1, envCount = 1, primCount = 1, primDepthCount = 1, blendCount = 1, fogCount = 1, fillCount = 1,
                 scissorCount = 1;
    std::int32_t convert[6] = {0, 0, 0, 0, 0, 0};
    float keyCenter[3] = {0, 0, 0};
    float keyScale[3] = {0, 0, 0};
    std::uint32_t carryFilled = 0;
    std::uint32_t carryMissing = 0;
    alignas(8) std::array<std::uint8_t, 256> carryBuffer{};
    // The last load replayed at each TMEM word address.
    std::array<LoadOperation, 512> loadOperationTable{};
    // Scratch of the framebuffer-load bookkeeping (indices into the tracker's TMEM regions).
    std::vector<std::size_t> collectedRegions;

private:
    std::uint32_t maskAddress(std::uint32_t address) const;
    void recordLoad(std::uint32_t type, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                    std::uint16_t lrt);
    void loadMismatchWarning(const char* command, std::uint8_t tile);
    // One 64-bit word of a load into TMEM at p; split words put four bytes into each half (yuv:
    // the U and V bytes low, the Y bytes high).
    void copyTMEMWord(std::uint32_t p, std::uint32_t x, std::uint64_t src, bool split, bool yuv);
};

// 32-bit RGBA (red in the high byte) to four floats of byte / 255.
float4 unpackRGBA32(std::uint32_t color);
// A 16-bit 5-5-5-1 colour to four floats (each 5-bit channel widened to 8 bits first).
float4 decodeRGBA16(std::uint16_t color);
// A console depth value (3-bit exponent, 11-bit mantissa, 2 low bits ignored) to 0..1.
float decodeDepth16(std::uint16_t value);
// Four floats (clamped to 0..1) to 32-bit RGBA.
std::uint32_t floatColorToRGBA32(const float4& color);
// The console's 16.16 fixed-point matrix from its 64-byte image in host word order.
Matrix4 matrixFromFixedPoint(const std::uint8_t* bytes);
void setMatrixInteger(Matrix4& m, int row, int column, std::uint16_t half);
void setMatrixFraction(Matrix4& m, int row, int column, std::uint16_t half);

} // namespace Vosk
