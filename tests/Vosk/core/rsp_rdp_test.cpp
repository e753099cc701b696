// The RSP and RDP models on their own: address translation, matrix stacks, fixed-point
// writes, viewports, modes, and the rasteriser state with its stacks and alignment.
#include <glm/glm.hpp>

#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::GBIFamily;
using Vosk::Matrix4;

namespace {
// The tests share the fixture's state, rsp(), rdp() and recording sink, with F3DEX2 selected
// before the body runs. Most call the models directly; only RDPCommandsDecodeTheirFields goes
// through a display list.
class RSPTest : public DisplayListTest {
protected:
    void SetUp() override { select(GBIFamily::F3DEX2); }
};

// Computes a x b for row vectors, so a is applied first. It goes through glm instead of
// Vosk::multiply, so that the expected value doesn't come from the code under test.
Matrix4 independentProduct(const Matrix4& a, const Matrix4& b) {
    glm::mat4 ga, gb;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            ga[r][c] = a[r][c];
            gb[r][c] = b[r][c];
        }
    // glm indexes columns first, so the copies above are transposes. Multiplying them in reverse
    // order gives the transpose of a x b, and reading p[r][c] undoes the transposition.
    glm::mat4 p = gb * ga;
    Matrix4 m;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m[r][c] = p[r][c];
    return m;
}
} // namespace

// Bits 24-27 pick the segment and the low 24 bits are added to its base: 0x06000038 gives 0x100 +
// 0x38 = 0x138.
TEST_F(RSPTest, SegmentTranslation) {
    rsp().setSegment(6, 0x100);
    // Segment 0 gets a base other than zero so that a lookup through it shows: 0x80400000 becomes
    // 0x400010, while the extended path leaves the 0x10 out.
    rsp().setSegment(0, 0x10);
    struct Case {
        const char* label;
        bool extended;
        std::uint32_t in, aligned, unaligned;
    } cases[] = {
        {"segment 6 offset 0x38", false, 0x06000038, 0x138, 0x138},
        {"aligned down to 8 bytes", false, 0x0600003C, 0x138, 0x13C},
        {"bits 28-31 ignored", false, 0xF6000038, 0x138, 0x138},
        {"extended off uses segment 0", false, 0x80400000, 0x400010, 0x400010},
        {"extended passes bit 31 through", true, 0x80400000, 0x00400000, 0x80400000},
        {"extended keeps the unaligned low bits", true, 0x80400004, 0x00400004, 0x80400004},
        {"extended without bit 31 uses segments", true, 0x06000038, 0x138, 0x138},
    };
    for (const auto& c : cases) {
        // The flag lives in the shared state, so each row sets it both ways instead of inheriting
        // the row before.
        state->extended.extendedAddressing = c.extended ? 1 : 0;
        EXPECT_EQ(rsp().fromSegmented(c.in), c.aligned) << c.label;
        EXPECT_EQ(rsp().fromSegmentedUnaligned(c.in), c.unaligned) << c.label;
    }
}

TEST_F(RSPTest, ModelViewStackLoadsMultipliesPushesAndPops) {
    putFixedMatrix(0x4000, testMatrix(1.0f));
    putFixedMatrix(0x4040, testMatrix(3.0f));
    rsp().matrix(0x4000, 0x02); // load
    rsp().matrix(0x4040, 0x00); // multiply
    // The new matrix goes on the left of the current top, so it is applied to vertices first.
    Matrix4 expected = independentProduct(testMatrix(3.0f), testMatrix(1.0f));
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(rsp().modelViewTop()[r][c], expected[r][c], 1e-2f);
    // The recorded address follows the last matrix even when that one was multiplied and not
    // loaded.
    EXPECT_EQ(rsp().modelViewSegmentedAddress[0], 0x4040u);
    for (int i = 0; i < 40; i++) {
        rsp().matrix(0x4000, 0x01 | 0x02); // push + load
    }
    // The stack starts at 1, so 31 of the 40 pushes take effect.
    EXPECT_EQ(rsp().modelViewStackSize, 32);
    rsp().matrix(0x4040, 0x01 | 0x02); // at 32 the push is skipped, the load still happens
    EXPECT_EQ(rsp().modelViewStackSize, 32);
    EXPECT_FLOAT_EQ(rsp().modelViewTop()[0][0], testMatrix(3.0f)[0][0]);
    // A matrix outside guest memory is not read and changes nothing.
    rsp().matrix(0xFFFFF8, 0x02);
    EXPECT_FLOAT_EQ(rsp().modelViewTop()[0][0], testMatrix(3.0f)[0][0]);
    // Setting the depth directly allows a pop of 5 from 3 entries. The count is clamped so that
    // the bottom matrix stays in place.
    rsp().modelViewStackSize = 3;
    rsp().popMatrix(5);
    EXPECT_EQ(rsp().modelViewStackSize, 1);
    // Popping nothing must leave the changed flag down, because the top is still the same matrix.
    rsp().modelViewProjectionChanged = 0;
    rsp().popMatrix(0);
    EXPECT_EQ(rsp().modelViewProjectionChanged, 0);
}

