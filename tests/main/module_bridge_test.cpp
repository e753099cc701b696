// The bridge between the game's module loader and the function table, the boot code's ROM word,
// and the whole-body replacement of the once-per-frame function, on the fake guest world.
#include "guest_world.h"

#include "hooks/dlls.h"
#include "hooks/frame_body.h"
#include "hooks/guest_access.h"

#include "zephro/overlays.h"
#include "zephro/rom.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vtest::GuestWorld;

// Each instantiation is a separate function that leaves its own N in r2, so the value a call
// returns tells which function the table held at that address.
template <int N>
void module_function(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = N;
}
// Calls whatever the function table holds for the address, with a zeroed context and a null memory
// pointer. The null works because module_function ignores that argument; a function that reads
// guest memory cannot be called this way.
int call_at(std::uint32_t address) {
    GuestContext ctx{};
    get_function(address)(nullptr, &ctx);
    return static_cast<int>(ctx.r2);
}

constexpr std::uint32_t kFile70 = vare::dlls::kFile70Rom;

class ModuleBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is removed before the switches are re-read, so a value inherited from the
        // shell adds no lines to the stderr text that the tests compare exactly.
        unsetenv("VARE_LOG_DLLS");
        vare::reread_log_switches();
        vare::dlls::reset_for_tests();
        // Two modules of file 70: one of 0x40 bytes at offset 0x100, one of 0x80 at 0x200.
        sections = {
            {kFile70 + 0x100, 0x90000100, 0x40, first, 2, nullptr, 0, 0},
            {kFile70 + 0x200, 0x90000200, 0x80, second, 1, nullptr, 0, 1},
        };
        // The records point into first and second, so those arrays have to live as long as the
        // registration; as members they last for the whole test. The last number of each record is
        // the index at which the tests find that section in base_section_addresses.
        world.code_sections(sections);
    }
    void TearDown() override {
        unsetenv("VARE_LOG_DLLS");
        vare::reread_log_switches();
    }

    // The loader's registers and stack as the game leaves them at the hook.
    void load(std::uint32_t address, std::uint32_t offset, std::uint32_t size) {
        // The address travels in a register, the offset and size on the guest stack. The offset
        // counts from the start of file 70: 0x100 selects the record whose ROM address is kFile70
        // + 0x100.
        world.set(vare::kS0, address);
        world.put_u32(world.sp() + 0x30, offset);
        world.put_u32(world.sp() + 0x2C, size);
        vare::dlls::hook_load(world.rdram, &world.ctx);
    }
    void unload(std::uint32_t address) {
        // The hook gets an address but no size, so the length of the range to unload has to come
        // from what the load recorded.
        world.set(vare::kA0, address);
        vare::dlls::hook_unload(world.rdram, &world.ctx);
    }

    GuestWorld world;
    // Offsets count from the section start, and the two functions of 0x20 bytes fill its 0x40
    // bytes. Loaded at 0x80300000, the second one is called at 0x80300020.
    SectionFunctionRecord first[2] = {{module_function<10>, 0x0, 0x20}, {module_function<11>, 0x20, 0x20}};
    SectionFunctionRecord second[1] = {{module_function<20>, 0x0, 0x80}};
    std::vector<CodeSectionRecord> sections;
};

TEST_F(ModuleBridge, LoadedModuleIsCallableAtItsLoadAddressAndUnloadForgetsIt) {
    load(0x80300000, 0x100, 0x40);
    EXPECT_EQ(call_at(0x80300000), 10);
    EXPECT_EQ(call_at(0x80300020), 11);
    EXPECT_EQ(zephro::overlays::base_section_addresses[0], static_cast<std::int32_t>(0x80300000));
    EXPECT_EQ(vare::dlls::loaded_modules().at(0x80300000), 0x40u);

    unload(0x80300000);
    EXPECT_TRUE(vare::dlls::loaded_modules().empty());
    EXPECT_EQ(zephro::overlays::base_section_addresses[0], static_cast<std::int32_t>(0x90000100));
}

