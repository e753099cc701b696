// The command tables of the microcode families: each row is a short display list run
// through the real interpreter, RSP and RDP, with the state it must leave.
#include <functional>

#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::GBIFamily;

namespace {
// Drives tables of rows: each row is written as a display list at 0x1000, run from a fresh state
// for its family, and checked before the next row wipes that state.
class FamilyTest : public DisplayListTest {
protected:
    struct Row {
        const char* label;
        GBIFamily family;
        std::vector<GBIInstruction> commands;
        // Captures the test by reference and reads the live state, so it is only meaningful
        // straight after its own row has run.
        std::function<void()> check;
    };

    void runRows(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.label);
            // The sink gathers events over time, so a new one is needed for each row to see its
            // own loads and triangles.
            sink = RecordingSink();
            // Rows count on starting values, such as a model-view stack of one entry. Selecting
            // the family brings the RSP back to its defaults and the reset below does so for the
            // RDP; without them a push in one row would change the size expected in the next.
            select(row.family);
            rdp().reset();
            std::uint32_t at = 0x1000;
            for (const auto& c : row.commands) {
                // The commands sit in a vector, whereas put takes a braced list, so they are
                // written one at a time, each at the address returned by the one before.
                at = put(at, {c});
            }
            // F3D-layout lists end with 0xB8, F3DEX2-layout ones with 0xDF.
            bool ex2 = row.family == GBIFamily::F3DEX2 || row.family == GBIFamily::F3DZEX2 || row.family == GBIFamily::L3DEX2 ||
                       row.family == GBIFamily::S2DEX2;
            put(at, {ex2 ? f3dex2::endDl() : op(0xB8, 0, 0)});
            run(0x1000);
            EXPECT_EQ(state->walk.lastFault, Vosk::DisplayListFault::None);
            row.check();
        }
    }

    void SetUp() override {
        // Vertex data at 0x2000: 32 vertices whose first word is their index.
        for (std::uint32_t i = 0; i < 32; i++) {
            // The index in the first word lets a row prove which source record ended up in which
            // slot.
            w32(0x2000 + i * 16, i);
        }
        // A light record at 0x3000 and a look-at record at 0x3100.
        w8(0x3000, 0x80);
        w8(0x3008, 0x7F);
        // The look-at direction at bytes 8 to 10 is (3, 0, 4), of length 5, so normalising it
        // gives the exact values 0.6, 0 and 0.8.
        w8(0x3108, 3);
        w8(0x3109, 0);
        w8(0x310A, 4);
        // Viewport at 0x3200: scale (640, 480, 511) translate (640, 480, 511) in the console's units.
        for (std::uint32_t i = 0; i < 3; i++) {
            // x and y count in quarter pixels and depth in 1 / 1024: 640 / 4 = 160, 480 / 4 = 120
            // and 511 / 1024. Scale and translation hold the same values, 8 bytes apart.
            std::uint16_t v[3] = {640, 480, 511};
            w16(0x3200 + i * 2, v[i]);
            w16(0x3208 + i * 2, v[i]);
        }
        putFixedMatrix(0x4000, testMatrix(1.0f));
        // A fixed-point matrix takes 0x40 bytes, so this one follows the first directly. The
        // different seeds let a row tell which of the two was loaded.
        putFixedMatrix(0x4040, testMatrix(2.0f));
    }
};

// Reads the first four bytes of a vertex slot as a host word, which undoes the w32 that wrote the
// index. memcpy avoids reading a byte array through a word pointer.
std::uint32_t rawWord(const std::array<std::uint8_t, 16>& v) {
    std::uint32_t w;
    std::memcpy(&w, v.data(), 4);
    return w;
}
} // namespace

