// RSP vertex processing and triangles: vertex loads become elements of the workload's
// per-vertex arrays (with the world, projection, light, fog and look-at records they use);
// triangles become face indices of the pending draw call and widen the pair's extents.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"

namespace Vosk {

namespace {
// Console byte k of a 16-byte record kept in host word order.
inline std::uint8_t recordByte(const std::array<std::uint8_t, 16>& r, std::uint32_t k) { return r[k ^ 3]; }
// The high byte comes first, so bytes 0xFF, 0xFE read as -2.
inline std::int16_t recordS16(const std::array<std::uint8_t, 16>& r, std::uint32_t k) {
    return static_cast<std::int16_t>((recordByte(r, k) << 8) | recordByte(r, k + 1));
}

template <class T>
void appendCopy(std::vector<T>& v, std::size_t index, std::size_t width) {
    // Elements are reached by index on each pass, so growth of the vector in the middle of a copy
    // does no harm. With width 3 and index 2, elements 6 to 8 are appended.
    for (std::size_t i = 0; i < width; i++) {
        v.push_back(v[index * width + i]);
    }
}

// Written as a negated comparison so that a NaN w also counts as behind.
bool behind(const float4& clip) { return !(clip.w > 0.0f); }

// Float to a quarter-pixel integer, saturating.
std::int32_t quarter(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    // Callers have already multiplied by 4. The bounds are -2^30 and 2^30 - 1, well inside the
    // int32 range, so the cast cannot overflow.
    return static_cast<std::int32_t>(std::clamp(v, -1073741824.0, 1073741823.0));
}
} // namespace

// Loads ------------------------------------------------------------------------------------------

bool RSP::slotLoaded(std::uint32_t slot) const {
    // The loaded bit alone is not enough: the stored index must also lie within the current
    // workload's vertices, or reads of the per-vertex arrays would run past their end.
    return slot < VertexSlots && ((loadedVertices[slot / 64] >> (slot % 64)) & 1) &&
           vertexIndices[slot] < state->workload().drawData.vertexCount();
}

void RSP::setVertex(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot) {
    std::uint32_t p = fromSegmented(address);
    const std::uint8_t* src = state->fromRDRAM(p, static_cast<std::uint64_t>(count) * 16);
    // Both the slot range and the source range are checked before anything is written, so a bad
    // load leaves the slots as they were. The byte count is computed in 64 bits and cannot wrap.
    if (!vertexRangeValid(count, firstSlot) || src == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::memcpy(vertices[firstSlot + i].data(), src + i * 16, 16);
    }
    processVertices(p, firstSlot, firstSlot + count, 16);
    state->sink().vertices(*state, VertexFormat::Console16, p, count, firstSlot);
}

void RSP::setVertexColorIndexed(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot) {
    // The mask rounds the address down to a multiple of 4. It keeps 24 address bits normally, and
    // 31 when extended addressing is on and the top bit is set.
    std::uint32_t p = fromSegmentedUnaligned(address) &
                      (state->extended.extendedAddressing && (address & 0x80000000u) ? 0x7FFFFFFCu : 0xFFFFFCu);
    if (!vertexRangeValid(count, firstSlot) || !state->rangeValid(p, static_cast<std::uint64_t>(count) * 12)) {
        return;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t v = p + i * 12;
        auto& slot = vertices[firstSlot + i];
        auto put = [&](std::uint32_t k, std::uint8_t value) { slot[k ^ 3] = value; };
        // Bytes 6 and 7 of the slot are left alone. Byte 7 of the source is an offset into the
        // colour table, not vertex data to be stored.
        for (std::uint32_t k = 0; k < 6; k++) {
            put(k, state->readU8(v + k));
        }
        for (std::uint32_t k = 8; k < 12; k++) {
            put(k, state->readU8(v + k));
        }
        // The offset counts bytes: 8 picks table bytes 8 to 11, which become record bytes 12 to
        // 15, where processVertices looks for the colour or normal.
        std::uint32_t color = colorTableAddress + state->readU8(v + 7);
        for (std::uint32_t k = 0; k < 4; k++) {
            put(12 + k, state->readU8(color + k)); // 0 outside guest memory
        }
    }
    processVertices(p, firstSlot, firstSlot + count, 12);
    state->sink().vertices(*state, VertexFormat::ColorIndexed12, p, count, firstSlot);
}

void RSP::setVertexExtended(std::uint32_t address, std::uint32_t count, std::uint32_t firstSlot) {
    std::uint32_t p = fromSegmented(address);
    if (!vertexRangeValid(count, firstSlot) || !state->rangeValid(p, static_cast<std::uint64_t>(count) * 24)) {
        return;
    }
    DrawData& data = state->workload().drawData;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t v = p + i * 24;
        // The first 16 bytes have the standard layout and order. The 8 bytes after them start with
        // the previous position.
        std::memcpy(vertices[firstSlot + i].data(), state->memory.rdram + v, 16);
        for (std::uint32_t k = 0; k < 3; k++) {
            auto now = static_cast<std::int16_t>(state->readU16(v + k * 2));
            auto before = static_cast<std::int16_t>(state->readU16(v + 16 + k * 2));
            // Subtracting as floats avoids 16-bit overflow: 32767 - (-32768) gives 65535. These
            // values must be appended before processVertices, which adds no velocities of its own
            // for a stride of 24.
            data.velFloats.push_back(static_cast<float>(now) - static_cast<float>(before));
        }
        data.tcVelFloats.insert(data.tcVelFloats.end(), {0.0f, 0.0f});
    }
    processVertices(p, firstSlot, firstSlot + count, 24);
    state->sink().vertices(*state, VertexFormat::Extended24, p, count, firstSlot);
}

