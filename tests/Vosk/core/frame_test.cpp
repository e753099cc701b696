// Draw calls, framebuffer pairs, rectangles, texture tiles and frame completion: the workload
// that the display-list side hands over at full sync.
#include <array>
#include <cmath>
#include <functional>

#include "frame_fixture.h"
#include "vosk/core/draw_call_analysis.h"
#include "vosk/core/workload_json.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::DrawCall;
using Vosk::FixedPointRect;

namespace {

// Combine words (the command byte is added): (0 - 0) * 0 + D in both cycles, colour and alpha.
constexpr std::uint32_t combineLow = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr std::uint32_t combineHigh(std::uint32_t d, std::uint32_t alphaD) {
    return (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (d << 15) | (7u << 12) | (alphaD << 9) | (d << 6) | (7u << 3) |
           alphaD;
}
// D = TEXEL0 (1); D = SHADE (4).
constexpr std::uint32_t CombineTexel0Low = combineLow;
constexpr std::uint32_t CombineTexel0High = combineHigh(1, 1);
constexpr std::uint32_t CombineShadeLow = combineLow;
constexpr std::uint32_t CombineShadeHigh = combineHigh(4, 4);

TEST_F(FrameTest, TrianglesWithACombineChangeBetweenThemAreTwoDrawCalls) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {f3dex2::tri1(0, 1, 2), rdp::combine(CombineShadeLow, CombineShadeHigh), f3dex2::tri1(3, 1, 2), rdp::fullSync(),
             f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(queue.completedCount(), 1u);
    const Vosk::Workload& w = lastFrame();
    auto calls = drawCalls(w);
    ASSERT_EQ(calls.size(), 2u);
    // The first draw copies every group: the dirty set starts full.
    EXPECT_EQ(calls[0]->changedGroups & 0x0FFFFFFFu, 0x0FFFFFFFu);
    EXPECT_EQ(calls[1]->changedGroups, 1u << 7);
    EXPECT_EQ(calls[1]->colorCombiner[0], 0xFC000000u | CombineShadeLow);
    EXPECT_EQ(calls[0]->triangleCount, 1u);
    EXPECT_EQ(calls[1]->callIndex, 1u);
    EXPECT_EQ(calls[1]->faceIndexStart, 3u);
    EXPECT_EQ(w.drawData.faceIndices, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 2}));
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].endReason, 5u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x100000u);
    EXPECT_EQ(w.fbPairs[0].projections[0].type, Vosk::ProjectionOrthographic);
    EXPECT_EQ(w.workloadId, 1u);
    EXPECT_EQ(miInterrupt, 0x20u);
    // The colour extent covers the drawn triangles (quarter pixels), inside the scissor.
    FixedPointRect extent = w.fbPairs[0].drawExtents[0];
    EXPECT_EQ(extent, FixedPointRect::fromCorners(160 * 4, 0, 320 * 4, 120 * 4));
    // Each call asked for its shader with the description it completed with.
    ASSERT_EQ(services.shaders.size(), 2u);
    EXPECT_EQ(services.shaders[1], calls[1]->renderParams);
    EXPECT_EQ(w.drawData.renderParams.size(), 2u);
    EXPECT_EQ(w.drawData.materials.size(), 2u);
}

TEST_F(FrameTest, EachShaderDescriptionIsAskedForOnceAFrame) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    // Four draw calls alternating between two combiners, then a frame of one of them again.
    put(at, {rdp::combine(CombineShadeLow, CombineShadeHigh), f3dex2::tri1(0, 1, 2),
             rdp::combine(CombineTexel0Low, CombineTexel0High), f3dex2::tri1(3, 1, 2),
             rdp::combine(CombineShadeLow, CombineShadeHigh), f3dex2::tri1(0, 1, 2),
             rdp::combine(CombineTexel0Low, CombineTexel0High), f3dex2::tri1(3, 1, 2), rdp::fullSync(),
             rdp::combine(CombineShadeLow, CombineShadeHigh), f3dex2::vtx(6, 0, 0x2000), f3dex2::tri1(0, 1, 2), rdp::fullSync(),
             f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(queue.completedCount(), 2u);
    auto calls = drawCalls(queue.completed(0));
    ASSERT_EQ(calls.size(), 4u);
    ASSERT_NE(calls[0]->renderParams, calls[1]->renderParams);
    ASSERT_EQ(services.shaders.size(), 3u);
    EXPECT_EQ(services.shaders[0], calls[0]->renderParams);
    EXPECT_EQ(services.shaders[1], calls[1]->renderParams);
    EXPECT_EQ(services.shaders[2], drawCalls(queue.completed(1))[0]->renderParams) << "the next frame asks again";
    EXPECT_EQ(queue.completed(0).drawData.renderParams.size(), 4u);
}

TEST_F(FrameTest, TriangleExtentsFollowScissorAndViewportChangesBetweenTriangles) {
    basicScene();
    // A second viewport of the same size, moved 40 pixels right and 30 down.
    putViewport(0x4200, 640, 480, 800, 600);
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {rdp::scissor(0, 0, 0, 200 * 4, 60 * 4), f3dex2::tri1(0, 1, 2), rdp::scissor(0, 0, 0, 1280, 960),
             f3dex2::moveMem(0x08, (16 / 8 - 1) << 3, 0x4200), f3dex2::vtx(6, 0, 0x2000), f3dex2::tri1(0, 1, 2), rdp::fullSync(),
             f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(queue.completedCount(), 1u);
    const Vosk::Workload& w = lastFrame();
    ASSERT_EQ(w.fbPairCount, 1u);
    // Drawn: the first triangle inside the small scissor (x 160 to 200, y 0 to 60), the second
    // in the moved viewport (x 200 to 360, y 30 to 150) inside the whole image; quarter pixels.
    EXPECT_EQ(w.fbPairs[0].drawExtents[0], FixedPointRect::fromCorners(160 * 4, 0, 320 * 4, 150 * 4));
    // The viewports inside each triangle's scissor: x 0 to 200, y 0 to 60, then x 40 to 320,
    // y 30 to 240.
    EXPECT_EQ(w.fbPairs[0].drawExtents[1], FixedPointRect::fromCorners(0, 0, 320 * 4, 240 * 4));
}

TEST_F(FrameTest, TriangleExtentsFollowClipRatioChangesBetweenTriangles) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    // The -x clip ratio at 0 puts the clip rectangle's left edge at the viewport's middle
    // (x 160), where the first triangle starts; back at 2 it is left of the image again, and the
    // second triangle (x 0 to 160) is drawn whole.
    put(at, {f3dex2::moveWord(4, 0x04, 0), f3dex2::tri1(0, 1, 2), f3dex2::moveWord(4, 0x04, 2), f3dex2::tri1(4, 0, 2),
             rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(queue.completedCount(), 1u);
    const Vosk::Workload& w = lastFrame();
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].drawExtents[0], FixedPointRect::fromCorners(0, 0, 320 * 4, 120 * 4));
}

TEST_F(FrameTest, AStateChangeWithoutATriangleLeavesNoDrawCall) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {rdp::envColor(0x11223344), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    EXPECT_TRUE(drawCalls(lastFrame()).empty());
    // The next frame draws with the latest state.
    put(0x1800, {f3dex2::vtx(3, 0, 0x2000), f3dex2::tri1(0, 1, 2), rdp::fullSync(), f3dex2::endDl()});
    run(0x1800);
    auto calls = drawCalls(lastFrame());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0]->rdpParams.envColor.x, 0x11 / 255.0f);
}

