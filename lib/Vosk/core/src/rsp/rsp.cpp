/*
 * Holds the geometry side of the graphics state while a display list is walked: matrix, viewport
 * and mode stacks, lights, fog, look-at vectors and texture settings. Commands pass their
 * addresses through the segment table, read guest memory through State, and leave the old value in
 * place when the read fails. The live entry of a stack is at its size minus one, and pushes on a
 * full stack or pops of the last entry do nothing. Changes raise flags instead of recomputing
 * results at once, while other modes and image addresses are passed straight on to the RDP. The
 * matrix bits must be set by applyFamily before matrix commands are decoded.
 */
#include "vosk/core/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vosk/core/rdp.h"

namespace Vosk {

namespace {
const Matrix4 zeroMatrix = {};

// Copies the bytes in their host-order layout without swapping. The source must have 16 readable
// bytes.
void storeRaw16(std::array<std::uint8_t, 16>& dst, const std::uint8_t* src) { std::memcpy(dst.data(), src, 16); }
} // namespace

// Clears the matrix stacks at full depth, because reset() clears only the first entry of the
// projection ones.
RSP::RSP(State* owner) : state(owner) {
    modelViewStack.fill(zeroMatrix);
    viewEstimateStack.fill(zeroMatrix);
    projectionEstimateStack.fill(zeroMatrix);
    projectionStack.fill(zeroMatrix);
    invProjectionStack.fill(zeroMatrix);
    modelViewProjection = zeroMatrix;
    reset();
}

// Drops each stack to one entry. Deeper entries may keep old values, since a push overwrites an
// entry before it becomes the top.
void RSP::reset() {
    modelViewStackSize = 1;
    projectionStackSize = 1;
    viewportStackSize = 1;
    geometryModeStackSize = 1;
    otherModeStackSize = 1;
    modelViewStack.fill(zeroMatrix);
    modelViewSegmentedAddress.fill(0);
    modelViewPhysicalAddress.fill(0);
    viewEstimateStack[0] = zeroMatrix;
    projectionEstimateStack[0] = zeroMatrix;
    projectionStack[0] = zeroMatrix;
    invProjectionStack[0] = zeroMatrix;
    projectionSegmentedAddress[0] = 0;
    projectionPhysicalAddress[0] = 0;
    viewportStack[0] = RSPViewport();
    for (auto& v : vertices) {
        v.fill(0);
    }
    usedVertices.fill(0);
    loadedVertices.fill(0);
    for (auto& l : lights) {
        l.fill(0);
    }
    segments.fill(0);
    // The first modelview and projection entries are zero too, so this equals their product and
    // the changed flag can start at 0.
    modelViewProjection = zeroMatrix;
    modelViewProjectionChanged = 0;
    modelViewProjectionInserted = 0;
    lightCount = 0;
    vertexContext = VertexContext();
    vertexIndices.fill(0);
    fogRecordIndex = 0;
    lightRecordIndex = 0;
    lightRecordCount = 0;
    lookAtRecordIndex = 0;
    colorTableAddress = 0;
    fogMultiplier = 0.0f;
    fogOffset = 0.0f;
    lookAt[0] = float3();
    lookAt[1] = float3();
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;
    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;
    projectionIndex = -1;
    otherModeStack[0].low = 0;
    otherModeStack[0].high = 0x00080CFF;
    geometryModeStack[0] = 0x00800000;
    projectionChanged = 0;
    invProjectionValid = 0;
    viewportChanged = 0;
    lightsChanged = 0;
    fogChanged = 1;
    lookAtChanged = 1;
    resetExtendedState();
}

// Address translation ------------------------------------------------------------------------

std::uint32_t RSP::fromSegmentedUnaligned(std::uint32_t a) const {
    // With extended addressing on, an address with the top bit set bypasses the segment table and
    // keeps that bit, so that callers can still recognise it.
    if (state->extended.extendedAddressing && (a & 0x80000000u)) {
        return a;
    }
    // Bits 24 to 27 pick the segment and the low 24 bits are the offset. If segment 6 has base
    // 0x00200000, 0x06001234 becomes 0x00201234.
    return (a & 0xFFFFFFu) + segments[(a >> 24) & 0xF];
}

// Turns a segmented address into one for reading memory. The ordinary path keeps 24 bits and
// rounds down to eight bytes, so 0x00201234 becomes 0x00201230. An extended address only loses its
// top bit and is not rounded.
std::uint32_t RSP::fromSegmented(std::uint32_t a) const {
    std::uint32_t p = fromSegmentedUnaligned(a);
    if (state->extended.extendedAddressing && (p & 0x80000000u)) {
        return p & 0x7FFFFFFFu;
    }
    return p & 0xFFFFF8u;
}

void RSP::setSegment(std::uint32_t index, std::uint32_t base) { segments[index & 0xF] = base; }

// Matrices -----------------------------------------------------------------------------------

void RSP::matrix(std::uint32_t address, std::uint8_t params) {
    Matrix4 m;
    // A matrix that cannot be read leaves the stacks, addresses and flags as they were.
    if (!state->readFixedMatrix(fromSegmented(address), m)) {
        return;
    }
    applyMatrix(m, address, params);
}

void RSP::matrixFloat(std::uint32_t address, std::uint8_t params) {
    Matrix4 m;
    if (!state->readFloatMatrix(fromSegmented(address), m)) {
        return;
    }
    applyMatrix(m, address, params);
}

// Shared by the fixed and float commands. New matrices are multiplied on the left of the top
// entry, so they apply before the transforms already there. The projection branch works in place
// and ignores the push bit. Both branches also record where the matrix came from.
void RSP::applyMatrix(const Matrix4& m, std::uint32_t address, std::uint8_t params) {
    bool projection = (params & projectionFlag) != 0;
    bool load = (params & loadFlag) != 0;
    bool push = (params & pushFlag) != 0;
    std::uint32_t physical = fromSegmented(address);
    if (projection) {
        int i = projectionStackSize - 1;
        if (load) {
            projectionStack[i] = m;
            // Some content loads view and projection as one matrix. Such a matrix is split into
            // the two estimates; any other is taken as pure projection with an identity view.
            if (isViewProjection(m)) {
                splitViewProjection(m, viewEstimateStack[i], projectionEstimateStack[i]);
            } else {
                projectionEstimateStack[i] = m;
                viewEstimateStack[i] = identityMatrix();
            }
        } else {
            projectionStack[i] = multiply(m, projectionStack[i]);
            // An affine matrix multiplied onto the projection is taken as a camera transform and
            // goes to the view estimate. The rest, identity included, goes to the projection
            // estimate. The real product above is kept in either case.
            if (isAffine(m) && !isIdentity(m)) {
                viewEstimateStack[i] = multiply(m, viewEstimateStack[i]);
            } else {
                projectionEstimateStack[i] = multiply(m, projectionEstimateStack[i]);
            }
        }
        projectionSegmentedAddress[i] = address;
        projectionPhysicalAddress[i] = physical;
        projectionChanged = 1;
        // The stored inverse belongs to the old projection and must not be used again.
        invProjectionValid = 0;
    } else {
        // On a full stack the push is skipped but the matrix is still applied, replacing the top
        // entry.
        if (push && modelViewStackSize < ModelViewDepth) {
            modelViewStackSize++;
            modelViewStack[modelViewStackSize - 1] = modelViewStack[modelViewStackSize - 2];
        }
        int top = modelViewStackSize - 1;
        modelViewStack[top] = load ? m : multiply(m, modelViewStack[top]);
        modelViewSegmentedAddress[top] = address;
        modelViewPhysicalAddress[top] = physical;
    }
    modelViewProjectionChanged = 1;
}

// Stops at the last entry however large the count is, so there is always a modelview matrix on
// top.
void RSP::popMatrix(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && modelViewStackSize >= 2; i++) {
        modelViewStackSize--;
        modelViewProjectionChanged = 1;
    }
}