// Games may load view x perspective as one projection matrix. The RSP model estimates the two
// factors and keeps them on parallel stacks.
TEST_F(RSPTest, ProjectionLoadsAreSplitIntoViewAndPerspective) {
    Matrix4 persp = Vosk::identityMatrix();
    persp[0].x = 1.5f;
    persp[1].y = 2.0f;
    persp[2] = {0, 0, -1.0f, -1.0f};
    persp[3] = {0, 0, -2.0f, 0.0f};
    putFixedMatrix(0x4000, persp);
    rsp().matrix(0x4000, 0x04 | 0x02);
    // The bottom right element of a bare perspective matrix is 0, so there is no view translation
    // to take out.
    EXPECT_TRUE(Vosk::isIdentity(rsp().viewEstimateStack[0]));
    Matrix4 view = Vosk::translationMatrix({0, 0, -300.0f, 0});
    Matrix4 combined = Vosk::multiply(view, persp);
    // The view distance shows up in w: -300 times the perspective's -1 is 300. That is what the
    // split has to turn back into a z translation of -300.
    EXPECT_FLOAT_EQ(combined[3].w, 300.0f);
    putFixedMatrix(0x4040, combined);
    rsp().matrix(0x4040, 0x04 | 0x02);
    EXPECT_NEAR(rsp().viewEstimateStack[0][3].z, -300.0f, 1e-3f);
    EXPECT_NEAR(rsp().projectionEstimateStack[0][2].z, -1.0f, 1e-3f);
    // Multiplying an affine matrix goes to the view estimate.
    putFixedMatrix(0x4080, Vosk::translationMatrix({5, 0, 0, 0}));
    rsp().matrix(0x4080, 0x04);
    EXPECT_NEAR(rsp().viewEstimateStack[0][3].x, 5.0f, 1e-3f);
    rsp().pushProjection();
    EXPECT_EQ(rsp().projectionStackSize, 2);
    EXPECT_EQ(rsp().projectionStack[1], rsp().projectionStack[0]);
    for (int i = 0; i < 20; i++)
        rsp().pushProjection();
    // Depth is 2 before the loop and stops at 16, so 14 of these 20 pushes count. The pops below
    // likewise stop at 1.
    EXPECT_EQ(rsp().projectionStackSize, 16);
    for (int i = 0; i < 20; i++)
        rsp().popProjection();
    EXPECT_EQ(rsp().projectionStackSize, 1);
}

