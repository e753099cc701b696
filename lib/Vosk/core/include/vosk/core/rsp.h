// The renderer's model of the geometry half of the console's graphics microcode: segments,
// matrix stacks, viewports, lights, fog, geometry and other modes, texture state, the vertex
// slots, and the extended state that only the extended command set changes.
//
// One per renderer, owned by the State; Gfx Thread only. Every guest read goes through the
// State's bounded helpers; indices from commands are checked against their tables.
#pragma once

#include <array>
#include <cstdint>

#include "vosk/core/gbi.h"
#include "vosk/core/math.h"
#include "vosk/core/state.h"
#include "vosk/core/workload.h"

namespace Vosk {

class RSP {
public:
    static constexpr int ModelViewDepth = 32;
    static constexpr int ProjectionDepth = 16;
    static constexpr int StateDepth = 16;
    static constexpr int LightCount = 8;
    static constexpr int VertexSlots = 256;
    static constexpr int GroupDepth = 256;

    // Geometry-mode bits that are the same in every family.
    static constexpr std::uint32_t GeometryFog = 0x00010000;
    static constexpr std::uint32_t GeometryLighting = 0x00020000;
    static constexpr std::uint32_t GeometryTexGen = 0x00040000;
    static constexpr std::uint32_t GeometryTexGenLinear = 0x00080000;
    static constexpr std::uint32_t GeometryPointLighting = 0x00400000;

    explicit RSP(State* state);
    void reset();

    // Address translation.
    std::uint32_t fromSegmented(std::uint32_t address) const;
    std::uint32_t fromSegmentedUnaligned(std::uint32_t address) const;
    void setSegment(std::uint32_t index, std::uint32_t base);

    // Matrices.
    void matrix(std::uint32_t address, std::uint8_t params);
    void matrixFloat(std::uint32_t address, std::uint8_t params);
    void applyMatrix(const Matrix4& m, std::uint32_t address, std::uint8_t params);
    void popMatrix(std::uint32_t count);
    void pushProjection();
    void popProjection();
    void insertMatrix(std::uint32_t offset, std::uint32_t value);
    void setCombinedMatrix(std::uint32_t address);
    void updateModelViewProjection();
    void setModelViewProjectionChanged(bool changed) { modelViewProjectionChanged = changed ? 1 : 0; }
    const Matrix4& modelViewTop() const { return modelViewStack[modelViewStackSize - 1]; }
    const Matrix4& projectionTop() const { return projectionStack[projectionStackSize - 1]; }

    // Viewport, lights, fog, texture.
    void setViewport(std::uint32_t address);
    void setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void pushViewport();
    void popViewport();
    void setViewportAlignDefaults(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void setClipRatio(std::uint32_t index, std::int16_t value);
    void setClipRatios(std::int16_t value);
    void setLight(std::uint32_t index, std::uint32_t address);
    void setLightColor(std::uint32_t index, std::uint32_t color);
    void setLightCount(std::uint32_t count);
    void setLookAt(std::uint32_t index, std::uint32_t address);
    void setLookAtVectors(const float3& x, const float3& y);
    void setFog(std::int16_t multiplier, std::int16_t offset);
    void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS, std::uint16_t scaleT);

    // Modes and images.
    std::uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    void setGeometryMode(std::uint32_t bits);
    void clearGeometryMode(std::uint32_t bits);
    void modifyGeometryMode(std::uint32_t clearMask, std::uint32_t setBits);
    void pushGeometryMode();
    void popGeometryMode();
    std::uint32_t otherModeLow() const { return otherModeStack[otherModeStackSize - 1].low; }
    std::uint32_t otherModeHigh() const { return otherModeStack[otherModeStackSize - 1].high; }
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setObjRenderMode(std::uint32_t mode);
    void setNoNearClipping(bool flag);
    void setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);

