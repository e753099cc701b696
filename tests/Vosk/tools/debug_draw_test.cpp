// The debug-draw context: back-to-front batches, the merge of kinds, the growth rule, key edges
// and cull planes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vosk/tools/debug_draw.h"

namespace {

using namespace Vosk::DebugDraw;

// A vertex at distance sqrt(d2) from the origin along x.
DebugVertex at(float d2, std::uint32_t tag = 0) { return {std::sqrt(d2), 0, 0, 1, tag}; }

// Drives a debug-draw Context through whole frames and inspects what finishFrame and beginFrame
// leave behind. The helpers place all vertices of a primitive at one squared distance, which
// serves as its sort key, and store a tag in the colour so its place in the output can be
// recognised. Drawing tests follow the order beginFrame, add, finishFrame, then read the batches.
// Input tests set fields of input and call beginFrame, which compares keys with the frame before,
// filters the cull planes and normalises the view direction.
void addTriangle(Context& c, float key, std::uint32_t tag) {
    DebugVertex v[3] = {at(key, tag), at(key, tag), at(key, tag)};
    c.addPrimitive(Triangles, v);
}
void addLine(Context& c, float key, std::uint32_t tag) {
    DebugVertex v[2] = {at(key, tag), at(key, tag)};
    c.addPrimitive(Lines, v);
}
void addPoint(Context& c, float key, std::uint32_t tag) {
    DebugVertex v[1] = {at(key, tag)};
    c.addPrimitive(Points, v);
}

TEST(DebugDraw, EmptyFrameHasNoBatches) {
    Context c;
    c.beginFrame();
    c.finishFrame();
    EXPECT_EQ(c.batches.size, 0u);
    EXPECT_EQ(c.textBatches.size, 0u);
    EXPECT_TRUE(c.finishedThisFrame);
    EXPECT_TRUE(c.sortedThisFrame);
    // Constructing a Context does not make it the current one.
    EXPECT_EQ(currentContext, &defaultContext);
}

TEST(DebugDraw, SortedTrianglesComeFarthestFirstInOneBatch) {
    Context c;
    c.beginFrame();
    c.pushSorting(true);
    addTriangle(c, 1, 1);
    addTriangle(c, 9, 9);
    addTriangle(c, 4, 4);
    c.finishFrame();
    ASSERT_EQ(c.batches.size, 1u);
    EXPECT_EQ(c.batches[0].kind, Triangles);
    ASSERT_EQ(c.batches[0].vertexCount, 9u);
    // Keys 1, 9 and 4 went in; they come out as 9, 4, 1 with three vertices each.
    const std::uint32_t order[9] = {9, 9, 9, 4, 4, 4, 1, 1, 1};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(c.batches[0].vertices[i].color, order[i]) << i;
    }
}

struct MergeRow {
    const char* label;
    std::vector<std::pair<PrimitiveKind, float>> primitives;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> batches; // kind, vertex count
};