// Copies the estimates, the inverse and the addresses along with the matrix. The top keeps its
// value, so no flag is raised and a valid inverse stays valid.
void RSP::pushProjection() {
    if (projectionStackSize > ProjectionDepth - 1) {
        return;
    }
    int n = projectionStackSize;
    viewEstimateStack[n] = viewEstimateStack[n - 1];
    projectionEstimateStack[n] = projectionEstimateStack[n - 1];
    projectionStack[n] = projectionStack[n - 1];
    invProjectionStack[n] = invProjectionStack[n - 1];
    projectionSegmentedAddress[n] = projectionSegmentedAddress[n - 1];
    projectionPhysicalAddress[n] = projectionPhysicalAddress[n - 1];
    projectionStackSize++;
}

void RSP::popProjection() {
    if (projectionStackSize < 2) {
        return;
    }
    projectionStackSize--;
    modelViewProjectionChanged = 1;
    projectionChanged = 1;
    // One flag covers the inverse for the whole stack, so it cannot vouch for the one stored with
    // the entry now exposed.
    invProjectionValid = 0;
}

// Overwrites two neighbouring 16-bit parts of a matrix in place. Adding 128 with a 16-bit wrap
// lines up three blocks of 64 bytes: offsets 0xFF80 to 0xFFBF reach the modelview, 0xFFC0 to
// 0xFFFF the projection, and 0 to 63 the combined matrix. Other offsets are ignored.
void RSP::insertMatrix(std::uint32_t offset, std::uint32_t value) {
    std::uint32_t d = (offset + 128) & 0xFFFF;
    Matrix4* target;
    if (d > 191) {
        return;
    }
    if (d >= 128) {
        target = &modelViewProjection;
        modelViewProjectionInserted = 1;
        d -= 128;
    } else if (d >= 64) {
        target = &projectionStack[projectionStackSize - 1];
        projectionChanged = 1;
        invProjectionValid = 0;
        d -= 64;
    } else {
        target = &modelViewStack[modelViewStackSize - 1];
    }
    // The first 32 bytes hold the integer halves and the next 32 the fractions, eight bytes to a
    // row. Offset 36 is a fraction with inHalf 4, so it sets row 0, columns 2 and 3.
    bool integer = d < 32;
    std::uint32_t inHalf = integer ? d : d - 32;
    int row = static_cast<int>(inHalf >> 3);
    int column = static_cast<int>((d >> 1) & 3);
    auto hi = static_cast<std::uint16_t>(value >> 16);
    auto lo = static_cast<std::uint16_t>(value & 0xFFFF);
    if (integer) {
        setMatrixInteger(*target, row, column, hi);
        // From column 3 the low half has no neighbour in the row, so it is dropped and does not
        // spill into the next one.
        if (column + 1 < 4) setMatrixInteger(*target, row, column + 1, lo);
    } else {
        setMatrixFraction(*target, row, column, hi);
        if (column + 1 < 4) setMatrixFraction(*target, row, column + 1, lo);
    }
}