    // Vertex loads and triangles: the raw slots are kept here and every loaded vertex is
    // appended to the workload's draw data.
    void setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot);
    // Builds the draw data of slots first..end-1 (stride: 16, 12 or 24 bytes per record).
    void processVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end, std::uint32_t stride);
    // Records one triangle: slots, or draw-data vertex indices with `raw`.
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool raw);
    void addProjection(std::uint32_t type);
    // 1 perspective, 2 orthographic, from the perspective estimate on top of the stack.
    std::uint32_t projectionType() const;
    // Whether a slot holds a vertex of the current workload.
    bool slotLoaded(std::uint32_t slot) const;
    void setVertexColorIndexed(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot);
    void setVertexExtended(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot);
    void setColorTable(std::uint32_t address);
    void drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void modifyVertex(std::uint32_t slot, std::uint32_t where, std::uint32_t value);
    void branchZ(std::uint32_t branchAddress, std::uint32_t slot, std::uint32_t z, const GBIInstruction*& cursor);
    void branchW(std::uint32_t branchAddress, std::uint32_t slot, std::uint32_t w, const GBIInstruction*& cursor);

    // Extended state.
    void setMatrixGroup(std::uint32_t id, bool push, bool projection, const std::uint8_t settings[13], bool editA, bool editB);
    void popMatrixGroup(std::uint8_t count, bool projection);
    void setExtendedMatrixFirst(std::uint32_t address);
    void setExtendedMatrixSecond(std::uint32_t address);
    void vertexTestZ(std::uint32_t slot);
    void endVertexTestZ();
    void setVertexFloatSource(std::uint32_t index, bool enabled, std::uint32_t dataAddress, std::uint32_t referenceAddress);
    void setAlwaysBranch(bool flag) { alwaysBranch = flag ? 1 : 0; }
    void resetExtendedState();

    // Takes the selected family's constants and NoN flag.
    void applyFamily(const GBI& gbi);

    // --- State (mirrors what the microcode keeps in its data memory) ---
    State* state;
    std::array<Matrix4, ModelViewDepth> modelViewStack;
    std::array<std::uint32_t, ModelViewDepth> modelViewSegmentedAddress{};
    std::array<std::uint32_t, ModelViewDepth> modelViewPhysicalAddress{};
    std::int32_t modelViewStackSize = 1;
    std::array<Matrix4, ProjectionDepth> viewEstimateStack;
    std::array<Matrix4, ProjectionDepth> projectionEstimateStack;
    std::array<Matrix4, ProjectionDepth> projectionStack;
    std::array<Matrix4, ProjectionDepth> invProjectionStack;
    std::array<std::uint32_t, ProjectionDepth> projectionSegmentedAddress{};
    std::array<std::uint32_t, ProjectionDepth> projectionPhysicalAddress{};
    std::int32_t projectionStackSize = 1;
    // The per-vertex context that vertex loads copy into every vertex.
    struct VertexContext {
        std::uint16_t viewProjectionIndex = 0;
        std::uint16_t worldIndex = 0;
        std::uint16_t fogIndex = 0;
        std::uint16_t lightIndex = 0;
        std::uint16_t lookAtIndex = 0;
        std::uint8_t lightCount = 0;
    } vertexContext;
    std::uint8_t projectionChanged = 0;
    std::uint8_t invProjectionValid = 0;
    std::uint8_t viewportChanged = 0;
    Matrix4 modelViewProjection;
    std::uint8_t modelViewProjectionChanged = 0;
    std::uint8_t modelViewProjectionInserted = 0;
    std::int32_t projectionIndex = -1;
    std::array<RSPViewport, StateDepth> viewportStack;
    std::array<std::uint16_t, StateDepth> viewportOrigin{};
    std::int32_t viewportStackSize = 1;
    std::int16_t clipRatios[4] = {0, 0, 0, 0};                        // -x, -y, +x, +y
    std::array<std::array<std::uint8_t, 16>, VertexSlots> vertices{}; // raw slots, host word order
    std::array<std::uint32_t, VertexSlots> vertexIndices{};           // draw-data index of each slot
    std::array<std::uint64_t, 4> usedVertices{};
    std::array<std::uint64_t, 4> loadedVertices{};
    std::array<std::array<std::uint8_t, 16>, LightCount> lights{}; // raw records, host word order
    std::int32_t lightCount = 0;                                   // directional lights; the ambient light follows; at most 7
    // Positions in the workload's record arrays.
    std::int32_t fogRecordIndex = 0;
    std::int32_t lightRecordIndex = 0;
    std::int32_t lightRecordCount = 0;
    std::int32_t lookAtRecordIndex = 0;
    std::uint32_t colorTableAddress = 0;
    std::uint8_t fogChanged = 0;
    std::uint8_t lightsChanged = 0;
    std::uint8_t lookAtChanged = 0;
    float3 lookAt[2]; // X, Y
    struct OtherMode {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
    };
    std::array<OtherMode, StateDepth> otherModeStack{};
    std::int32_t otherModeStackSize = 1;
    std::array<std::uint32_t, StateDepth> geometryModeStack{};
    std::int32_t geometryModeStackSize = 1;
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0;
    std::uint8_t textureOn = 0;
    std::uint16_t textureScaleS = 0;
    std::uint16_t textureScaleT = 0;
    std::uint32_t objRenderMode = 0;
    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;
    std::uint8_t noNearClipping = 0;
    std::uint32_t cullBothMask = 0;
    std::uint32_t cullFrontValue = 0;
    std::uint32_t projectionFlag = 0;
    std::uint32_t loadFlag = 0;
    std::uint32_t pushFlag = 0;
    std::uint32_t shadingSmoothFlag = 0;
    std::uint8_t pointLightingFlag = 0;
    std::array<std::uint32_t, 16> segments{};
    std::array<std::uint8_t, 256> objBuffer{};
    std::array<std::uint32_t, 4> objStatus{};
    std::uint16_t defaultViewportOrigin = 2048;
    std::int16_t defaultViewportOffsetX = 0;
    std::int16_t defaultViewportOffsetY = 0;

    // Extended state.
    std::uint8_t vertexTestZMode = 0; // 0 off, 1 testing, 2 ending
    std::uint32_t vertexTestZIndex = 0;
    struct GroupStack {
        std::array<MatrixGroup, GroupDepth> entries;
        std::int32_t size = 1;
        std::uint8_t changed = 0;
        std::uint32_t currentIndex = 0;
        const MatrixGroup& top() const { return entries[size - 1]; }
    };
    GroupStack modelViewGroups;
    GroupStack projectionGroups;
    Matrix4 extendedMatrixFirst;
    Matrix4 extendedMatrixSecond;
    Matrix4 extendedProduct;
    Matrix3 extendedProductRows;
    Matrix4 extendedInverseFirst;
    Matrix4 extendedInverseSecond;
    Matrix4 extendedInverseProduct;
    std::uint32_t floatSourceData[2] = {0, 0};
    std::uint32_t floatSourceReference[2] = {0, 0};
    std::uint8_t floatSourceEnabled[2] = {0, 0};
    std::uint8_t alwaysBranch = 0;

