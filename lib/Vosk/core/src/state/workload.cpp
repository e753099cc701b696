/*
 * Collects what one frame draws: a Workload holds framebuffer pairs, a pair holds projections, and
 * a projection holds draw calls and lights, while the vertex, matrix and tile arrays lie in one
 * shared DrawData. A frame starts with begin, then a pair is added, then a projection, and only
 * then draw calls, which also update the pair's depth, dither and fill flags. Pairs, projections
 * and draw calls are kept in vectors that do not shrink on reset, so the separate counts, not the
 * vector sizes, tell which elements belong to the current frame.
 */
#include "vosk/core/workload.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vosk {

// Projections and pairs --------------------------------------------------------------------------

void Projection::reset(std::uint32_t newType, std::uint32_t newTransformIndex) {
    // Only the counts go back to zero; the old draw calls and lights stay in their vectors as
    // storage to be overwritten.
    type = newType;
    transformIndex = newTransformIndex;
    drawCallCount = 0;
    lightCount = 0;
    lightEstimator.reset();
    scissor.reset();
    reserved = 0;
}

// Grows the vector only when no slot is left over from earlier use, then widens the projection's
// scissor to cover the call.
void Projection::addDrawCall(const DrawCall& call) {
    if (drawCalls.size() <= drawCallCount) {
        drawCalls.resize(drawCallCount + 1);
    }
    drawCalls[drawCallCount++] = call;
    scissor.merge(call.scissor);
}

void Projection::addLight(const PresetLight& light) {
    if (lights.size() <= lightCount) {
        // Grows to twice the needed count: the first light makes room for 2, the third for 6.
        lights.resize(static_cast<std::size_t>(lightCount + 1) * 2);
    }
    lights[lightCount++] = light;
}

// Light estimation --------------------------------------------------------------------------------

namespace {
// Console byte k of a light record kept in host word order.
std::uint8_t lightByte(const std::uint8_t* light, std::uint32_t k) { return light[k ^ 3]; }
} // namespace

void LightEstimator::reset() {
    directions.clear();
    ambientSum = float4();
    ambientCount = 0;
}

void LightEstimator::addDirectionalLight(const std::uint8_t* light, bool skipPointLights) {
    // With skipPointLights set, a nonzero byte 3 marks a record that is left out.
    if (skipPointLights && lightByte(light, 3) != 0) {
        return;
    }
    float4 c = {lightByte(light, 0) / 255.0f, lightByte(light, 1) / 255.0f, lightByte(light, 2) / 255.0f, 0.0f};
    float w = c.x * c.x + c.y * c.y + c.z * c.z;
    // The direction bytes are signed: 127 becomes 1.0, and 0x81, which is -127, becomes -1.0.
    float4 d = {static_cast<std::int8_t>(lightByte(light, 8)) / 127.0f, static_cast<std::int8_t>(lightByte(light, 9)) / 127.0f,
                static_cast<std::int8_t>(lightByte(light, 10)) / 127.0f, 0.0f};
    // Exact float comparison works here because equal bytes go through the same division and give
    // equal values.
    for (Entry& e : directions) {
        if (e.direction.x == d.x && e.direction.y == d.y && e.direction.z == d.z) {
            e.colorSum = e.colorSum + c * w;
            e.weight += w;
            return;
        }
    }
    // A black light is stored with weight 0, which estimate passes over.
    directions.push_back({d, c * w, w});
}

// Adds to a plain sum with a count, apart from the directions; estimate does not read either of
// them.
void LightEstimator::addLight(const std::uint8_t* light) {
    ambientSum.x += lightByte(light, 0) / 255.0f;
    ambientSum.y += lightByte(light, 1) / 255.0f;
    ambientSum.z += lightByte(light, 2) / 255.0f;
    ambientCount++;
}