// Replaces the product directly. The changed flag is cleared because a pending recomputation would
// overwrite the loaded matrix.
void RSP::setCombinedMatrix(std::uint32_t address) {
    Matrix4 m;
    if (!state->readFixedMatrix(fromSegmented(address), m)) {
        return;
    }
    modelViewProjection = m;
    modelViewProjectionChanged = 0;
    modelViewProjectionInserted = 1;
}

// Rebuilds the product from the two stack tops, which discards a combined matrix that was loaded
// or patched by hand.
void RSP::updateModelViewProjection() {
    modelViewProjection = multiply(modelViewTop(), projectionTop());
    modelViewProjectionChanged = 0;
    modelViewProjectionInserted = 0;
}

// Viewport, lights, fog, texture ------------------------------------------------------------

void RSP::setViewport(std::uint32_t address) {
    // Uses the alignment last given to setViewportAlignDefaults; changing those defaults does not
    // touch a viewport already set.
    setViewportAligned(address, defaultViewportOrigin, defaultViewportOffsetX, defaultViewportOffsetY);
}

// Reads signed 16-bit values, scale at bytes 0 to 5 and translation at bytes 8 to 13. X and y have
// two fraction bits, so 640 becomes 160; z is divided by 1024. An unreadable range keeps the old
// viewport.
void RSP::setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    std::uint32_t p = fromSegmented(address);
    if (!state->rangeValid(p, 16)) {
        return;
    }
    auto s16 = [&](std::uint32_t off) { return static_cast<std::int16_t>(state->readU16(p + off)); };
    RSPViewport& v = viewportStack[viewportStackSize - 1];
    v.scale[0] = s16(0) / 4.0f;
    v.scale[1] = s16(2) / 4.0f;
    v.scale[2] = s16(4) / 1024.0f;
    // The origin and the offsets are applied before the division, so they are in quarter pixels.
    v.translate[0] = static_cast<float>(state->rdp->applyOrigin(s16(8), origin) + offsetX) / 4.0f;
    v.translate[1] = static_cast<float>(s16(10) + offsetY) / 4.0f;
    v.translate[2] = s16(12) / 1024.0f;
    viewportOrigin[viewportStackSize - 1] = origin;
    viewportChanged = 1;
}

