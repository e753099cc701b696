// The debug-draw context: an immediate-mode collector of 3D debug primitives (triangles, lines,
// points, text) per layer, in submission order or sorted back to front, turned into batches at
// the end of each frame; plus the input and state of on-screen handles.
//
// Thread: the context and the sort's scratch arrays are process-wide and unsynchronised; they
// are used on the Gfx Thread inside the inspector frame only.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace Vosk::DebugDraw {

enum PrimitiveKind : std::uint32_t { Triangles = 0, Lines = 1, Points = 2, NoPrimitive = 3 };

// Vertices per primitive of each kind.
constexpr std::uint32_t verticesPerPrimitive(std::uint32_t kind) { return 3 - kind; }

struct DebugVertex {
    float x = 0, y = 0, z = 0, w = 0;
    std::uint32_t color = 0;
};

struct Batch {
    std::uint32_t layerId = 0;
    std::uint32_t kind = NoPrimitive;
    DebugVertex* vertices = nullptr;
    std::uint32_t vertexCount = 0;
};

struct TextEntry {
    float x = 0, y = 0, z = 0;
    std::uint32_t color = 0;
    std::uint32_t offset = 0; // into the context's text buffer
    std::uint32_t length = 0;
};

struct TextBatch {
    std::uint32_t layerId = 0;
    const TextEntry* entries = nullptr;
    std::uint32_t entryCount = 0;
    const char* text = nullptr;
};

struct Matrix44 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A list of trivially copyable elements with a 32-bit size and capacity. When an append finds
// it full the capacity grows to 8, or to size + size / 2 once that reaches 9. Emptying keeps the
// storage. Storage is released explicitly (the context owns its lists).
template <typename T>
struct GrowArray {
    T* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;

    static std::uint32_t grownCapacity(std::uint32_t size) {
        std::uint32_t next = size + size / 2;
        return next < 9 ? 8 : next;
    }
    void reserve(std::uint32_t wanted) {
        if (wanted <= capacity) {
            return;
        }
        T* fresh = static_cast<T*>(::operator new(sizeof(T) * wanted));
        if (size != 0) {
            std::memcpy(static_cast<void*>(fresh), data, sizeof(T) * size);
        }
        ::operator delete(data);
        data = fresh;
        capacity = wanted;
    }
    T& push(const T& value) {
        if (size == capacity) {
            reserve(grownCapacity(size));
        }
        data[size] = value;
        return data[size++];
    }
    void clear() { size = 0; }
    bool empty() const { return size == 0; }
    T& back() { return data[size - 1]; }
    const T& back() const { return data[size - 1]; }
    T& operator[](std::uint32_t i) { return data[i]; }
    const T& operator[](std::uint32_t i) const { return data[i]; }
    void release() {
        ::operator delete(data);
        data = nullptr;
        size = capacity = 0;
    }
};

using VertexList = GrowArray<DebugVertex>;

// Actions whose keys the handles read.
enum Action : std::uint32_t { ActionSelect = 0, ActionToggleLocal = 1, ActionTranslate = 2, ActionRotate = 3, ActionScale = 4 };
constexpr std::uint32_t ActionCount = 5;

// What the application hands the context each frame.
struct ApplicationInput {
    bool keyDown[ActionCount] = {false, false, false, false, false};
    // Cull planes x, y, z, w; a w of ±infinity means unset.
    float cullPlanes[6][4] = {{INFINITY, INFINITY, INFINITY, INFINITY}, {INFINITY, INFINITY, INFINITY, INFINITY},
                              {INFINITY, INFINITY, INFINITY, INFINITY}, {INFINITY, INFINITY, INFINITY, INFINITY},
                              {INFINITY, INFINITY, INFINITY, INFINITY}, {INFINITY, INFINITY, INFINITY, INFINITY}};
    float cursorRayOrigin[3] = {0, 0, 0};
    float cursorRayDirection[3] = {0, 0, 0};
    float worldUp[3] = {0, 1, 0};
    float viewOrigin[3] = {0, 0, 0};
    float viewDirection[3] = {0, 0, 0};
    float viewportSize[2] = {0, 0};
    float projectionScaleY = 1.0f;
    bool orthographic = false;
    float deltaTime = 0;
    float snapTranslation = 0;
    float snapRotation = 0;
    float snapScale = 0;
    bool flipHandlesWhenBehind = true;
    void* appData[2] = {nullptr, nullptr};
};

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Makes `id` the current layer, creating its lists the first time.
    void enterLayer(std::uint32_t id);
    // Leaves the current layer for the one entered before it (the first layer stays).
    void leaveLayer();

    void beginFrame();
    void finishFrame();
    void sortPrimitives();

    // Submission: one primitive of `kind` (its 3, 2 or 1 vertices) on the current layer, into
    // the sorted lists while the sorting flag is set.
    void addPrimitive(PrimitiveKind kind, const DebugVertex* vertices);
    void addText(float x, float y, float z, std::uint32_t color, std::string_view text);
    void pushSorting(bool sorted) { sortingStack.push(sorted); }
    void popSorting() {
        if (sortingStack.size > 1) sortingStack.size--;
    }

    // Handle state.
    bool local = false;
    std::uint32_t handleMode = 0; // 0 translate, 1 rotate, 2 scale
    std::uint32_t hotId = 0;
    std::uint32_t activeId = 0;
    float handleDepth = FLT_MAX;
    std::uint32_t appId = 0;
    std::uint32_t hotHandleId = 0;
    std::uint32_t activeHandleId = 0;
    float handleHeight = 64.0f;
    float handleSize = 5.0f;

    // State stacks; the top is the current value.
    GrowArray<std::uint32_t> colorStack;
    GrowArray<float> alphaStack;
    GrowArray<float> sizeStack;
    GrowArray<bool> sortingStack;
    GrowArray<Matrix44> matrixStack;
    GrowArray<std::uint32_t> idStack;
    GrowArray<std::uint32_t> layerIdStack;

    // Per layer: lists 3 × layer + kind.
    GrowArray<VertexList> unsortedLists;
    GrowArray<VertexList> sortedLists;
    GrowArray<std::uint32_t> layerIds;
    std::uint32_t currentLayer = 0;

    GrowArray<Batch> batches;
    bool sortedThisFrame = false;
    bool finishedThisFrame = false;

    GrowArray<GrowArray<TextEntry>> textLists;
    GrowArray<char> textBuffer;
    GrowArray<TextBatch> textBatches;

    std::uint32_t primitiveMode = 0;
    std::uint32_t primitiveKind = NoPrimitive;
    std::uint32_t primitiveVertexCount = 0;
    std::uint32_t primitiveVertexTotal = 0;

    ApplicationInput input;

    bool keyState[ActionCount] = {false, false, false, false, false};
    bool previousKeyState[ActionCount] = {false, false, false, false, false};

    float activeCullPlanes[6][4] = {};
    std::uint32_t activeCullPlaneCount = 0;

private:
    // The rebuilt sorted arrays of the last sort, one per sorted list, swapped with the lists so
    // that a steady frame allocates nothing.
    GrowArray<VertexList> sortSpares;
    void sortLayer(std::uint32_t layer);
    bool wentDown(std::uint32_t action) const { return keyState[action] && !previousKeyState[action]; }
};

// The process-wide context and the pointer to the context in use (initially the default one).
extern Context defaultContext;
extern Context* currentContext;

} // namespace Vosk::DebugDraw
