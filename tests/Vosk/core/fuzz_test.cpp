// Random command streams through every family table, the extended set and the raw RDP
// walk: the walk must end, stay inside guest memory and keep its stacks in range. Run under
// the address sanitizer to check the memory side.
#include <random>

#include "dl_fixture.h"

using namespace vtest;
using Vosk::GBIFamily;

namespace {
// The generator has a fixed seed and googletest builds a new fixture for each test, so a test
// draws the same sequence on every run, alone or with others. A failing round can be repeated, but
// an added or removed rng() call changes the data of all later rounds.
class FuzzTest : public DisplayListTest {
protected:
    std::mt19937 rng{20261217};

    // About seven words in eight get a top byte from opcodes and keep their random low 24 bits.
    // The empty check must come first, since it also keeps the modulo below from dividing by zero.
    std::uint32_t randomWord(const std::vector<std::uint8_t>& opcodes) {
        std::uint32_t w0 = rng();
        if (!opcodes.empty() && rng() % 8 != 0) {
            w0 = (w0 & 0x00FFFFFF) | (static_cast<std::uint32_t>(opcodes[rng() % opcodes.size()]) << 24);
        }
        return w0;
    }
    // Addresses that often land in memory, sometimes segmented, sometimes wild.
    std::uint32_t randomAddress() {
        switch (rng() % 4) {
        case 0: return rng() % MemorySize;
        case 1: return ((rng() % 16) << 24) | (rng() % 0x10000);
        case 2: return 0x80000000u | (rng() % (MemorySize * 2));
        default: return rng();
        }
    }
    // An ASSERT here only leaves this helper, so a caller that must stop has to ask
    // HasFatalFailure() afterwards. The model-view and projection stacks keep at least one entry;
    // the others only have an upper bound.
    void checkInvariants() {
        ASSERT_GE(rsp().modelViewStackSize, 1);
        ASSERT_LE(rsp().modelViewStackSize, 32);
        ASSERT_GE(rsp().projectionStackSize, 1);
        ASSERT_LE(rsp().projectionStackSize, 16);
        ASSERT_LE(rsp().viewportStackSize, 16);
        ASSERT_LE(rsp().otherModeStackSize, 16);
        ASSERT_LE(rsp().geometryModeStackSize, 16);
        ASSERT_LE(rsp().lightCount, 7);
        ASSERT_LE(rsp().modelViewGroups.size, 256);
        ASSERT_LE(rdp().scissorCount, 16);
        ASSERT_LE(rdp().combineCount, 16);
        ASSERT_LE(state->walk.displayListStack.size(), Vosk::State::MaxDisplayListDepth);
    }
};
} // namespace

TEST_F(FuzzTest, RandomDisplayListsEndInsideMemory) {
    const GBIFamily families[] = {GBIFamily::F3D,    GBIFamily::F3DTri4, GBIFamily::F3DIndexedColor, GBIFamily::F3DFifths,
                                  GBIFamily::F3DEX,  GBIFamily::F3DEX2,  GBIFamily::F3DZEX2,         GBIFamily::S2DEX,
                                  GBIFamily::S2DEX2, GBIFamily::L3DEX2};
    // Random branches can form loops, and this limit is what ends such a walk.
    state->walk.maxCommandsPerWalk = 20000;
    for (GBIFamily family : families) {
        select(family);
        std::vector<std::uint8_t> opcodes;
        // Only opcodes with a handler in this family are collected, so most random words reach
        // real handler code.
        for (int b = 0; b < 256; b++) {
            if (interpreter.currentGbi->handlers[b] != nullptr) {
                opcodes.push_back(static_cast<std::uint8_t>(b));
            }
        }
        for (int round = 0; round < 60; round++) {
            // A random list in the first 64 KiB and random records scattered through memory.
            for (std::uint32_t a = 0; a < 0x10000; a += 8) {
                w32(a, randomWord(opcodes));
                w32(a + 4, rng() % 3 == 0 ? randomAddress() : rng());
            }
            for (int i = 0; i < 64; i++) {
                // Scaling by 4 after the modulo keeps each write aligned and its last byte inside
                // memory. Some of these writes may land in the list itself.
                w32((rng() % (MemorySize / 4)) * 4, rng());
            }
            if (round % 3 == 0) {
                // Switch the extended set on with a random opcode, then mix in extended commands.
                std::uint8_t noop = family == GBIFamily::F3DEX2 || family == GBIFamily::F3DZEX2 || family == GBIFamily::L3DEX2 ||
                                            family == GBIFamily::S2DEX2
                                        ? 0xE0
                                        : 0x00;
                std::uint8_t x = static_cast<std::uint8_t>(1 + rng() % 255);
                // The control command sits at address 0, where the first run starts, so it runs
                // before the commands mixed in below. x is 1 to 255, because 0 stands for the set
                // being off.
                put(0, {cmd::extControl(noop, 1, x)});
                for (int i = 0; i < 200; i++) {
                    // Addresses run from 8 to 0xFFF0, so the control command at 0 is never
                    // overwritten.
                    std::uint32_t a = 8 + (rng() % 0x1FFE) * 8;
                    w32(a, (static_cast<std::uint32_t>(x) << 24) | (rng() % 60));
                }
            }
            // Bases reach up to 4 KiB past the end of memory, so some segments start outside it.
            for (int s = 0; s < 16; s++)
                rsp().setSegment(static_cast<std::uint32_t>(s), rng() % (MemorySize + 0x1000));
            state->extended.extendedAddressing = static_cast<std::uint8_t>(rng() % 4 == 0);
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            run(0);
            // % binds tighter than &, so the start is drawn first and then rounded down to a
            // command boundary: 0x1235 becomes 0x1230.
            run(rng() % 0x10000 & ~7u);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            checkInvariants();
            if (HasFatalFailure()) return;
            if (interpreter.currentGbi == nullptr) {
                select(family); // a random load-microcode command dropped the table
            }
        }
    }
}