// Turns the direction with the greatest total weight into one light; on a tie the one added first
// wins. If there is no direction with weight, the default direction and colour below are used.
PresetLight LightEstimator::estimate(float intensity, float distance) const {
    const Entry* best = nullptr;
    for (const Entry& e : directions) {
        if (e.weight > 0.0f && (best == nullptr || e.weight > best->weight)) {
            best = &e;
        }
    }
    float3 d = {0.5f, 1.0f, 0.0f};
    float3 c = {0.8f, 0.7f, 0.6f};
    if (best != nullptr) {
        d = {best->direction.x, best->direction.y, best->direction.z};
        // Dividing by the weight gives a weighted mean. Red 1.0 (weight 1) and red 0.5 (weight
        // 0.25) from one direction sum to 1.125, and 1.125 / 1.25 is 0.9, nearer to the brighter
        // light.
        c = {best->colorSum.x / best->weight, best->colorSum.y / best->weight, best->colorSum.z / best->weight};
    }
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    PresetLight light;
    // The position is the direction scaled to the given distance from the origin, while
    // light.direction keeps its unscaled length. The default direction has length about 1.118, so
    // distance 1000 puts the light near (447, 894, 0).
    light.position = {d.x / length * distance, d.y / length * distance, d.z / length * distance};
    light.direction = d;
    light.diffuseColor = {c.x * intensity, c.y * intensity, c.z * intensity};
    light.attenuationRadius = 1e11f;
    // The radius grows with the distance, so the light looks equally large from the origin at any
    // distance.
    light.pointRadius = distance * 0.01f;
    light.spotFalloffCosine = 1.0f;
    light.spotMaxCosine = 1.0f;
    light.specularColor = {c.x * intensity * 0.5f, c.y * intensity * 0.5f, c.z * intensity * 0.5f};
    light.shadowOffset = 0.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 1;
    return light;
}

// Sets only the fields a tile copy uses; the reinterpretation fields keep their defaults.
FramebufferOperation FramebufferOperation::makeCopy(std::uint32_t address, std::uint64_t id, const TileRegion& region) {
    FramebufferOperation op;
    op.kind = TileCopy;
    op.address = address;
    op.id = id;
    op.region = region;
    return op;
}

// Leaves the colour and depth addresses alone, since addFramebufferPair sets them right after this
// call. The projections also stay allocated, and addProjection resets each one as it is reused.
void FramebufferPair::reset() {
    colorIsDepth = 0;
    endDisplayListAddress = 0;
    endDisplayListCount = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = 0;
    depthWrite = 0;
    syncRequired = 0;
    std::fill(std::begin(ditherCounts), std::end(ditherCounts), 0u);
    endReason = 0;
    discardList.clear();
    startOperations.clear();
    endOperations.clear();
    // Starts as true because addDrawCall can only clear it; a pair without draw calls therefore
    // still reads 1.
    onlyFillRects = 1;
    scissorUnion.reset();
    for (FixedPointRect& extent : drawExtents) {
        extent.reset();
    }
}

// Stores the call in the last projection and folds its mode bits into the pair's flags. The depth
// flags only ever gain bits here: a low word of 0x30 sets both depthRead and depthWrite.
void FramebufferPair::addDrawCall(const DrawCall& call) {
    if (projectionCount == 0) {
        return; // the caller adds a projection before it draws
    }
    Projection& projection = lastProjection();
    projection.addDrawCall(call);
    std::uint32_t low = call.otherModeL;
    std::uint32_t high = call.otherModeH;
    depthRead |= static_cast<std::uint8_t>((low >> 4) & 1);
    depthWrite |= static_cast<std::uint8_t>((low >> 5) & 1);
    // One call that is not a rectangle, or not in fill mode (both bits of 0x300000 set), clears
    // the flag until the next reset.
    onlyFillRects =
        static_cast<std::uint8_t>(onlyFillRects && projection.type == ProjectionRectangle && (high & 0x300000) == 0x300000);
    drawCallCount++;
    // Copy and fill modes both have bit 0x200000 set and are counted in bin 3. Other calls use
    // bits 6 and 7 of the high word, so 0x40 goes to bin 1.
    ditherCounts[(high & 0x200000) ? 3 : ((high >> 6) & 3)]++;
}