void RSP::setColorTable(std::uint32_t address) { colorTableAddress = fromSegmented(address); }

std::uint32_t RSP::projectionType() const {
    const Matrix4& p = projectionEstimateStack[projectionStackSize - 1];
    // A perspective matrix has 0 in its last diagonal element. The test on the y scale keeps a
    // degenerate matrix from being classed as perspective.
    return (p[3][3] == 0.0f && std::fabs(p[1][1]) > 1e-6f) ? ProjectionPerspective : ProjectionOrthographic;
}

RSPLight RSP::lightRecord(std::uint32_t index, bool pointLighting) const {
    const auto& raw = lights[index];
    RSPLight light;
    for (std::uint32_t k = 0; k < 3; k++) {
        light.col[k] = recordByte(raw, k) / 255.0f;
        light.colc[k] = recordByte(raw, 4 + k) / 255.0f;
    }
    // A nonzero byte 3 selects a point light, with a 16-bit position and three attenuation bytes.
    // If it is zero, or point lighting is off, the record is read as a directional light.
    if (pointLighting && recordByte(raw, 3) != 0) {
        for (std::uint32_t k = 0; k < 3; k++) {
            light.posDir[k] = recordS16(raw, 8 + 2 * k);
        }
        light.kc = recordByte(raw, 3);
        light.kl = recordByte(raw, 7);
        light.kq = recordByte(raw, 14);
        return light;
    }
    float3 d = {static_cast<float>(static_cast<std::int8_t>(recordByte(raw, 8))),
                static_cast<float>(static_cast<std::int8_t>(recordByte(raw, 9))),
                static_cast<float>(static_cast<std::int8_t>(recordByte(raw, 10)))};
    for (int k = 0; k < 3; k++) {
        // The direction is a row vector turned by the upper 3x3 of the extended product, the same
        // product applied to the world matrices. That is why updateExtendedProduct marks the
        // lights changed.
        light.posDir[k] = d.x * extendedProductRows[0][k] + d.y * extendedProductRows[1][k] + d.z * extendedProductRows[2][k];
    }
    return light;
}