TEST_F(FuzzTest, RandomRawRdpStreamsAreConsumedWhole) {
    std::vector<GBIInstruction> stream(4096);
    for (int round = 0; round < 100; round++) {
        for (auto& c : stream) {
            c.w0 = rng();
            c.w1 = rng() % 2 ? randomAddress() : rng();
        }
        if (round % 4 == 0) {
            state->walk.extendedOpcode = static_cast<std::uint8_t>(rng() % 64);
        }
        auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        // The extra 4 can split a command between its two words: index 3 plus 4 gives byte 28. The
        // largest cut is 4 bytes short of the end, so the second range is never empty, while the
        // first one may be.
        std::size_t cut = (rng() % stream.size()) * 8 + (rng() % 2) * 4;
        testing::internal::CaptureStderr();
        interpreter.processRDPLists(*state, 0, bytes, bytes + cut);
        interpreter.processRDPLists(*state, 0, bytes + cut, bytes + stream.size() * 8);
        testing::internal::GetCapturedStderr();
        ASSERT_LE(rdp().carryFilled, 256u);
        // Filled and missing bytes add up to one whole command, and the longest is the 22-word
        // triangle of 176 bytes.
        ASSERT_LE(rdp().carryFilled + rdp().carryMissing, 22u * 8u);
        checkInvariants();
        // Cleared so that only every fourth round runs with an extended opcode set.
        state->walk.extendedOpcode = 0;
    }
}

TEST_F(FuzzTest, RandomBackgroundAndObjectRecords) {
    state->walk.maxCommandsPerWalk = 1000;
    for (GBIFamily family : {GBIFamily::S2DEX, GBIFamily::S2DEX2}) {
        select(family);
        std::uint8_t bg1 = family == GBIFamily::S2DEX ? 0x01 : 0x09;
        std::uint8_t bgCopy = family == GBIFamily::S2DEX ? 0x02 : 0x0A;
        std::uint8_t obj = family == GBIFamily::S2DEX ? 0xC1 : 0x05;
        std::uint8_t end = family == GBIFamily::S2DEX ? 0xB8 : 0xDF;
        for (int round = 0; round < 300; round++) {
            for (std::uint32_t a = 0x3000; a < 0x3040; a += 4) {
                w32(a, rng());
            }
            if (round % 2 == 0) {
                w16(0x3000 + 2, static_cast<std::uint16_t>(rng() % 2048)); // plausible image widths too
                w16(0x3000 + 10, static_cast<std::uint16_t>(rng() % 2048));
            }
            rdp().setScissor(0, rng() % 4096, rng() % 4096, rng() % 4096, rng() % 4096);
            rsp().setObjRenderMode(rng());
            state->config.enhancementConfig.s2dexFramebufferFastPath = rng() % 2 == 0;
            services.replacements = rng() % 4 == 0;
            // All three drawing commands read the same random 64-byte record at 0x3000.
            put(0x1000,
                {cmd::op(bg1, 0, 0x3000), cmd::op(bgCopy, 0, 0x3000), cmd::op(obj, rng() & 0xFF, 0x3000), cmd::op(end, 0, 0)});
            run(0x1000);
            // A new sink drops what the round recorded, so records do not pile up over the rounds.
            sink = RecordingSink();
            checkInvariants();
            if (HasFatalFailure()) return;
        }
    }
}