// Compares with the last projection only. An earlier match does not count, because going back to
// it would change the order of the draw calls.
bool FramebufferPair::findProjection(std::uint32_t transformIndex, std::uint32_t type) const {
    if (projectionCount == 0) {
        return false;
    }
    const Projection& last = projections[projectionCount - 1];
    return last.type == type && last.transformIndex == transformIndex;
}

// Returns the index of the new projection. Growing may move the vector, so references to
// projections taken before this call must not be used after it.
std::uint32_t FramebufferPair::addProjection(std::uint32_t transformIndex, std::uint32_t type) {
    std::uint32_t count = projectionCount + 1;
    if (projections.size() < count) {
        // Reserving double keeps later additions from moving the projections, with their own
        // vectors, each time.
        if (projections.capacity() < count) {
            projections.reserve(count * 2);
        }
        projections.resize(count);
    }
    projectionCount = count;
    projections[count - 1].reset(type, transformIndex);
    return count - 1;
}

// Returns false only when the pair's single draw call is a rectangle whose blender bits match one
// of the two patterns below. Any other number of calls gives true at once.
bool FramebufferPair::checkRectBlenders() const {
    if (drawCallCount != 1 || projectionCount == 0) {
        return true;
    }
    for (std::uint32_t i = 0; i < projectionCount; i++) {
        const Projection& p = projections[i];
        if (p.drawCallCount == 0 || p.type != ProjectionRectangle) {
            continue;
        }
        // The pair holds exactly one call, so the first is the only one to look at.
        const DrawCall& d = p.drawCalls[0];
        std::uint32_t cycleType = d.otherModeH & 0x300000;
        // Counts the blender cycles to look at: 1 or 2 by cycle type, 0 for copy and fill. Without
        // bit 0x4000 one is taken off, so a one-cycle call drops to 0 and is skipped, and a
        // two-cycle call drops to 1. The max keeps copy and fill from going to -1.
        int cycles = cycleType == 0 ? 1 : (cycleType == 0x100000 ? 2 : 0);
        if ((d.otherModeL & 0x4000) == 0) {
            cycles = std::max(cycles - 1, 0);
        }
        if (cycles == 0) {
            continue;
        }
        if ((d.otherModeL & 0x0CCC0000) == 0x0C840000) {
            return false;
        }
        // This pattern uses the other half of the bits and counts only when both cycles remain.
        if ((d.otherModeL & 0x03330000) == 0x03210000 && cycles != 1) {
            return false;
        }
    }
    return true;
}

// Draw data ------------------------------------------------------------------------------------

DrawData::DrawData() { reset(); }