private:
    // The rectangles a triangle's extents take from the current viewport, clip ratios and
    // scissor (the viewport within the scissor, the clip ratios' rectangle): derived again
    // when one of those differs from what they were derived from, not for every triangle.
    struct ExtentRects {
        RSPViewport viewport;
        std::int16_t clipRatios[4] = {0, 0, 0, 0};
        FixedPointRect scissor;
        FixedPointRect viewportDrawn;
        FixedPointRect clip;
        bool valid = false;
    } extentRects;
    const ExtentRects& currentExtentRects(const RSPViewport& viewport, const FixedPointRect& scissor);
    void readLookAt(std::uint32_t index, std::uint32_t address);
    void updateExtendedProduct();
    void loadExtendedMatrix(std::uint32_t address, Matrix4& matrix, Matrix4& inverseMatrix);
    void markGeometryMode() { state->markDirty(State::DirtyGeometryMode); }
    void copyUsedVertex(std::uint32_t slot);
    RSPLight lightRecord(std::uint32_t index, bool pointLighting) const;
    bool vertexRangeValid(std::uint32_t count, std::uint32_t firstSlot) const {
        return firstSlot < VertexSlots && count <= static_cast<std::uint32_t>(VertexSlots) - firstSlot;
    }
};

} // namespace Vosk