// Covers the original F3D encoding and the families derived from it. They differ mainly in how a
// vertex number is scaled: F3D stores it times 10 and the fifths variant times 5, while the
// four-triangle command uses bare nibbles.
TEST_F(FamilyTest, F3DAndItsVariants) {
    using F = GBIFamily;
    std::vector<Row> rows = {
        {"F3D vertex loads 16 slots",
         F::F3D,
         {op(0x04, 0xF00040, 0x2000)},
         [&] {
             // The top byte 0xF0 is the count less one (15) and the first slot (0). The next row's
             // 0xFF asks for 16 vertices from slot 15, which would run past the 16 slots, so the
             // whole load is dropped.
             EXPECT_EQ(sink.vertexLoads, (std::vector<std::uint32_t>{0, 16}));
             EXPECT_EQ(rawWord(rsp().vertices[15]), 15u);
         }},
        {"F3D vertex beyond the slots is ignored",
         F::F3D,
         {op(0x04, 0xFF0040, 0x3FFFF8)},
         [&] { EXPECT_TRUE(sink.vertexLoads.empty()); }},
        {"F3D triangle",
         F::F3D,
         {op(0xBF, 0, 0x0000141E)},
         [&] {
             // The bytes 0x00, 0x14 and 0x1E are 0, 20 and 30, divided by 10.
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{0, 2, 3}}));
         }},
        {"F3D quad",
         F::F3D,
         {op(0xB5, 0, 0x0A141E28)},
         [&] {
             // The bytes 10, 20, 30 and 40 are vertices 1 to 4; the quad is split along the
             // diagonal from its first to its third vertex.
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{1, 2, 3}, {1, 3, 4}}));
         }},
        {"F3D pop projection does nothing",
         F::F3D,
         {op(0x01, 0x040000, 0x4000), op(0xBD, 0, 1)},
         [&] { EXPECT_EQ(rsp().modelViewStackSize, 2); }},
        {"F3D pop model view",
         F::F3D,
         {op(0x01, 0x040000, 0x4000), op(0xBD, 0, 0)},
         [&] { EXPECT_EQ(rsp().modelViewStackSize, 1); }},
        {"F3D combined matrix consumes three commands",
         F::F3D,
         {op(0x03, 0x9E0040, 0x4000), rdp::fillColor(1), rdp::fillColor(2), rdp::fillColor(3), rdp::envColor(0xFF)},
         [&] {
             // The three fill colours stand where the rest of the matrix command lies, so they
             // must be swallowed and leave 0, while the environment colour after them must run.
             // One fewer consumed and the fill colour would be 3.
             EXPECT_EQ(rdp().fillColor(), 0u);
             EXPECT_FLOAT_EQ(rdp().envColor().w, 1.0f);
             EXPECT_EQ(rsp().modelViewProjectionInserted, 1);
             EXPECT_FLOAT_EQ(rsp().modelViewProjection[2][1], testMatrix(1.0f)[2][1]);
         }},
        {"F3D move memory 0x96 does nothing",
         F::F3D,
         {op(0x03, 0x960000, 0x4000), rdp::fillColor(4)},
         [&] { EXPECT_EQ(rdp().fillColor(), 4u); }},
        {"F3D lights, look-at and viewport",
         F::F3D,
         {op(0x03, 0x8A0000, 0x3000), op(0x03, 0x840000, 0x3100), op(0x03, 0x800000, 0x3200)},
         [&] {
             EXPECT_EQ(rsp().lights[2][3], 0x80); // console byte 0 lies at host byte 3
             EXPECT_FLOAT_EQ(rsp().lookAt[0].x, 0.6f);
             EXPECT_FLOAT_EQ(rsp().lookAt[0].z, 0.8f);
             EXPECT_FLOAT_EQ(rsp().viewportStack[0].scale[0], 160.0f);
             EXPECT_FLOAT_EQ(rsp().viewportStack[0].translate[2], 511.0f / 1024.0f);
         }},
        {"F3D move words",
         F::F3D,
         {op(0xBC, 0x000002, 0x80000040), op(0xBC, 0x001806, 0x00123450), op(0xBC, 0x000008, 0x0100FF00),
          op(0xBC, 0x00400A, 0xAABBCCDD), op(0xBC, 0x000C04, 0x0000FFFE)},
         [&] {
             // The word holds (count + 1) * 32 in its low part: 0x40 / 32 - 1 = 1.
             EXPECT_EQ(rsp().lightCount, 1);
             // The offset 0x18 is in bytes of a table of words: 0x18 / 4 = 6.
             EXPECT_EQ(rsp().segments[6], 0x00123450u);
             // Multiplier and offset are the signed halves of 0x0100FF00: 256 and -256.
             EXPECT_EQ(rsp().fogMultiplier, 256.0f);
             EXPECT_EQ(rsp().fogOffset, -256.0f);
             std::uint32_t color;
             std::memcpy(&color, rsp().lights[2].data(), 4);
             // Lights are 0x20 bytes apart for this command, so offset 0x40 is light 2.
             EXPECT_EQ(color, 0xAABBCCDDu);
             EXPECT_EQ(rsp().clipRatios[1], -2);
         }},
        {"F3D modes, texture and images",
         F::F3D,
         {op(0xB7, 0, 0x00020000), op(0xB6, 0, 0x00800000), op(0xB9, 0x000402, 0x30), op(0xBB, 0x001A01, 0x80004000),
          rdp::colorImage(0, 2, 320, 0x100000), rdp::depthImage(0x180000)},
         [&] {
             // 0xB7 sets bits and 0xB6 clears them; the exact value shows that 0x00800000 is gone.
             EXPECT_EQ(rsp().geometryMode(), 0x00020000u);
             EXPECT_EQ(rsp().otherModeLow(), 0x30u);
             // The command gives a shift of 4 and a length of 2, so only bits 4 and 5 are
             // replaced. The RDP has to receive the new mode along with the RSP.
             EXPECT_EQ(rdp().otherModeLow, 0x30u);
             // 0x1A holds the tile in its low three bits (2) and the highest level in the next
             // three (3), which makes 3 + 1 = 4 levels.
             EXPECT_EQ(rsp().textureTile, 2);
             EXPECT_EQ(rsp().textureLevels, 4);
             EXPECT_EQ(rsp().textureOn, 1);
             EXPECT_EQ(rsp().textureScaleS, 0x8000);
             EXPECT_EQ(rdp().colorImage.width, 320);
             EXPECT_EQ(rdp().colorImage.address, 0x100000u);
             EXPECT_EQ(rdp().depthImageAddress, 0x180000u);
         }},
        {"four triangles, one",
         F::F3DTri4,
         {op(0xB1, 0x3, 0x21)},
         [&] {
             // Each triangle takes two nibbles from w1, low first, and one from w0: 1 and 2 from
             // 0x21, then 3.
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{1, 2, 3}}));
         }},
        {"four triangles, zero bytes below the top",
         F::F3DTri4,
         {op(0xB1, 0x4321, 0x21000000)},
         [&] {
             // Drawing goes on while anything is left in w1. The three zero bytes below 0x21
             // therefore still give triangles with two corners at vertex 0, whereas the row above
             // stops after one triangle and the row below draws none.
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 2, 4}}));
         }},
        {"four triangles with w1 zero", F::F3DTri4, {op(0xB1, 0x3, 0)}, [&] { EXPECT_TRUE(sink.triangles.empty()); }},
        {"Tri4 0xBD is a move word", F::F3DTri4, {op(0xBD, 0x001806, 0x500)}, [&] { EXPECT_EQ(rsp().segments[6], 0x500u); }},
        {"indexed-colour vertices and colour table",
         F::F3DIndexedColor,
         {op(0x04, 0x300000, 0x2000), op(0x07, 0, 0x2800)},
         [&] {
             EXPECT_EQ(sink.events, (std::vector<std::string>{"vertices1"}));
             EXPECT_EQ(rsp().colorTableAddress, 0x2800u);
         }},
        {"fifths half words",
         F::F3DFifths,
         {op(0xB4, 0, 7), op(0xB3, 0, 8), op(0xB2, 0, 9)},
         [&] {
             // The 7 sent with 0xB4 ends up in neither half: 0xB3 fills the first and 0xB2 the
             // second.
             EXPECT_EQ(state->walk.rdpHalf1, 8u);
             EXPECT_EQ(state->walk.rdpHalf2, 9u);
         }},
        {"fifths geometry",
         F::F3DFifths,
         {op(0x04, 0x0A0800, 0x2000), op(0xBF, 0, 0x00050A0F), op(0xB1, 0x0F0A05, 0x050A0F)},
         [&] {
             EXPECT_EQ(sink.vertexLoads, (std::vector<std::uint32_t>{2, 4}));
             // The bytes 5, 10 and 15 divided by 5 give 1, 2 and 3. 0xB1 holds one triangle in
             // each word, the one from w0 first.
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{1, 2, 3}, {3, 2, 1}, {1, 2, 3}}));
         }},
    };
    runRows(rows);
}