TEST_F(FrameTest, TrianglesOnSlotsNotLoadedInTheFrameAreDropped) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at,
        {f3dex2::tri1(0, 1, 2), rdp::fullSync(), f3dex2::tri1(0, 1, 2), f3dex2::tri1(7, 8, 9), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(queue.completedCount(), 2u);
    EXPECT_EQ(drawCalls(queue.completed(0)).size(), 1u);
    // The slots were loaded for the previous frame's draw data: nothing is drawn from them.
    EXPECT_TRUE(drawCalls(queue.completed(1)).empty());
    EXPECT_TRUE(queue.completed(1).drawData.faceIndices.empty());
}

TEST_F(FrameTest, TextureLoadFromTheDrawnColourImageEndsThePairWithReasonOne) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    // Draw, then load a texture from the first rows of the colour image being drawn.
    put(at, {f3dex2::tri1(0, 1, 2), rdp::textureImage(0, 2, 320, 0x100000), rdp::setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0),
             rdp::tileOp(0xF4, 7, 0, 0, 60, 60), f3dex2::tri1(3, 1, 2), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    const Vosk::Workload& w = lastFrame();
    ASSERT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.fbPairs[0].endReason, 1u);
    EXPECT_EQ(w.fbPairs[1].endReason, 5u);
    EXPECT_EQ(w.fbPairs[0].drawCallCount, 1u);
    EXPECT_EQ(w.fbPairs[1].drawCallCount, 1u);
    ASSERT_EQ(w.drawData.loadOperations.size(), 1u);
    // The load stored the tile size it loaded.
    EXPECT_EQ(w.drawData.loadOperations[0].tile.lrs, 60);
    EXPECT_EQ(w.drawData.loadOperations[0].tileIndex, 7);
}

TEST_F(FrameTest, VertexDepthTestBracketsItsDrawCallsWithMarkers) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {f3dex2::tri1(0, 1, 2), f3dex2::endDl()});
    run(0x1000);
    rsp().vertexTestZ(1);
    rsp().addTriangle(3, 1, 2, false);
    rsp().addTriangle(4, 1, 2, false);
    rsp().endVertexTestZ();
    state->fullSync();
    auto calls = drawCalls(lastFrame());
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]->vertexTestMode, 0);
    EXPECT_EQ(calls[1]->vertexTestMode, 1);
    EXPECT_EQ(calls[1]->vertexTestIndex, 1u);
    EXPECT_EQ(calls[2]->vertexTestMode, 0);
    EXPECT_EQ(calls[2]->triangleCount, 2u);
    EXPECT_EQ(calls[3]->vertexTestMode, 2);
    // Only the ordinary call between the markers counts its indices.
    EXPECT_EQ(lastFrame().processedIndexCount, 6u);
    EXPECT_EQ(state->draw.vertexTestActive, 0);
}

