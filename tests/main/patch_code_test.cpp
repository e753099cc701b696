// The patch code: each host patch function against the assembled patch image translated by
// the live translator, both run on a small fake guest world. The game routines the patches
// call are host stand-ins at their addresses: the host functions reach them through the
// function table, the translated image through its jump relocations into section 0.
#include "vare_generated/code_tables.h"

#include "N64Zephro/live_generator.h"
#include "N64Zephro/translator.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/overlays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSetBit = 0x80014670;
constexpr std::uint32_t kGetBit = 0x800147EC;
constexpr std::uint32_t kFirstOfList0 = 0x80023914;
constexpr std::uint32_t kFirstOfList1 = 0x8002394C;
constexpr std::uint32_t kTouchObject = 0x80026184;

// A position in Outcome::memory is the guest address minus this start, so 0x80401008 is byte
// 0x1008.
constexpr std::uint32_t kWorldStart = 0x80400000; // objects live here; the region is compared
constexpr std::uint32_t kWorldSize = 0x10000;
// The stack lies outside the compared region, so the two sides may use their stack frames
// differently without failing the comparison.
constexpr std::uint32_t kStackTop = 0x807F0000;

// The fake world the game routines see.
struct World {
    // Reading a bit that was never set creates it as false, so a setup lists just the bits it
    // cares about. A list head of 0 stands for an empty list, and calls is the log that the two
    // sides must agree on.
    std::map<std::uint32_t, bool> bits;
    std::uint32_t list0 = 0;
    std::uint32_t list1 = 0;
    std::vector<std::string> calls;
};
World* world = nullptr;