// Turns the slots from first up to, but not including, end into new workload vertices. The caller
// must have filled the slots already. Steps 1 to 6 append only the records that changed and leave
// their indices in vertexContext; step 7 then stamps those indices on each vertex. The address and
// stride serve to match vertices to the float sources.
void RSP::processVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end, std::uint32_t stride) {
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    std::uint32_t g = geometryMode();

    // 1. Model-view group.
    if (modelViewGroups.changed) {
        // The index is taken before the push, so it names the record about to be added.
        modelViewGroups.currentIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(modelViewGroups.top());
        modelViewGroups.changed = 0;
    }
    // 2. Combined matrix and world matrix.
    bool appended = false;
    if (modelViewProjectionChanged) {
        // Vectors are rows, so the model-view matrix comes first in the product.
        modelViewProjection = multiply(modelViewTop(), projectionTop());
        modelViewProjectionChanged = 0;
        modelViewProjectionInserted = 0;
        vertexContext.worldIndex = static_cast<std::uint16_t>(data.worldTransforms.size());
        // The extended product follows the model-view matrix here, while addProjection puts its
        // inverse before the projection. The two cancel: (M * E) * (inverse(E) * P) = M * P.
        data.worldTransforms.push_back(multiply(modelViewTop(), extendedProduct));
        appended = true;
    } else if (modelViewProjectionInserted) {
        modelViewProjectionInserted = 0;
        int top = projectionStackSize - 1;
        // A combined matrix was supplied directly, so the world part is recovered by multiplying
        // it by the inverse projection. That inverse is cached until it is marked invalid.
        if (!invProjectionValid) {
            invProjectionStack[top] = inverse(projectionStack[top]);
            invProjectionValid = 1;
        }
        vertexContext.worldIndex = static_cast<std::uint16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(multiply(multiply(modelViewProjection, invProjectionStack[top]), extendedProduct));
        appended = true;
    }
    if (appended) {
        int top = modelViewStackSize - 1;
        // This pairs the matrix's address with its position in worldGroupIndices, which lets
        // setMatrixGroup find the group later. The size must be read before the push below.
        w.matrixIndicesByAddress.emplace_back(modelViewPhysicalAddress[top],
                                              static_cast<std::uint32_t>(data.worldGroupIndices.size()));
        data.worldGroupIndices.push_back(modelViewGroups.currentIndex);
        data.worldSegmentedAddresses.push_back(modelViewSegmentedAddress[top]);
        data.worldPhysicalAddresses.push_back(modelViewPhysicalAddress[top]);
        // No vertex of this load has been appended yet, so the current count is the index of the
        // first vertex to use this world matrix.
        data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.worldIndices.size()));
    }
    // 3. Projection.
    if (projectionIndex < 0 || projectionChanged || viewportChanged) {
        // Pending triangles belong to the old projection and must be closed off before a new one
        // is added.
        state->flush();
        addProjection(projectionType());
    }
    // 4. Lights.
    if (g & GeometryLighting) {
        if (lightsChanged) {
            lightRecordIndex = static_cast<std::int32_t>(data.rspLights.size());
            // One more record is stored than lightCount: a count of 2 stores lights 0, 1 and 2.
            // The loop below uses the same inclusive bound.
            lightRecordCount = lightCount + 1;
            bool point = (g & GeometryPointLighting) && pointLightingFlag;
            for (std::int32_t i = 0; i <= lightCount; i++) {
                data.rspLights.push_back(lightRecord(static_cast<std::uint32_t>(i), point));
            }
            state->markDirty(State::DirtyLights);
            lightsChanged = 0;
        }
        vertexContext.lightIndex = static_cast<std::uint16_t>(lightRecordIndex);
        vertexContext.lightCount = static_cast<std::uint8_t>(lightRecordCount);
    } else {
        vertexContext.lightIndex = 0;
        vertexContext.lightCount = 0;
    }
    // 5. Fog.
    if (g & GeometryFog) {
        if (fogChanged) {
            fogRecordIndex = static_cast<std::int32_t>(data.rspFogs.size());
            data.rspFogs.push_back({fogMultiplier, fogOffset});
            fogChanged = 0;
        }
        // Stored one higher than the record index, because 0 means no fog: record 0 becomes 1.
        vertexContext.fogIndex = static_cast<std::uint16_t>(fogRecordIndex + 1);
    } else {
        vertexContext.fogIndex = 0;
    }
    // 6. Look-at.
    bool texGen = (g & (GeometryLighting | GeometryTexGen)) == (GeometryLighting | GeometryTexGen);
    if (texGen) {
        if (lookAtChanged) {
            lookAtRecordIndex = static_cast<std::int32_t>(data.rspLookAts.size());
            RSPLookAt record;
            for (int k = 0; k < 3; k++) {
                record.x[k] = lookAt[0].x * extendedProductRows[0][k] + lookAt[0].y * extendedProductRows[1][k] +
                              lookAt[0].z * extendedProductRows[2][k];
                record.y[k] = lookAt[1].x * extendedProductRows[0][k] + lookAt[1].y * extendedProductRows[1][k] +
                              lookAt[1].z * extendedProductRows[2][k];
            }
            data.rspLookAts.push_back(record);
            lookAtChanged = 0;
        }
        // Packs three facts into one number: 0 means no generated coordinates, otherwise the value
        // less 1 holds the record index times 4, plus 2 for the linear mode. Record 3 with linear
        // mode gives 1 + 12 + 2 = 15.
        vertexContext.lookAtIndex = static_cast<std::uint16_t>(1 + 4 * lookAtRecordIndex + ((g & GeometryTexGenLinear) ? 2 : 0));
    } else {
        vertexContext.lookAtIndex = 0;
    }
    // 7. Per-vertex arrays.
    auto base = static_cast<std::uint32_t>(data.worldIndices.size());
    std::size_t firstPos = data.posFloats.size();
    // The arrays of several values a vertex grow once for the whole load.
    const std::size_t count = end > first ? end - first : 0;
    // Start offsets are kept instead of pointers, since the resizes below may move the storage.
    const std::size_t firstNormCol = data.normColBytes.size();
    data.posFloats.resize(firstPos + 3 * count);
    data.normColBytes.resize(firstNormCol + 4 * count);
    // For a stride of 24, setVertexExtended has already appended the velocities. Adding zeros as
    // well would put these arrays out of step with the others.
    if (stride != 24) {
        // Zero velocities for every vertex of the load.
        data.velFloats.resize(data.velFloats.size() + 3 * count);
        data.tcVelFloats.resize(data.tcVelFloats.size() + 2 * count);
    }
    for (std::uint32_t s = first; s < end; s++) {
        const auto& v = vertices[s];
        float* position = &data.posFloats[firstPos + 3 * static_cast<std::size_t>(s - first)];
        position[0] = static_cast<float>(recordS16(v, 0));
        position[1] = static_cast<float>(recordS16(v, 2));
        position[2] = static_cast<float>(recordS16(v, 4));
        std::uint8_t* normCol = &data.normColBytes[firstNormCol + 4 * static_cast<std::size_t>(s - first)];
        for (std::uint32_t k = 0; k < 4; k++) {
            normCol[k] = recordByte(v, 12 + k);
        }
        data.viewProjIndices.push_back(vertexContext.viewProjectionIndex);
        data.worldIndices.push_back(vertexContext.worldIndex);
        data.fogIndices.push_back(vertexContext.fogIndex);
        data.lightIndices.push_back(vertexContext.lightIndex);
        data.lightCounts.push_back(vertexContext.lightCount);
        data.lookAtIndices.push_back(vertexContext.lookAtIndex);
        // The slot now points at a fresh vertex that no triangle uses, so its used bit is cleared
        // and modifyVertex may edit it in place. Slot 70, for example, is bit 6 of word 1.
        vertexIndices[s] = base + (s - first);
        usedVertices[s / 64] &= ~(1ull << (s % 64));
        loadedVertices[s / 64] |= 1ull << (s % 64);
    }
    // 8. Float vertex sources replace positions (source 0) and velocities (source 1).
    for (std::uint32_t source = 0; source < 2; source++) {
        if (!floatSourceEnabled[source]) {
            continue;
        }
        std::uint32_t dataAddress = fromSegmented(floatSourceData[source]);
        std::uint32_t reference = fromSegmented(floatSourceReference[source]);
        std::vector<float>& target = source == 0 ? data.posFloats : data.velFloats;
        // Both arrays hold three floats a vertex, so base * 3 is where this load's velocities
        // begin, whether they were zeroed here or computed by the caller.
        std::size_t targetFirst = source == 0 ? firstPos : static_cast<std::size_t>(base) * 3;
        for (std::uint32_t i = 0; i < end - first; i++) {
            std::uint64_t vertexAddress = static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(i) * stride;
            // Vertices below the reference address have no float data and keep their integer
            // values.
            if (vertexAddress < reference) {
                continue;
            }
            // The vertex's distance from the reference gives its number in the float array. With a
            // reference of 0x1000 and a stride of 16, a vertex at 0x1030 is number 3 and reads
            // from byte 36. The sum is 64-bit so that overflow is caught by the next check instead
            // of wrapping.
            std::uint64_t at = dataAddress + 12 * ((vertexAddress - reference) / stride);
            if (at > 0xFFFFFFFFull || !state->rangeValid(static_cast<std::uint32_t>(at), 12)) {
                continue;
            }
            for (std::uint32_t k = 0; k < 3; k++) {
                std::uint32_t bits = state->readU32(static_cast<std::uint32_t>(at) + k * 4);
                float f;
                // Copies the bits as they are; a cast would convert the integer's value instead.
                std::memcpy(&f, &bits, 4);
                target[targetFirst + i * 3 + k] = f;
            }
        }
    }
    // 9. Clip and screen positions.
    const RSPViewport& vp = viewportStack[viewportStackSize - 1];
    for (std::uint32_t i = 0; i < end - first; i++) {
        const float* p = &data.posFloats[firstPos + i * 3];
        // This must follow step 8, so that positions replaced by a float source are the ones
        // transformed.
        float4 c = transform({p[0], p[1], p[2], 1.0f}, modelViewProjection);
        data.clipPositions.push_back(c);
        // Screen y grows downwards, hence the negated y. A w of 0 gives an infinity or NaN here;
        // addTriangle checks the clip w before it looks at these coordinates.
        data.screenPositions.push_back({c.x / c.w * vp.scale[0] + vp.translate[0], -c.y / c.w * vp.scale[1] + vp.translate[1],
                                        c.z / c.w * vp.scale[2] + vp.translate[2], 0.0f});
    }
    // 10. Texture coordinates.
    for (std::uint32_t s = first; s < end; s++) {
        if (texGen) {
            // With generated coordinates, these two floats hold the texture scale instead of a
            // position. A nonzero look-at index tells the two uses apart.
            data.tcFloats.insert(data.tcFloats.end(), {static_cast<float>(textureScaleS), static_cast<float>(textureScaleT)});
            continue;
        }
        const auto& v = vertices[s];
        auto sProduct = static_cast<std::int32_t>(recordS16(v, 8)) * static_cast<std::int32_t>(textureScaleS);
        auto tProduct = static_cast<std::int32_t>(recordS16(v, 10)) * static_cast<std::int32_t>(textureScaleT);
        // The divisor is 32 * 65536: coordinates have 5 fraction bits and the scale has 16. A raw
        // 64 with a scale of 0x8000 gives 2097152 / 2097152 = 1.0.
        data.tcFloats.insert(data.tcFloats.end(),
                             {static_cast<float>(sProduct) / 2097152.0f, static_cast<float>(tProduct) / 2097152.0f});
    }
}