TEST_F(FrameTest, CullFrontReversesTheRecordedWinding) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    std::uint32_t cullFront = rsp().cullFrontValue;
    put(at, {f3dex2::geometryMode(0, cullFront), f3dex2::tri1(0, 1, 2), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(lastFrame().drawData.faceIndices, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST_F(FrameTest, ModifiedVertexCopiesWhenATriangleUsedIt) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {f3dex2::tri1(0, 1, 2), f3dex2::endDl()});
    run(0x1000);
    Vosk::DrawData& d = current().drawData;
    std::uint32_t before = d.vertexCount();
    rsp().modifyVertex(5, 16, 0x11223344); // unused: in place
    EXPECT_EQ(d.vertexCount(), before);
    EXPECT_EQ(d.normColBytes[5 * 4], 0x11);
    rsp().modifyVertex(1, 24, (8u << 16) | 12u); // used: copied, the triangle keeps the old data
    EXPECT_EQ(d.vertexCount(), before + 1);
    EXPECT_EQ(rsp().vertexIndices[1], before);
    EXPECT_FLOAT_EQ(d.screenPositions[before].x, 2.0f);
    EXPECT_FLOAT_EQ(d.screenPositions[before].y, 3.0f);
    EXPECT_FLOAT_EQ(d.screenPositions[1].x, 320.0f);
    EXPECT_EQ(d.modifyEntries, (std::vector<std::uint32_t>{before * 2, (8u << 16) | 12u}));
}

// A load after others appends one element a vertex to each per-vertex array (texture
// coordinates by the texture scale, or the scale itself under texture generation).
TEST_F(FrameTest, VertexLoadsAppendToEveryPerVertexArray) {
    basicScene();
    w16(0x2000 + 16 + 8, 64);
    w16(0x2000 + 16 + 10, static_cast<std::uint16_t>(-128));
    w32(0x2000 + 16 + 12, 0x11223344);
    std::uint32_t at = putSceneSetup(0x1000); // slots 0 to 5
    put(at, {cmd::op(0xD7, 1u << 1, (0x8000u << 16) | 0x4000u), f3dex2::vtx(2, 4, 0x2000), f3dex2::endDl()});
    run(0x1000);
    const Vosk::DrawData& d = current().drawData;
    ASSERT_EQ(d.vertexCount(), 8u);
    EXPECT_EQ(rsp().vertexIndices[4], 6u);
    EXPECT_EQ(rsp().vertexIndices[5], 7u);
    EXPECT_EQ(std::vector<float>(d.posFloats.begin() + 18, d.posFloats.end()), (std::vector<float>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(d.normColBytes.begin() + 28, d.normColBytes.end()),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // s = 64 x 0x8000 / 2^21, t = -128 x 0x4000 / 2^21.
    EXPECT_EQ(std::vector<float>(d.tcFloats.begin() + 12, d.tcFloats.end()), (std::vector<float>{0, 0, 1.0f, -1.0f}));
    EXPECT_EQ(d.velFloats, std::vector<float>(24, 0.0f));
    EXPECT_EQ(d.tcVelFloats, std::vector<float>(16, 0.0f));
    for (const std::size_t size :
         {d.viewProjIndices.size(), d.worldIndices.size(), d.fogIndices.size(), d.lightIndices.size(), d.lightCounts.size(),
          d.lookAtIndices.size(), d.clipPositions.size(), d.screenPositions.size()}) {
        EXPECT_EQ(size, 8u);
    }
    EXPECT_EQ(d.worldIndices[7], d.worldIndices[1]);
    EXPECT_FLOAT_EQ(d.screenPositions[7].x, 320.0f);
    EXPECT_FLOAT_EQ(d.screenPositions[7].x, d.screenPositions[1].x);
    EXPECT_FLOAT_EQ(d.clipPositions[7].w, d.clipPositions[1].w);
    // Texture generation: each vertex takes the scale.
    rsp().setGeometryMode(Vosk::RSP::GeometryLighting | Vosk::RSP::GeometryTexGen);
    rsp().setVertex(0x2000, 2, 0);
    EXPECT_EQ(std::vector<float>(d.tcFloats.begin() + 16, d.tcFloats.end()), (std::vector<float>{32768, 16384, 32768, 16384}));
    EXPECT_EQ(d.lookAtIndices.size(), 10u);
}

TEST_F(FrameTest, DepthBranchesIndexOnlyLoadedSlots) {
    basicScene();
    put(putSceneSetup(0x1000), {f3dex2::endDl()});
    run(0x1000);
    const GBIInstruction* cursor = reinterpret_cast<const GBIInstruction*>(memory.data() + 0x1000);
    const GBIInstruction* start = cursor;
    rsp().branchZ(0x3000, 300, 0xFFFFFFFF, cursor); // past the slots: not taken
    rsp().branchW(0x3000, 9, 0xFFFFFFFF, cursor);   // not loaded: not taken
    EXPECT_EQ(cursor, start);
    rsp().branchW(0x3000, 0, 2, cursor); // w 2 > clip w 1: taken
    EXPECT_EQ(state->addressOf(cursor), 0x3000u - 8);
}

// Rectangles ------------------------------------------------------------------------------------

struct RectRow {
    const char* label;
    std::uint32_t otherModeH;
    bool texture;
    std::int32_t ulx, uly, lrx, lry;
    std::int16_t dsdx, dtdy;
    Vosk::RDPAlignment alignment;
    bool expectDrawn;
    FixedPointRect expectRect;
    std::uint16_t expectDsDx;
};

TEST_F(FrameTest, RectanglesAsTheCycleTypeAndAlignmentPlaceThem) {
    Vosk::RDPAlignment rightOrigin;
    rightOrigin.rightOrigin = 1024;
    Vosk::RDPAlignment farOrigin;
    farOrigin.rightOrigin = 2048;
    const std::uint32_t fill = 0x300000, copy = 0x200000, oneCycle = 0;
    std::vector<RectRow> rows = {
        {"fill mode makes the corner inclusive",
         fill,
         false,
         0,
         0,
         0,
         0,
         0,
         0,
         {},
         true,
         FixedPointRect::fromCorners(0, 0, 3, 3),
         0},
        {"one cycle zero area draws nothing", oneCycle, false, 0, 0, 0, 0, 0, 0, {}, false, {}, 0},
        {"inverted corners are ignored", fill, false, 40, 40, 20, 20, 0, 0, {}, false, {}, 0},
        {"right origin 1024 moves the right edge 320 pixels", oneCycle, false, 0, 0, 40, 40, 0, 0, rightOrigin, true,
         FixedPointRect::fromCorners(0, 0, 40 + 1280, 40), 0},
        {"origin 2048 moves nothing", oneCycle, false, 0, 0, 40, 40, 0, 0, farOrigin, true,
         FixedPointRect::fromCorners(0, 0, 40, 40), 0},
        {"copy mode quarters dsdx",
         copy,
         true,
         0,
         0,
         40,
         40,
         4096,
         1024,
         {},
         true,
         FixedPointRect::fromCorners(0, 0, 43, 43),
         1024},
        {"rectangle fix widens to the scissor",
         oneCycle,
         false,
         0,
         0,
         1276,
         40,
         0,
         0,
         {},
         true,
         FixedPointRect::fromCorners(0, 0, 1280, 40),
         0},
        {"one unit more than the fix's reach stays",
         oneCycle,
         false,
         0,
         0,
         1275,
         40,
         0,
         0,
         {},
         true,
         FixedPointRect::fromCorners(0, 0, 1275, 40),
         0},
    };
    for (const RectRow& row : rows) {
        SCOPED_TRACE(row.label);
        state->reset();
        select(Vosk::GBIFamily::F3DEX2);
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().setOtherMode(row.otherModeH, 0);
        if (row.texture) {
            rdp().texRectAligned(row.ulx, row.uly, row.lrx, row.lry, 0, 0, 0, row.dsdx, row.dtdy, false, row.alignment);
        } else {
            rdp().fillRectAligned(row.ulx, row.uly, row.lrx, row.lry, row.alignment);
        }
        state->fullSync();
        auto calls = drawCalls(lastFrame());
        if (!row.expectDrawn) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->rect, row.expectRect);
        EXPECT_EQ(calls[0]->triangleCount, 2u);
        EXPECT_EQ(calls[0]->rectDsDx, row.expectDsDx);
        EXPECT_EQ(lastFrame().fbPairs[0].projections[0].type, Vosk::ProjectionRectangle);
        EXPECT_EQ(lastFrame().drawData.rawPosFloats.size(), 24u);
    }
}

TEST_F(FrameTest, TextureRectangleCoordinatesFollowTopEdgeAndFlip) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    // Top edge at 10.25 pixels: t starts one row step (dtdy) later.
    rdp().texRect(0, 41, 64, 81, 0, 0, 0, 1024, 1024, false);
    const std::vector<float>& tc = current().drawData.rawTcFloats;
    ASSERT_EQ(tc.size(), 12u);
    EXPECT_FLOAT_EQ(tc[0], 0.0f);
    EXPECT_FLOAT_EQ(tc[1], 1.0f);
    EXPECT_FLOAT_EQ(tc[6], 16.0f); // s1 after 16 pixels at one texel per pixel
    // Flip: s runs down the rectangle (its height), t across.
    rdp().texRect(0, 0, 64, 32, 0, 0, 0, 1024, 1024, true);
    ASSERT_EQ(tc.size(), 24u);
    EXPECT_FLOAT_EQ(tc[12 + 6], 8.0f);  // (s1, t1): s over 8 rows
    EXPECT_FLOAT_EQ(tc[12 + 7], 16.0f); // t over 16 columns
    state->fullSync();
    EXPECT_EQ(drawCalls(lastFrame()).size(), 2u); // two identical-state rectangles stay two calls
}

// Texture tiles ---------------------------------------------------------------------------------

struct TileRow {
    const char* label;
    std::uint32_t otherModeH;
    std::uint32_t combineLow, combineHigh;
    std::uint8_t levels;
    std::uint32_t expectTiles;
};

TEST_F(FrameTest, TileCountFollowsTheCombinerAndTextureLOD) {
    // Two-cycle combiner whose second cycle reads TEXEL0 (= texel 1 there) and first reads shade.
    std::uint32_t twoCycleLow = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 1u;
    std::uint32_t twoCycleHigh =
        (15u << 28) | (7u << 15) | (7u << 12) | (7u << 9) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 6) | (7u << 3) | 7u;
    // One-cycle combiner reading only TEXEL1 (colour A of the second cycle = 2).
    std::uint32_t texel1Low = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (2u << 5) | 31u;
    std::uint32_t texel1High =
        (15u << 28) | (7u << 15) | (7u << 12) | (7u << 9) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 6) | (7u << 3) | 7u;
    std::vector<TileRow> rows = {
        {"one cycle TEXEL1 is one tile", 0, texel1Low, texel1High, 1, 1},
        {"two cycle second cycle TEXEL0 is two tiles", 0x100000, twoCycleLow, twoCycleHigh, 1, 2},
        {"texture LOD with eight levels is eight tiles", 0x10000, CombineShadeLow, CombineShadeHigh, 8, 8},
        {"shade only is no tile", 0, CombineShadeLow, CombineShadeHigh, 1, 0},
    };
    for (const TileRow& row : rows) {
        SCOPED_TRACE(row.label);
        state->reset();
        select(Vosk::GBIFamily::F3DEX2);
        for (std::uint8_t t = 0; t < 8; t++) {
            rdp().setTile(t, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        }
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().setOtherMode(row.otherModeH, 0);
        rdp().setCombine(row.combineLow | (0xFCull << 24) | (static_cast<std::uint64_t>(row.combineHigh) << 32));
        rdp().drawRawTriangles(1, std::vector<float>(12, 1.0f).data(), std::vector<float>(6, 0.0f).data(),
                               std::vector<float>(12, 0.0f).data(), 3, static_cast<std::uint8_t>(row.levels - 1));
        state->fullSync();
        auto calls = drawCalls(lastFrame());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->tileCount, row.expectTiles);
        if (row.expectTiles == 8) {
            EXPECT_EQ(lastFrame().drawData.callTiles.size(), 8u);
        }
    }
}