// Arguments 0 and 1 come from a0 and a1, cut to their low 32 bits; any n other than 0 reads a1.
std::uint32_t arg(const GuestContext* ctx, int n) { return static_cast<std::uint32_t>(n == 0 ? ctx->r4 : ctx->r5); }
// Sign-extends the result as a 64-bit MIPS register holds a 32-bit value: 0x80401000 becomes
// 0xFFFFFFFF80401000. Zero-extending it would give the caller a different register value for each
// address with the top bit set.
void set_v0(GuestContext* ctx, std::uint32_t v) {
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

void game_set_bit(std::uint8_t*, GuestContext* ctx) {
    // The log keeps the raw second argument while the map keeps just zero or non-zero, so a call
    // with 2 instead of 1 still shows up as a difference.
    world->calls.push_back("set_bit(" + std::to_string(arg(ctx, 0)) + "," + std::to_string(arg(ctx, 1)) + ")");
    world->bits[arg(ctx, 0)] = arg(ctx, 1) != 0;
}
void game_get_bit(std::uint8_t*, GuestContext* ctx) {
    world->calls.push_back("get_bit(" + std::to_string(arg(ctx, 0)) + ")");
    set_v0(ctx, world->bits[arg(ctx, 0)] ? 1 : 0);
}
void game_first_of_list0(std::uint8_t*, GuestContext* ctx) {
    world->calls.push_back("list0");
    set_v0(ctx, world->list0);
}
void game_first_of_list1(std::uint8_t*, GuestContext* ctx) {
    world->calls.push_back("list1");
    set_v0(ctx, world->list1);
}
void game_touch_object(std::uint8_t*, GuestContext* ctx) {
    char text[64];
    // Eight upper-case hex digits without a prefix; the contact test compares this text literally.
    std::snprintf(text, sizeof text, "touch(%08X,%08X)", arg(ctx, 0), arg(ctx, 1));
    world->calls.push_back(text);
}

// One map serves both sides: the suite setup binds the translated jumps from it and fills the
// function table from it. A routine newly called by a patch must be added here, or the binding
// fails.
const std::map<std::uint32_t, GuestFunction*> kGameRoutines = {
    {kSetBit, game_set_bit},
    {kGetBit, game_get_bit},
    {kFirstOfList0, game_first_of_list0},
    {kFirstOfList1, game_first_of_list1},
    {kTouchObject, game_touch_object},
};

// The offset is in bytes. The first byte goes into the low bits, so image bytes 12 34 56 78 give
// 0x78563412, the value a little-endian host gets by loading the word directly. The float
// constants in the layout test are put together the other way round.
std::uint32_t word_at(std::size_t offset) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(vare::generated::patch_image) + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

// The patch image as a program for the translator: the two patch sections, their functions and
// the jump relocations, all from the registered tables.
N64Zephro::ProgramContext patch_program() {
    N64Zephro::ProgramContext context;
    // The patch image itself serves as the ROM, so the ROM addresses of sections and functions are
    // plain offsets into it, and word_at can take function.rom directly.
    context.rom.assign(vare::generated::patch_image, vare::generated::patch_image + vare::generated::kPatchSize);
    for (std::size_t s = 0; s < vare::generated::kPatchSectionCount; s++) {
        const CodeSectionRecord& record = vare::generated::patch_sections[s];
        N64Zephro::Section section;
        section.rom_addr = record.rom_addr;
        section.ram_addr = record.ram_addr;
        section.size = static_cast<std::uint32_t>(record.size);
        section.name = "patch_" + std::to_string(s);
        for (std::size_t r = 0; r < record.num_relocs; r++) {
            N64Zephro::Reloc reloc;
            // The table stores an offset within the section; the translator gets the full guest
            // address of the instruction.
            reloc.address = record.ram_addr + record.relocs[r].offset;
            reloc.target_section_offset = record.relocs[r].target_section_offset;
            reloc.target_section = static_cast<std::uint16_t>(record.relocs[r].target_section);
            reloc.type = static_cast<std::uint8_t>(record.relocs[r].type);
            reloc.symbol_index = static_cast<std::uint32_t>(r);
            // Marks the target as lying outside this program. Target section 0 is the game's main
            // code, although index 0 of context.sections is the first patch section. The suite
            // setup later finds these jumps in the list of reference symbols and binds them.
            reloc.reference_symbol = true;
            section.relocs.push_back(reloc);
        }
        context.sections.push_back(section);
        // This list runs parallel to sections, so its entry has to exist before the loop below
        // appends to back().
        context.section_functions.emplace_back();
        for (std::size_t f = 0; f < record.num_funcs; f++) {
            N64Zephro::Function function;
            function.vram = record.ram_addr + record.funcs[f].offset;
            function.rom = record.rom_addr + record.funcs[f].offset;
            // rom_size counts bytes and an instruction has four: a function of 0x38 bytes yields
            // 14 words.
            for (std::uint32_t w = 0; w < record.funcs[f].rom_size; w += 4) {
                function.words.push_back(word_at(function.rom + w));
            }
            char name[32];
            std::snprintf(name, sizeof name, "patch_%08X", function.vram);
            function.name = name;
            function.section_index = static_cast<std::uint16_t>(s);
            // Before the push_back, functions.size() is the index that the new function is about
            // to get. Both index lists must therefore be filled before the function itself is
            // added.
            context.functions_by_vram[function.vram].push_back(context.functions.size());
            context.section_functions.back().push_back(context.functions.size());
            context.functions.push_back(function);
        }
    }
    return context;
}

// The patches are expected to reach neither a failed switch nor a break instruction; one that does
// ends the test program at once, as neither handler may return.
[[noreturn]] void unexpected_switch(const char*, std::uint32_t, std::uint32_t) { std::abort(); }
[[noreturn]] void unexpected_break(std::uint32_t) { std::abort(); }
void status_write(GuestContext* ctx, std::uint32_t value) { ctx->status = value; }
std::uint32_t status_read(GuestContext* ctx) { return ctx->status; }

class PatchCode : public ::testing::Test {
protected:
    // Translates the image once for the whole suite and binds its outgoing jumps. The order
    // matters: translate the functions, finish the output, check it, then bind. No test may run
    // translated code before the last step.
    static void SetUpTestSuite() {
        zephro::mods::reset_instruction_decoder_options();
        context = new N64Zephro::ProgramContext(patch_program());
        // One address per patch section, in section order. The generator inputs get pointers into
        // this vector, so it is a static member instead of a local, and it must not be resized
        // afterwards, since that could leave the pointers dangling.
        section_addresses = {static_cast<std::int32_t>(vare::generated::kPatchAddress), static_cast<std::int32_t>(0x80801508u)};
        N64Zephro::LiveGeneratorInputs inputs;
        inputs.cop0_status_write = status_write;
        inputs.cop0_status_read = status_read;
        inputs.switch_error = unexpected_switch;
        inputs.do_break = unexpected_break;
        inputs.get_function = get_function;
        inputs.reference_section_addresses = section_addresses.data();
        inputs.local_section_addresses = section_addresses.data();
        output = new N64Zephro::LiveGeneratorOutput();
        N64Zephro::LiveGenerator generator(context->functions.size(), inputs);
        std::vector<std::vector<std::uint32_t>> statics;
        // Functions go through the generator in index order, and translated() relies on that: it
        // takes output->functions[i] for context->functions[i].
        for (std::size_t i = 0; i < context->functions.size(); i++) {
            std::string text;
            ASSERT_TRUE(N64Zephro::translate_function_live(generator, *context, i, text, statics, true)) << i;
        }
        generator.finish(*output);
        ASSERT_TRUE(output->good);
        // Bind the jumps into section 0 to the stand-ins at their addresses.
        for (std::size_t i = 0; i < output->count_reference_symbols(); i++) {
            const auto [section, offset] = output->fetch_reference_symbol(i);
            ASSERT_EQ(section, 0);
            const auto routine = kGameRoutines.find(vare::generated::kMainCodeAddress + offset);
            ASSERT_NE(routine, kGameRoutines.end()) << std::hex << offset;
            output->set_reference_symbol_target(i, reinterpret_cast<const void*>(routine->second));
        }
        zephro::overlays::reset_for_tests();
        for (const auto& [address, routine] : kGameRoutines) {
            zephro::overlays::add_loaded_function(address, routine);
        }
    }
    // The pointers that translated() hands out come from output, so none may be used after this.
    static void TearDownTestSuite() {
        delete output;
        delete context;
        zephro::overlays::reset_for_tests();
    }

    void SetUp() override {
        // Each test starts from zeroed memory with the image copied to its guest address. The copy
        // includes the float constants behind the code: image offset 0x510 becomes 0x80801510.
        rdram = static_cast<std::uint8_t*>(std::calloc(zephro::kGuestMemoryCommit, 1));
        zephro::copy_bytes_to_guest(rdram, vare::generated::kPatchAddress,
                                    reinterpret_cast<const std::uint8_t*>(vare::generated::patch_image),
                                    vare::generated::kPatchSize);
    }
    void TearDown() override { std::free(rdram); }

    struct Outcome {
        std::vector<std::uint8_t> memory;
        std::vector<std::string> calls;
        std::uint32_t v0 = 0;
    };

    // Runs `function` on a fresh world made by `setup`, with a0/a1 given.
    Outcome run(GuestFunction* function, const std::function<void(World&)>& setup, std::uint32_t a0, std::uint32_t a1) {
        // Just the compared region is cleared between two runs, so anything a function writes
        // elsewhere stays until the end of the test. The clearing comes before setup, which then
        // places its objects in zeroed memory.
        std::memset(zephro::guest_ptr(rdram, kWorldStart), 0, kWorldSize);
        World fresh;
        world = &fresh;
        setup(fresh);
        GuestContext ctx{};
        init_guest_context(&ctx);
        // Arguments and stack pointer are sign-extended like any 32-bit value in a 64-bit
        // register: 0x80400000 is passed as 0xFFFFFFFF80400000.
        ctx.r4 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a0)));
        ctx.r5 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a1)));
        ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(kStackTop)));
        // A marker for v0: a function that never writes its result leaves 0xDEAD in the outcome.
        ctx.r2 = 0xDEAD;
        function(rdram, &ctx);
        Outcome outcome;
        const std::uint8_t* start = zephro::guest_ptr(rdram, kWorldStart);
        // The region is copied out because the next run clears it.
        outcome.memory.assign(start, start + kWorldSize);
        outcome.calls = fresh.calls;
        outcome.v0 = static_cast<std::uint32_t>(ctx.r2);
        world = nullptr;
        return outcome;
    }

    // Matches the exact start address of a function; an address inside one gives null.
    GuestFunction* translated(std::uint32_t address) {
        for (std::size_t i = 0; i < context->functions.size(); i++) {
            if (context->functions[i].vram == address)
                return output->functions[i];
        }
        return nullptr;
    }

    // Both sides on the same world; returns the host side's outcome for further checks.
    Outcome agree(std::uint32_t address, GuestFunction* host, const std::function<void(World&)>& setup, std::uint32_t a0,
                  std::uint32_t a1, const std::string& label, bool compare_v0 = false) {
        // The translated image runs first and the host function second, so when agree() returns,
        // guest memory holds the host side's result. The tests that read rdram afterwards depend
        // on this order. The setup runs twice and has to build the same world both times.
        const Outcome expected = run(translated(address), setup, a0, a1);
        const Outcome actual = run(host, setup, a0, a1);
        EXPECT_EQ(actual.calls, expected.calls) << label;
        // The comparison is wrapped in EXPECT_TRUE, so a failure prints the label and not two
        // dumps of 0x10000 bytes.
        EXPECT_TRUE(actual.memory == expected.memory) << label;
        // Off by default, because a function without a result may leave anything in v0 and the two
        // sides need not agree on it.
        if (compare_v0) {
            EXPECT_EQ(actual.v0, expected.v0) << label;
        }
        return actual;
    }

    // These writers belong inside a setup function: run() clears the world region first, so
    // objects placed there before the call would be lost.
    void put_f32(std::uint32_t address, float value) { zephro::mem_write_f32(rdram, address, value); }
    void put_u32(std::uint32_t address, std::uint32_t value) { zephro::mem_write_u32(rdram, address, value); }
    void put_u16(std::uint32_t address, std::uint16_t value) { zephro::mem_write_u16(rdram, address, value); }
    void put_u8(std::uint32_t address, std::uint8_t value) { zephro::mem_write_u8(rdram, address, value); }

    static inline N64Zephro::ProgramContext* context = nullptr;
    static inline N64Zephro::LiveGeneratorOutput* output = nullptr;
    static inline std::vector<std::int32_t> section_addresses;
    std::uint8_t* rdram = nullptr;
};

