/*
 * Collects debug vertices and text per layer during a frame and turns them into draw batches.
 * beginFrame empties the lists and takes in the new input, addPrimitive and addText fill the lists
 * of the current layer, and finishFrame emits the batches. Unsorted primitives become one batch
 * per layer and kind, while sorted ones are ordered far to near and merged across kinds. Batches
 * hold pointers into the vertex lists and the text buffer, so they must be consumed before
 * anything more is added or the next frame begins.
 */
#include "vosk/tools/debug_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vosk::DebugDraw {

namespace {

struct SortEntry {
    float key;
    const DebugVertex* first;
};

// The sort's scratch arrays, one per kind, shared by every context and released at exit.
struct SortScratch {
    GrowArray<SortEntry> entries[3];
    ~SortScratch() {
        for (auto& e : entries) {
            e.release();
        }
    }
};
SortScratch sortScratch;

// Larger keys first.
int compareFarthestFirst(const void* a, const void* b) {
    // Equal keys return 0, and since qsort is not stable, primitives at the same distance may come
    // out in either order.
    float ka = static_cast<const SortEntry*>(a)->key;
    float kb = static_cast<const SortEntry*>(b)->key;
    if (ka < kb) return 1;
    if (ka > kb) return -1;
    return 0;
}

// The inner lists go first, because once the outer array is released they can no longer be
// reached.
void releaseLists(GrowArray<VertexList>& lists) {
    for (std::uint32_t i = 0; i < lists.size; i++) {
        lists[i].release();
    }
    lists.release();
}

} // namespace

Context defaultContext;
Context* currentContext = &defaultContext;

// Gives every stack a bottom entry so that back() has a value before the first push, and enters
// layer 0 so that currentLayer refers to lists that exist.
Context::Context() {
    matrixStack.push(Matrix44{});
    colorStack.push(0xFFFFFFFFu);
    alphaStack.push(1.0f);
    sizeStack.push(1.0f);
    sortingStack.push(false);
    enterLayer(0);
    idStack.push(0x811C9DC5u);
}

Context::~Context() {
    releaseLists(unsortedLists);
    releaseLists(sortedLists);
    releaseLists(sortSpares);
    for (std::uint32_t i = 0; i < textLists.size; i++) {
        textLists[i].release();
    }
    textLists.release();
    layerIds.release();
    batches.release();
    textBuffer.release();
    textBatches.release();
    colorStack.release();
    alphaStack.release();
    sizeStack.release();
    sortingStack.release();
    matrixStack.release();
    idStack.release();
    layerIdStack.release();
}

// Finds the layer by linear search or appends it to all the parallel arrays at once. Layer index L
// owns vertex lists 3L to 3L+2, one per kind, and text list L. With layerIds {0, 7}, entering 7
// gives index 1 and lists 3 to 5.
void Context::enterLayer(std::uint32_t id) {
    std::uint32_t index = 0;
    while (index < layerIds.size && layerIds[index] != id) {
        index++;
    }
    if (index == layerIds.size) {
        for (int k = 0; k < 3; k++) {
            unsortedLists.push(VertexList{});
        }
        for (int k = 0; k < 3; k++) {
            sortedLists.push(VertexList{});
            sortSpares.push(VertexList{});
        }
        textLists.push(GrowArray<TextEntry>{});
        layerIds.push(id);
    }
    layerIdStack.push(id);
    currentLayer = index;
}

void Context::leaveLayer() {
    // The bottom entry pushed by the constructor stays, so an unmatched leave does nothing.
    if (layerIdStack.size <= 1) {
        return;
    }
    layerIdStack.size--;
    std::uint32_t id = layerIdStack.back();
    for (std::uint32_t i = 0; i < layerIds.size; i++) {
        if (layerIds[i] == id) {
            currentLayer = i;
            return;
        }
    }
}