void RSP::addProjection(std::uint32_t type) {
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    // The group must be recorded first, because the projection record below stores its index.
    if (projectionGroups.changed) {
        projectionGroups.currentIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(projectionGroups.top());
        projectionGroups.changed = 0;
    }
    // If neither the projection nor the viewport changed, the existing record is reused and only
    // registered with the current pair.
    if (projectionChanged || viewportChanged) {
        int top = projectionStackSize - 1;
        vertexContext.viewProjectionIndex = static_cast<std::uint16_t>(data.viewEstimates.size());
        w.matrixIndicesByAddress.emplace_back(projectionPhysicalAddress[top],
                                              static_cast<std::uint32_t>(data.projectionGroupIndices.size()));
        // The inverses are multiplied in front to undo the extended product that processVertices
        // put into the world matrices.
        data.viewEstimates.push_back(multiply(extendedInverseFirst, viewEstimateStack[top]));
        data.projectionEstimates.push_back(multiply(extendedInverseSecond, projectionEstimateStack[top]));
        data.viewProjTransforms.push_back(multiply(extendedInverseProduct, projectionStack[top]));
        data.projectionGroupIndices.push_back(projectionGroups.currentIndex);
        data.rspViewports.push_back(viewportStack[viewportStackSize - 1]);
        data.viewportOrigins.push_back(viewportOrigin[viewportStackSize - 1]);
        data.clipRatioRecords.insert(data.clipRatioRecords.end(), {clipRatios[0], clipRatios[1], clipRatios[2], clipRatios[3]});
        projectionChanged = 0;
        viewportChanged = 0;
    }
    // currentPair needs a pair to exist, and a vertex load can come before the first triangle has
    // made one.
    if (w.fbPairCount == 0) {
        state->rdp->checkFramebufferPair();
    }
    projectionIndex = static_cast<std::int32_t>(w.currentPair().addProjection(vertexContext.viewProjectionIndex, type));
}