// Empties the arrays but keeps their capacity for the next frame, then puts a default entry at
// index 0 of some of them, so that index 0 is valid before the display list has set anything.
void DrawData::reset() {
    posFloats.clear();
    velFloats.clear();
    tcFloats.clear();
    tcVelFloats.clear();
    normColBytes.clear();
    viewProjIndices.clear();
    worldIndices.clear();
    fogIndices.clear();
    lightIndices.clear();
    lightCounts.clear();
    lookAtIndices.clear();
    faceIndices.clear();
    modifyEntries.clear();
    clipPositions.clear();
    screenPositions.clear();
    rdpParams.clear();
    materials.clear();
    renderParams.clear();
    viewEstimates.clear();
    projectionEstimates.clear();
    viewProjTransforms.clear();
    interpolatedViewTransforms.clear();
    prevViewTransforms.clear();
    interpolatedProjTransforms.clear();
    prevProjTransforms.clear();
    interpolatedViewProjTransforms.clear();
    prevViewProjTransforms.clear();
    worldTransforms.clear();
    interpolatedWorldTransforms.clear();
    prevWorldTransforms.clear();
    invTWorldTransforms.clear();
    rdpTiles.clear();
    interpolatedRdpTiles.clear();
    gpuTiles.clear();
    callTiles.clear();
    rspViewports.clear();
    clipRatioRecords.clear();
    viewportOrigins.clear();
    rspFogs.clear();
    rspLights.clear();
    rspLookAts.clear();
    interpolatedLookAts.clear();
    loadOperations.clear();
    rawPosFloats.clear();
    rawTcFloats.clear();
    rawColFloats.clear();
    transformGroups.clear();
    worldGroupIndices.clear();
    projectionGroupIndices.clear();
    worldSegmentedAddresses.clear();
    worldPhysicalAddresses.clear();
    worldFirstVertices.clear();

    RSPViewport viewport;
    // Viewport 0 has unit scale; the clip ratio record and the origin added below belong to the
    // same first slot.
    viewport.scale[0] = viewport.scale[1] = viewport.scale[2] = 1.0f;
    rspViewports.push_back(viewport);
    viewEstimates.push_back(identityMatrix());
    projectionEstimates.push_back(identityMatrix());
    viewProjTransforms.push_back(identityMatrix());
    worldTransforms.push_back(identityMatrix());
    transformGroups.push_back(MatrixGroup());
    // The arrays that run beside the world and projection matrices get an entry too, so that their
    // indices stay in step.
    worldGroupIndices.push_back(0);
    projectionGroupIndices.push_back(0);
    worldSegmentedAddresses.push_back(0);
    worldPhysicalAddresses.push_back(0);
    worldFirstVertices.push_back(0);
    clipRatioRecords.insert(clipRatioRecords.end(), {1, 1, -1, -1});
    viewportOrigins.push_back(0);
    // Cleared last, after the default entries are in place; these are not counted until
    // recordCounts runs.
    ranges.fill(DrawDataRange());
}

// Moves only the end of each range to the current array size. Together with beginRanges this marks
// what was added since the last step: after 12 position floats, beginRanges, 9 more and
// recordCounts, the range runs from 12 to 21. An array that gets a range needs its line here.
void DrawData::recordCounts() {
    auto set = [&](Range r, std::size_t n) { ranges[r].end = n; };
    set(RangePos, posFloats.size());
    set(RangeVel, velFloats.size());
    set(RangeTc, tcFloats.size());
    set(RangeTcVel, tcVelFloats.size());
    set(RangeNormCol, normColBytes.size());
    set(RangeViewProjIndices, viewProjIndices.size());
    set(RangeWorldIndices, worldIndices.size());
    set(RangeFogIndices, fogIndices.size());
    set(RangeLightIndices, lightIndices.size());
    set(RangeLightCounts, lightCounts.size());
    set(RangeLookAtIndices, lookAtIndices.size());
    set(RangeFaceIndices, faceIndices.size());
    set(RangeModifyEntries, modifyEntries.size());
    set(RangeRdpParams, rdpParams.size());
    set(RangeMaterials, materials.size());
    set(RangeRenderParams, renderParams.size());
    set(RangeViewProjTransforms, viewProjTransforms.size());
    set(RangeWorldTransforms, worldTransforms.size());
    set(RangeRdpTiles, rdpTiles.size());
    set(RangeGpuTiles, gpuTiles.size());
    set(RangeCallTiles, callTiles.size());
    set(RangeRspViewports, rspViewports.size());
    set(RangeRspFogs, rspFogs.size());
    set(RangeRspLights, rspLights.size());
    set(RangeRspLookAts, rspLookAts.size());
    set(RangeLoadOperations, loadOperations.size());
    set(RangeRawPos, rawPosFloats.size());
    set(RangeRawTc, rawTcFloats.size());
    set(RangeRawCol, rawColFloats.size());
}

// Relies on recordCounts having run before it; elements added after the last count fall into the
// next range.
void DrawData::beginRanges() {
    for (DrawDataRange& r : ranges) {
        r.start = r.end;
    }
}

// RAM copies ------------------------------------------------------------------------------------

void RdramCopyStore::reset() {
    // The byte buffer keeps its size; only the used length and the list of copies start over.
    used = 0;
    copies.clear();
}

