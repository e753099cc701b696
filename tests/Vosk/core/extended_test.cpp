// The extended command set: switch-on protocol, dispatch, and each command's effect.
#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::GBIFamily;

namespace {
// Selector 1 of the 0xE0 control command hands this byte to the interpreter, and from then on
// ext(X, n, w1) runs extended command n with w1 as its argument.
constexpr std::uint8_t X = 0x64; // the extended opcode these lists choose

// Runs extended commands through the real interpreter and reads the effect back from the RSP, the
// RDP, the extended state and the recording sink. State carries over from one run to the next
// inside a test, and several tests build on that.
class ExtendedTest : public DisplayListTest {
protected:
    void SetUp() override { select(GBIFamily::F3DEX2); }
    // Runs commands after switching the set on.
    void runExtended(std::initializer_list<GBIInstruction> commands) {
        // Each call switches the set on in its own list, so a test does not depend on an opcode
        // kept from an earlier run. put returns the address after what it wrote, which keeps the
        // pieces back to back from 0x1000.
        std::uint32_t at = put(0x1000, {extControl(0xE0, 1, X)});
        at = put(at, commands);
        put(at, {f3dex2::endDl()});
        run(0x1000);
        EXPECT_EQ(state->walk.lastFault, Vosk::DisplayListFault::None);
    }
    // Packs two signed halves into one command word. The step through uint16 cuts off the sign
    // extension: packRect(1024, -8) gives 0x0400FFF8, while a plain cast of -8 would set all the
    // upper bits and wipe out the 1024.
    static std::uint32_t packRect(std::int16_t hi, std::int16_t lo) {
        return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16) | static_cast<std::uint16_t>(lo);
    }
};
} // namespace

TEST_F(ExtendedTest, SwitchOnProtocol) {
    // Before any switch-on the would-be opcode is the family's (0xFB: environment colour).
    put(0x1000, {cmd::op(0xFB, 9, 0xFF), f3dex2::endDl()});
    run(0x1000);
    EXPECT_FLOAT_EQ(rdp().envColor().w, 1.0f);
    // Index 9 is the command for the game rate, so had 0xFB been taken as an extended opcode, the
    // rate would now be 0xFF instead of its default 0xFFFF.
    EXPECT_EQ(state->extended.gameRate, 0xFFFF);

    // Selector 0 writes 1 at the translated address; 2 switches off; 5-15 do nothing.
    put(0x1000, {f3dex2::segment(4, 0x100000), extControl(0xE0, 0, seg(4, 0x10)), extControl(0xE0, 1, X), extControl(0xE0, 2, 0),
                 ext(X, 9, 33), extControl(0xE0, 7, 0x55), cmd::op(0xE0, 0x565A65, 0x10000064), f3dex2::endDl()});
    run(0x1000);
    // Segment 4 starts at 0x100000, so seg(4, 0x10) resolves to 0x100010.
    EXPECT_EQ(r32(0x100010), 1u);
    // The rate of 33 comes after selector 2 has switched the set off, so it must not arrive.
    EXPECT_EQ(state->extended.gameRate, 0xFFFF);
    EXPECT_EQ(state->walk.extendedOpcode, 0); // a wrong magic is an ordinary no-op

    // Selector 3 calls (the end returns after it), 4 branches.
    put(0x6000, {rdp::fillColor(6), f3dex2::endDl()});
    put(0x7000, {rdp::primColor(0, 0, 0x7F), f3dex2::endDl()});
    // No end command is needed here. The list at 0x6000 returns to envColor(3), while the branch
    // to 0x7000 keeps no return address, so the end there finishes the walk and envColor(4) is not
    // reached. The alpha of 3 / 255 below tells the two apart.
    put(0x1000, {extControl(0xE0, 3, 0x6000), rdp::envColor(3), extControl(0xE0, 4, 0x7000), rdp::envColor(4)});
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 6u);
    EXPECT_FLOAT_EQ(rdp().envColor().w, 3.0f / 255.0f);
    EXPECT_FLOAT_EQ(rdp().primColor().w, 127.0f / 255.0f);
}

