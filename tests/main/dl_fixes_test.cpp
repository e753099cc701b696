// Display-list fixes on the fake guest world: the words each hook writes or rewrites, what the
// renderer's interpreter makes of them, and the adjusted projection against python3.
#include "dl_walk.h"
#include "guest_world.h"

#include "hooks/dl_fixes.h"
#include "hooks/guest_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using vtest::GuestWorld;
using Words = std::vector<std::uint32_t>;

// The alignment hook's output begins with these two words. The walker and the trace tool both show
// the pair as one SPNOOP command, ahead of the extended commands that start with byte 0x64.
constexpr std::uint32_t kMarkerEnable0 = 0xE0565A64, kMarkerEnable1 = 0x10000064;

// Closes the list with an end command so that the walker has a place to stop. The write pointer in
// the holder is not moved, so code that needs the end of the list, this command included, must add
// 8 to the pointer itself.
void end_list(GuestWorld& world, const GuestWorld::DisplayList& list) {
    const std::uint32_t end = world.write_pointer(list);
    world.put_u32(end, 0xDF000000);
    world.put_u32(end + 4, 0);
}

// --- 2D alignment --------------------------------------------------------------------------

TEST(Align2D, EachTypeWritesItsOriginAndOffsetsAndTheRendererTakesThem) {
    // Both origins sit in one word, 12 bits each: 0x00400400 is 0x400 in the upper field and 0x400
    // in the lower. An offset word holds the x offset in its high half as a signed value in
    // quarter pixels, so 0xFB000000 is x = -1280, or -320 pixels, with y = 0.
    const struct {
        std::int32_t type;
        std::uint32_t origin, offsets;
        std::uint16_t left_origin;
        std::int32_t ulx_offset;
    } cases[] = {
        {1, 0, 0, 0, 0},                           // left edge
        {2, 0x00400400, 0xFB000000, 0x400, -1280}, // centre
        {0, 0x00800800, 0, 0x800, 0},              // right edge
        {7, 0x00800800, 0, 0x800, 0},              // any other type: right edge
    };
    for (const auto& c : cases) {
        GuestWorld world;
        // Height goes in the high half and width in the low half. A width of 424 rather than 320
        // shows that the scissor is built from the size the call returns: 424 x 4 = 1696 and 240 x
        // 4 = 960 in quarter pixels.
        world.screen_size = (240u << 16) | 424u;
        const auto list = world.display_list();
        const std::uint32_t sp = world.sp();
        vare::fixes::hook_align_2d(world.rdram, &world.ctx, list.holder, c.type);
        // The 14 words are the two enable words, four for the rectangle alignment, six for the
        // scissor alignment and two for the scissor. The scissor alignment is longer because its
        // last two words are the clamp: 0 for the left side and 0xFFFF for the right.
        EXPECT_EQ(world.written(list),
                  (Words{kMarkerEnable0, kMarkerEnable1, 0x64000006, c.origin, c.offsets, c.offsets, 0x64000008, c.origin,
                         c.offsets, c.offsets, 0, 0xFFFFFFFF, 0xED000000, (424u * 4) << 12 | 240u * 4}))
            << c.type;
        // The hook calls a guest function for the screen size, so the stack pointer is compared
        // too. A call frame that was not given back would shift every stack access the game makes
        // afterwards.
        EXPECT_EQ(world.calls, std::vector<std::string>{"screen_size"});
        EXPECT_EQ(world.sp(), sp);

        end_list(world, list);
        const vtest::Walk walk = vtest::walk_display_list(world, list.start);
        EXPECT_FALSE(walk.faulted);
        EXPECT_EQ(walk.commands,
                  (std::vector<std::string>{"SPNOOP", "EXT_setRectAlign", "EXT_setScissorAlign", "SETSCISSOR", "ENDDL"}));
        EXPECT_EQ(walk.rect_alignment.leftOrigin, c.left_origin) << c.type;
        EXPECT_EQ(walk.rect_alignment.rightOrigin, c.left_origin) << c.type;
        EXPECT_EQ(walk.rect_alignment.ulxOffset, c.ulx_offset) << c.type;
        EXPECT_EQ(walk.rect_alignment.lrxOffset, c.ulx_offset) << c.type;
        EXPECT_EQ(walk.rect_alignment.ulyOffset, 0) << c.type;
        EXPECT_EQ(walk.scissor_alignment.leftOrigin, c.left_origin) << c.type;
        EXPECT_EQ(walk.scissor_alignment.ulxOffset, c.ulx_offset) << c.type;
        EXPECT_EQ(walk.scissor_alignment.clampUlx, 0) << c.type;
        EXPECT_EQ(walk.scissor_alignment.clampLrx, 0xFFFF) << c.type;
        // The renderer applies the scissor's own alignment offsets to it, within its clamp.
        EXPECT_EQ(walk.scissor, (std::array<std::int32_t, 4>{0, 0, 424 * 4 + c.ulx_offset, 240 * 4})) << c.type;
    }
}