// F3DEX stores vertex numbers doubled. The modify row shows it too: 0x100006 is byte offset 0x10
// (16) of vertex 6 / 2 = 3, and 43981 is 0xABCD.
TEST_F(FamilyTest, F3DEX) {
    using F = GBIFamily;
    std::vector<Row> rows = {
        {"vertex",
         F::F3DEX,
         {op(0x04, (4 << 17) | (8 << 10), 0x2000)},
         [&] {
             EXPECT_EQ(sink.vertexLoads, (std::vector<std::uint32_t>{4, 8}));
             // Eight vertices go to slots 4 to 11, so slot 11 holds source record 7.
             EXPECT_EQ(rawWord(rsp().vertices[11]), 7u);
         }},
        {"triangles",
         F::F3DEX,
         {op(0xBF, 0, 0x00020406), op(0xB1, 0x0A0C0E, 0x101214), op(0xB5, 0, 0x02040608)},
         [&] {
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{1, 2, 3}, {5, 6, 7}, {8, 9, 10}, {1, 2, 3}, {1, 3, 4}}));
         }},
        {"modify vertex",
         F::F3DEX,
         {op(0xB2, 0x100006, 0xABCD)},
         [&] { EXPECT_EQ(sink.events, (std::vector<std::string>{"modify 3 16 43981"})); }},
        {"matrix loads model view",
         F::F3DEX,
         {op(0x01, 0x020000, 0x4000)},
         [&] { EXPECT_FLOAT_EQ(rsp().modelViewTop()[1][2], testMatrix(1.0f)[1][2]); }},
    };
    runRows(rows);
}