// Triangles --------------------------------------------------------------------------------------

void RSP::drawIndexedTri(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a >= VertexSlots || b >= VertexSlots || c >= VertexSlots) {
        return;
    }
    // The sink is told before culling and the loaded check, so it also receives triangles that
    // addTriangle drops.
    state->sink().triangle(*state, a, b, c);
    addTriangle(a, b, c, false);
}

// Adds one triangle to the pending draw call. With raw false, a, b and c are vertex slots; with
// raw true they are workload vertex indices, as endVertexTestZ passes. The triangle is checked in
// full before any state changes, so a rejected one leaves no trace.
void RSP::addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool raw) {
    std::uint32_t g = geometryMode();
    // Culling both faces draws nothing (a mask of 0 counts as culling both).
    if ((g & cullBothMask) == cullBothMask) {
        return;
    }
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    std::uint32_t indices[3] = {a, b, c};
    for (std::uint32_t& index : indices) {
        if (raw) {
            if (index >= data.vertexCount()) {
                return; // not a vertex of this workload
            }
        } else if (!slotLoaded(index)) {
            return; // a slot not loaded in this workload: the triangle is dropped
        }
    }
    // This may move to another framebuffer pair, so it comes before the projection lookup, which
    // searches the current pair only.
    state->rdp->checkFramebufferPair();
    std::uint32_t type = projectionType();
    if (!w.currentPair().findProjection(vertexContext.viewProjectionIndex, type)) {
        // Reached when the pair does not yet know this projection, for example after a pair change
        // with no new vertex load.
        state->flush();
        addProjection(type);
    }
    // The texture state is set before the dirty check, so that a change in it closes the earlier
    // draw call and this triangle joins a new one.
    state->setTextureState(textureOn, textureTile, textureLevels);
    if (state->flushIfDirty()) {
        state->updateDrawStatus();
    }
    if ((g & cullBothMask) == cullFrontValue) {
        // Swapping two corners reverses the winding, which turns front culling into back culling.
        // The area test below then needs only one sign.
        std::swap(indices[0], indices[2]);
    }
    if (!raw) {
        for (std::uint32_t& index : indices) {
            // Marks the vertex as referenced. A later modifyVertex will then copy it instead of
            // altering a triangle already recorded.
            usedVertices[index / 64] |= 1ull << (index % 64);
            index = vertexIndices[index];
        }
    }
    DrawCall& d = state->draw.drawCall;
    // Taken only now, because the indices have to be workload indices in their final order.
    const float* const coordinates[3] = {&data.tcFloats[indices[0] * 2], &data.tcFloats[indices[1] * 2],
                                         &data.tcFloats[indices[2] * 2]};
    state->rdp->updateTileBounds(coordinates);
    for (std::uint32_t index : indices) {
        data.faceIndices.push_back(index);
        std::uint16_t world = data.worldIndices[index];
        d.minWorldIndex = std::min(d.minWorldIndex, world);
        d.maxWorldIndex = std::max(d.maxWorldIndex, world);
    }
    // Visibility.
    int behindCount = 0;
    bool invalid = false, huge = false;
    const float4* s[3];
    for (int i = 0; i < 3; i++) {
        s[i] = &data.screenPositions[indices[i]];
        if (behind(data.clipPositions[indices[i]])) {
            // Screen coordinates divided by a w that is not positive mean nothing, so the checks
            // below are skipped for this corner.
            behindCount++;
            continue;
        }
        if (std::isnan(s[i]->x) || std::isnan(s[i]->y)) {
            // The limit is 4096 squared, so a coordinate of magnitude 4096 or more counts as huge.
            // Either flag turns off the area test, and the triangle is then kept as visible.
            invalid = true;
        } else if (s[i]->x * s[i]->x >= 16777216.0f || s[i]->y * s[i]->y >= 16777216.0f) {
            huge = true;
        }
    }
    bool visible = behindCount < 3;
    if (visible && (g & cullBothMask) != 0 && behindCount == 0 && !invalid && !huge) {
        // Twice the signed area. Corners (0,0), (0,10), (10,0) give 10 * 10 - 0 * 0 = 100, which
        // is visible; the opposite order gives -100 and is culled. An area of zero stays visible.
        float area = (s[1]->y - s[0]->y) * (s[2]->x - s[0]->x) - (s[2]->y - s[0]->y) * (s[1]->x - s[0]->x);
        visible = area >= 0.0f;
    }
    // Extents.
    const FixedPointRect& scissor = state->rdp->scissor();
    if (!scissor.isNull()) {
        FramebufferPair& pair = w.currentPair();
        const ExtentRects& rects = currentExtentRects(viewportStack[viewportStackSize - 1], scissor);
        if (!rects.viewportDrawn.isNull()) {
            pair.viewportExtent().merge(rects.viewportDrawn);
        }
        if (visible) {
            pair.addScissorRect(scissor);
            FixedPointRect rect;
            // With one or two corners behind, or a NaN, no bounds can be drawn from the corners,
            // so the whole scissor is assumed.
            if ((behindCount == 1 || behindCount == 2) || invalid) {
                rect = scissor;
            } else {
                // Every step from a coordinate to its quarter-pixel edge keeps the order (no
                // coordinate is NaN here), so the edges of the lowest and highest coordinates
                // are the lowest and highest edges.
                float minX = std::min({s[0]->x, s[1]->x, s[2]->x}), maxX = std::max({s[0]->x, s[1]->x, s[2]->x});
                float minY = std::min({s[0]->y, s[1]->y, s[2]->y}), maxY = std::max({s[0]->y, s[1]->y, s[2]->y});
                auto clamped = [](float v) { return std::clamp(static_cast<double>(v), -8192.0, 8192.0); };
                // The low edge is cut to a quarter pixel and the high edge is raised to a whole
                // pixel. A minimum of 10.3 gives 41, and a maximum of 10.3 gives 11 * 4 = 44.
                rect = FixedPointRect::fromCorners(
                    quarter(std::trunc(clamped(minX) * 4.0)), quarter(std::trunc(clamped(minY) * 4.0)),
                    quarter(std::ceil(clamped(maxX)) * 4.0), quarter(std::ceil(clamped(maxY)) * 4.0));
            }
            rect = rect.intersection(scissor);
            rect = rect.intersection(rects.clip);
            if (!rect.isNull()) {
                pair.colorExtent().merge(rect);
                if (otherModeLow() & 0x20) {
                    pair.depthExtent().merge(rect);
                }
            }
        }
    }
    // Culled triangles count too, since their three face indices were already appended and the
    // count must match them.
    d.triangleCount++;
}