TEST_F(ExtendedTest, UnknownIndicesDoNothingAndConsumeNothing) {
    // The fill colour right after index 52 is the probe: if the unknown command took a further
    // pair of words, it would swallow that command and the colour would not become 52.
    runExtended({ext(X, 52, 0xFFFFFFFF), rdp::fillColor(52), ext(X, 0xFFFFFF, 0), ext(X, 0, 0), ext(X, 1, 0)});
    EXPECT_EQ(rdp().fillColor(), 52u);
}

TEST_F(ExtendedTest, AlignedRectanglesAndAlignmentRecords) {
    // Index 2 is followed by two more commands (corners, then texture coordinates and steps),
    // index 8 by two, and indices 3, 6 and 7 by one each. A wrong count would make the walk read
    // the argument words as commands.
    runExtended({ext(X, 2, (1024u << 15) | (512u << 3) | 0x80 | 2), cmd::make(packRect(-40, 8), packRect(1240, 64)),
                 cmd::make(packRect(32, 64), packRect(0x400, 0x400)), ext(X, 3, (1024u << 12) | 0),
                 cmd::make(packRect(0, 0), packRect(1280, 960)), ext(X, 6, (1024u << 12) | 1024),
                 cmd::make(packRect(-1280, 4), packRect(-1280, -4)), ext(X, 8, (512u << 12) | 512),
                 cmd::make(packRect(1, 2), packRect(3, 4)), cmd::make(0x0000FFFF, (0xFFFFu << 16) | 0x0100), ext(X, 7, 300),
                 cmd::make(packRect(-8, 16), 0), rdp::fillColor(99)});
    ASSERT_EQ(sink.texRects.size(), 1u);
    const auto& t = sink.texRects[0];
    EXPECT_EQ(t.ulx, -40);
    EXPECT_EQ(t.lrx, 1240);
    EXPECT_EQ(t.tile, 2);
    EXPECT_TRUE(t.flip);
    // The left origin starts at bit 3 of the word, so 0x80 (bit 7) is both the flip flag and bit 7
    // - 3 = 4 of the origin: 512 | 0x10 = 528.
    EXPECT_EQ(t.alignment.leftOrigin, 512 | 0x10); // the flip bit is also bit 4 of the left origin
    EXPECT_EQ(t.alignment.rightOrigin, 1024);
    EXPECT_EQ(t.s, 32);
    EXPECT_EQ(t.dtdy, 0x400);
    ASSERT_EQ(sink.fillRects.size(), 1u);
    EXPECT_EQ(sink.fillRects[0], Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960));
    const auto& ra = rdp().rectAlignment;
    EXPECT_EQ(ra.leftOrigin, 1024);
    EXPECT_EQ(ra.ulxOffset, -1280);
    EXPECT_EQ(ra.lryOffset, -4);
    // Index 6 carries offsets but no clamps, so the clamp stays at the widest value.
    EXPECT_EQ(ra.clampLrx, INT32_MAX);
    const auto& sa = rdp().scissorAlignment;
    EXPECT_EQ(sa.leftOrigin, 512);
    EXPECT_EQ(sa.ulxOffset, 1);
    EXPECT_EQ(sa.ulyOffset, 2);
    EXPECT_EQ(sa.clampUlx, 0);
    // Offsets are signed halves, but scissor clamps are unsigned: 0xFFFF must read as 65535, not
    // as -1.
    EXPECT_EQ(sa.clampUly, 0xFFFF);
    EXPECT_EQ(sa.clampLrx, 0xFFFF);
    EXPECT_EQ(sa.clampLry, 0x100);
    EXPECT_EQ(rsp().defaultViewportOrigin, 300);
    EXPECT_EQ(rsp().defaultViewportOffsetX, -8);
    EXPECT_EQ(rsp().defaultViewportOffsetY, 16);
    EXPECT_EQ(rdp().fillColor(), 99u); // every multi-word command consumed exactly its words
}