// The target comes from d = (address + 0x80) mod 0x10000: 0-63 is the model view matrix, 64-127
// the projection and 128-191 the combined one. Inside each, the first 32 bytes are integer halves
// and the next 32 the fraction halves, two bytes per element.
TEST_F(RSPTest, InsertMatrixWritesHalvesOfTheRightMatrix) {
    rsp().modelViewStack[0] = Vosk::identityMatrix();
    rsp().modelViewStack[0][0][0] = 1.5f;
    rsp().modelViewProjectionInserted = 0;
    rsp().insertMatrix(0xFF80, 0x00030004); // d = 0: model view, integer halves of [0][0] and [0][1]
    // Only the integer half is replaced, so 1.5 with a new 3 becomes 3.5.
    EXPECT_FLOAT_EQ(rsp().modelViewStack[0][0][0], 3.5f);
    EXPECT_FLOAT_EQ(rsp().modelViewStack[0][0][1], 4.0f);
    // Only a write to the combined matrix raises this flag.
    EXPECT_EQ(rsp().modelViewProjectionInserted, 0);
    // 0xFFA0 gives d = 32. The half 0x8000 is 0.5, the fraction already there, so the values stay
    // the same.
    rsp().insertMatrix(0xFFA0, 0x80000000); // fraction halves of [0][0], [0][1]
    EXPECT_FLOAT_EQ(rsp().modelViewStack[0][0][0], 3.5f);
    EXPECT_FLOAT_EQ(rsp().modelViewStack[0][0][1], 4.0f);
    rsp().insertMatrix(0x0000, 0x0001FFFF); // combined matrix
    EXPECT_EQ(rsp().modelViewProjectionInserted, 1);
    EXPECT_FLOAT_EQ(rsp().modelViewProjection[0][0], 1.0f);
    // Integer halves are signed, so 0xFFFF reads as -1.
    EXPECT_FLOAT_EQ(rsp().modelViewProjection[0][1], -1.0f);
    rsp().insertMatrix(0xFFC0, 0x00020000); // projection
    EXPECT_EQ(rsp().projectionChanged, 1);
    EXPECT_FLOAT_EQ(rsp().projectionTop()[0][0], 2.0f);
    Matrix4 before = rsp().modelViewProjection;
    rsp().insertMatrix(0x0040, 0x12345678); // d = 192: ignored
    rsp().insertMatrix(0x0006, 0x12345678); // last column: the second half has no element
    EXPECT_EQ(rsp().modelViewProjection[0][0], before[0][0]);
    EXPECT_EQ(rsp().modelViewProjection[1], before[1]);
    // 0x0006 gives d = 134, byte 6 of the combined matrix, which is element [0][3]. It takes
    // 0x1234, and 0x5678 is dropped instead of running over into row 1.
    EXPECT_FLOAT_EQ(rsp().modelViewProjection[0][3], static_cast<float>(0x1234));
}

TEST_F(RSPTest, ViewportLookAtOtherModeAndBounds) {
    // The image width feeds the viewport's origin shift, so it has to be set before
    // setViewportAligned.
    rdp().setColorImage(0, 2, 320, 0x100000);
    w16(0x3200, 640);
    w16(0x3202, 480);
    w16(0x3204, 511);
    w16(0x3208, 640);
    w16(0x320A, 480);
    w16(0x320C, 511);
    rsp().setViewportAligned(0x3200, 512, 8, -4);
    const auto& v = rsp().viewportStack[0];
    // Positions are in quarter pixels. Origin 512 adds 512 x 320 / 256 = 640, so x is (640 + 640 +
    // 8) / 4 = 322.
    EXPECT_FLOAT_EQ(v.translate[0], (640 + 512 * 320 / 256 + 8) / 4.0f);
    EXPECT_FLOAT_EQ(v.translate[1], (480 - 4) / 4.0f);
    EXPECT_EQ(rsp().viewportOrigin[0], 512);
    rsp().pushViewport();
    rsp().setViewport(0x3200);
    EXPECT_FLOAT_EQ(rsp().viewportStack[1].translate[0], 160.0f);
    rsp().popViewport();
    // One pop more than was pushed: it is ignored and the bottom viewport stays.
    rsp().popViewport();
    EXPECT_EQ(rsp().viewportStackSize, 1);

    rsp().setLookAt(0, 0x3300); // all zero direction
    EXPECT_EQ(rsp().lookAt[0].x, 0.0f);
    // A zero vector has no length to divide by, and normalising it without a check would give NaN.
    EXPECT_FALSE(std::isnan(rsp().lookAt[0].y));

    rsp().setOtherMode(0, 0);
    // Length 2 at shift 4 is the mask 0x30, the bits cleared before the data is merged in.
    rsp().setOtherModeL(2, 4, 0x30);
    EXPECT_EQ(rsp().otherModeLow(), 0x30u);
    rsp().setOtherModeL(2, 4, 0x101);
    EXPECT_EQ(rsp().otherModeLow(), 0x101u); // the field is cleared; data bits outside it are set too
    rsp().setOtherModeH(40, 0, 0x5);         // oversized lengths clear everything without overflow
    EXPECT_EQ(rsp().otherModeHigh(), 0x5u);
    rsp().pushOtherMode();
    rsp().setOtherMode(0xAA, 0xBB);
    rsp().popOtherMode();
    // Popping also has to hand the mode back to the RDP, which keeps its own copy.
    EXPECT_EQ(rdp().otherModeHigh, 0x5u);

    rsp().setLight(8, 0x3000);
    // The colour is all ones, so a light that picked it up would fail the loop below.
    rsp().setLightColor(200, 0xFFFFFFFF);
    rsp().setClipRatio(9, 5);
    for (const auto& l : rsp().lights)
        EXPECT_EQ(l[0], 0);
    // Vertex index 300 is out of range, so the triangle never reaches the sink.
    rsp().drawIndexedTri(1, 2, 300);
    EXPECT_TRUE(sink.triangles.empty());
    rsp().modifyVertex(32767, 0, 0);
    EXPECT_TRUE(sink.events.empty());

    rsp().pushGeometryMode();
    rsp().setGeometryMode(0x4);
    // Clearing after the change leaves popGeometryMode as the only possible source of the mark
    // checked below.
    state->clearDirty();
    rsp().popGeometryMode();
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_TRUE(state->isDirty(Vosk::State::DirtyGeometryMode));
}