// Three object bases 0x1000 apart, which leaves room for the largest field offset used below,
// 0x3F4.
constexpr std::uint32_t kA = kWorldStart;
constexpr std::uint32_t kB = kWorldStart + 0x1000;
constexpr std::uint32_t kC = kWorldStart + 0x2000;

TEST_F(PatchCode, RewardBitsAreSetInOrder) {
    const Outcome o = agree(
        0x80801000, patch_80801000, [](World&) {}, 0, 0, "reward bits");
    EXPECT_EQ(o.calls, (std::vector<std::string>{"set_bit(2094,1)", "set_bit(2076,1)", "set_bit(1390,1)"}));
}

// The horizontal limit is checked as a square, 28 * 28 = 784. The diagonal (-19, 20) gives 361 +
// 400 = 761 and touches; (20, -20) gives 800 and does not. Exactly 28 still counts, while a height
// difference of exactly 20 does not. A NaN distance means no contact.
TEST_F(PatchCode, ContactWithinTwentyEightUnitsOnBothSides) {
    struct Case {
        const char* label;
        bool other;
        std::uint32_t flag;
        // The height difference comes last, after dz, so the initialisers below are not in x, y, z
        // order.
        float dx, dz, dy;
        bool touches;
    };
    const float just_over = std::nextafter(28.0f, 100.0f);
    const Case cases[] = {
        {"no other object", false, 1, 0, 0, 0, false},
        {"flag clear", true, 0, 0, 0, 0, false},
        {"exactly 28 units", true, 1, 28.0f, 0, 0, true},
        {"just over 28 units", true, 1, just_over, 0, 0, false},
        {"diagonal inside", true, 1, -19.0f, 20.0f, 0, true},
        {"diagonal outside", true, 1, 20.0f, -20.0f, 0, false},
        {"19.9 above", true, 1, 0, 0, 19.9f, true},
        {"20 above", true, 1, 0, 0, 20.0f, false},
        {"19.9 below", true, 1, 0, 0, -19.9f, true},
        {"20 below", true, 1, 0, 0, -20.0f, false},
        {"NaN distance", true, 1, std::numeric_limits<float>::quiet_NaN(), 0, 0, false},
    };
    for (const Case& c : cases) {
        const Outcome o = agree(
            0x80801038, patch_80801038,
            [&](World& w) {
                w.list0 = c.other ? kB : 0;
                put_u32(kA + 0x58, c.flag);
                put_f32(kA + 0x0C, 0.0f);
                put_f32(kA + 0x10, 5.0f);
                put_f32(kA + 0x14, 0.0f);
                put_f32(kB + 0x0C, c.dx);
                put_f32(kB + 0x10, 5.0f + c.dy);
                put_f32(kB + 0x14, c.dz);
            },
            kA, 0, c.label);
        // The contact has to be the last call, with the object itself as the first argument and
        // the one from list 0 as the second.
        const bool touched = !o.calls.empty() && o.calls.back() == "touch(80400000,80401000)";
        EXPECT_EQ(touched, c.touches) << c.label;
    }
}