// Copies size bytes from src to the end of the store. Offsets are recorded instead of pointers
// because the buffer may move when it grows.
void RdramCopyStore::add(std::uint32_t pairIndex, std::uint32_t address, const std::uint8_t* src, std::uint32_t size) {
    std::uint32_t offset = used;
    // Summed in 64 bits so that a large size cannot wrap past the limit check.
    std::uint64_t newUsed = static_cast<std::uint64_t>(used) + size;
    if (newUsed > 0x7FFFFFFFull) {
        return; // beyond what one frame can copy: the store stays as it was
    }
    used = static_cast<std::uint32_t>(newUsed);
    if (bytes.size() < used) {
        // Leaves half as much again in reserve: 1000 used bytes allocate 1500.
        bytes.resize(static_cast<std::size_t>(used) * 3 / 2);
    }
    std::memcpy(bytes.data() + offset, src, size);
    copies.push_back({pairIndex, address, offset, size});
}

// Searches from the newest copy back, for the state of an address as pair pairIndex sees it. With
// copies of one address from pairs 1 and 4, asking for pair 3 gives the copy of pair 1. The
// address must be the start of a copy, and the pointer holds only until the next add or reset.
const RdramCopyStore::Copy* RdramCopyStore::find(std::uint32_t pairIndex, std::uint32_t address) const {
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
        if (it->address == address && it->pairIndex <= pairIndex) {
            return &*it;
        }
    }
    return nullptr;
}

// Workload --------------------------------------------------------------------------------------

Workload::Workload() { reset(); }

void Workload::reset() {
    frameCounter = 0;
    fbPairCount = 0;
    closedPairCount = 0;
    drawCallTotal = 0;
    gameRate = 0;
    workloadId = 0;
    frameFlag = 0;
    processedIndexCount = 0;
    resolutionScale = 1.0f;
    debugMessages.clear();
    s2dCommands.clear();
    presetLights.clear();
    textureHashRegions.clear();
    ramStore.reset();
    matrixIndicesByAddress.clear();
    groupIndexMap.clear();
    // True only the first time; from then on at least one pair exists, and fbPairs[0] can be reset
    // even though fbPairCount is 0.
    if (fbPairs.empty()) {
        fbPairs.reserve(2);
        fbPairs.resize(1);
    }
    fbPairs[0].reset();
    drawData.reset();
    viMatched = 0;
    viMatchFound = 0;
    viMatchAddress = 0;
    repeat = 0;
}

void Workload::begin(std::uint64_t counter) {
    reset();
    // Set after reset, which zeroes it.
    frameCounter = counter;
}

// A frame without draw calls can still have an effect through its pairs, so each pair in use is
// checked for content and for drawn extents.
bool Workload::drawsNothing() const {
    if (drawCallTotal != 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < fbPairCount; i++) {
        if (!fbPairs[i].isEmpty() || !fbPairs[i].drawExtents[0].isEmpty() || !fbPairs[i].drawExtents[2].isEmpty()) {
            return false;
        }
    }
    return true;
}

// Makes a pair for the given buffers the current one. An empty current pair is taken over instead
// of adding another, and the result is then false. With three closed pairs of which the last is
// empty, closedPairCount drops to 2.
bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFmt, std::uint8_t colorSiz,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    bool started = true;
    if (fbPairCount != 0 && currentPair().isEmpty()) {
        started = false;
        // A reused pair is open again, even when it was closed while empty.
        closedPairCount = std::min(closedPairCount, fbPairCount - 1);
    } else {
        fbPairCount++;
        if (fbPairs.size() < fbPairCount) {
            fbPairs.resize(fbPairCount);
        }
    }
    // Taken only after the resize above, which may move the pairs.
    FramebufferPair& pair = currentPair();
    // Has to come before the assignments; it clears what an earlier frame or the reused pair left
    // in the slot.
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return started;
}

void Workload::addDebugMessage(std::uint32_t kind, std::string text, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    DebugMessage message;
    message.kind = kind;
    message.text = std::move(text);
    message.indices[0] = a;
    message.indices[1] = b;
    message.indices[2] = c;
    debugMessages.push_back(std::move(message));
}

} // namespace Vosk