// The texel bounds a draw call samples: the lowest truncated and the highest rounded-up
// texture coordinate over every vertex of its triangles, or over the drawn corners of a
// rectangle.
TEST_F(FrameTest, TileTexelBoundsCoverEveryVertexOfTheDrawCall) {
    struct Row {
        const char* label;
        Vosk::GBIInstruction triangles;
        FixedPointRect expect;
    };
    // Texture coordinates at scale one half are the raw values / 64: (1, 2), (-1.5, 0.5),
    // (10, 3.125), (20, -1).
    const std::int16_t coordinates[4][2] = {{64, 128}, {-96, 32}, {640, 200}, {1280, -64}};
    const Row rows[] = {
        {"one triangle", f3dex2::tri1(0, 1, 2), FixedPointRect::fromCorners(-1, 0, 10, 4)},
        {"two triangles of one draw call", f3dex2::tri2(0, 1, 2, 3, 1, 2), FixedPointRect::fromCorners(-1, -1, 20, 4)},
        {"the other winding", f3dex2::tri1(2, 0, 1), FixedPointRect::fromCorners(-1, 0, 10, 4)},
        {"one vertex three times", f3dex2::tri1(3, 3, 3), FixedPointRect::fromCorners(20, -1, 20, -1)},
    };
    basicScene();
    for (std::uint32_t i = 0; i < 4; i++) {
        w16(0x2000 + i * 16 + 8, static_cast<std::uint16_t>(coordinates[i][0]));
        w16(0x2000 + i * 16 + 10, static_cast<std::uint16_t>(coordinates[i][1]));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::uint32_t at =
            put(0x1000, {rdp::setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), rdp::combine(CombineTexel0Low, CombineTexel0High),
                         cmd::op(0xD7, 1u << 1, (0x8000u << 16) | 0x8000u)});
        at = putSceneSetup(at);
        put(at, {row.triangles, rdp::fullSync(), f3dex2::endDl()});
        run(0x1000);
        auto calls = drawCalls(lastFrame());
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0]->tileCount, 1u);
        EXPECT_EQ(lastFrame().drawData.callTiles[calls[0]->firstTile].texCoordBounds, row.expect);
    }
    // A rectangle half outside the scissor samples the texels of its drawn part only: 16
    // pixels at one texel a pixel from s = 4, rows 0 to 8 at t = 2.
    state->reset();
    select(Vosk::GBIFamily::F3DEX2);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 16 * 4, 960);
    rdp().setCombine(CombineTexel0Low | (0xFCull << 24) | (static_cast<std::uint64_t>(CombineTexel0High) << 32));
    rdp().texRect(0, 0, 32 * 4, 8 * 4, 0, 4 * 32, 2 * 32, 1024, 1024, false);
    state->fullSync();
    auto calls = drawCalls(lastFrame());
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0]->tileCount, 1u);
    EXPECT_EQ(lastFrame().drawData.callTiles[calls[0]->firstTile].texCoordBounds, FixedPointRect::fromCorners(4, 2, 20, 10));
}

struct SamplerRow {
    const char* label;
    std::uint8_t cms, masks;
    std::uint16_t uls, lrs;
    std::uint32_t tlut;
    std::uint16_t line;
    std::uint32_t expectSampler;
    std::uint8_t expectExceeds;
};

TEST_F(FrameTest, NativeSamplersAndTheTMEMCheck) {
    // A 16-bit tile 32 texels wide (mask 5) and 40 rows tall (clamped in t), line 8.
    std::vector<SamplerRow> rows = {
        {"clamp equal to the mask is native", 2, 5, 0, 31 * 4, 0, 8, 1 + 3 * 2 + 2, 0},
        {"clamp one texel short is not", 2, 5, 0, 30 * 4, 0, 8, 0, 0},
        {"mirror without clamp", 1, 5, 0, 31 * 4, 0, 8, 1 + 3 * 1 + 2, 0},
        {"wrap", 0, 5, 0, 31 * 4, 0, 8, 1 + 0 + 2, 0},
        {"2560 bytes fit 4096", 0, 5, 0, 31 * 4, 0, 8, 3, 0},
        {"the same with a TLUT exceeds 2048", 0, 5, 0, 31 * 4, 0x8000, 8, 3, 1},
    };
    for (const SamplerRow& row : rows) {
        SCOPED_TRACE(row.label);
        state->reset();
        select(Vosk::GBIFamily::F3DEX2);
        rdp().setTile(0, 0, 2, row.line, 0, 0, 0, row.cms, 0, row.masks, 0, 0);
        rdp().setTileSize(0, row.uls, 0, row.lrs, 39 * 4);
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().setOtherMode(row.tlut, 0);
        rdp().setCombine(CombineTexel0Low | (0xFCull << 24) | (static_cast<std::uint64_t>(CombineTexel0High) << 32));
        rdp().texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false);
        const Vosk::DrawData& d = current().drawData;
        ASSERT_FALSE(d.rdpTiles.empty());
        EXPECT_EQ(d.rdpTiles.back().nativeSampler, row.expectSampler);
        EXPECT_EQ(d.callTiles.back().exceedsTMEM, row.expectExceeds);
        EXPECT_EQ(d.callTiles.back().height, 40);
    }
}