// With the byte at 0xFC clear the range is 0 to 1, with it set 0.025 to 0.975, so 0.99 becomes
// 0.975 in the second case and would stay 0.99 in the first. NaN passes through; agree() compares
// bytes, so both sides must also keep the same NaN bits.
TEST_F(PatchCode, FractionIsClampedIntoItsRange) {
    struct Case {
        std::uint8_t narrow;
        float value;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, -1.0f, 0.0f},    {0, 0.0f, 0.0f}, {0, 0.5f, 0.5f},     {0, 1.0f, 1.0f},    {0, 1.5f, 1.0f}, {1, 0.0f, 0.025f},
        {1, 0.025f, 0.025f}, {1, 0.5f, 0.5f}, {1, 0.975f, 0.975f}, {1, 0.99f, 0.975f}, {1, nan, nan},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.narrow) + " " + std::to_string(c.value);
        const Outcome o = agree(
            0x808010F4, patch_808010F4,
            [&](World&) {
                put_u8(kB + 0xFC, c.narrow);
                put_f32(kB + 0x08, c.value);
            },
            0, kB, label);
        float result;
        // The value sits at kB + 0x08, byte 0x1008 of the region. Guest words are stored with the
        // low byte first, hence the shifts.
        std::uint32_t bits =
            static_cast<std::uint32_t>(o.memory[0x1008 ^ 0]) | (static_cast<std::uint32_t>(o.memory[0x1009]) << 8) |
            (static_cast<std::uint32_t>(o.memory[0x100A]) << 16) | (static_cast<std::uint32_t>(o.memory[0x100B]) << 24);
        std::memcpy(&result, &bits, sizeof result);
        // NaN is unequal to itself, so EXPECT_EQ could not accept the expected one.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(result)) << label;
        } else {
            EXPECT_EQ(result, c.expected) << label;
        }
    }
}