// Caches the two rectangles that addTriangle needs, as they rarely differ between triangles. The
// reference points to a member that the next call may overwrite, so it must not be kept.
const RSP::ExtentRects& RSP::currentExtentRects(const RSPViewport& vp, const FixedPointRect& scissor) {
    ExtentRects& r = extentRects;
    // The viewport and ratios are compared bit by bit. Even a difference such as 0.0 against -0.0
    // causes only a harmless recomputation.
    if (r.valid && std::memcmp(&r.viewport, &vp, sizeof(vp)) == 0 &&
        std::memcmp(r.clipRatios, clipRatios, sizeof(clipRatios)) == 0 && r.scissor == scissor) {
        return r;
    }
    auto corner = [](double v) { return quarter(std::lround(v * 4.0)); };
    std::int32_t vx0 = corner(vp.translate[0] - vp.scale[0]), vx1 = corner(vp.translate[0] + vp.scale[0]);
    std::int32_t vy0 = corner(vp.translate[1] - vp.scale[1]), vy1 = corner(vp.translate[1] + vp.scale[1]);
    FixedPointRect viewport =
        FixedPointRect::fromCorners(std::min(vx0, vx1), std::min(vy0, vy1), std::max(vx0, vx1), std::max(vy0, vy1));
    r.viewportDrawn = viewport.intersection(scissor);
    // A positive ratio moves the edge against the scale's direction. With translate and scale both
    // 160, a ratio of 2 gives (160 - 320) * 4 = -640, and a ratio of -2 gives 1920.
    auto ratio = [](double t, double ratio, double scale) { return quarter(std::lround((t - ratio * scale) * 4.0)); };
    std::int32_t cx0 = ratio(vp.translate[0], clipRatios[0], vp.scale[0]);
    std::int32_t cx1 = ratio(vp.translate[0], clipRatios[2], vp.scale[0]);
    std::int32_t cy0 = ratio(vp.translate[1], clipRatios[1], vp.scale[1]);
    std::int32_t cy1 = ratio(vp.translate[1], clipRatios[3], vp.scale[1]);
    r.clip = FixedPointRect::fromCorners(std::min(cx0, cx1), std::min(cy0, cy1), std::max(cx0, cx1), std::max(cy0, cy1));
    // The inputs are saved with the result, as they are the key for the next lookup.
    r.viewport = vp;
    std::memcpy(r.clipRatios, clipRatios, sizeof(clipRatios));
    r.scissor = scissor;
    r.valid = true;
    return r;
}