TEST(Align2D, TheDlTraceToolPrintsTheCentredAlignment) {
    GuestWorld world;
    const auto list = world.display_list();
    vare::fixes::hook_align_2d(world.rdram, &world.ctx, list.holder, 2);
    end_list(world, list);
    char expected[1024];
    // The tool prints physical addresses, so the segment bits are masked off the list's start. The
    // steps between the lines are the command sizes: 8 bytes for the enable, 16 for the rectangle
    // alignment, 24 for the scissor alignment and 8 for the scissor. The scissor's 005003C0 is
    // 1280 and 960, a screen of 320 x 240, since this test leaves the fake world's size alone.
    const std::uint32_t a = list.start & 0x1FFFFFFF;
    std::snprintf(expected, sizeof expected,
                  "%08X: E0565A64 10000064 SPNOOP\n"
                  "%08X: 64000006 00400400 EXT_setRectAlign\n"
                  "%08X: 64000008 00400400 EXT_setScissorAlign\n"
                  "%08X: ED000000 005003C0 SETSCISSOR\n"
                  "%08X: DF000000 00000000 ENDDL\n",
                  a, a + 8, a + 24, a + 48, a + 56);
    // The end passed to the tool is 8 bytes past the write pointer, because end_list wrote its
    // command there without advancing it. Without the 8 the ENDDL line would fall outside the
    // range.
    EXPECT_EQ(vtest::run_dl_trace(world, list.start, world.write_pointer(list) + 8), expected);
}

// The flags are halfwords tested for being non-zero, not for a particular bit: 0x8000 alone gives
// 6, and so does 3. Both set still gives 6, so the offsets do not add up.
TEST(ScreenOffset, SixLinesOnlyWhileEitherFlagIsSet) {
    GuestWorld world;
    const struct {
        std::uint16_t a, b;
        std::int32_t offset;
    } cases[] = {{0, 0, 0}, {1, 0, 6}, {0, 0x8000, 6}, {3, 3, 6}};
    for (const auto& c : cases) {
        world.put_u16(0x8008C524, c.a);
        world.put_u16(0x8008C528, c.b);
        EXPECT_EQ(vare::fixes::hook_screen_offset(world.rdram), c.offset) << c.a << "," << c.b;
    }
}

// --- Border fill -----------------------------------------------------------------------------