void Context::beginFrame() {
    primitiveMode = 0;
    primitiveKind = NoPrimitive;
    for (std::uint32_t i = 0; i < unsortedLists.size; i++) {
        unsortedLists[i].clear();
        sortedLists[i].clear();
    }
    batches.clear();
    for (std::uint32_t i = 0; i < textLists.size; i++) {
        textLists[i].clear();
    }
    textBatches.clear();
    textBuffer.clear();
    sortedThisFrame = false;
    finishedThisFrame = false;

    // A zero direction stays zero rather than becoming NaN.
    float* d = input.viewDirection;
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // An infinite length is skipped too: components near 1e20 overflow when squared, and dividing
    // by infinity would wipe out the direction.
    if (length > 0 && std::isfinite(length)) {
        for (int i = 0; i < 3; i++) {
            d[i] /= length;
        }
    }

    // The old state is saved before it is overwritten, so the two arrays describe consecutive
    // frames and a fresh press can be told from a held key.
    for (std::uint32_t a = 0; a < ActionCount; a++) {
        previousKeyState[a] = keyState[a];
        keyState[a] = input.keyDown[a];
    }

    activeCullPlaneCount = 0;
    for (std::uint32_t p = 0; p < 6; p++) {
        if (p == 0 && input.orthographic) {
            continue;
        }
        // Planes with an infinite fourth component are dropped and the rest are packed without
        // gaps, so an index into activeCullPlanes need not match the input's index.
        if (std::fabs(input.cullPlanes[p][3]) == INFINITY) {
            continue;
        }
        std::memcpy(activeCullPlanes[activeCullPlaneCount++], input.cullPlanes[p], sizeof(float) * 4);
    }

    bool changed = false;
    // If several mode keys go down in one frame, scale wins over translate and translate over
    // rotate.
    if (wentDown(ActionScale)) {
        handleMode = 0;
        changed = true;
    } else if (wentDown(ActionTranslate)) {
        handleMode = 1;
        changed = true;
    } else if (wentDown(ActionRotate)) {
        handleMode = 2;
        changed = true;
    }
    if (wentDown(ActionToggleLocal)) {
        local = !local;
        changed = true;
    }
    // Hot and active ids belong to the old handles, so a change of mode or space drops them.
    if (changed) {
        hotId = activeId = 0;
        hotHandleId = activeHandleId = 0;
        handleDepth = FLT_MAX;
    }
}

void Context::addPrimitive(PrimitiveKind kind, const DebugVertex* vertices) {
    if (kind >= NoPrimitive) {
        return;
    }
    bool sorted = sortingStack.back();
    // An out-of-range kind would land in another layer's lists here, hence the check above.
    VertexList& list = (sorted ? sortedLists : unsortedLists)[3 * currentLayer + kind];
    for (std::uint32_t i = 0; i < verticesPerPrimitive(kind); i++) {
        list.push(vertices[i]);
    }
}

void Context::addText(float x, float y, float z, std::uint32_t color, std::string_view text) {
    // Stores an offset rather than a pointer because textBuffer may move as it grows. Adding "ab"
    // and then "cde" gives offsets 0 and 3, as the terminator takes a byte but is not counted in
    // the length.
    TextEntry entry{x, y, z, color, textBuffer.size, static_cast<std::uint32_t>(text.size())};
    for (char c : text) {
        textBuffer.push(c);
    }
    textBuffer.push('\0');
    textLists[currentLayer].push(entry);
}

void Context::finishFrame() {
    finishedThisFrame = true;
    for (std::uint32_t i = 0; i < unsortedLists.size; i++) {
        VertexList& list = unsortedLists[i];
        if (!list.empty()) {
            batches.push({layerIds[i / 3], i % 3, list.data, list.size});
        }
    }
    // If sortPrimitives already ran this frame, its batches are in the array and must not be added
    // twice.
    if (!sortedThisFrame) {
        sortPrimitives();
    }
    for (std::uint32_t i = 0; i < textLists.size; i++) {
        if (!textLists[i].empty()) {
            textBatches.push({layerIds[i], textLists[i].data, textLists[i].size, textBuffer.data});
        }
    }
}