TEST_F(ExtendedTest, MatrixGroupsPushPopAndEdit) {
    // Settings bits: 2; 3-4; 5-6; 7-8; 9-10; 11-12; 13-14; 22-23; 15-16; 24-25; 17-18; 20-21; 19.
    std::uint32_t w = 1u /*push*/ | (1u << 2) | (3u << 3) | (1u << 5) | (2u << 7) | (3u << 9) | (1u << 11) | (2u << 13) |
                      (3u << 22) | (1u << 15) | (2u << 24) | (3u << 17) | (1u << 20) | (1u << 19);
    // The id comes from the argument of index 12 and the settings from the first word of the
    // command after it.
    runExtended({ext(X, 12, 0xABCD), cmd::make(w, 0)});
    const auto& top = rsp().modelViewGroups.top();
    EXPECT_EQ(rsp().modelViewGroups.size, 2);
    EXPECT_EQ(top.id, 0xABCDu);
    // The settings do not lie in rising bit order: setting 7 sits at bits 22-23, setting 8 at bits
    // 15-16, and setting 12 is the single bit 19, below setting 11 at bits 20-21.
    std::uint8_t expected[13] = {1, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 1};
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(top.settings[i], expected[i]) << i;
    EXPECT_EQ(rsp().modelViewGroups.changed, 1);

    std::uint8_t settings[13] = {};
    // The stack starts with one entry, so 255 pushes fill its 256 places. The other 45 replace the
    // top entry, which is why the last id, 299, is still found there.
    for (int i = 0; i < 300; i++)
        rsp().setMatrixGroup(static_cast<std::uint32_t>(i), true, true, settings, false, false);
    EXPECT_EQ(rsp().projectionGroups.size, 256);
    EXPECT_EQ(rsp().projectionGroups.top().id, 299u);
    // A pop count of 0 leaves the stack alone.
    rsp().popMatrixGroup(0, true);
    EXPECT_EQ(rsp().projectionGroups.size, 256);
    // Bit 8 picks the projection stack and the low byte is the count: 256 - 250 = 6.
    runExtended({ext(X, 13, (1u << 8) | 250)});
    EXPECT_EQ(rsp().projectionGroups.size, 6);
    // With bit 8 clear the model-view stack is popped. It holds two entries, and a count of 255
    // must still leave the bottom one.
    runExtended({ext(X, 13, 255)});
    EXPECT_EQ(rsp().modelViewGroups.size, 1);

    // Editing by address: groups of matrices loaded from that address whose setting 12 is 1.
    auto& records = state->workload().drawData;
    records.transformGroups.resize(4);
    records.transformGroups[1].settings[12] = 1;
    records.transformGroups[2].settings[12] = 0;
    records.transformGroups[3].settings[12] = 1;
    records.worldGroupIndices = {1, 2, 3};
    // Address to matrix index, then through worldGroupIndices to a group: 0x4000 reaches groups 1
    // and 3, and 0x5000 reaches group 2. Index 99 has no entry in worldGroupIndices and must be
    // skipped.
    state->workload().matrixIndicesByAddress = {{0x4000, 0}, {0x5000, 1}, {0x4000, 2}, {0x4000, 99}};
    std::uint32_t editW = (3u << 3); // setting 1 = 3, setting 12 = 0
    runExtended({ext(X, 19, 0x4000), cmd::make(editW, 0)});
    EXPECT_EQ(records.transformGroups[1].settings[1], 3);
    EXPECT_EQ(records.transformGroups[1].settings[12], 0);
    EXPECT_EQ(records.transformGroups[2].settings[1], 2); // not editable, and another address
    EXPECT_EQ(records.transformGroups[3].settings[1], 3); // the same address loaded again
    // Editing changes the settings only; the id keeps the value it had after the resize.
    EXPECT_EQ(records.transformGroups[1].id, 0xFFFFFFFFu);
}