TEST(BorderFill, FillsTheBordersThatExistAndNothingWhenNoneDo) {
    // `words` is the exact output and `fills` is what the interpreter draws from it, each as left,
    // top, right, bottom in quarter pixels. `lower` is the line where the bottom border starts, so
    // that border is empty when `lower` equals `screen`.
    struct Case {
        const char* label;
        std::int32_t top, lower, screen;
        bool sync_pending;
        Words words;
        std::vector<std::array<std::int32_t, 4>> fills;
    };
    const Case cases[] = {
        {"both borders",
         20,
         220,
         240,
         true,
         {0xE7000000, 0, 0xF7000000, 0x00010001, 0xF6000000 | (1280u << 12) | 76u, 0, 0xF6000000 | (1280u << 12) | 956u, 880},
         {{0, 0, 1280, 76}, {0, 880, 1280, 956}}},
        {"top only, no sync",
         20,
         240,
         240,
         false,
         {0xF7000000, 0x00010001, 0xF6000000 | (1280u << 12) | 76u, 0},
         {{0, 0, 1280, 76}}},
        {"bottom only",
         0,
         200,
         240,
         false,
         {0xF7000000, 0x00010001, 0xF6000000 | (1280u << 12) | 956u, 800},
         {{0, 800, 1280, 956}}},
        {"both empty", 0, 240, 240, true, {}, {}},
    };
    for (const Case& c : cases) {
        GuestWorld world;
        const auto list = world.display_list();
        // The draw state is reached through a pointer at a fixed address. Its word at +0x20 is the
        // remembered fill colour and its byte at +0x28 says whether a sync is pending. The colour
        // starts as 0x12345678, so a hook that touches it without drawing is noticed.
        const std::uint32_t draw_state = world.allocate(0x40);
        world.put_u32(0x80092A90, draw_state);
        world.put_u8(draw_state + 0x28, c.sync_pending ? 1 : 0);
        world.put_u32(draw_state + 0x20, 0x12345678);
        const std::uint32_t sp = world.sp();
        // The hook takes the width and the border lines from the game's stack frame: width at
        // +0x70, end of the top border at +0x64, start of the bottom one at +0x5C and screen
        // height at +0x6C.
        world.put_u32(sp + 0x70, 320);
        world.put_u32(sp + 0x64, static_cast<std::uint32_t>(c.top));
        world.put_u32(sp + 0x5C, static_cast<std::uint32_t>(c.lower));
        world.put_u32(sp + 0x6C, static_cast<std::uint32_t>(c.screen));
        vare::fixes::hook_border_fill(world.rdram, list.holder, sp);
        EXPECT_EQ(world.written(list), c.words) << c.label;
        const bool wrote = !c.words.empty();
        // The remembered state must agree with what the list now contains. After a fill, the
        // colour is the one written and a sync is pending again, even if one was just emitted.
        // With both borders empty, the colour and the pending flag stay as they were, so a sync
        // that was due is still due.
        EXPECT_EQ(world.u32(draw_state + 0x20), wrote ? 0x00010001u : 0x12345678u) << c.label;
        EXPECT_EQ(world.u8(draw_state + 0x28), wrote || c.sync_pending ? 1 : 0) << c.label;

        end_list(world, list);
        const vtest::Walk walk = vtest::walk_display_list(world, list.start);
        EXPECT_EQ(walk.fills, c.fills) << c.label;
        if (wrote) {
            EXPECT_EQ(walk.fill_color, 0x00010001u) << c.label;
        } else {
            EXPECT_EQ(walk.commands, std::vector<std::string>{"ENDDL"}) << c.label;
        }
    }
}

// --- Projection slot ------------------------------------------------------------------------

