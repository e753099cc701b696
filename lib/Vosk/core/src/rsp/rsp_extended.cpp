/*
 * Keeps the state behind the extended commands: matrix group stacks, an extra pair of matrices,
 * depth-tested vertices and float vertex sources. Most calls only store values and raise change
 * flags. The next vertex load in processVertices or addProjection turns them into workload
 * records. Group edits are the exception, since they rewrite records already made. The depth
 * vertex test draws at once through addTriangle, and vertexTestZ must run before endVertexTestZ,
 * which reuses the vertex index it saved.
 */
#include <cstring>

#include "vosk/core/rsp.h"

namespace Vosk {

void RSP::setMatrixGroup(std::uint32_t id, bool push, bool projection, const std::uint8_t settings[13], bool editA, bool editB) {
    if (editA && editB) {
        // Edit the groups recorded for matrices loaded from this address this frame.
        std::uint32_t physical = fromSegmented(id);
        Workload& w = state->workload();
        DrawData& records = w.drawData;
        for (const auto& [address, value] : w.matrixIndicesByAddress) {
            if (address != physical) {
                continue;
            }
            std::uint32_t groupIndex;
            if (projection && value < records.projectionGroupIndices.size()) {
                groupIndex = records.projectionGroupIndices[value];
            } else if (value < records.worldGroupIndices.size()) {
                groupIndex = records.worldGroupIndices[value];
            } else {
                continue;
            }
            if (groupIndex >= records.transformGroups.size()) {
                continue;
            }
            MatrixGroup& group = records.transformGroups[groupIndex];
            // Byte 12 decides whether a recorded group accepts edits. The copy replaces that byte
            // too, so an edit whose own byte 12 is not 1 closes the group to later edits.
            if (group.settings[12] == 1) {
                std::memcpy(group.settings, settings, 13);
            }
        }
        return;
    }
    GroupStack& stack = projection ? projectionGroups : modelViewGroups;
    // A push onto a full stack overwrites the top entry instead of growing. The stack never drops
    // below one entry, so size - 1 stays a valid index.
    if (push && stack.size < GroupDepth) {
        stack.size++;
    }
    MatrixGroup& top = stack.entries[stack.size - 1];
    top.id = id;
    std::memcpy(top.settings, settings, 13);
    stack.changed = 1;
}

void RSP::popMatrixGroup(std::uint8_t count, bool projection) {
    GroupStack& stack = projection ? projectionGroups : modelViewGroups;
    // The bottom entry is never popped: with size 3 and count 5, the loop stops at size 1.
    for (std::uint32_t i = 0; i < count && stack.size >= 2; i++) {
        stack.size--;
        stack.changed = 1;
    }
}

void RSP::updateExtendedProduct() {
    extendedProduct = multiply(extendedMatrixFirst, extendedMatrixSecond);
    extendedProductRows = upper3x3(extendedProduct);
    extendedInverseProduct = inverse(extendedProduct);
    // World, projection, light and look-at records all have this product or its inverse baked in,
    // so each must be rebuilt at the next load.
    projectionChanged = 1;
    modelViewProjectionChanged = 1;
    lightsChanged = 1;
    lookAtChanged = 1;
}

void RSP::setExtendedMatrixFirst(std::uint32_t address) {
    loadExtendedMatrix(address, extendedMatrixFirst, extendedInverseFirst);
}

void RSP::setExtendedMatrixSecond(std::uint32_t address) {
    loadExtendedMatrix(address, extendedMatrixSecond, extendedInverseSecond);
}

void RSP::loadExtendedMatrix(std::uint32_t address, Matrix4& matrix, Matrix4& inverseMatrix) {
    Matrix4 m;
    // A failed read leaves the old matrix, its inverse and the product untouched.
    if (!state->readFloatMatrix(fromSegmented(address), m)) {
        return;
    }
    matrix = m;
    inverseMatrix = inverse(m);
    updateExtendedProduct();
}

void RSP::vertexTestZ(std::uint32_t slot) {
    if (slot >= VertexSlots) {
        return;
    }
    vertexTestZMode = 1;
    // The workload index is kept rather than the slot, because the slot may be reloaded before
    // endVertexTestZ.
    vertexTestZIndex = vertexIndices[slot];
    state->markDirty(State::DirtyVertexTest);
    addTriangle(slot, slot, slot, false);
    vertexTestZMode = 0;
    // Marking dirty again after the mode returns to 0 keeps later triangles out of this draw call.
    state->markDirty(State::DirtyVertexTest);
}

void RSP::endVertexTestZ() {
    vertexTestZMode = 2;
    state->markDirty(State::DirtyVertexTest);
    // The saved value is already a workload index, hence raw = true.
    addTriangle(vertexTestZIndex, vertexTestZIndex, vertexTestZIndex, true);
    vertexTestZMode = 0;
    state->markDirty(State::DirtyVertexTest);
}

void RSP::setVertexFloatSource(std::uint32_t index, bool enabled, std::uint32_t dataAddress, std::uint32_t referenceAddress) {
    if (index > 1) {
        return; // two sources exist
    }
    floatSourceEnabled[index] = enabled ? 1 : 0;
    floatSourceData[index] = dataAddress;
    floatSourceReference[index] = referenceAddress;
}

void RSP::resetExtendedState() {
    vertexTestZMode = 0;
    vertexTestZIndex = 0;
    defaultViewportOrigin = 2048;
    defaultViewportOffsetX = 0;
    defaultViewportOffsetY = 0;
    viewportOrigin[0] = 2048;
    for (GroupStack* stack : {&modelViewGroups, &projectionGroups}) {
        stack->size = 1;
        stack->changed = 0;
        stack->currentIndex = 0;
        stack->entries[0] = MatrixGroup();
    }
    extendedMatrixFirst = identityMatrix();
    extendedMatrixSecond = identityMatrix();
    extendedProduct = identityMatrix();
    extendedProductRows = upper3x3(identityMatrix());
    extendedInverseFirst = identityMatrix();
    extendedInverseSecond = identityMatrix();
    extendedInverseProduct = identityMatrix();
    floatSourceData[0] = floatSourceData[1] = 0;
    floatSourceReference[0] = floatSourceReference[1] = 0;
    floatSourceEnabled[0] = floatSourceEnabled[1] = 0;
    alwaysBranch = 0;
}

} // namespace Vosk
