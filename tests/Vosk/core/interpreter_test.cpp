// The display-list walk: calls, branches, returns, extended dispatch, visits, and the
// bounds that keep hostile lists (mods write display lists) finite and inside guest memory.
#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::DisplayListFault;
using Vosk::GBIFamily;

namespace {
class InterpreterTest : public DisplayListTest {
protected:
    void SetUp() override { select(GBIFamily::F3DEX2); }
    std::vector<std::uint32_t> visited;
    static void trace(void* user, std::uint32_t address, const GBIInstruction&, bool) {
        static_cast<InterpreterTest*>(user)->visited.push_back(address);
    }
    void traceOn() {
        state->walk.traceHook = trace;
        state->walk.traceUser = this;
    }
};
} // namespace

TEST_F(InterpreterTest, EndWithEmptyStackStopsAfterOneCommand) {
    traceOn();
    put(0x1000, {f3dex2::endDl(), rdp::envColor(0xFF0000FF)});
    run(0x1000);
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{0x1000}));
    EXPECT_EQ(state->walk.displayListCount, 1u);
    EXPECT_EQ(state->walk.lastFault, DisplayListFault::None);
}

TEST_F(InterpreterTest, CallReturnsAfterTheCallAndBranchDoesNotPush) {
    traceOn();
    // main: call A; env; end.   A: branch B.   B: prim; end (returns to main).
    put(0x1000, {f3dex2::dl(0x2000), rdp::envColor(0x11223344), f3dex2::endDl()});
    put(0x2000, {f3dex2::branchDl(0x3000), rdp::fillColor(0xDEAD)});
    put(0x3000, {rdp::primColor(0, 0, 0x55667788), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{0x1000, 0x2000, 0x3000, 0x3008, 0x1008, 0x1010}));
    EXPECT_EQ(rdp().fillColor(), 0u);
    EXPECT_FLOAT_EQ(rdp().envColor().x, 0x11 / 255.0f);
    EXPECT_TRUE(state->walk.displayListStack.empty());
}

TEST_F(InterpreterTest, SegmentedCallTargetsAndDeepNesting) {
    // 200 nested calls through segment 5, each list calling the next.
    put(0x1000, {f3dex2::segment(5, 0x100000), f3dex2::dl(seg(5, 0)), f3dex2::endDl()});
    for (std::uint32_t i = 0; i < 200; i++) {
        std::uint32_t at = 0x100000 + i * 0x20;
        if (i < 199) {
            put(at, {f3dex2::dl(seg(5, (i + 1) * 0x20)), f3dex2::endDl()});
        } else {
            put(at, {rdp::fillColor(200), f3dex2::endDl()});
        }
    }
    run(0x1000);
    EXPECT_EQ(rdp().fillColor(), 200u);
    EXPECT_EQ(state->walk.lastFault, DisplayListFault::None);
    EXPECT_TRUE(state->walk.displayListStack.empty());
}

TEST_F(InterpreterTest, ExtendedOpcodeTakesPrecedenceOverTheFamilyTable) {
    // Before switch-on, 0xFB is the family's environment colour.
    put(0x1000, {rdp::envColor(0xFF000000), extControl(0xE0, 1, 0xFB), ext(0xFB, 9, 30), f3dex2::endDl()});
    run(0x1000);
    EXPECT_FLOAT_EQ(rdp().envColor().x, 1.0f);
    EXPECT_EQ(state->walk.extendedOpcode, 0xFB);
    EXPECT_EQ(state->extended.gameRate, 30); // index 9 (setGameRate), not an environment colour
    EXPECT_FLOAT_EQ(rdp().envColor().w, 0.0f);
}

TEST_F(InterpreterTest, VisitTableStampsTheBlocksOfVisitedCommands) {
    std::vector<std::uint32_t> visits(32769, 0);
    visits[0] = 41;
    state->walk.visitTable = visits.data();
    put(0x12340, {rdp::fillColor(1), f3dex2::endDl()});
    run(0x12340);
    EXPECT_EQ(visits[0x124], 42u);
    EXPECT_EQ(visits[0x125], 0u);
}