// The slot's adjustment computed independently: python3 in single precision (struct-packed
// floats), 16.16 rounded toward zero.
std::vector<std::int64_t> python_adjusted(const std::vector<std::int32_t>& fixed) {
    // The script uses only single quotes, so it can stand inside the shell's double quotes. `f`
    // rounds a double to single precision after each operation, which gives the same result as
    // doing that operation in single precision. The two constants are passed as bit patterns so
    // that no decimal conversion can change them. In each row, column 0 is divided by `s`, column
    // 1 gets `t` times column 3 before the division, and columns 2 and 3 pass through.
    std::string command = std::string(ZEPHRO_PYTHON3) + " -c \""
                                                        "import struct,sys\n"
                                                        "f=lambda x: struct.unpack('<f', struct.pack('<f', x))[0]\n"
                                                        "s=struct.unpack('>f', bytes.fromhex('3F429A3D'))[0]\n"
                                                        "t=struct.unpack('>f', bytes.fromhex('3CBF2580'))[0]\n"
                                                        "v=[int(a) for a in sys.argv[1:]]\n"
                                                        "o=[]\n"
                                                        "for r in range(4):\n"
                                                        "  e=[f(v[4*r+c]/65536.0) for c in range(4)]\n"
                                                        "  x=f(e[0]/s)\n"
                                                        "  y=f(f(e[1]+f(t*e[3]))/s)\n"
                                                        "  o+=[int(f(x*65536.0)), int(f(y*65536.0)), v[4*r+2], v[4*r+3]]\n"
                                                        "print(' '.join(map(str,o)))\n"
                                                        "\"";
    for (const std::int32_t v : fixed) {
        command += " " + std::to_string(v);
    }
    // Python integers do not wrap, so the results are read as 64-bit values and a result beyond 32
    // bits would show as a mismatch. If the interpreter cannot be started the vector stays empty,
    // and the caller asserts its size before indexing it.
    std::vector<std::int64_t> out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        long long v;
        while (std::fscanf(pipe, "%lld", &v) == 1) {
            out.push_back(v);
        }
        pclose(pipe);
    }
    return out;
}

// The slot stays open between two hooks: one reserves room for a matrix before the model is drawn,
// the other fills it in afterwards from what the model loaded. That open slot is state kept
// outside the fixture, so it is reset before and after each test.
class ProjectionSlot : public ::testing::Test {
protected:
    void SetUp() override { vare::fixes::reset_for_tests(); }
    void TearDown() override { vare::fixes::reset_for_tests(); }

    // The model's own drawing: a few commands and, when given, a projection load.
    void draw_model(std::uint32_t projection) {
        // Commands go in at the current write pointer, which is stored back at the end, as the
        // game's own drawing would do. Passing 0 leaves out the load. The syncs on both sides make
        // the hook look past other commands to find it.
        std::uint32_t at = world.write_pointer(list);
        world.put_u32(at, 0xE7000000), world.put_u32(at + 4, 0), at += 8;
        if (projection != 0) {
            world.put_u32(at, 0xDA380007), world.put_u32(at + 4, projection & 0x1FFFFFFF), at += 8;
        }
        world.put_u32(at, 0xE7000000), world.put_u32(at + 4, 0), at += 8;
        world.put_u32(list.holder, at);
    }
    // The second hook gets no list argument. It reads the holder's address from the game's stack
    // at the given offset, so the word has to be put there first.
    void fill(std::uint32_t stack_offset) {
        world.put_u32(world.sp() + stack_offset, list.holder);
        vare::fixes::hook_fill_reserved_matrix(world.rdram, &world.ctx, stack_offset);
    }
    // Builds a matrix in the console's split format: the 16 integer halves come first and the 16
    // fraction halves start at +32. The element 0x00012345 at index 0 becomes 0x0001 at `m` and
    // 0x2345 at `m + 32`. Negative values are split by their bit pattern.
    std::uint32_t matrix(const std::vector<std::int32_t>& fixed) {
        const std::uint32_t m = world.allocate(64);
        for (std::uint32_t i = 0; i < 16; i++) {
            const auto bits = static_cast<std::uint32_t>(fixed[i]);
            world.put_u16(m + 2 * i, static_cast<std::uint16_t>(bits >> 16));
            world.put_u16(m + 32 + 2 * i, static_cast<std::uint16_t>(bits));
        }
        return m;
    }
    std::int32_t element(std::uint32_t m, std::uint32_t i) {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(world.u16(m + 2 * i)) << 16) | world.u16(m + 32 + 2 * i));
    }

    // `list` is initialised from `world`, and members are initialised in the order they are
    // declared, so `world` has to stay first.
    GuestWorld world;
    GuestWorld::DisplayList list = world.display_list();
};