TEST_F(RSPTest, RDPStacksColoursAndDirtyGroups) {
    Vosk::RDP& r = rdp();
    state->clearDirty();
    r.setCombine(0x1234);
    r.setCombine(0x1234);
    EXPECT_TRUE(state->isDirty(Vosk::State::DirtyCombine));
    state->clearDirty();
    r.setCombine(0x1234);
    // Setting the value already in place raises no mark, so redundant commands don't split draw
    // state.
    EXPECT_FALSE(state->isDirty(Vosk::State::DirtyCombine));
    r.popCombine(); // at depth 1: nothing, no mark
    EXPECT_FALSE(state->isDirty(Vosk::State::DirtyCombine));
    r.pushCombine();
    r.setCombine(0x9999);
    r.popCombine();
    EXPECT_EQ(r.combine(), 0x1234u);
    EXPECT_TRUE(state->isDirty(Vosk::State::DirtyCombine));

    // The two level-of-detail values have their own divisors: 128 / 256 and 16 / 32 both give 0.5.
    // Colour bytes are divided by 255, so alpha 0x40 is 64 / 255.
    r.setPrimColor(128, 16, 0x80FF0040);
    EXPECT_FLOAT_EQ(r.primLOD().x, 0.5f);
    EXPECT_FLOAT_EQ(r.primLOD().y, 0.5f);
    EXPECT_FLOAT_EQ(r.primColor().y, 1.0f);
    EXPECT_FLOAT_EQ(r.primColor().w, 64.0f / 255.0f);
    r.pushPrimColor();
    r.setPrimColor(0, 0, 0);
    r.popPrimColor();
    EXPECT_FLOAT_EQ(r.primColor().y, 1.0f);
    // Colour and level of detail share one stack entry, so a single pop restores both.
    EXPECT_FLOAT_EQ(r.primLOD().x, 0.5f);
    for (int i = 0; i < 20; i++)
        r.pushFillColor();
    EXPECT_EQ(r.fillCount, 16);
    r.setPrimDepth(0xFFFF, 0xFFFF);
    // The top bit is dropped first: 0xFFFF becomes 0x7FFF, which is 32767 / 32768.
    EXPECT_FLOAT_EQ(r.primDepth().x, 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(r.primDepth().y, 1.0f);
    // Channels are clamped to 0-1 and rounded: 0.5 x 255 = 127.5 gives 0x80, -1 gives 0 and 2
    // gives 0xFF.
    EXPECT_EQ(Vosk::floatColorToRGBA32({1.0f, 0.5f, -1.0f, 2.0f}), 0xFF8000FFu);
}

TEST_F(RSPTest, RDPCommandsDecodeTheirFields) {
    sink = RecordingSink();
    // The texture rectangle needs the two 0xB3 commands right after it: the first carries s and t,
    // the second the steps dsdx and dtdy.
    put(0x1000, {rdp::setTile(2, 1, 0x1FF, 0x100, 5, 9, 2, 7, 3, 1, 6, 11), rdp::tileOp(0xF2, 5, 4, 8, 0xFFC, 0x3FC),
                 rdp::textureImage(4, 2, 64, 0x80123456), rdp::tileOp(0xF4, 5, 0, 0, 0x7C, 0x7C),
                 op(0xEC, (0x1FF << 13) | (0x155 << 4) | 0xA, (0x15u << 27) | (0x123 << 18) | (0x0AB << 9) | 0x1CD),
                 op(0xEB, 0, (0xABC << 16) | (0x80 << 8) | 0x40), op(0xEA, 0, 0x11223344), rdp::fillRect(4, 8, 100, 200),
                 rdp::texRect(16, 20, 64, 80, 3), op(0xB3, 0, 0x00200040), op(0xB3, 0, 0x04000C00), f3dex2::endDl()});
    run(0x1000);
    const auto& t = rdp().tiles[5];
    EXPECT_EQ(t.format, 2);
    EXPECT_EQ(t.size, 1);
    EXPECT_EQ(t.line, 0x1FF);
    EXPECT_EQ(t.tmem, 0x100);
    EXPECT_EQ(t.palette, 9);
    EXPECT_EQ(t.cmt, 2);
    EXPECT_EQ(t.maskt, 7);
    EXPECT_EQ(t.shiftt, 3);
    EXPECT_EQ(t.cms, 1);
    EXPECT_EQ(t.masks, 6);
    EXPECT_EQ(t.shifts, 11);
    // The load set the tile size it loaded.
    EXPECT_EQ(t.uls, 0);
    EXPECT_EQ(t.lrt, 0x7C);
    // The address passes through segment 0, which drops the top byte. Its low bits are kept, as
    // 0x123456 is no multiple of 8.
    EXPECT_EQ(rdp().textureImage.address, 0x123456u);
    EXPECT_EQ(rdp().textureImage.width, 64);
    ASSERT_EQ(sink.loads.size(), 1u);
    EXPECT_EQ(sink.loads[0].type, Vosk::LoadOperation::Tile);
    EXPECT_EQ(sink.loads[0].tile.tmem, 0x100);
    EXPECT_EQ(state->workload().drawData.loadOperations.size(), 1u);
    EXPECT_EQ(rdp().convert[0], 0x1FF);
    EXPECT_EQ(rdp().convert[1], 0x155);
    // This coefficient straddles the two command words: its upper 4 bits end the first and its
    // lower 5 start the second, so 0xA and 0x15 join to 0x155.
    EXPECT_EQ(rdp().convert[2], (0xA << 5) | 0x15);
    EXPECT_EQ(rdp().convert[3], 0x123);
    EXPECT_EQ(rdp().convert[5], 0x1CD);
    EXPECT_FLOAT_EQ(rdp().keyCenter[0], 0x80 / 255.0f);
    // One command carries green and blue, as 0x11, 0x22, 0x33, 0x44: centre and scale of green,
    // then of blue. Red comes from the 0xEB command.
    EXPECT_FLOAT_EQ(rdp().keyScale[1], 0x22 / 255.0f);
    EXPECT_FLOAT_EQ(rdp().keyCenter[2], 0x33 / 255.0f);
    ASSERT_EQ(sink.fillRects.size(), 1u);
    EXPECT_EQ(sink.fillRects[0], Vosk::FixedPointRect::fromCorners(4, 8, 100, 200));
    ASSERT_EQ(sink.texRects.size(), 1u);
    EXPECT_EQ(sink.texRects[0].tile, 3);
    EXPECT_EQ(sink.texRects[0].s, 0x20);
    EXPECT_EQ(sink.texRects[0].t, 0x40);
    EXPECT_EQ(sink.texRects[0].dsdx, 0x400);
    EXPECT_EQ(sink.texRects[0].dtdy, 0xC00);
    EXPECT_EQ(state->walk.lastFault, Vosk::DisplayListFault::None);
}

TEST_F(RSPTest, ScissorAlignmentAndFramebufferPairs) {
    rdp().setColorImage(0, 2, 426, 0x100000);
    Vosk::RDPAlignment a;
    a.leftOrigin = 1024;
    a.rightOrigin = 1024;
    a.ulxOffset = -1280;
    a.lrxOffset = -1280;
    a.clampUlx = 0;
    a.clampUly = 0;
    a.clampLrx = 65535;
    a.clampLry = 65535;
    rdp().setScissorAlign(a);
    rdp().setScissor(1, 1240, 0, 1280, 960);
    // Origin 1024 adds 1024 x 426 / 256 = 1704, the full width in quarter pixels. The left edge is
    // 1240 + 1704 - 1280 = 1664, so a strip at the right of a 320 wide screen stays at the right
    // of a 426 wide one.
    EXPECT_EQ(rdp().scissor(), Vosk::FixedPointRect::fromCorners(1664, 0, 1704, 960));
    Vosk::RDPAlignment noOrigins = a;
    noOrigins.leftOrigin = 2048;
    // An origin of 2048 adds no shift, which leaves only the offset: 0 - 1280 is clamped to 0.
    noOrigins.rightOrigin = 2048;
    rdp().setScissorAlign(noOrigins);
    rdp().setScissor(0, 0, 0, 4, 4);
    EXPECT_EQ(rdp().scissor().ulx, 0); // clamped, never negative
    EXPECT_EQ(rdp().scissorMode(), 0);
    EXPECT_EQ(rdp().scissorLeftOrigin[0], 2048);
    rdp().pushScissor();
    rdp().setScissor(0, 100, 100, 200, 200);
    rdp().popScissor();
    EXPECT_EQ(rdp().scissor().lrx, 0);
    rdp().resetAlignment();
    EXPECT_EQ(rdp().scissorAlignment, Vosk::RDPAlignment());

    // An image change starts a new pair at the next draw: flush, then the pair event.
    sink = RecordingSink();
    rdp().setColorImage(0, 2, 426, 0x100000); // unchanged
    // The first setColorImage left this flag raised. Lowering it makes the depth image the only
    // reason for the new pair, reported as 4; a colour image change is reported as 3.
    rdp().colorImageChanged = 0;
    rdp().setDepthImage(0x200000);
    rdp().fillRect(0, 0, 8, 8);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"pair 4"}));
    // The draw consumes the flag, so later draws stay in the same pair until an image changes
    // again.
    EXPECT_EQ(rdp().depthImageChanged, 0);
    EXPECT_EQ(state->workload().currentPair().depthAddress, 0x200000u);
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().fillRect(0, 0, 4, 4);
    EXPECT_EQ(sink.events.back(), "pair 3");
    // The shift follows the current colour image, now 320 wide: 100 + 640 = 740.
    EXPECT_EQ(rdp().applyOrigin(100, 512), 100 + 512 * 320 / 256);
    EXPECT_EQ(rdp().applyOrigin(100, 2048), 100);
}

TEST_F(RSPTest, TaskResetRestoresDefaults) {
    rsp().setSegment(3, 5);
    rsp().setLightCount(3);
    rdp().setFillColor(9);
    rdp().pushEnvColor();
    // The reset restores values and also drops pushed stack entries, so the environment colour is
    // back at depth 1.
    state->reset();
    EXPECT_EQ(rsp().segments[3], 0u);
    EXPECT_EQ(rsp().lightCount, 0);
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp().otherModeHigh(), 0x00080CFFu);
    EXPECT_EQ(rsp().clipRatios[2], -1);
    // The changed flag is raised, not cleared, so the default fog counts as new state.
    EXPECT_EQ(rsp().fogChanged, 1);
    EXPECT_EQ(rsp().projectionIndex, -1);
    EXPECT_EQ(rdp().fillColor(), 0u);
    EXPECT_EQ(rdp().envCount, 1);
    // 8192 quarter pixels are 2048 pixels.
    EXPECT_EQ(rdp().scissor(), Vosk::FixedPointRect::fromCorners(0, 0, 8192, 8192));
    EXPECT_EQ(rsp().pushFlag, 1u); // family constants survive task resets
}