TEST_F(FrameTest, TileHashesFollowTheLoadsBetweenDrawCallsAndTheHashedTileFields) {
    // Two 8 x 4 images of 16-bit texels, loaded as one block into TMEM 0 by turns.
    constexpr std::uint32_t ImageA = 0x200000, ImageB = 0x200100;
    for (std::uint32_t i = 0; i < 16; i++) {
        w32(ImageA + 4 * i, 0x11111111u * (i + 1));
        w32(ImageB + 4 * i, 0xA5A5A5A5u ^ i);
    }
    state->reset();
    select(Vosk::GBIFamily::F3DEX2);
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().setOtherMode(0, 0);
    auto load = [&](std::uint32_t image) {
        rdp().setTextureImage(0, 2, 8, image);
        rdp().setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadBlock(7, 0, 0, 31, 1024);
    };
    // Each draw call reads TEXEL0 of tile 0 with a line of `line` words; `variant` changes only
    // combiner inputs one cycle does not read, so that every rectangle is a draw call of its own.
    std::uint32_t variant = 0;
    auto draw = [&](std::uint16_t line) {
        rdp().setTile(0, 0, 2, line, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().setTileSize(0, 0, 0, 7 * 4, 3 * 4);
        const std::uint32_t first = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (0x1FFu - variant++);
        const std::uint32_t second = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (6u << 9) |
                                     (1u << 6) | (7u << 3) | 6u;
        rdp().setCombine(first | (0xFCull << 24) | (static_cast<std::uint64_t>(second) << 32));
        rdp().texRect(0, 0, 32, 16, 0, 0, 0, 1024, 1024, false);
    };
    load(ImageA);
    draw(2);
    draw(2); // no load between: the same hash
    load(ImageB);
    draw(2); // other texels
    load(ImageA);
    draw(2); // the first texels again
    draw(4); // the same TMEM read with another line
    state->fullSync();
    const Vosk::Workload& w = lastFrame();
    auto calls = drawCalls(w);
    ASSERT_EQ(calls.size(), 5u);
    std::vector<std::uint64_t> hashes;
    for (const DrawCall* d : calls) {
        ASSERT_EQ(d->tileCount, 1u);
        hashes.push_back(w.drawData.callTiles[d->firstTile].textureHash);
        EXPECT_NE(hashes.back(), 0u);
    }
    EXPECT_EQ(hashes[1], hashes[0]);
    EXPECT_NE(hashes[2], hashes[0]);
    EXPECT_EQ(hashes[3], hashes[0]);
    EXPECT_NE(hashes[4], hashes[3]);
}

// A draw call whose combiner alone changed takes the tiles of the one before it again; any
// change of what the tiles are worked out from between the two makes the second draw call's
// tiles those of the same draw call drawn with nothing before it.
TEST_F(FrameTest, TilesOfADrawCallFollowTheTileStateChangedSinceTheDrawCallBefore) {
    constexpr std::uint32_t ImageA = 0x200000, ImageB = 0x200100, ColorImage = 0x100000;
    for (std::uint32_t i = 0; i < 16; i++) {
        w32(ImageA + 4 * i, 0x11111111u * (i + 1));
        w32(ImageB + 4 * i, 0xA5A5A5A5u ^ i);
    }
    auto load = [&](std::uint32_t image) {
        rdp().setTextureImage(0, 2, 8, image);
        rdp().setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadBlock(7, 0, 0, 31, 1024);
    };
    auto setup = [&]() {
        state->reset();
        select(Vosk::GBIFamily::F3DEX2);
        state->config.emulatorConfig.framebufferCopyWithGPU = true;
        rdp().setColorImage(0, 2, 320, ColorImage);
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().setOtherMode(0, 0);
        rdp().fillRect(0, 0, 1276, 36);
        state->fullSync(); // the colour image is a framebuffer the tracker knows from here on
        load(ImageA);
        for (std::uint8_t t = 0; t < 2; t++) {
            rdp().setTile(t, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
            rdp().setTileSize(t, 0, 0, 7 * 4, 3 * 4);
        }
    };
    // Each draw reads TEXEL0 of `tile`; `variant` changes only combiner inputs one cycle does
    // not read, so that every rectangle is a draw call of its own.
    auto draw = [&](std::uint32_t variant, std::uint8_t tile) {
        const std::uint32_t first = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (0x1FFu - variant);
        const std::uint32_t second = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (6u << 9) |
                                     (1u << 6) | (7u << 3) | 6u;
        rdp().setCombine(first | (0xFCull << 24) | (static_cast<std::uint64_t>(second) << 32));
        rdp().texRect(0, 0, 32, 16, tile, 0, 0, 1024, 1024, false);
    };
    struct Result {
        Vosk::DrawCallTile callTile;
        Vosk::RDPTile rdpTile;
    };
    // In the frame last completed, the tile of the draw call `back` places before the last one
    // (each has one).
    auto completed = [&](std::size_t back) {
        const Vosk::Workload& w = lastFrame();
        auto calls = drawCalls(w);
        EXPECT_GT(calls.size(), back);
        const Vosk::DrawCall& d = *calls.at(calls.size() - 1 - back);
        EXPECT_EQ(d.tileCount, 1u);
        return Result{w.drawData.callTiles.at(d.firstTile), w.drawData.rdpTiles.at(d.firstTile)};
    };
    struct Row {
        const char* label;
        std::function<void()> change;
        std::uint8_t secondTile;
        bool sameAsFirst;
        std::uint8_t fromFramebuffer = 0;
        std::function<void()> before = [] {}; // ahead of both draws
    };
    const Row rows[] = {
        {"the combiner alone", [] {}, 0, true},
        {"the tile's size", [&] { rdp().setTileSize(0, 8, 0, 15 * 4, 3 * 4); }, 0, false},
        {"the tile's line and clamp", [&] { rdp().setTile(0, 0, 2, 4, 0, 0, 0, 2, 0, 2, 0, 0); }, 0, false},
        {"other texels loaded into the tile's TMEM", [&] { load(ImageB); }, 0, false},
        {"the same texels loaded again", [&] { load(ImageA); }, 0, true},
        {"another tile of the same state", [] {}, 1, true},
        {"another tile of another state", [&] { rdp().setTile(1, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0); }, 1, false},
        {"a TLUT mode", [&] { rdp().setOtherMode(0x8000, 0); }, 0, false},
        {"a load from the colour image", [&] { load(ColorImage); }, 0, false, 1},
        {"copies of framebuffer tiles switched off alone", [&] { state->config.emulatorConfig.framebufferCopyWithGPU = false; },
         0, true},
        {"copies of framebuffer tiles switched off, the colour image loaded",
         [&] { state->config.emulatorConfig.framebufferCopyWithGPU = false; }, 0, false, 1,
         [&] {
             // 8 x 4 texels of the colour image, the tile's own layout: a copy of them.
             rdp().setTextureImage(0, 2, 320, ColorImage);
             rdp().setTile(7, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
             rdp().loadTile(7, 0, 0, 7 * 4, 3 * 4);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        setup();
        row.before();
        draw(0, 0);
        row.change();
        draw(1, row.secondTile);
        state->fullSync();
        const Result first = completed(1), second = completed(0);
        // The same draw call with nothing drawn before it.
        setup();
        row.before();
        row.change();
        draw(1, row.secondTile);
        state->fullSync();
        const Result alone = completed(0);
        EXPECT_EQ(second.callTile, alone.callTile);
        EXPECT_EQ(second.rdpTile, alone.rdpTile);
        EXPECT_EQ(second.callTile.fromFramebuffer, row.fromFramebuffer);
        EXPECT_EQ(second.callTile == first.callTile && second.rdpTile == first.rdpTile, row.sameAsFirst);
    }
}

TEST_F(FrameTest, CombinerTexelUseByCycleType) {
    // Copy mode reads texel 0 only; fill mode reads nothing.
    EXPECT_TRUE(Vosk::combinerUsesTexel(0, 0, 0x200000, 0, false));
    EXPECT_FALSE(Vosk::combinerUsesTexel(0, 0, 0x200000, 1, false));
    EXPECT_FALSE(Vosk::combinerUsesTexel(0xFFFFFFFF, 0xFFFFFFFF, 0x300000, 0, false));
    // Alpha inputs: A = 1 (TEXEL0) in the second cycle.
    EXPECT_EQ(Vosk::alphaCombinerInput(0, 1u << 21, 0, 1), 1u);
    EXPECT_EQ(Vosk::alphaCombinerInput(0, 0, 2, 0), 6u); // C maps 0 to 6
    EXPECT_EQ(Vosk::alphaCombinerInput(0, 0, 7, 0), 9u);
}

// Frame completion --------------------------------------------------------------------------------

struct BlenderRow {
    const char* label;
    std::uint32_t otherModeL, otherModeH;
    std::uint32_t pattern;
    bool unusual;
};

TEST_F(FrameTest, BlenderAnalysisRecognisesTheTwoCycleMemoryBlends) {
    auto l = [](std::uint32_t p0, std::uint32_t a0, std::uint32_t m0, std::uint32_t b0, std::uint32_t p1, std::uint32_t a1,
                std::uint32_t m1, std::uint32_t b1) {
        return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16) | 0x4000u;
    };
    std::vector<BlenderRow> rows = {
        {"one cycle memory blend is unusual", l(1, 0, 0, 2, 0, 0, 0, 0), 0, 0, true},
        {"one cycle without bit 14 has no cycle", l(1, 0, 0, 2, 0, 0, 0, 0) & ~0x4000u, 0, 0, false},
        {"two cycle pattern 32", l(0, 0, 1, 0, 0, 0, 1, 0) | 0u, 0x100000, 32, false},
        {"two cycle pattern 64", l(2, 1, 1, 0, 0, 2, 1, 0), 0x100000, 64, false},
        {"two cycle other memory blend", l(1, 1, 2, 1, 0, 0, 0, 0), 0x100000, 0, true},
        {"fill mode has no blender", l(1, 0, 0, 2, 0, 0, 0, 0), 0x300000, 0, false},
    };
    for (const BlenderRow& row : rows) {
        SCOPED_TRACE(row.label);
        Vosk::BlenderAnalysis a = Vosk::analyzeBlender(row.otherModeL, row.otherModeH);
        EXPECT_EQ(a.pattern, row.pattern);
        EXPECT_EQ(a.unusual, row.unusual);
    }
}

TEST_F(FrameTest, BlenderMessageOnlyInDeveloperMode) {
    std::uint32_t unusual = (1u << 30) | (2u << 18) | 0x4000u;
    for (bool developer : {false, true}) {
        state->config.userConfig.developerMode = developer;
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().setOtherMode(0, unusual);
        rdp().fillRect(0, 0, 40, 40);
        state->fullSync();
        const Vosk::Workload& w = lastFrame();
        ASSERT_EQ(w.debugMessages.size(), developer ? 1u : 0u);
        if (developer) {
            EXPECT_EQ(w.debugMessages[0].kind, 2u);
            EXPECT_EQ(w.debugMessages[0].text, "Unable to provide a fast rendering path for blender with non-standard "
                                               "behavior. The render mode might not be intentional.");
        }
    }
}

TEST_F(FrameTest, ShaderFlagsOfRectanglesAndFillRectangles) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().setOtherMode(0x300000, 0);
    rdp().fillRect(0, 0, 40, 40);
    rdp().setOtherMode(0, 0);
    rdp().texRect(0, 0, 40, 40, 0, 0, 0, 1024, 1024, false); // native scale
    rdp().texRect(0, 0, 40, 40, 0, 0, 0, 512, 1024, false);  // scaled
    state->fullSync();
    auto calls = drawCalls(lastFrame());
    ASSERT_EQ(calls.size(), 3u);
    // The fill rectangle asks for no specialised shader but keeps its records.
    EXPECT_EQ(services.shaders.size(), 2u);
    EXPECT_EQ(lastFrame().drawData.renderParams.size(), 3u);
    EXPECT_EQ(lastFrame().drawData.rdpParams.size(), 3u);
    for (const DrawCall* d : calls) {
        EXPECT_EQ(d->renderParams.flags & 0xB, 0xBu); // rectangle, no near clipping, smooth
    }
    // Upscale only the scaled rectangle under "scaled only".
    EXPECT_EQ(calls[1]->renderParams.flags & (1u << 27), 0u);
    EXPECT_NE(calls[2]->renderParams.flags & (1u << 27), 0u);
    EXPECT_TRUE(lastFrame().fbPairs[0].onlyFillRects == 0);
}

TEST_F(FrameTest, FullSyncResetsTheFrameStateAndBeginsTheNextSlot) {
    state->setGameRate(20);
    state->setFrameParams(3.0f, 4.0f);
    state->fullSync();
    EXPECT_EQ(lastFrame().gameRate, 20u);
    EXPECT_FLOAT_EQ(lastFrame().frameParams.x, 3.0f);
    EXPECT_EQ(state->extended.gameRate, 0xFFFF);
    EXPECT_FLOAT_EQ(state->extended.frameParams.x, 8092.0f);
    EXPECT_EQ(lastFrame().fbPairCount, 0u);
    EXPECT_EQ(current().frameCounter, 1u);
    EXPECT_EQ(state->frames.workloadCounter, 1u);
    // Pending framebuffer operations start a pair of their own.
    state->framebuffers.pendingOperations.push_back(Vosk::FramebufferOperation::makeCopy(0x100000, 1, {}));
    state->fullSync();
    ASSERT_EQ(lastFrame().fbPairCount, 1u);
    EXPECT_EQ(lastFrame().fbPairs[0].startOperations.size(), 1u);
}

TEST_F(FrameTest, MaterialDefaultsFollowTheDepthMode) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().setOtherMode(0, 0xC00 | 0x30); // decal
    rdp().fillRect(0, 0, 40, 40);
    rdp().setOtherMode(0, 0); // no depth
    rdp().fillRect(0, 0, 40, 40);
    state->fullSync();
    auto calls = drawCalls(lastFrame());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls[0]->material.depthDecalBias, 0.02f);
    EXPECT_FLOAT_EQ(calls[1]->material.selfLight[0], 1.0f);
    EXPECT_EQ(calls[1]->material.lightGroupMaskBits, 0u);
}

TEST_F(FrameTest, WorkloadJsonNamesTheRecords) {
    basicScene();
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {f3dex2::tri1(0, 1, 2), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    nlohmann::json j = Vosk::workloadToJson(lastFrame(), rdp().tmem.data());
    ASSERT_EQ(j["fbPairs"].size(), 1u);
    EXPECT_EQ(j["fbPairs"][0]["endReason"], 5);
    EXPECT_EQ(j["fbPairs"][0]["projections"][0]["drawCalls"][0]["triangleCount"], 1);
    EXPECT_EQ(j["faceIndices"].size(), 3u);
    EXPECT_EQ(j["tmem"].get<std::string>().size(), 8192u);
}

} // namespace

// Screen updates ----------------------------------------------------------------------------------

namespace {

Vosk::VI ntscVI(std::uint32_t width, std::uint32_t vStart, std::uint32_t yScale) {
    Vosk::VI vi;
    vi.status = 2; // 16-bit
    vi.origin = 0x100000 + width * 2;
    vi.width = width;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = vStart;
    vi.xScale = 512;
    vi.yScale = yScale;
    return vi;
}

struct SizeRow {
    const char* label;
    Vosk::VI vi;
    Vosk::VI::Size expect;
};

TEST(VITest, FramebufferSizeFromTheRegisters) {
    Vosk::VI serrate = ntscVI(640, (37u << 16) | 511u, 1024);
    serrate.status |= 0x40;
    serrate.hStart = (100u << 16) | 740u;
    serrate.xScale = 0x200;
    Vosk::VI zeroScale = ntscVI(320, (37u << 16) | 511u, 0);
    Vosk::VI zeroWidth = ntscVI(0, (37u << 16) | 511u, 1024);
    std::vector<SizeRow> rows = {
        {"span 474 gives 240", ntscVI(320, (37u << 16) | 511u, 1024), {320, 240}},
        {"span 480 gives 244", ntscVI(320, (31u << 16) | 511u, 1024), {320, 244}},
        {"serrate halves the width and doubles the height", serrate, {320, 476}},
        {"empty vertical span", ntscVI(320, (511u << 16) | 37u, 1024), {0, 0}},
        {"Y scale of 0", zeroScale, {0, 0}},
        {"width of 0", zeroWidth, {0, 0}},
    };
    for (const SizeRow& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.vi.fbSize(), row.expect);
    }
}

TEST(VITest, AddressPixelSizeAndVisibility) {
    Vosk::VI vi = ntscVI(320, (37u << 16) | 511u, 1024);
    EXPECT_EQ(vi.fbAddress(), 0x100000u);
    EXPECT_EQ(vi.fbPixelSize(), 2);
    EXPECT_TRUE(vi.visible());
    vi.status = 0x43; // 32-bit, serrate
    vi.vCurrentLine = 1;
    vi.origin = 0x100000 + 320 * 4 * 2;
    EXPECT_EQ(vi.fbAddress(), 0x100000u); // two lines on an odd field
    EXPECT_EQ(vi.fbPixelSize(), 3);
    vi.origin = 100;
    EXPECT_EQ(vi.fbAddress(), 100u); // below the amount: unchanged
    vi.status = 0;
    EXPECT_FALSE(vi.visible());
    EXPECT_EQ(vi.fbPixelSize(), 0);
}

TEST(VITest, FrameRateFromTheIntervals) {
    struct Row {
        const char* label;
        std::vector<std::uint32_t> intervals;
        std::uint32_t expect;
    } rows[] = {
        {"steady 2 is 30", {2, 2, 2}, 30},  {"1 2 2 with a history at 2 is 30", {2, 2, 2, 2, 2, 1, 2, 2}, 30},
        {"1 3 3 is unknown", {1, 3, 3}, 0}, {"steady 1 is 60", {1, 1, 1}, 60},
        {"a 0 is unknown", {0, 2, 2}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Vosk::ViStateRing ring;
        for (std::uint32_t n : row.intervals)
            ring.pushFrameInterval(n);
        EXPECT_EQ(ring.frameRate(), row.expect);
    }
}

class CountingPresents : public Vosk::PresentQueue {
public:
    Vosk::PresentSlot& writeSlot() override { return slot; }
    void advanceWriteCursor() override { queued.push_back(slot); }
    Vosk::PresentSlot slot;
    std::vector<Vosk::PresentSlot> queued;
};

TEST_F(FrameTest, ScreenUpdatesQueueAPresentOnlyWhenSomethingChanged) {
    CountingPresents presents;
    state->setPresentQueue(&presents);
    Vosk::VI vi = ntscVI(320, (37u << 16) | 511u, 1024);
    state->updateScreen(vi, false);
    ASSERT_EQ(presents.queued.size(), 1u); // a new VI
    EXPECT_EQ(presents.queued[0].ramBytes.size(), 320u * 240 * 2);
    EXPECT_EQ(presents.queued[0].presentId, 1u);
    state->updateScreen(vi, false);
    EXPECT_EQ(presents.queued.size(), 1u); // unchanged VI and RAM: nothing
    EXPECT_EQ(state->screen.visSinceFrame, 1u);
    // The CPU rewrote the 16-bit framebuffer: a present with the new bytes, and a game frame.
    w32(0x100000, 0x12345678);
    state->updateScreen(vi, false);
    ASSERT_EQ(presents.queued.size(), 2u);
    EXPECT_EQ(state->screen.visSinceFrame, 0u);
    // Two VIs since the last new VI state.
    EXPECT_EQ(state->screen.viHistory.recentIntervals[static_cast<std::size_t>(state->screen.viHistory.recentIndex)], 2u);
    // Early presentation tracks the VI but queues nothing.
    state->config.enhancementConfig.presentationMode = Vosk::EnhancementConfiguration::PresentationMode::PresentEarly;
    vi.width = 330;
    state->updateScreen(vi, false);
    EXPECT_EQ(presents.queued.size(), 2u);
    EXPECT_EQ(state->screen.viHistory.current().vi.width, 330u);
}

TEST_F(FrameTest, AScannedImagePastTheEndOfRAMReadsAsZeroThereInAReusedSlot) {
    CountingPresents presents;
    state->setPresentQueue(&presents);
    // A whole image of non-zero bytes first, so that the slot holds them when it is reused.
    std::fill(memory.begin() + 0x100000, memory.begin() + 0x100000 + 320 * 240 * 2, std::uint8_t{0x5A});
    Vosk::VI vi = ntscVI(320, (37u << 16) | 511u, 1024);
    state->updateScreen(vi, false);
    ASSERT_EQ(presents.queued.size(), 1u);
    // Then an image whose first 1,000 bytes are the last of RAM.
    const std::uint32_t start = MemorySize - 1000;
    std::fill(memory.end() - 1000, memory.end(), std::uint8_t{0xA5});
    vi.origin = start + 320 * 2;
    state->updateScreen(vi, false);
    ASSERT_EQ(presents.queued.size(), 2u);
    const std::vector<std::uint8_t>& bytes = presents.queued[1].ramBytes;
    ASSERT_EQ(bytes.size(), 320u * 240 * 2);
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 1000, std::uint8_t{0xA5}), 1000);
    EXPECT_EQ(std::count(bytes.begin() + 1000, bytes.end(), std::uint8_t{0}), static_cast<std::ptrdiff_t>(bytes.size() - 1000));
}