TEST_F(ProjectionSlot, SlotHoldsTheModelsLastProjectionAdjustedAsPythonComputesIt) {
    const std::vector<std::int32_t> first(16, 0x10000);
    // The values cover negative numbers, a fraction of one unit and magnitudes close to the 32-bit
    // limits. Many have more significant bits than a single can hold, so the order and the
    // rounding of each step affect the result.
    const std::vector<std::int32_t> fixed = {
        0x00012345,  -0x00008000, 0x7FFF0000,  0x00010000,  //
        -0x0003C000, 0x00020001,  -0x00010000, 0x00000001,  //
        0x12345678,  -0x12345678, 0x00000000,  -0x7FFFFFFF, //
        0x00000010,  0x00C00000,  0x00010000,  0x7FFFFFFF,
    };
    const std::uint32_t earlier = matrix(first);
    const std::uint32_t m = matrix(fixed);
    world.set(vare::kA0, list.holder);
    const std::uint32_t d = list.start;
    vare::fixes::hook_reserve_matrix(world.rdram, &world.ctx);
    // The reserved 80 bytes are an 8-byte jump, the 64-byte matrix at +8 and an 8-byte load at
    // +72. The jump, 0xDE01, goes to +72 without a return, because the interpreter must not run
    // the matrix data as commands.
    EXPECT_EQ(world.write_pointer(list), d + 80);
    EXPECT_EQ(vare::fixes::reserved_slot(), d + 8);
    EXPECT_EQ(world.u32(d), 0xDE010000u);
    EXPECT_EQ(world.u32(d + 4), (d + 72) & 0x1FFFFFFF);
    EXPECT_EQ(world.u32(d + 72), 0xDA380007u);
    EXPECT_EQ(world.u32(d + 76), (d + 8) & 0x1FFFFFFF);

    draw_model(earlier);
    // The first matrix is all ones, so picking the earlier load instead of the later one would
    // give clearly different elements.
    draw_model(m); // the last load counts
    fill(96);
    EXPECT_EQ(vare::fixes::reserved_slot(), 0u);
    const std::vector<std::int64_t> expected = python_adjusted(fixed);
    ASSERT_EQ(expected.size(), 16u);
    for (std::uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(element(d + 8, i), expected[i]) << "element " << i;
    }

    end_list(world, list);
    const vtest::Walk walk = vtest::walk_display_list(world, d);
    char slot_load[64];
    std::snprintf(slot_load, sizeof slot_load, "MTX [projection from %08X]", (d + 8) & 0x1FFFFFFF);
    char first_load[64], last_load[64];
    std::snprintf(first_load, sizeof first_load, "MTX [projection from %08X]", earlier & 0x1FFFFFFF);
    std::snprintf(last_load, sizeof last_load, "MTX [projection from %08X]", m & 0x1FFFFFFF);
    // The slot's load runs before the model's commands, so what is drawn from there on already has
    // the adjusted projection. The model's two loads stay in the list as they were; the hook fills
    // in the slot and does not remove them.
    EXPECT_EQ(walk.commands, (std::vector<std::string>{"DL", slot_load, "RDPPIPESYNC", first_load, "RDPPIPESYNC", "RDPPIPESYNC",
                                                       last_load, "RDPPIPESYNC", "ENDDL"}));
}

TEST_F(ProjectionSlot, ModelWithoutAProjectionLeavesANoOp) {
    world.set(vare::kA0, list.holder);
    const std::uint32_t d = list.start;
    vare::fixes::hook_reserve_matrix(world.rdram, &world.ctx);
    draw_model(0);
    fill(64);
    // With nothing to put in the slot, the load that points to it is overwritten with zeros, which
    // run as a no-op. Otherwise the renderer would load a matrix that was never filled in.
    EXPECT_EQ(world.u32(d + 72), 0u);
    EXPECT_EQ(world.u32(d + 76), 0u);
    end_list(world, list);
    const vtest::Walk walk = vtest::walk_display_list(world, d);
    EXPECT_EQ(walk.commands, (std::vector<std::string>{"DL", "NOOP", "RDPPIPESYNC", "RDPPIPESYNC", "ENDDL"}));
    EXPECT_EQ(walk.projection_address, 0u);
    // No slot open: the second hook does nothing.
    world.put_u32(d + 72, 0xAAAA);
    fill(64);
    EXPECT_EQ(world.u32(d + 72), 0xAAAAu);
}