TEST_F(ExtendedTest, PerFrameSettingsFlagsAndStacks) {
    runExtended({ext(X, 9, 20), ext(X, 18, 1), ext(X, 43, 3072), ext(X, 50, packRect(1024, -8)), ext(X, 14, 1), ext(X, 15, 2),
                 ext(X, 16, 1), ext(X, 51, 2), ext(X, 17, 1), ext(X, 10, 5), ext(X, 11, 0)});
    EXPECT_EQ(state->extended.gameRate, 20);
    EXPECT_EQ(state->extended.renderToRAM, 1);
    // The scale is in units of 1 / 1024: 3072 / 1024 = 3.
    EXPECT_FLOAT_EQ(state->extended.resolutionScale, 3.0f);
    // Both halves are signed quarters: 1024 / 4 = 256 and -8 / 4 = -2.
    EXPECT_FLOAT_EQ(state->extended.frameParams.x, 256.0f);
    EXPECT_FLOAT_EQ(state->extended.frameParams.y, -2.0f);
    EXPECT_EQ(rdp().extendedFlags, 1u | 4u | 8u);
    EXPECT_EQ(rdp().rectStretchMode, 2);
    EXPECT_EQ(rsp().alwaysBranch, 1);
    EXPECT_EQ(rsp().vertexTestZMode, 0); // the end marker has been drawn

    // Pushes and pops of every stack.
    rdp().setEnvColor(0x000000FF);
    // The odd index of each pair pushes and the next even one pops. Four pairs have a command
    // between them that writes the pushed state; the rest only check that push and pop balance.
    runExtended({ext(X, 31),
                 rdp::envColor(0xFF),
                 ext(X, 32),
                 ext(X, 41),
                 f3dex2::geometryMode(0, 0x4),
                 ext(X, 42),
                 ext(X, 27),
                 rdp::combine(0x123, 0x456),
                 ext(X, 28),
                 ext(X, 25),
                 f3dex2::otherModeL(0, 2, 3),
                 ext(X, 26),
                 ext(X, 21),
                 ext(X, 22),
                 ext(X, 23),
                 ext(X, 24),
                 ext(X, 29),
                 ext(X, 30),
                 ext(X, 33),
                 ext(X, 34),
                 ext(X, 35),
                 ext(X, 36),
                 ext(X, 37),
                 ext(X, 38),
                 ext(X, 39),
                 ext(X, 40)});
    EXPECT_FLOAT_EQ(rdp().envColor().w, 1.0f);
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rdp().combine(), 0u);
    EXPECT_EQ(rsp().otherModeLow(), 0u);
    // The other mode is held by both the RSP and the RDP, so a pop has to restore both copies.
    EXPECT_EQ(rdp().otherModeLow, 0u);
    // A size of 1 is the base entry alone.
    EXPECT_EQ(rdp().envCount, 1);
    EXPECT_EQ(rsp().viewportStackSize, 1);

    // All of it returns to the defaults at the frame's full sync.
    runExtended({rdp::fullSync()});
    EXPECT_EQ(state->extended.gameRate, 0xFFFF);
    EXPECT_EQ(state->extended.renderToRAM, 0xFF);
    EXPECT_FLOAT_EQ(state->extended.frameParams.x, 8092.0f);
    EXPECT_EQ(rdp().extendedFlags, 0u);
    EXPECT_EQ(rdp().rectStretchMode, 0);
    EXPECT_EQ(rsp().alwaysBranch, 0);
    EXPECT_EQ(rsp().vertexTestZMode, 0);
}