TEST_F(PatchCode, FacingFollowsTheHalfwordModEight) {
    const std::uint16_t table[8] = {0x0000, 0x8000, 0xC000, 0x4000, 0x8000, 0x0000, 0x4000, 0xC000};
    for (std::uint32_t k = 0; k < 24; k++) {
        const auto h = static_cast<std::uint16_t>(k * 0x1235 + k); // every residue, small and large values
        agree(
            0x80801168, patch_80801168,
            [&](World&) {
                put_u32(kB + 0x3F4, kC);
                put_u16(kC + 0xFA, h);
                // 0x1234 is not in the table, so a halfword that was never written cannot pass for
                // a result.
                put_u16(kA, 0x1234);
            },
            kA, kB, "h " + std::to_string(h));
        // With k = 1 the halfword is 0x1236, or 4662; 4662 % 8 is 6, and entry 6 is 0x4000.
        EXPECT_EQ(zephro::mem_read_u16(rdram, kA), table[h % 8]) << h;
    }
    // No record: the halfword stays.
    agree(
        0x80801168, patch_80801168, [&](World&) { put_u16(kA, 0x1234); }, kA, kB, "no record");
    // The pointer at kB + 0x3F4 is null here because run() cleared the region and this setup
    // leaves it alone.
    EXPECT_EQ(zephro::mem_read_u16(rdram, kA), 0x1234);
}