// The merge takes the farthest primitive next and starts a new batch when the kind changes. In the
// row with lines at 9 and 5, the tie at 5 stays with lines, giving one batch of 4 vertices, and
// then come the point and the triangle.
TEST(DebugDraw, MergeEmitsOneBatchPerRunOfOneKind) {
    std::vector<MergeRow> rows = {
        {"line, point, line", {{Lines, 10}, {Points, 8}, {Lines, 6}}, {{Lines, 2}, {Points, 1}, {Lines, 2}}},
        {"tie keeps the current kind (triangles first)", {{Lines, 5}, {Triangles, 5}}, {{Triangles, 3}, {Lines, 2}}},
        {"tie after a switch keeps the new kind",
         {{Lines, 9}, {Lines, 5}, {Triangles, 5}, {Points, 5}},
         {{Lines, 4}, {Points, 1}, {Triangles, 3}}},
        {"points only", {{Points, 1}, {Points, 2}}, {{Points, 2}}},
        {"interleaved",
         {{Triangles, 6}, {Lines, 5}, {Triangles, 4}, {Lines, 3}},
         {{Triangles, 3}, {Lines, 2}, {Triangles, 3}, {Lines, 2}}},
    };
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.label);
        Context c;
        c.beginFrame();
        c.pushSorting(true);
        std::uint32_t tag = 0;
        for (auto [kind, key] : row.primitives) {
            if (kind == Triangles) addTriangle(c, key, tag++);
            if (kind == Lines) addLine(c, key, tag++);
            if (kind == Points) addPoint(c, key, tag++);
        }
        c.finishFrame();
        ASSERT_EQ(c.batches.size, row.batches.size());
        // Kept outside the batch loop, so the order is checked across batch borders too.
        float previous = INFINITY;
        for (std::uint32_t i = 0; i < c.batches.size; i++) {
            EXPECT_EQ(c.batches[i].kind, row.batches[i].first) << i;
            EXPECT_EQ(c.batches[i].vertexCount, row.batches[i].second) << i;
            // Batches cover consecutive vertices, farthest first.
            for (std::uint32_t v = 0; v < c.batches[i].vertexCount; v++) {
                float d2 = c.batches[i].vertices[v].x * c.batches[i].vertices[v].x;
                // Squaring a rounded square root can land slightly above the key, hence the small
                // tolerance for equal distances.
                EXPECT_LE(d2, previous * 1.0001f);
                previous = d2;
            }
        }
    }
}

TEST(DebugDraw, UnsortedBatchesComeFirstAndLayersKeepTheirIds) {
    Context c;
    c.beginFrame();
    addLine(c, 1, 0);
    c.enterLayer(7);
    addPoint(c, 1, 0);
    c.pushSorting(true);
    addPoint(c, 3, 0);
    c.addText(0, 0, 0, 0xFF, "hello");
    std::uint32_t layers = c.layerIds.size;
    c.enterLayer(0); // an existing layer: no new lists
    EXPECT_EQ(c.layerIds.size, layers);
    // Two layers with one list for each of the three kinds.
    EXPECT_EQ(c.unsortedLists.size, 6u);
    EXPECT_EQ(c.currentLayer, 0u);
    c.finishFrame();
    ASSERT_EQ(c.batches.size, 3u);
    EXPECT_EQ(c.batches[0].layerId, 0u);
    EXPECT_EQ(c.batches[0].kind, Lines);
    EXPECT_EQ(c.batches[1].layerId, 7u);
    EXPECT_EQ(c.batches[1].kind, Points);
    // The sorted point was added to the same layer as the unsorted one, yet it gets a batch of its
    // own after the unsorted batches.
    EXPECT_EQ(c.batches[2].layerId, 7u); // the sorted point
    ASSERT_EQ(c.textBatches.size, 1u);
    EXPECT_EQ(c.textBatches[0].layerId, 7u);
    EXPECT_STREQ(c.textBatches[0].text + c.textBatches[0].entries[0].offset, "hello");
    // The next frame starts empty but keeps the layers.
    c.beginFrame();
    c.finishFrame();
    EXPECT_EQ(c.batches.size, 0u);
    EXPECT_EQ(c.textBatches.size, 0u);
    EXPECT_EQ(c.layerIds.size, layers);
}

TEST(DebugDraw, ListsGrowByHalfFromEight) {
    GrowArray<int> a;
    std::vector<std::uint32_t> capacities;
    for (int i = 0; i < 60; i++) {
        std::uint32_t before = a.capacity;
        a.push(i);
        if (a.capacity != before) capacities.push_back(a.capacity);
    }
    // Half the old capacity is added and rounded down: 27 + 13 = 40, then 40 + 20 = 60.
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{8, 12, 18, 27, 40, 60}));
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(a[static_cast<std::uint32_t>(i)], i);
    a.clear();
    EXPECT_EQ(a.capacity, 60u); // emptied lists keep their storage
    a.release();
}