void Context::sortPrimitives() {
    for (std::uint32_t layer = 0; layer < layerIds.size; layer++) {
        sortLayer(layer);
    }
    sortedThisFrame = true;
}

// Works in two stages: it sorts the primitives within each kind, then merges the three sorted
// kinds into batches. The merge relies on entry p of a kind's scratch array describing primitive p
// of the rebuilt list.
void Context::sortLayer(std::uint32_t layer) {
    const float* eye = input.viewOrigin;
    std::uint32_t primitives[3] = {0, 0, 0};
    for (std::uint32_t kind = 0; kind < 3; kind++) {
        VertexList& list = sortedLists[3 * layer + kind];
        if (list.empty()) {
            continue;
        }
        std::uint32_t n = verticesPerPrimitive(kind);
        std::uint32_t count = list.size / n;
        primitives[kind] = count;
        GrowArray<SortEntry>& scratch = sortScratch.entries[kind];
        scratch.clear();
        scratch.reserve(std::max<std::uint32_t>(8, count));
        for (std::uint32_t p = 0; p < count; p++) {
            const DebugVertex* first = list.data + p * n;
            float sum = 0;
            for (std::uint32_t v = 0; v < n; v++) {
                float dx = first[v].x - eye[0], dy = first[v].y - eye[1], dz = first[v].z - eye[2];
                sum += dx * dx + dy * dy + dz * dz;
            }
            // The key is the mean squared distance from the eye: a primitive with vertices at
            // distances 1 and 3 gets (1 + 9) / 2 = 5.
            scratch.push({sum / static_cast<float>(n), first});
        }
        std::qsort(scratch.data, scratch.size, sizeof(SortEntry), compareFarthestFirst);
        // The rebuilt array takes the spare's storage; the old array becomes the spare.
        VertexList& spare = sortSpares[3 * layer + kind];
        spare.clear();
        spare.reserve(std::max<std::uint32_t>(8, list.size));
        for (std::uint32_t p = 0; p < count; p++) {
            for (std::uint32_t v = 0; v < n; v++) {
                spare.push(scratch[p].first[v]);
            }
        }
        std::swap(list, spare);
    }
    if (primitives[0] == 0 && primitives[1] == 0 && primitives[2] == 0) {
        return;
    }
    std::uint32_t layerId = layerIds[layer];
    std::uint32_t cursor[3] = {0, 0, 0};
    std::uint32_t current = 0;
    bool firstStep = true;
    for (;;) {
        std::uint32_t chosen = NoPrimitive;
        float best = 0;
        for (std::uint32_t j = 0; j < 3; j++) {
            std::uint32_t kind = (current + j) % 3;
            if (cursor[kind] >= primitives[kind]) {
                continue;
            }
            float key = sortScratch.entries[kind][cursor[kind]].key;
            // The scan starts at the kind drawn last and needs a strictly larger key to switch, so
            // ties extend the current batch instead of starting a new one.
            if (chosen == NoPrimitive || key > best) {
                chosen = kind;
                best = key;
            }
        }
        if (chosen == NoPrimitive) {
            break;
        }
        std::uint32_t n = verticesPerPrimitive(chosen);
        // On the first step the last batch may come from the unsorted lists with the same layer
        // and kind, and its vertices lie in another array, so it must not be extended. Later steps
        // can extend because the cursor walks the list in order. Keys {9, 4} for kind 0 and {6}
        // for kind 1 give three batches; with {3} they give two.
        if (!firstStep && !batches.empty() && batches.back().layerId == layerId && batches.back().kind == chosen) {
            batches.back().vertexCount += n;
        } else {
            batches.push({layerId, chosen, sortedLists[3 * layer + chosen].data + cursor[chosen] * n, n});
            current = chosen;
        }
        cursor[chosen]++;
        firstStep = false;
    }
}

} // namespace Vosk::DebugDraw