TEST_F(FamilyTest, F3DEXDepthBranchFollowsTheEnhancementSwitch) {
    select(GBIFamily::F3DEX);
    put(0x5000, {rdp::fillColor(55), op(0xB8, 0, 0)});
    // 0xB4 stores the branch target that 0xB0 then uses, so it has to come first. 0xB0 names
    // vertex 6 / 2 = 3 and the depth 0x1234. If the branch is not taken, the walk falls through to
    // the fill colour 11.
    put(0x1000, {op(0xB4, 0, 0x5000), op(0xB0, 0x000006, 0x1234), rdp::fillColor(11), op(0xB8, 0, 0)});
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 11u); // not taken: no processed vertices say so
    state->config.enhancementConfig.f3dexAlwaysBranch = true;
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 55u);
    // Switched off again so that the next run can only branch because of the vertex depth.
    state->config.enhancementConfig.f3dexAlwaysBranch = false;
    // A loaded vertex at depth 0 is nearer than the branch depth: taken.
    rsp().modelViewStack[0] = Vosk::identityMatrix();
    rsp().projectionStack[0] = Vosk::identityMatrix();
    // The matrices were written straight into the stacks, so the combined matrix has to be marked
    // out of date by hand, or the load would use the old product.
    rsp().modelViewProjectionChanged = 1;
    // Fills slots 0 to 3, which includes slot 3 that the branch tests.
    rsp().setVertex(0x6000, 4, 0);
    // The last run left 55 here; without this the check would hold even if the branch were not
    // taken.
    rdp().setFillColor(0);
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 55u);
}