TEST(DebugDraw, KeyEdgesChangeHandleModeOnce) {
    Context c;
    c.hotId = 5;
    c.appId = 6;
    c.input.keyDown[ActionTranslate] = true;
    c.beginFrame();
    EXPECT_EQ(c.handleMode, 1u);
    // A mode change drops the hot handle, so an id from the old mode does not carry over.
    EXPECT_EQ(c.hotId, 0u);
    EXPECT_EQ(c.appId, 6u); // the third id keeps its value
    // Held: no further change, and the handle state is left alone.
    for (int frame = 0; frame < 3; frame++) {
        // These values differ from what a key press would set, so a repeated trigger while the key
        // is held would overwrite them.
        c.hotId = 9;
        c.handleMode = 2;
        c.beginFrame();
        EXPECT_EQ(c.handleMode, 2u);
        EXPECT_EQ(c.hotId, 9u);
    }
    // Scale wins over translate when both go down; local toggles on its own edge.
    c.input.keyDown[ActionTranslate] = false;
    // This frame sees the key up; without it the next press would count as still held.
    c.beginFrame();
    c.input.keyDown[ActionTranslate] = true;
    c.input.keyDown[ActionScale] = true;
    c.input.keyDown[ActionToggleLocal] = true;
    c.beginFrame();
    // Translate alone gave mode 1, so 0 shows that scale won.
    EXPECT_EQ(c.handleMode, 0u);
    EXPECT_TRUE(c.local);
    // The toggle key is still down, and a second toggle would turn local off again.
    c.beginFrame();
    EXPECT_TRUE(c.local);
    // Action 0 changes nothing.
    c.hotId = 3;
    c.input.keyDown[ActionSelect] = true;
    c.beginFrame();
    EXPECT_EQ(c.hotId, 3u);
}

TEST(DebugDraw, CullPlanesWithInfiniteWAreNotTaken) {
    Context c;
    c.beginFrame();
    EXPECT_EQ(c.activeCullPlaneCount, 0u);
    // The fourth value decides: planes 1, 2 and 5 are left out for an infinite w, while plane 3
    // stays despite its infinite normal. The kept w values 1, 2 and 3 are packed in order.
    float planes[6][4] = {{0, 0, 1, 1}, {0, 0, 0, INFINITY}, {0, 0, 0, -INFINITY}, {INFINITY, -INFINITY, 1, 2},
                          {1, 0, 0, 3}, {0, 0, 0, INFINITY}};
    std::memcpy(c.input.cullPlanes, planes, sizeof planes);
    c.beginFrame();
    ASSERT_EQ(c.activeCullPlaneCount, 3u);
    EXPECT_EQ(c.activeCullPlanes[0][3], 1.0f);
    EXPECT_EQ(c.activeCullPlanes[1][3], 2.0f);
    EXPECT_EQ(c.activeCullPlanes[1][0], INFINITY);
    EXPECT_EQ(c.activeCullPlanes[2][3], 3.0f);
    c.input.orthographic = true; // plane 0 is never taken
    c.beginFrame();
    ASSERT_EQ(c.activeCullPlaneCount, 2u);
    // With plane 0 skipped, the plane with w = 2 moves up to the first place.
    EXPECT_EQ(c.activeCullPlanes[0][3], 2.0f);
}

TEST(DebugDraw, ViewDirectionNormalisesAndZeroStaysZero) {
    Context c;
    c.beginFrame();
    EXPECT_EQ(c.input.viewDirection[0], 0.0f);
    // Dividing by a length of zero would give NaN, so the zero vector has to be left as it is.
    EXPECT_FALSE(std::isnan(c.input.viewDirection[1]));
    c.input.viewDirection[1] = -4;
    c.beginFrame();
    EXPECT_FLOAT_EQ(c.input.viewDirection[1], -1.0f);
}

} // namespace