TEST_F(ProjectionSlot, AddressesOutsideGuestMemoryAreSkippedWithOneWarning) {
    const struct {
        const char* label;
        std::uint32_t load_address; // what the model's projection load names
        std::uint32_t stack_offset;
    } cases[] = {{"matrix past the committed end", 0x1FFFFFF8, 96}, {"stack word outside", 0, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        // The cases share one world, so each starts by dropping the open slot and rewinding the
        // write pointer to the start of the list.
        vare::fixes::reset_for_tests();
        world.put_u32(list.holder, list.start);
        world.set(vare::kA0, list.holder);
        vare::fixes::hook_reserve_matrix(world.rdram, &world.ctx);
        draw_model(c.load_address == 0 ? 0 : 0x80000000 | c.load_address);
        testing::internal::CaptureStderr();
        // The offset 0x7FFFFFFF only selects this branch and is not passed on. The call uses
        // 0x9FFFFFF0 + 0x100, which lies beyond the guest's memory. The stack pointer is put back
        // at once, since the following steps address the stack through it.
        if (c.stack_offset == 96) {
            fill(96);
        } else {
            world.set(vare::kSp, 0x9FFFFFF0);
            vare::fixes::hook_fill_reserved_matrix(world.rdram, &world.ctx, 0x100);
            world.set(vare::kSp, vtest::kStackTop);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(vtest::one_warning(err)) << c.label << ": " << err;
        // A failed fill still closes the slot, so a later call cannot patch a list that has since
        // been reused.
        EXPECT_EQ(vare::fixes::reserved_slot(), 0u) << c.label;
    }
}

// --- Texture strips --------------------------------------------------------------------------

class TextureStrips : public ::testing::Test {
protected:
    // The seven commands before the write pointer, with the load tile and set tile size given.
    void sequence(std::uint32_t load0, std::uint32_t load1, std::uint32_t size0, std::uint32_t size1) {
        // Seven commands make 14 words, or 0x38 bytes. The load tile is at words 6 and 7 and the
        // set tile size at words 12 and 13; these are the four the rewrite may change.
        const Words words = {0xFD100000, 0x80123000, 0xF5100000, 0x07000000, 0xE6000000, 0,     load0,
                             load1,      0xE7000000, 0,          0xF5101000, 0,          size0, size1};
        for (std::uint32_t i = 0; i < words.size(); i++) {
            world.put_u32(list.start + 4 * i, words[i]);
        }
        world.put_u32(list.holder, list.start + 0x38);
    }
    // The hook's inputs come from different places: the list holder in s3, the factor K in s4 and
    // the strip number on the stack at +0x100.
    void rewrite(std::uint32_t factor, std::uint32_t strip) {
        world.set(vare::kS3, list.holder);
        world.set(vare::kS4, factor);
        world.put_u32(world.sp() + 0x100, strip);
        vare::fixes::hook_texture_rect(world.rdram, &world.ctx);
    }
    GuestWorld world;
    GuestWorld::DisplayList list = world.display_list();
};

TEST_F(TextureStrips, MatchingSequenceIsRewrittenForTheStrip) {
    // Load tile: uls 0, ult 8, lrs 63 (0x3F), lrt 12; h = 4, K = 2: ult = h x K.
    sequence(0xF4000008, 0x0703F00C, 0xF2000008, 0x0003F00C);
    rewrite(2, 3);
    // Strip 3 moves the load sideways by 3 x 63 = 189, so it runs from 189 to 252 while its rows
    // stay 8 to 12. The tile size keeps its width and moves down instead: its top becomes K x (h +
    // 4) = 2 x 8 = 16 and its bottom 16 + 4 = 20.
    const std::uint32_t m = 3 * 63;
    EXPECT_EQ(world.written(list)[6], 0xF4000000 | (m << 12) | 8u);
    EXPECT_EQ(world.written(list)[7], 0x07000000 | ((63 + m) << 12) | 12u);
    EXPECT_EQ(world.written(list)[12], 0xF2000000u | (2 * (4 + 4)));
    EXPECT_EQ(world.written(list)[13], 0x0003F000u | (4 + 2 * (4 + 4)));
}

TEST_F(TextureStrips, SequencesThatDoNotMatchAreLeftAlone) {
    const struct {
        const char* label;
        std::uint32_t load0, load1, size0, size1, factor;
    } cases[] = {
        {"set tile size corner differs", 0xF4000008, 0x0703F00C, 0xF2001008, 0x0003F00C, 2},
        {"ult is not h x K", 0xF4000008, 0x0703F00C, 0xF2000008, 0x0003F00C, 3},
        {"lrs below uls", 0xF4040008, 0x0700100C, 0xF2040008, 0x0000100C, 2},
    };
    for (const auto& c : cases) {
        sequence(c.load0, c.load1, c.size0, c.size1);
        const Words before = world.written(list);
        rewrite(c.factor, 1);
        EXPECT_EQ(world.written(list), before) << c.label;
    }
    // A command of another kind in the sequence.
    sequence(0xF4000008, 0x0703F00C, 0xF2000008, 0x0003F00C);
    // Word 4 is the third command's opcode, so the coordinates still match here and only the kind
    // of command is wrong.
    world.put_u32(list.start + 16, 0xE7000000);
    const Words before = world.written(list);
    rewrite(2, 1);
    EXPECT_EQ(world.written(list), before);
}

TEST_F(TextureStrips, LookBackOutsideGuestMemoryIsSkippedWithOneWarning) {
    world.put_u32(list.holder, 0x80000020); // the 0x38 bytes before it start below guest memory
    world.set(vare::kS3, list.holder);
    testing::internal::CaptureStderr();
    vare::fixes::hook_texture_rect(world.rdram, &world.ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vtest::one_warning(err)) << err;
}

TEST(DisplayListFixes, WritePointersOutsideGuestMemoryAreSkippedWithOneWarning) {
    GuestWorld world;
    const auto list = world.display_list();
    const std::uint32_t draw_state = world.allocate(0x40);
    // The draw state is valid and there is a top border of 10 lines, so the border hook has
    // something to write. With no border it would return early and never get to the bad write
    // pointer.
    world.put_u32(0x80092A90, draw_state);
    world.put_u32(world.sp() + 0x64, 10);
    world.put_u32(world.sp() + 0x6C, 240);
    const struct {
        const char* label;
        std::function<void()> run;
    } cases[] = {
        {"2D alignment", [&] { vare::fixes::hook_align_2d(world.rdram, &world.ctx, list.holder, 2); }},
        {"border fill", [&] { vare::fixes::hook_border_fill(world.rdram, list.holder, world.sp()); }},
        {"projection slot",
         [&] {
             world.set(vare::kA0, list.holder);
             vare::fixes::hook_reserve_matrix(world.rdram, &world.ctx);
         }},
    };
    // One pointer lies at the very top of the guest's address range and the other below its start,
    // so both ends of the range check are covered. The pointer must come out unchanged, as
    // advancing it would claim that commands had been written.
    for (const std::uint32_t pointer : {0x9FFFFFF0u, 0x00400000u}) {
        for (const auto& c : cases) {
            world.put_u32(list.holder, pointer);
            testing::internal::CaptureStderr();
            c.run();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(vtest::one_warning(err)) << c.label << ": " << err;
            EXPECT_EQ(world.u32(list.holder), pointer) << c.label;
        }
    }
    EXPECT_EQ(vare::fixes::reserved_slot(), 0u);
}

} // namespace