TEST_F(FamilyTest, F3DEX2AndRelatives) {
    using F = GBIFamily;
    std::vector<Row> rows = {
        {"vertex 32",
         F::F3DEX2,
         {op(0x01, 0x020040, 0x2000)},
         [&] {
             // The count is at bits 12-19 (0x20 = 32) and the low byte is twice the end slot (0x40
             // / 2 = 32), so the first slot is 32 - 32 = 0. The next row has an end of 16 with the
             // same count, which would start at -16.
             EXPECT_EQ(sink.vertexLoads, (std::vector<std::uint32_t>{0, 32}));
         }},
        {"vertex with n above end is ignored",
         F::F3DEX2,
         {op(0x01, 0x020020, 0x2000)},
         [&] { EXPECT_TRUE(sink.vertexLoads.empty()); }},
        {"triangles",
         F::F3DEX2,
         {f3dex2::tri1(1, 2, 3), f3dex2::tri2(4, 5, 6, 7, 8, 9), op(0x07, 0x020406, 0x080A0C)},
         [&] {
             EXPECT_EQ(sink.triangles, (std::vector<Triangle>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}, {4, 5, 6}}));
         }},
        {"matrix parameter 0 pushes", F::F3DEX2, {f3dex2::mtx(0, 0x4000)}, [&] { EXPECT_EQ(rsp().modelViewStackSize, 2); }},
        {"matrix load no push, then pop",
         F::F3DEX2,
         {f3dex2::mtx(0x01 | 0x02, 0x4000), f3dex2::mtx(0x00, 0x4040), f3dex2::popMtx(1)},
         [&] {
             // The first matrix is loaded in place, the second pushes, and the pop returns to the
             // first, so the top must match testMatrix(1.0f).
             EXPECT_EQ(rsp().modelViewStackSize, 1);
             EXPECT_FLOAT_EQ(rsp().modelViewTop()[0][0], testMatrix(1.0f)[0][0]);
         }},
        {"projection load",
         F::F3DEX2,
         {f3dex2::mtx(0x01 | 0x02 | 0x04, 0x4040)},
         [&] {
             EXPECT_FLOAT_EQ(rsp().projectionTop()[3][1], testMatrix(2.0f)[3][1]);
             EXPECT_EQ(rsp().projectionChanged, 1);
             EXPECT_EQ(rsp().projectionPhysicalAddress[0], 0x4040u);
         }},
        {"lights and look-at",
         F::F3DEX2,
         {f3dex2::moveMem(10, 6, 0x3000), f3dex2::moveMem(10, 0, 0x3100), f3dex2::moveMem(10, 3, 0x3100),
          f3dex2::moveMem(8, 0, 0x3200)},
         [&] {
             // The offset grows by 3 for each entry, with the two look-at entries first: 0 and 3
             // are look-at 0 and 1, and 6 is light 0.
             EXPECT_EQ(rsp().lights[0][3], 0x80);
             EXPECT_FLOAT_EQ(rsp().lookAt[0].x, 0.6f);
             EXPECT_FLOAT_EQ(rsp().lookAt[1].z, 0.8f);
             EXPECT_FLOAT_EQ(rsp().viewportStack[0].scale[1], 120.0f);
         }},
        {"light beyond the table is ignored",
         F::F3DEX2,
         {f3dex2::moveMem(10, 30, 0x3000)},
         [&] {
             // Offset 30 would be light 30 / 3 - 2 = 8. The record has 0x80 in this byte, so a
             // write to a light that exists would show.
             for (const auto& l : rsp().lights)
                 EXPECT_EQ(l[3], 0);
         }},
        {"move words",
         F::F3DEX2,
         {f3dex2::segment(3, 0x7000), f3dex2::moveWord(2, 0, 48), f3dex2::moveWord(10, 48, 0x11223344),
          f3dex2::moveWord(4, 12, 0xFFFFFFFE), f3dex2::moveWord(8, 0, 0x0200FF00), f3dex2::moveWord(12, 0, 0)},
         [&] {
             EXPECT_EQ(rsp().segments[3], 0x7000u);
             // 48 / 24 = 2 lights. A later row asks for 200 and is held to 7.
             EXPECT_EQ(rsp().lightCount, 2);
             std::uint32_t color;
             std::memcpy(&color, rsp().lights[2].data() + 4, 4);
             EXPECT_EQ(color, 0x11223344u);
             EXPECT_EQ(rsp().clipRatios[1], -2);
             EXPECT_EQ(rsp().fogMultiplier, 512.0f);
             // The stored value is turned round: 0 marks the combined matrix as changed, and 1, in
             // a row below, clears the mark.
             EXPECT_EQ(rsp().modelViewProjectionChanged, 1);
         }},
        {"light count is kept inside the table",
         F::F3DEX2,
         {f3dex2::moveWord(2, 0, 24 * 200)},
         [&] { EXPECT_EQ(rsp().lightCount, 7); }},
        {"model-view changed mark cleared",
         F::F3DEX2,
         {f3dex2::moveWord(12, 0, 1)},
         [&] { EXPECT_EQ(rsp().modelViewProjectionChanged, 0); }},
        {"special 1 needs an H release",
         F::F3DEX2,
         {f3dex2::mtx(0x01 | 0x02, 0x4000), op(0xD5, 1, 0)},
         [&] { EXPECT_EQ(rsp().modelViewProjectionChanged, 1); }},
        {"geometry and other modes",
         F::F3DEX2,
         {f3dex2::geometryMode(0xFF00FFFF, 0x00000400), f3dex2::otherModeL(4, 2, 0x30), f3dex2::otherModeH(20, 2, 0x300000),
          op(0xD7, 0x001102, 0x00400080)},
         [&] {
             EXPECT_EQ(rsp().geometryMode(), 0x00000400u);
             EXPECT_EQ(rsp().otherModeLow(), 0x30u);
             EXPECT_EQ(rsp().otherModeHigh(), (0x00080CFFu & ~0x300000u) | 0x300000u);
             // 0x11 is tile 1 and highest level 2, hence three levels.
             EXPECT_EQ(rsp().textureTile, 1);
             EXPECT_EQ(rsp().textureLevels, 3);
             EXPECT_EQ(rsp().textureOn, 1);
             EXPECT_EQ(rsp().textureScaleT, 0x80);
         }},
        {"set other mode",
         F::F3DEX2,
         {op(0xEF, 0x123456, 0x789ABCDE)},
         [&] {
             EXPECT_EQ(rdp().otherModeHigh, 0x123456u);
             EXPECT_EQ(rdp().otherModeLow, 0x789ABCDEu);
         }},
        {"L3DEX2 0x08 does nothing",
         F::L3DEX2,
         {op(0x08, 0x020406, 0), rdp::fillColor(3)},
         [&] { EXPECT_EQ(rdp().fillColor(), 3u); }},
    };
    runRows(rows);
}