TEST_F(InterpreterTest, HostileListsAreBoundedAndReported) {
    struct Case {
        const char* label;
        std::uint32_t start;
        std::initializer_list<GBIInstruction> commands;
        DisplayListFault fault;
    } cases[] = {
        {"list runs off the end of memory",
         MemorySize - 16,
         {rdp::fillColor(1), rdp::fillColor(2)},
         DisplayListFault::CursorOutsideMemory},
        {"call beyond memory", 0x1000, {f3dex2::dl(0xFFFFF0)}, DisplayListFault::CursorOutsideMemory},
        {"branch to itself", 0x1000, {f3dex2::branchDl(0x1000)}, DisplayListFault::CommandLimit},
        {"list that calls itself", 0x1000, {f3dex2::dl(0x1000)}, DisplayListFault::StackOverflow},
        {"texture rectangle cut by the end of memory",
         MemorySize - 8,
         {rdp::texRect(0, 0, 4, 4, 0)},
         DisplayListFault::TruncatedCommand},
        {"start outside memory", 0x7FFFFFF8, {}, DisplayListFault::CursorOutsideMemory},
    };
    for (const auto& c : cases) {
        std::fill(memory.begin(), memory.end(), 0);
        state->walk.lastFault = DisplayListFault::None;
        state->walk.displayListStack.clear();
        if (c.start < MemorySize) {
            put(c.start, c.commands);
        }
        testing::internal::CaptureStderr();
        run(c.start);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(state->walk.lastFault, c.fault) << c.label;
        EXPECT_NE(err.find("Vosk: display list"), std::string::npos) << c.label;
        EXPECT_TRUE(state->walk.displayListStack.empty()) << c.label;
    }
    // The interpreter stays usable afterwards.
    state->walk.lastFault = DisplayListFault::None;
    put(0x1000, {rdp::fillColor(7), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(state->walk.lastFault, DisplayListFault::None);
    EXPECT_EQ(rdp().fillColor(), 7u);
}

TEST_F(InterpreterTest, ExtendedAddressingBranchesStayInsideMemory) {
    // Extended addressing passes 31-bit addresses unaligned; a branch there must not read
    // outside guest memory or misaligned.
    put(0x1000, {extControl(0xE0, 1, 0x64), ext(0x64, 44, 1), extControl(0xE0, 4, 0x0FFFFFF3)});
    testing::internal::CaptureStderr();
    run(0x1000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state->walk.lastFault, DisplayListFault::CursorOutsideMemory);
}

TEST_F(InterpreterTest, NoCurrentTableSkipsTheList) {
    Vosk::Interpreter fresh;
    Vosk::State other(memory.data(), MemorySize);
    put(0x1000, {rdp::fillColor(3), f3dex2::endDl()});
    fresh.processDisplayListsAt(other, 0x1000);
    EXPECT_EQ(other.walk.lastFault, DisplayListFault::NoMicrocode);
    EXPECT_EQ(other.rdp->fillColor(), 0u);
    // Family 0 has no end command and is treated like a failed detection.
    fresh.selectFamily(other, GBIFamily::Unsupported);
    EXPECT_EQ(fresh.currentGbi, nullptr);
}

TEST_F(InterpreterTest, RawRdpStreamCompletesCutCommandsAcrossRanges) {
    // A 22-word triangle (shade, texture, depth) cut 10/12, then an environment colour.
    std::vector<GBIInstruction> stream(24, GBIInstruction{0, 0});
    stream[0] = cmd::op(0x0F, 0, 0);
    stream[22] = cmd::op(0x3B, 0, 0x10203040);    // set environment colour in raw numbering
    stream[23] = cmd::op(0x25, (8 << 12) | 8, 0); // texture rectangle flip, cut after its first word
    std::vector<GBIInstruction> tail = {cmd::op(0, 0, 0)};
    auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    interpreter.processRDPLists(*state, 0, bytes, bytes + 10 * 8);
    EXPECT_EQ(rdp().carryFilled, 80u);
    EXPECT_EQ(rdp().carryMissing, 96u);
    interpreter.processRDPLists(*state, 0, bytes + 80, bytes + 24 * 8);
    EXPECT_FLOAT_EQ(rdp().envColor().x, 0x10 / 255.0f);
    EXPECT_EQ(rdp().carryFilled, 8u);
    EXPECT_EQ(rdp().carryMissing, 8u);
    EXPECT_TRUE(sink.texRects.empty());
    auto* tailBytes = reinterpret_cast<const std::uint8_t*>(tail.data());
    interpreter.processRDPLists(*state, 0, tailBytes, tailBytes + 8);
    ASSERT_EQ(sink.texRects.size(), 1u);
    EXPECT_TRUE(sink.texRects[0].flip);
    EXPECT_EQ(rdp().carryMissing, 0u);
    // begin >= end only starts and ends the timer.
    interpreter.processRDPLists(*state, 0, tailBytes, tailBytes);
    EXPECT_EQ(sink.texRects.size(), 1u);
}

TEST_F(InterpreterTest, RawRdpStreamCutInsideTheFirstWordWaitsForTheWholeCommand) {
    // A texture rectangle (two words) whose stream is cut four bytes in: the carried bytes
    // are never run as a command until its second word has arrived.
    std::vector<GBIInstruction> stream = {cmd::op(0x24, (40 << 12) | 40, 0), cmd::make((5u << 16) | 7u, 0x04000400)};
    auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    rdp().carryBuffer.fill(0xAB); // stale bytes of an earlier command
    interpreter.processRDPLists(*state, 0, bytes, bytes + 4);
    EXPECT_EQ(rdp().carryFilled, 4u);
    EXPECT_EQ(rdp().carryMissing, 4u);
    interpreter.processRDPLists(*state, 0, bytes + 4, bytes + 12);
    EXPECT_TRUE(sink.texRects.empty());
    EXPECT_EQ(rdp().carryMissing, 4u);
    interpreter.processRDPLists(*state, 0, bytes + 12, bytes + 16);
    ASSERT_EQ(sink.texRects.size(), 1u);
    EXPECT_EQ(sink.texRects[0].s, 5);
    EXPECT_EQ(sink.texRects[0].t, 7);
    EXPECT_EQ(rdp().carryMissing, 0u);
}

TEST_F(InterpreterTest, FullSyncEndsTheFrameOfExtendedState) {
    put(0x1000, {extControl(0xE0, 1, 0x64), ext(0x64, 43, 2048), ext(0x64, 17, 1), rdp::tileOp(0xF4, 0, 0, 0, 8, 8),
                 rdp::fullSync(), ext(0x64, 9, 25), f3dex2::endDl()});
    run(0x1000);
    EXPECT_EQ(sink.loads.size(), 1u);
    EXPECT_TRUE(state->workload().drawData.loadOperations.empty()); // handed over with the frame
    EXPECT_EQ(state->walk.extendedOpcode, 0);
    EXPECT_FLOAT_EQ(state->extended.resolutionScale, 1.0f);
    EXPECT_EQ(rsp().alwaysBranch, 0);
    EXPECT_EQ(state->extended.gameRate, 0xFFFF); // 0x64 was an ordinary command again after the sync
    EXPECT_EQ(sink.events, (std::vector<std::string>{"fullSync", "dp"}));
    EXPECT_EQ(miInterrupt, 0x20u);
}