// Again a squared limit, 300 * 300 = 90000: (200, -220) gives 88400 and starts the run, (-220,
// 220) gives 96800 and does not. Unlike the contact test, the exact limit is outside here. Both
// bits must be clear and both lists non-empty.
TEST_F(PatchCode, PemboRunStartsWithinThreeHundredUnits) {
    struct Case {
        const char* label;
        bool bit195, bit176, first, second;
        float dx, dz, dy;
        bool sets;
    };
    const float just_under = std::nextafter(300.0f, 0.0f);
    const Case cases[] = {
        {"already set", true, false, true, true, 0, 0, 0, false},
        {"bit 176 set", false, true, true, true, 0, 0, 0, false},
        {"no first object", false, false, false, true, 0, 0, 0, false},
        {"no second object", false, false, true, false, 0, 0, 0, false},
        {"just under 300", false, false, true, true, just_under, 0, 0, true},
        {"exactly 300", false, false, true, true, 300.0f, 0, 0, false},
        {"diagonal inside", false, false, true, true, 200.0f, -220.0f, 0, true},
        {"diagonal outside", false, false, true, true, -220.0f, 220.0f, 0, false},
        {"199 above", false, false, true, true, 0, 0, 199.0f, true},
        {"200 above", false, false, true, true, 0, 0, 200.0f, false},
        {"199 below", false, false, true, true, 0, 0, -199.0f, true},
        {"200 below", false, false, true, true, 0, 0, -200.0f, false},
    };
    for (const Case& c : cases) {
        const Outcome o = agree(
            0x808011A0, patch_808011A0,
            [&](World& w) {
                // The bits are written straight into the map, so preparing them leaves no entry in
                // the call log.
                w.bits[195] = c.bit195;
                w.bits[176] = c.bit176;
                w.list0 = c.first ? kB : 0;
                // The second object just has to exist: its position stays zero, and the distance
                // is taken to the first one.
                w.list1 = c.second ? kC : 0;
                put_f32(kA + 0x18, 0.0f);
                put_f32(kA + 0x1C, 10.0f);
                put_f32(kA + 0x20, 0.0f);
                put_f32(kB + 0x18, c.dx);
                put_f32(kB + 0x1C, 10.0f + c.dy);
                put_f32(kB + 0x20, c.dz);
            },
            kA, 0, c.label);
        const bool set = !o.calls.empty() && o.calls.back() == "set_bit(195,1)";
        EXPECT_EQ(set, c.sets) << c.label;
    }
}

TEST_F(PatchCode, TenSlotTableTakesAnObjectOnceAndIgnoresAnEleventh) {
    const std::uint32_t table = kWorldStart + 0x8000;
    const auto object = [](int i) { return kWorldStart + 0x3000 + 0x100 * static_cast<std::uint32_t>(i); };
    // Slot i gets object i, except the slot named by gap, which stays empty; -1 leaves no gap. The
    // slot pointers start at 0x08, four bytes each, so ten of them end at 0x30, where the value
    // pairs begin, eight bytes per slot. Those pairs stay zero here, so a non-zero one was written
    // by the function.
    const auto fill = [&](int occupied, int gap) {
        put_u32(kA + 0xB8, table);
        for (int i = 0; i < 12; i++) {
            put_u32(object(i) + 0x0C, 0x1000 + i);
            put_u32(object(i) + 0x14, 0x2000 + i);
        }
        for (int i = 0; i < occupied; i++) {
            if (i != gap)
                put_u32(table + 0x08 + 4 * i, object(i));
        }
    };
    // Into the first empty slot.
    Outcome o = agree(
        0x808012A0, patch_808012A0, [&](World&) { fill(3, 1); }, kA, object(7), "first empty", true);
    // Slots 0 and 2 are taken, so the object goes to slot 1 and its pair to 0x38 and 0x3C. The
    // pair is copied from the object's words at 0x0C and 0x14, which are 0x1007 and 0x2007 for
    // object 7.
    EXPECT_EQ(o.v0, 1u);
    EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x08 + 4), object(7));
    EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x30 + 8), 0x1007u);
    EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x34 + 8), 0x2007u);
    // The same object again goes to its own slot, not the empty one before it.
    o = agree(
        0x808012A0, patch_808012A0,
        [&](World&) {
            fill(5, 1);
            put_u32(object(2) + 0x0C, 0x5555);
        },
        kA, object(2), "same object twice", true);
    EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x08 + 4), 0u);
    // Object 2 sits in slot 2, so its pair starts at 0x30 + 16. The changed word 0x5555 shows that
    // a repeated call refreshes the stored values.
    EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x30 + 16), 0x5555u);
    // A full table ignores an eleventh object, and v0 is still 1.
    o = agree(
        0x808012A0, patch_808012A0, [&](World&) { fill(10, -1); }, kA, object(11), "eleventh", true);
    EXPECT_EQ(o.v0, 1u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x08 + 4 * i), object(i));
        EXPECT_EQ(zephro::mem_read_u32(rdram, table + 0x30 + 8 * i), 0u);
    }
}