TEST_F(FamilyTest, F3DEX2ResetsAndSpecialCommandFollowTheRelease) {
    select(GBIFamily::F3DEX2);
    EXPECT_EQ(rsp().clipRatios[0], 2);
    EXPECT_EQ(rsp().clipRatios[3], -2);
    EXPECT_EQ(rsp().pushFlag, 1u);
    // The 0xD5 command acts only under this flag. The matrix load in the list sets the changed
    // mark, so a result of 0 proves that the command ran after it.
    interpreter.currentGbi->flags[Vosk::GBIFlagH] = 1;
    put(0x1000, {f3dex2::mtx(0x01 | 0x02, 0x4000), op(0xD5, 1, 0), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(rsp().modelViewProjectionChanged, 0);
    // Put back so that the flag does not carry over into what follows.
    interpreter.currentGbi->flags[Vosk::GBIFlagH] = 0;

    // F3DZEX2's w branch: taken under the extended always-branch flag.
    select(GBIFamily::F3DZEX2);
    put(0x5000, {rdp::fillColor(77), f3dex2::endDl()});
    // The first half word must be stored before the branch that reads it. No vertices are loaded,
    // so the first run falls through to colour 1, and only the always-branch flag of the second
    // run can give 77.
    put(0x1000, {f3dex2::rdpHalf1(0x5000), op(0x04, 0x000002, 0), rdp::fillColor(1), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 1u);
    rsp().setAlwaysBranch(true);
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 77u);
}