// The origin is kept in a parallel array and has to be copied along. The top stays the same, so no
// change is flagged.
void RSP::pushViewport() {
    if (viewportStackSize > StateDepth - 1) {
        return;
    }
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOrigin[viewportStackSize] = viewportOrigin[viewportStackSize - 1];
    viewportStackSize++;
}

void RSP::popViewport() {
    if (viewportStackSize < 2) {
        return;
    }
    viewportStackSize--;
    viewportChanged = 1;
}

void RSP::setViewportAlignDefaults(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    defaultViewportOrigin = origin;
    defaultViewportOffsetX = offsetX;
    defaultViewportOffsetY = offsetY;
}

void RSP::setClipRatio(std::uint32_t index, std::int16_t value) {
    if (index > 3) {
        return;
    }
    clipRatios[index] = value;
    viewportChanged = 1;
}

void RSP::setClipRatios(std::int16_t r) {
    clipRatios[0] = r;
    clipRatios[1] = r;
    // Entries 2 and 3 mirror the first two: a ratio of 2 gives 2, 2, -2, -2.
    clipRatios[2] = static_cast<std::int16_t>(-r);
    clipRatios[3] = static_cast<std::int16_t>(-r);
    viewportChanged = 1;
}

void RSP::setLight(std::uint32_t index, std::uint32_t address) {
    const std::uint8_t* p = state->fromRDRAM(fromSegmented(address), 16);
    // Both the index and the pointer are tested before the copy, so a bad light number or address
    // leaves the lights alone.
    if (index >= LightCount || p == nullptr) {
        return;
    }
    storeRaw16(lights[index], p);
    lightsChanged = 1;
}

void RSP::setLightColor(std::uint32_t index, std::uint32_t color) {
    if (index >= LightCount) {
        return;
    }
    // The color is written to bytes 0 to 3 and again to 4 to 7, and the other eight bytes of the
    // light stay as loaded. The word is copied in host order, matching what setLight stores.
    std::memcpy(lights[index].data(), &color, 4);
    std::memcpy(lights[index].data() + 4, &color, 4);
    lightsChanged = 1;
}

void RSP::setLightCount(std::uint32_t count) {
    // The light records cover count + 1 entries (the ambient light follows) of eight.
    lightCount = std::min<std::int32_t>(static_cast<std::int32_t>(count & 0xFF), LightCount - 1);
    lightsChanged = 1;
}

// Takes three signed bytes at offset 8 as a direction and scales it to length 1, so (0, 0, 127)
// becomes (0, 0, 1). An all-zero direction skips the division and stores a default float3. Every
// index other than 1 sets the first vector.
void RSP::readLookAt(std::uint32_t index, std::uint32_t address) {
    std::uint32_t p = fromSegmented(address);
    if (!state->rangeValid(p, 16)) {
        return;
    }
    float x = static_cast<std::int8_t>(state->readU8(p + 8));
    float y = static_cast<std::int8_t>(state->readU8(p + 9));
    float z = static_cast<std::int8_t>(state->readU8(p + 10));
    float3 v;
    if (x != 0.0f || y != 0.0f || z != 0.0f) {
        float len = std::sqrt(x * x + y * y + z * z);
        v = {x / len, y / len, z / len};
    }
    lookAt[index == 1 ? 1 : 0] = v;
    lookAtChanged = 1;
}

void RSP::setLookAt(std::uint32_t index, std::uint32_t address) { readLookAt(index, address); }

// Stores the vectors as given; unlike readLookAt it does not scale them to length 1.
void RSP::setLookAtVectors(const float3& x, const float3& y) {
    lookAt[0] = x;
    lookAt[1] = y;
    lookAtChanged = 1;
}

void RSP::setFog(std::int16_t multiplier, std::int16_t offset) {
    fogMultiplier = multiplier;
    fogOffset = offset;
    fogChanged = 1;
}