TEST_F(PatchCode, HalfwordIsRaisedToAtLeast160) {
    struct Case {
        bool record;
        std::int16_t value;
        std::int16_t expected;
        std::int16_t companion;
    };
    // The comparison has to be signed: -5 is stored as 0xFFFB, which read as unsigned would
    // already exceed 160. When the value is raised, the halfword at 0x52 becomes 60; otherwise it
    // keeps its 7, also for exactly 160.
    const Case cases[] = {{false, 0, 0, 7}, {true, 159, 160, 60}, {true, 160, 160, 7}, {true, -5, 160, 60}, {true, 300, 300, 7}};
    for (const Case& c : cases) {
        agree(
            0x808014D4, patch_808014D4,
            [&](World&) {
                // Without a record the pointer is null, but the fields at kB are filled all the
                // same, so a stray write to them would be seen.
                put_u32(kA + 0x54, c.record ? kB : 0);
                put_u16(kB + 0x56, static_cast<std::uint16_t>(c.value));
                put_u16(kB + 0x52, 7);
            },
            kA, 0, std::to_string(c.value));
        EXPECT_EQ(static_cast<std::int16_t>(zephro::mem_read_u16(rdram, kB + 0x56)), c.expected) << c.value;
        EXPECT_EQ(static_cast<std::int16_t>(zephro::mem_read_u16(rdram, kB + 0x52)), c.companion) << c.value;
    }
}

TEST_F(PatchCode, VersionExportReturnsOne) {
    const Outcome o = agree(
        0x80801508, vare_patches_version, [](World&) {}, 0, 0, "version", true);
    EXPECT_EQ(o.v0, 1u);
}

TEST(PatchImage, LayoutMatchesItsRegistration) {
    using namespace vare::generated;
    EXPECT_EQ(patch_reloc_count, 10u);
    std::map<std::uint32_t, int> targets;
    for (std::size_t i = 0; i < patch_reloc_count; i++) {
        // Type 4 is the MIPS relocation for the 26-bit target of a jump instruction.
        EXPECT_EQ(patch_relocs[i].type, 4u);
        EXPECT_EQ(patch_relocs[i].target_section, 0u);
        targets[kMainCodeAddress + patch_relocs[i].target_section_offset]++;
    }
    // The counts add up to the ten relocations and match the calls seen in the tests: three reward
    // bits plus bit 195 make four set calls, bits 195 and 176 two get calls.
    EXPECT_EQ(targets, (std::map<std::uint32_t, int>{
                           {kSetBit, 4}, {kGetBit, 2}, {kFirstOfList0, 2}, {kFirstOfList1, 1}, {kTouchObject, 1}}));
    // Position matters as much as value, since each constant has a fixed place from image offset
    // 0x510 on. Among them are the squared limits 784 and 90000 of the two distance tests.
    const float constants[] = {-200.0f, 20.0f, 0.025f, -20.0f, 90000.0f, 784.0f, 200.0f, 0.975f, 1.0f};
    for (std::size_t i = 0; i < std::size(constants); i++) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(patch_image) + 0x510 + 4 * i;
        // The image is big-endian, so the first byte goes to the top.
        const std::uint32_t bits = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        float value;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_EQ(value, constants[i]) << i;
    }
    EXPECT_EQ(patch_sections[0].ram_addr, 0x80801000u);
    // The first section ends where the second begins, in the image at 0x508 and in guest memory at
    // 0x80801000 + 0x508 = 0x80801508.
    EXPECT_EQ(patch_sections[0].size, 0x508u);
    EXPECT_EQ(patch_sections[0].num_funcs, 7u);
    EXPECT_EQ(patch_sections[1].rom_addr, 0x508u);
    EXPECT_EQ(patch_sections[1].ram_addr, 0x80801508u);
    EXPECT_EQ(patch_base_exports[0].address, 0x80801508u);
    EXPECT_STREQ(patch_base_exports[0].name, "vare_patches_version");
    // A null name marks the end of the export list.
    EXPECT_EQ(patch_base_exports[1].name, nullptr);
}

} // namespace