TEST_F(ModuleBridge, SecondLoadAtOneAddressUnloadsTheFirstRangeSilently) {
    load(0x80300000, 0x100, 0x40);
    // The capture starts after the first load, so the text checked belongs to the replacement
    // alone.
    testing::internal::CaptureStderr();
    load(0x80300000, 0x200, 0x80);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The first module went back to its link address; the second took the place, with its size.
    EXPECT_EQ(zephro::overlays::base_section_addresses[0], static_cast<std::int32_t>(0x90000100));
    EXPECT_EQ(zephro::overlays::base_section_addresses[1], static_cast<std::int32_t>(0x80300000));
    EXPECT_EQ(call_at(0x80300000), 20);
    EXPECT_EQ(vare::dlls::loaded_modules().at(0x80300000), 0x80u);
    // The recorded size is the one the unload uses: the whole second module goes.
    unload(0x80300000);
    EXPECT_EQ(zephro::overlays::base_section_addresses[1], static_cast<std::int32_t>(0x90000200));
}

TEST_F(ModuleBridge, UnloadOfAnAddressNeverLoadedSaysSoEachTimeAndChangesNothing) {
    load(0x80300000, 0x100, 0x40);
    // Two rounds show that the message is not limited to the first occurrence.
    for (int i = 0; i < 2; i++) {
        testing::internal::CaptureStderr();
        unload(0x80500000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vareth Wilds: a DLL at 0x80500000 freed that was never loaded\n");
    }
    EXPECT_EQ(call_at(0x80300020), 11);
    EXPECT_EQ(zephro::overlays::base_section_addresses[0], static_cast<std::int32_t>(0x80300000));
    EXPECT_EQ(vare::dlls::loaded_modules().size(), 1u);
}

TEST_F(ModuleBridge, LogLinesOnlyWithTheSwitch) {
    testing::internal::CaptureStderr();
    load(0x80300000, 0x100, 0x40);
    unload(0x80300000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("VARE_LOG_DLLS", "", 1); // any value, even empty, turns it on
    vare::reread_log_switches();
    testing::internal::CaptureStderr();
    load(0x80300000, 0x100, 0x40);
    unload(0x80300000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DLL load: file 70 offset 0x100 at 0x80300000\nDLL unload: at 0x80300000\n");
}

TEST_F(ModuleBridge, LoaderStackOutsideGuestMemoryIsSkippedWithOneWarning) {
    world.set(vare::kSp, 0x9FFFFFF0); // its words at + 0x2C lie past the committed end
    world.set(vare::kS0, 0x80300000);
    testing::internal::CaptureStderr();
    vare::dlls::hook_load(world.rdram, &world.ctx);
    // Fetching the text also ends the capture, so it is kept for both the check and the failure
    // message.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vtest::one_warning(err)) << err;
    EXPECT_TRUE(vare::dlls::loaded_modules().empty());
}

TEST(RomWord, ReadsBigEndianWordsAndZeroPastTheEnd) {
    std::vector<std::uint8_t> rom(0x1000);
    // Neighbouring filler bytes differ by 7, so a word read from a slightly wrong offset does not
    // match.
    for (std::size_t i = 0; i < rom.size(); i++) {
        rom[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    rom[0x578] = 0x12, rom[0x579] = 0x34, rom[0x57A] = 0x89, rom[0x57B] = 0x65;
    // These bytes are all non-zero, so a partial read at 0xFFD, where three bytes are left, cannot
    // pass for the expected zero.
    rom[0xFFC] = 0xDE, rom[0xFFD] = 0xAD, rom[0xFFE] = 0xBE, rom[0xFFF] = 0xEF;
    zephro::replace_rom(rom);
    const struct {
        std::uint32_t offset;
        std::uint32_t word;
    } cases[] = {
        {0x578, 0x12348965},                  // the boot code's check word
        {0xFFC, 0xDEADBEEF},                  // size - 4: the last word
        {0xFFD, 0},                           // size - 3
        {0x1000, 0},         {0xFFFFFFFE, 0}, // offset + 4 wraps in 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vare::read_rom_word(c.offset), c.word) << std::hex << c.offset;
    }
    // The ROM image outlives the test, so an empty one takes its place for whatever runs next.
    zephro::replace_rom({});
}

// --- The once-per-frame body ------------------------------------------------------------

struct FrameStepRecord {
    std::vector<std::string> order;
    // In both fields -1 means that no warp is wanted; 0 is a real warp point.
    std::int32_t test_warp = -1;
    std::int32_t door = -1;
};
// The step functions take no record argument and reach it through this pointer, so it must be set
// before frame_body runs them.
FrameStepRecord* steps = nullptr;

void run_frame(std::uint8_t*, GuestContext* ctx) {
    steps->order.push_back("run_frame");
    for (unsigned n = 1; n < 32; n++) {
        // Each register from r1 up, the stack pointer included, gets its own pattern. One that
        // frame_body fails to restore shows up in the comparison as 0xF00D... with its number at
        // the end.
        guest_gpr(ctx, n) = 0xF00D000000000000ull | n; // the step may use every register
    }
}
std::int32_t next_warp() {
    steps->order.push_back("next_warp");
    return steps->test_warp;
}
std::int32_t door_warp(std::uint8_t*, GuestContext* ctx) {
    steps->order.push_back("door_warp");
    // Spoils a register again after run_frame, so restoring the context before this step is not
    // enough.
    guest_gpr(ctx, 4) = 0x5555;
    return steps->door;
}

TEST(FrameBody, WarpsComeFromTheTestToolsFirstThenTheDoorsWithTheContextKept) {
    struct Case {
        const char* label;
        std::int32_t test_warp, door;
        std::vector<std::string> calls;
        std::vector<std::string> order;
    };
    // A test warp ends the search: with 7 and 3 pending, door_warp is not even asked. The second
    // argument of the warp call is 0 for a test warp and 1 for a door.
    const Case cases[] = {
        {"no warp", -1, -1, {}, {"run_frame", "next_warp", "door_warp"}},
        {"test warp", 7, 3, {"warp(7,0)"}, {"run_frame", "next_warp"}},
        {"warp point 0", 0, -1, {"warp(0,0)"}, {"run_frame", "next_warp"}},
        {"door warp", -1, 12, {"warp(12,1)"}, {"run_frame", "next_warp", "door_warp"}},
    };
    for (const Case& c : cases) {
        GuestWorld world;
        FrameStepRecord record;
        record.test_warp = c.test_warp;
        record.door = c.door;
        steps = &record;
        vare::frame::set_frame_steps({run_frame, next_warp, door_warp});
        for (unsigned n = 1; n < 32; n++) {
            // GuestWorld supplies the stack pointer, so that one keeps its value.
            if (n != vare::kSp) {
                world.set(n, 0x1000 + n);
            }
        }
        guest_fpr(&world.ctx, 0).u64 = 0x1234;
        // The copy is taken after all registers are filled, because it is the reference for the
        // registers outside the constants table.
        const GuestContext before = world.ctx;
        vare::frame::frame_body(world.rdram, &world.ctx);

        EXPECT_EQ(world.calls, c.calls) << c.label;
        EXPECT_EQ(record.order, c.order) << c.label;
        // The constants of the replaced code; every other register as the caller left it.
        const std::map<unsigned, std::uint64_t> constants = {
            {1, 0x4D500000}, {2, 0x4C534653}, {14, 0xFFFFFFFFBC000000}, {24, 0xFFFFFFFFBC000000}, {15, 0x4C530000}, {25, 0x4653},
        };
        for (unsigned n = 0; n < 32; n++) {
            const auto it = constants.find(n);
            const std::uint64_t expected = it != constants.end() ? it->second : guest_gpr(const_cast<GuestContext*>(&before), n);
            EXPECT_EQ(guest_gpr(&world.ctx, n), expected) << c.label << " r" << n;
        }
        EXPECT_EQ(guest_fpr(&world.ctx, 0).u64, 0x1234u) << c.label;
        // The record dies with this iteration, so the pointer must not survive it.
        steps = nullptr;
    }
    // Takes the step functions out again; called later, they would follow a null pointer.
    vare::frame::set_frame_steps({});
}

TEST(FrameBody, WithoutStepsItOnlyLeavesTheConstants) {
    GuestWorld world;
    vare::frame::set_frame_steps({});
    vare::frame::frame_body(world.rdram, &world.ctx);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(world.get(vare::kV0), 0x4C534653u);
}

} // namespace