// Vertex modification and depth branches ---------------------------------------------------------

void RSP::copyUsedVertex(std::uint32_t slot) {
    DrawData& data = state->workload().drawData;
    // Gives the slot its own copy of the vertex at the end of every per-vertex array. Recorded
    // faces still point at the old index i and keep their values. An array left out here would
    // fall out of step with the rest.
    std::uint32_t i = vertexIndices[slot];
    appendCopy(data.posFloats, i, 3);
    appendCopy(data.velFloats, i, 3);
    appendCopy(data.tcFloats, i, 2);
    appendCopy(data.tcVelFloats, i, 2);
    appendCopy(data.normColBytes, i, 4);
    appendCopy(data.viewProjIndices, i, 1);
    appendCopy(data.worldIndices, i, 1);
    appendCopy(data.fogIndices, i, 1);
    appendCopy(data.lightIndices, i, 1);
    appendCopy(data.lightCounts, i, 1);
    appendCopy(data.lookAtIndices, i, 1);
    appendCopy(data.clipPositions, i, 1);
    appendCopy(data.screenPositions, i, 1);
    // Correct only after the appends above, when the copy is the last vertex.
    vertexIndices[slot] = data.vertexCount() - 1;
    usedVertices[slot / 64] &= ~(1ull << (slot % 64));
}

