// Two mods compiled from C at -O0, -O2 and -Os, loaded where mods really load (away from their
// link addresses, each section shifted by its own amount, data relocations applied), one
// importing from the other, run through the translator and compared record by record with the
// same C code linked into one program under qemu-mips.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include <N64Zephro/live_generator.h>
#include <zephro/abi/guest_memory.h>

#include "live_support.h"
#include "mips_tools.h"

namespace {

using namespace livetest;
namespace fs = std::filesystem;

uint32_t be_word(const std::vector<uint8_t>& bytes, size_t word) {
    const uint8_t* b = &bytes[4 * word];
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The record kinds of shifted_cases.c.
enum Kind : uint32_t { Plain, Round, CvtNearest, CvtZero, CvtUp, CvtDown, Trunc, Ceil, Floor };

// The integral value a conversion of `x` rounds to.
double rounded(Kind kind, double x) {
    switch (kind) {
    case Round:
    case CvtNearest: return std::nearbyint(x); // the test runs in round-to-nearest (ties to even)
    case CvtZero:
    case Trunc: return std::trunc(x);
    case CvtUp:
    case Ceil: return std::ceil(x);
    default: return std::floor(x);
    }
}

// A loaded, translated mod.
struct LoadedMod {
    N64Zephro::ProgramContext context;
    std::vector<int32_t> addresses;
    N64Zephro::LiveGeneratorOutput output;
};

// Builds the mod from `object`, loads it at `load_address` and translates it.
void load_and_translate(const fs::path& object, const fs::path& dir, const std::string& args, uint8_t* rdram,
                        uint32_t load_address, uint32_t& end, LoadedMod& mod) {
    ASSERT_TRUE(load_mod(object, dir, args, mod.context));
    mod.addresses = load_sections(mod.context, rdram, load_address, &end);
    // Every section moved, and not all by the same amount.
    std::set<int64_t> shifts;
    for (size_t i = 0; i < mod.context.sections.size(); i++) {
        const int64_t shift = int64_t{mod.addresses[i]} - static_cast<int32_t>(mod.context.sections[i].ram_addr);
        EXPECT_NE(shift, 0) << "section " << i;
        shifts.insert(shift);
    }
    if (mod.context.sections.size() > 1) {
        EXPECT_GT(shifts.size(), 1u);
    }
    ASSERT_TRUE(translate_all(mod.context, default_inputs(mod.addresses), mod.output)) << mod.output.reason;
    register_loaded_functions(mod.context, mod.output, mod.addresses);
}

class ShiftedSections : public ::testing::TestWithParam<const char*> {};

TEST_P(ShiftedSections, CompiledModsMatchQemuRecordForRecord) {
    const std::string level = GetParam();
    const std::string flags =
        "-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -ffreestanding -fno-builtin -mbranch-likely -mfix4300 "
        "-mdivide-breaks " +
        level;
    const fs::path dir = testtools::scratch_dir("shifted" + level);

    // The reference: both files linked into one program under qemu.
    std::string out;
    int rc = testtools::run("mips-linux-gnu-gcc " + flags + " -nostdlib -static -Wl,--no-warn-mismatch -o '" +
                                (dir / "ref.elf").string() + "' '" +
                                (fs::path(ZEPHRO_SOURCE_DIR) / "tests/N64FerrixRuntime/libzephro/mips/start.S").string() + "' '" +
                                (kMipsDir / "qemu_main.c").string() + "' '" + (kMipsDir / "shifted_cases.c").string() + "' '" +
                                (kMipsDir / "shifted_dep.c").string() + "' -lgcc 2>&1",
                            &out);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(testtools::run("qemu-mips '" + (dir / "ref.elf").string() + "' > '" + (dir / "ref.bin").string() + "'"), 0);
    const std::vector<uint8_t> reference = read_file(dir / "ref.bin");
    ASSERT_GT(reference.size(), 4000u);

    // The two mods, linked at one place and loaded at another.
    GuestMemory memory;
    const fs::path dep_dir = dir / "dep", main_dir = dir / "main";
    fs::create_directories(dep_dir);
    fs::create_directories(main_dir);
    LoadedMod dep, main;
    uint32_t end = 0;
    load_and_translate(compile(kMipsDir / "shifted_dep.c", dep_dir, flags), dep_dir,
                       "--base 0x80900000 --export dep_scale --export dep_add", memory.rdram(), 0x81000000u, end, dep);
    ASSERT_FALSE(HasFatalFailure());
    load_and_translate(compile(kMipsDir / "shifted_cases.c", main_dir, flags), main_dir,
                       "--base 0x80A00000 --dependency dep --import dep:dep_scale --import dep:dep_add --export run_all",
                       memory.rdram(), end + 0x230, end, main);
    ASSERT_FALSE(HasFatalFailure());

    // Link the imports: calls go to the dependency's code, taken addresses are its load addresses.
    for (size_t i = 0; i < main.context.import_symbols.size(); i++) {
        const size_t f = function_index(dep.context, main.context.import_symbols[i].name);
        ASSERT_NE(f, SIZE_MAX);
        main.output.bind_import(i, reinterpret_cast<const void*>(dep.output.functions[f]));
        main.output.set_import_address(i, loaded_address(dep.context, dep.addresses, f));
    }
    EXPECT_FALSE(main.output.import_addresses.empty()); // the code takes the address of dep_scale

    constexpr uint32_t kResults = 0x80400000u;
    Call call({kResults});
    call.run(main.output.functions[function_index(main.context, "run_all")], memory.rdram());
    ASSERT_EQ(call.v0() * 4u, reference.size());
    EXPECT_EQ(static_cast<uint32_t>(call.ctx.r29), 0x807FFF00u);

    size_t mismatches = 0, conversions = 0, out_of_range = 0;
    for (uint32_t r = 0; r + 3 < call.v0(); r += 4) {
        const uint32_t tag = be_word(reference, r);
        const uint32_t got_tag = zephro::mem_read_u32(memory.rdram(), kResults + 4 * r);
        const uint64_t input_bits = (uint64_t{be_word(reference, r + 1)} << 32) | be_word(reference, r + 2);
        const uint64_t got_bits = zephro::mem_read_u64(memory.rdram(), kResults + 4 * (r + 1));
        const uint32_t expected = be_word(reference, r + 3);
        const uint32_t got = zephro::mem_read_u32(memory.rdram(), kResults + 4 * (r + 3));
        ASSERT_EQ(got_tag, tag) << "the record streams diverge at record " << r / 4;
        double input, got_input;
        std::memcpy(&input, &input_bits, 8);
        std::memcpy(&got_input, &got_bits, 8);
        // A NaN made by the code has the host's bits (qemu makes the console's default NaN).
        if (!(std::isnan(input) && std::isnan(got_input))) {
            ASSERT_EQ(got_bits, input_bits) << "shifted_cases.c line " << (tag >> 8);
        }
        uint32_t want = expected;
        const Kind kind = static_cast<Kind>(tag & 0xFF);
        if (kind != Plain) {
            conversions++;
            const double integral = rounded(kind, input);
            if (!(integral >= -2147483648.0 && integral < 2147483648.0)) {
                // Out of range or NaN: qemu gives the largest value, this system the most negative
                // one, for every conversion alike.
                out_of_range++;
                EXPECT_EQ(expected, 0x7FFFFFFFu) << "shifted_cases.c line " << (tag >> 8) << " input " << input;
                want = 0x80000000u;
            }
        }
        if (got != want && ++mismatches <= 20) {
            ADD_FAILURE() << "shifted_cases.c line " << (tag >> 8) << " (kind " << (tag & 0xFF) << ", input " << input
                          << "): translated 0x" << std::hex << got << ", expected 0x" << want << " (qemu 0x" << expected << ")";
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(conversions, 300u);
    EXPECT_GT(out_of_range, 40u);
}

INSTANTIATE_TEST_SUITE_P(OptimisationLevels, ShiftedSections, ::testing::Values("-O0", "-O2", "-Os"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

} // namespace