TEST_F(ExtendedTest, ExtendedMatricesFloatMatricesAndVertexSources) {
    putFloatMatrix(0x4000, Vosk::translationMatrix({0, 0, -10, 0}));
    Vosk::Matrix4 scale = Vosk::identityMatrix();
    scale[0].x = 2.0f;
    putFloatMatrix(0x4040, scale);
    // Cleared by hand so that the check below proves the extended matrix commands set it.
    rsp().projectionChanged = 0;
    runExtended({ext(X, 46, 0x4000), ext(X, 45, 0x4040)});
    EXPECT_FLOAT_EQ(rsp().extendedInverseFirst[3].z, 10.0f);
    // The translation is along z and the scale along x, so the product is the same in either order
    // and the test fixes no order.
    EXPECT_FLOAT_EQ(rsp().extendedProduct[3].z, -10.0f);
    EXPECT_FLOAT_EQ(rsp().extendedProduct[0].x, 2.0f);
    EXPECT_FLOAT_EQ(rsp().extendedInverseProduct[0].x, 0.5f);
    EXPECT_FLOAT_EQ(rsp().extendedProductRows[0].x, 2.0f);
    EXPECT_EQ(rsp().projectionChanged, 1);
    EXPECT_EQ(rsp().lightsChanged, 1);
    runExtended({rdp::fullSync()});
    EXPECT_TRUE(Vosk::isIdentity(rsp().extendedMatrixFirst));
    EXPECT_TRUE(Vosk::isIdentity(rsp().extendedInverseProduct));

    // Float matrix: the push bit is inverted against the family's matrix command.
    runExtended({ext(X, 48, 0x02), cmd::make(0, 0x4040)});
    EXPECT_EQ(rsp().modelViewStackSize, 2);
    EXPECT_FLOAT_EQ(rsp().modelViewTop()[0].x, 2.0f);

    runExtended({ext(X, 49, (1u << 1) | 1), cmd::make(0x06000010, 0x06000020), ext(X, 49, (5u << 1) | 1), cmd::make(1, 2),
                 ext(X, 20, (4u << 8) | 2), cmd::make(0, 0x2000)});
    EXPECT_EQ(rsp().floatSourceEnabled[1], 1);
    // Source 5 came second with the values 1 and 2; these must not wrap round onto source 1.
    EXPECT_EQ(rsp().floatSourceData[1], 0x06000010u); // kept segmented
    EXPECT_EQ(rsp().floatSourceReference[1], 0x06000020u);
    EXPECT_EQ(rsp().floatSourceEnabled[0], 0);
    // The argument (4 << 8) | 2 is a count of 4 from slot 2.
    EXPECT_EQ(sink.vertexLoads, (std::vector<std::uint32_t>{2, 4}));

    // Near clipping: bit 0 clear switches it off, after closing the pending draw.
    sink.events.clear();
    runExtended({ext(X, 47, 0)});
    EXPECT_EQ(rsp().noNearClipping, 1);
    EXPECT_EQ(state->draw.drawCall.triangleCount, 0u);
    runExtended({ext(X, 47, 1)});
    EXPECT_EQ(rsp().noNearClipping, 0);

    // Extended addressing lets images use 31-bit addresses.
    runExtended({ext(X, 44, 1), rdp::colorImage(0, 2, 320, 0x81000000)});
    // Only bit 31 is dropped. Keeping 24 bits would have turned 0x81000000 into address 0.
    EXPECT_EQ(rdp().colorImage.address, 0x01000000u);
    EXPECT_EQ(state->extended.extendedAddressing, 1);
}

TEST_F(ExtendedTest, CommandsCutByTheEndOfMemoryStopTheWalk) {
    // Three commands of 8 bytes fill the last 24 bytes exactly. Index 2 needs two commands after
    // it, and the second would lie past the end of memory, so the walk must stop before a
    // rectangle is drawn.
    std::uint32_t at = put(MemorySize - 24, {extControl(0xE0, 1, X), ext(X, 2, 0), cmd::make(0, 0)});
    (void)at;
    // Keeps the fault message out of the test output. The capture has to be ended by
    // GetCapturedStderr, or stderr stays redirected.
    testing::internal::CaptureStderr();
    run(MemorySize - 24);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state->walk.lastFault, Vosk::DisplayListFault::TruncatedCommand);
    EXPECT_TRUE(sink.texRects.empty());
}