void RSP::modifyVertex(std::uint32_t slot, std::uint32_t where, std::uint32_t value) {
    if (slot >= VertexSlots) {
        return;
    }
    state->sink().modifyVertex(*state, slot, where, value);
    if (!slotLoaded(slot)) {
        return;
    }
    // The copy changes the slot's index, so the index used for the edit is read after this step.
    if ((usedVertices[slot / 64] >> (slot % 64)) & 1) {
        copyUsedVertex(slot);
    }
    DrawData& data = state->workload().drawData;
    std::uint32_t i = vertexIndices[slot];
    auto high = static_cast<std::int16_t>(value >> 16);
    auto low = static_cast<std::int16_t>(value & 0xFFFF);
    switch (where) {
    case 16:
        for (std::uint32_t k = 0; k < 4; k++) {
            // The highest byte goes first: 0x11223344 stores 0x11, 0x22, 0x33, 0x44.
            data.normColBytes[i * 4 + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
        }
        // Zero means no fog and no lights, as in processVertices, so the four bytes are no longer
        // taken as a normal to be lit.
        data.fogIndices[i] = 0;
        data.lightIndices[i] = 0;
        data.lightCounts[i] = 0;
        break;
    case 20:
        // Signed values with 5 fraction bits: 0x0040FFE0 gives s = 64 / 32 = 2.0 and t = -32 / 32
        // = -1.0.
        data.tcFloats[i * 2] = high / 32.0f;
        data.tcFloats[i * 2 + 1] = low / 32.0f;
        // Without this, a vertex loaded with generated coordinates would have its new values read
        // as a texture scale.
        data.lookAtIndices[i] = 0;
        break;
    case 24:
        // The entry's lowest bit tells the kind of edit: for vertex 5, 10 marks an x and y change
        // and 11 a z change.
        data.modifyEntries.insert(data.modifyEntries.end(), {i * 2, value});
        // Signed quarter pixels: a high half of 640 becomes 160.0. The screen position is updated
        // as well, so culling and extents in addTriangle see the moved vertex.
        data.screenPositions[i].x = high / 4.0f;
        data.screenPositions[i].y = low / 4.0f;
        break;
    case 28:
        data.modifyEntries.insert(data.modifyEntries.end(), {i * 2 + 1, value});
        data.screenPositions[i].z = static_cast<float>(value) / 65536.0f;
        break;
    default: break;
    }
}

void RSP::branchZ(std::uint32_t branchAddress, std::uint32_t slot, std::uint32_t z, const GBIInstruction*& cursor) {
    bool taken = alwaysBranch || state->config.enhancementConfig.f3dexAlwaysBranch;
    if (!taken && slotLoaded(slot)) {
        float screenZ = state->workload().drawData.screenPositions[vertexIndices[slot]].z;
        // Both sides are brought to the same scale before a strict comparison. A screen z of 0.5
        // becomes 512, so z must be above 512 * 65536 = 33554432 to branch. A slot that is not
        // loaded never branches unless branching is forced.
        taken = static_cast<float>(z) / 65536.0f > screenZ * 1024.0f;
    }
    if (taken) {
        state->branchTo(cursor, fromSegmented(branchAddress));
    }
}

void RSP::branchW(std::uint32_t branchAddress, std::uint32_t slot, std::uint32_t w, const GBIInstruction*& cursor) {
    bool taken = alwaysBranch != 0;
    if (!taken && slotLoaded(slot)) {
        // Compares with the clip w directly, unscaled. modifyVertex changes only screen positions,
        // so its edits affect branchZ but not this test.
        taken = static_cast<float>(w) > state->workload().drawData.clipPositions[vertexIndices[slot]].w;
    }
    if (taken) {
        state->branchTo(cursor, fromSegmented(branchAddress));
    }
}

} // namespace Vosk