TEST_F(FrameTest, FrameCompletionStampsTheVIMatchAndPresentsEarly) {
    CountingPresents presents;
    state->setPresentQueue(&presents);
    Vosk::VI vi = ntscVI(320, (37u << 16) | 511u, 1024);
    state->updateScreen(vi, false);
    // A frame that draws another framebuffer than the one scanned out: viMatched.
    rdp().setColorImage(0, 2, 320, 0x200000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().fillRect(0, 0, 40, 40);
    state->fullSync();
    EXPECT_EQ(lastFrame().viMatched, 1);
    EXPECT_EQ(lastFrame().workloadId, 1u);
    // One that draws the scanned-out framebuffer, presented at once under PresentEarly.
    state->config.enhancementConfig.presentationMode = Vosk::EnhancementConfiguration::PresentationMode::PresentEarly;
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().fillRect(0, 0, 40, 40);
    std::size_t before = presents.queued.size();
    state->fullSync();
    EXPECT_EQ(lastFrame().viMatched, 0);
    EXPECT_EQ(lastFrame().viMatchAddress, 0x100000u);
    ASSERT_EQ(presents.queued.size(), before + 1);
    EXPECT_EQ(presents.queued.back().workloadId, 2u);
}

} // namespace

namespace {

// Light estimation ----------------------------------------------------------------------------------

// A 16-byte light record in host word order: colour, constant attenuation, direction.
std::array<std::uint8_t, 16> light(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t kc, std::int8_t x, std::int8_t y,
                                   std::int8_t z) {
    std::array<std::uint8_t, 16> raw{};
    auto put = [&](std::uint32_t k, std::uint8_t v) { raw[k ^ 3] = v; };
    put(0, r);
    put(1, g);
    put(2, b);
    put(3, kc);
    put(8, static_cast<std::uint8_t>(x));
    put(9, static_cast<std::uint8_t>(y));
    put(10, static_cast<std::uint8_t>(z));
    return raw;
}

TEST(LightEstimatorTest, EstimatesTheDominantDirection) {
    Vosk::LightEstimator same;
    same.addDirectionalLight(light(255, 0, 0, 0, 0, 127, 0).data(), false);
    same.addDirectionalLight(light(0, 0, 255, 0, 0, 127, 0).data(), false);
    ASSERT_EQ(same.directions.size(), 1u);
    EXPECT_FLOAT_EQ(same.directions[0].weight, 2.0f);
    Vosk::PresetLight l = same.estimate(1.0f, 100.0f);
    EXPECT_FLOAT_EQ(l.diffuseColor.x, 0.5f);
    EXPECT_FLOAT_EQ(l.diffuseColor.z, 0.5f);
    EXPECT_FLOAT_EQ(l.position.y, 100.0f);

    Vosk::LightEstimator tie;
    tie.addDirectionalLight(light(255, 0, 0, 0, 0, 127, 0).data(), false);
    tie.addDirectionalLight(light(255, 0, 0, 0, 127, 0, 0).data(), false);
    EXPECT_FLOAT_EQ(tie.estimate(1.0f, 1.0f).direction.y, 1.0f); // the earliest of equal weights

    Vosk::LightEstimator none;
    none.addDirectionalLight(light(0, 0, 0, 0, 127, 0, 0).data(), false);
    Vosk::PresetLight fallback = none.estimate(2.0f, 1.0f);
    EXPECT_FLOAT_EQ(fallback.direction.x, 0.5f);
    EXPECT_FLOAT_EQ(fallback.diffuseColor.x, 1.6f);

    Vosk::LightEstimator skip;
    skip.addDirectionalLight(light(255, 0, 0, 8, 0, 127, 0).data(), true);
    EXPECT_TRUE(skip.directions.empty()); // a point light is skipped
    skip.addDirectionalLight(light(255, 0, 0, 8, 0, 127, 0).data(), false);
    EXPECT_EQ(skip.directions.size(), 1u);
    skip.addLight(light(51, 102, 0, 0, 0, 0, 0).data());
    EXPECT_FLOAT_EQ(skip.ambientSum.y, 0.4f);
    EXPECT_EQ(skip.ambientCount, 1u);
}

TEST_F(FrameTest, LitDrawCallsFeedTheirProjectionsEstimator) {
    basicScene();
    rsp().lights[0] = light(255, 0, 0, 0, 0, 127, 0);
    rsp().lights[1] = light(10, 20, 30, 0, 0, 0, 0);
    rsp().setLightCount(1);
    std::uint32_t at = putSceneSetup(0x1000);
    put(at, {f3dex2::geometryMode(0xFFFFFF, Vosk::RSP::GeometryLighting), f3dex2::vtx(3, 0, 0x2000), f3dex2::tri1(0, 1, 2),
             rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    const Vosk::Projection& p = lastFrame().fbPairs[0].projections[lastFrame().fbPairs[0].projectionCount - 1];
    EXPECT_EQ(p.lightEstimator.directions.size(), 1u);
    EXPECT_EQ(p.lightEstimator.ambientCount, 1u);
    EXPECT_EQ(lastFrame().drawData.rspLights.size(), 2u); // one directional light and the ambient one
}

} // namespace

namespace {

TEST_F(FrameTest, ClosingAPairKeepsTheTrackersRecords) {
    // An empty pair is closed without touching the tracker.
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    rdp().checkFramebufferPair();
    state->closeFramebufferPair(3);
    EXPECT_EQ(current().fbPairs[0].endReason, 3u);
    EXPECT_TRUE(state->framebuffers.framebufferTracker.framebuffers.empty());
    // A drawn pair: the framebuffer is recorded with its rows; CPU bytes never go below 0.
    rdp().fillRect(0, 0, 1276, 36); // nine rows (one-cycle: the lower edge is exclusive)
    Vosk::Framebuffer& fb = state->framebuffers.framebufferTracker.get(0x100000, 2, 320, 1);
    fb.ramChangeBytes = 100;
    state->fullSync();
    EXPECT_EQ(fb.height, 9u);
    EXPECT_EQ(fb.ramCopyBytes, 320u * 2 * 9);
    EXPECT_EQ(fb.ramChangeBytes, 0);
    EXPECT_EQ(fb.fmt, 0);
    EXPECT_FALSE(fb.widthChanged);
    // The same address drawn at another width resets the pair's colour.
    rdp().setColorImage(0, 2, 640, 0x100000);
    rdp().fillRect(0, 0, 40, 36);
    state->fullSync();
    EXPECT_EQ(lastFrame().fbPairs[0].colorReset, 1);
    EXPECT_EQ(lastFrame().fbPairs[0].syncRequired, 1);
}

TEST(ProjectionTest, RecordsAndTransforms) {
    Vosk::Projection p;
    p.reset(Vosk::ProjectionPerspective, 3);
    EXPECT_TRUE(p.usesTransforms());
    Vosk::PresetLight l;
    l.groupBits = 7;
    p.addLight(l);
    p.addLight(l);
    EXPECT_EQ(p.lightCount, 2u);
    EXPECT_GE(p.lights.size(), 2u);
    p.reset(Vosk::ProjectionRectangle, 0);
    EXPECT_FALSE(p.usesTransforms());
    EXPECT_EQ(p.lightCount, 0u);
    Vosk::DrawCall d;
    d.scissor = Vosk::FixedPointRect::fromCorners(0, 0, 8, 8);
    p.addDrawCall(d);
    EXPECT_EQ(p.scissor, d.scissor);
}

} // namespace