void RSP::setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS, std::uint16_t scaleT) {
    textureTile = tile;
    // The command gives the highest level, so the count is one more. The cast keeps eight bits,
    // and a level of 255 wraps to 0.
    textureLevels = static_cast<std::uint8_t>(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
    state->markDirty(State::DirtyTexture);
}

// Modes and images ---------------------------------------------------------------------------

void RSP::setGeometryMode(std::uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    markGeometryMode();
}

void RSP::clearGeometryMode(std::uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    markGeometryMode();
}

// Despite its name, clearMask holds the bits to keep: it is ANDed in without being inverted, and
// setBits is added afterwards.
void RSP::modifyGeometryMode(std::uint32_t clearMask, std::uint32_t setBits) {
    auto& mode = geometryModeStack[geometryModeStackSize - 1];
    mode = (mode & clearMask) | setBits;
    markGeometryMode();
}

void RSP::pushGeometryMode() {
    if (geometryModeStackSize > StateDepth - 1) {
        return;
    }
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize < 2) {
        return;
    }
    geometryModeStackSize--;
    markGeometryMode();
}

// Each change to this stack's top value is also sent to the RDP, so that the two agree.
void RSP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    auto& top = otherModeStack[otherModeStackSize - 1];
    top.high = high;
    top.low = low;
    state->rdp->setOtherMode(high, low);
}

namespace {
// Clears a field of the given length and position and ORs in the data, which must already be
// shifted into place and is not masked. Length 3 and shift 4 clear 0x70. The 64-bit mask and the
// two limits avoid shifts by the full word width, which are undefined in C++.
std::uint32_t fieldUpdate(std::uint32_t word, std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    std::uint64_t field = length >= 32 ? 0xFFFFFFFFull : ((1ull << length) - 1);
    std::uint64_t mask = shift >= 32 ? 0 : (field << shift);
    return (word & ~static_cast<std::uint32_t>(mask)) | data;
}
} // namespace

void RSP::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    auto& top = otherModeStack[otherModeStackSize - 1];
    top.low = fieldUpdate(top.low, length, shift, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    auto& top = otherModeStack[otherModeStackSize - 1];
    top.high = fieldUpdate(top.high, length, shift, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize > StateDepth - 1) {
        return;
    }
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
}

void RSP::popOtherMode() {
    if (otherModeStackSize < 2) {
        return;
    }
    otherModeStackSize--;
    // The entry now on top may differ from the one dropped, so it is sent to the RDP again; a push
    // needs no such call.
    state->rdp->setOtherMode(otherModeHigh(), otherModeLow());
}

void RSP::setObjRenderMode(std::uint32_t mode) {
    objRenderMode = mode;
    state->markDirty(State::DirtyObjRenderMode);
}

void RSP::setNoNearClipping(bool flag) {
    auto value = static_cast<std::uint8_t>(flag ? 1 : 0);
    // Flushes before the change, so that pending draws keep the old setting, and skips the flush
    // when nothing changes.
    if (value != noNearClipping) {
        state->flush();
        noNearClipping = value;
    }
}

// Image addresses are only resolved through the segments here. Their low three bits and an
// extended top bit are passed on to the RDP.
void RSP::setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    state->rdp->setColorImage(format, size, width, fromSegmentedUnaligned(address));
}

void RSP::setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    state->rdp->setTextureImage(format, size, width, fromSegmentedUnaligned(address));
}

void RSP::setDepthImage(std::uint32_t address) { state->rdp->setDepthImage(fromSegmentedUnaligned(address)); }

// Takes over the constants of the active command set. The matrix bits differ between sets, so
// applyMatrix tests these stored flags instead of fixed values.
void RSP::applyFamily(const GBI& gbi) {
    noNearClipping = gbi.flags[GBIFlagNoN];
    cullBothMask = gbi.constant(GBIConstant::CullBoth);
    cullFrontValue = gbi.constant(GBIConstant::CullFront);
    projectionFlag = gbi.constant(GBIConstant::MatrixProjection);
    loadFlag = gbi.constant(GBIConstant::MatrixLoad);
    pushFlag = gbi.constant(GBIConstant::MatrixPush);
    shadingSmoothFlag = gbi.constant(GBIConstant::ShadingSmooth);
    pointLightingFlag = gbi.pointLighting;
}

} // namespace Vosk
