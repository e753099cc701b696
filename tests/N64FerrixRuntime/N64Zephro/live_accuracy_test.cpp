// Accuracy of the translated code against qemu-mips at -O0, -O2 and -Os, on C and hand-written
// assembly (mips/accuracy.c, mips/accuracy_asm.S): every float compare predicate with NaNs,
// zeros, infinities and ordered pairs, the compiler's own compares, and traps on paths that do
// not fire; then the traps that fire, which end the program naming the instruction and address.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "live_support.h"

namespace {

using namespace livetest;

struct Level {
    const char* name;
    const char* flags;
};
// The division check stays on: its teq lies on every division's path.
constexpr std::array<Level, 3> kLevels = {
    {{"O0", "-O0 -mcheck-zero-division"}, {"O2", "-O2 -mcheck-zero-division"}, {"Os", "-Os -mcheck-zero-division"}}};

constexpr const char* kTrapExports = "--export trap_teq --export trap_tne --export trap_tge --export trap_tgeu "
                                     "--export trap_tlt --export trap_tltu --export trap_teqi --export trap_tnei "
                                     "--export trap_tgei --export trap_tgeiu --export trap_tlti --export trap_tltiu "
                                     "--export trap_sum --export load_or_trap --export checked_divide --export jump_to "
                                     "--export catch_jump";

// The accuracy program at each level, built once.
const DifferentialProgram& accuracy_program(size_t level) {
    static std::array<DifferentialProgram, kLevels.size()> programs;
    static std::array<bool, kLevels.size()> built{};
    if (!built[level]) {
        built[level] = true;
        EXPECT_TRUE(build_differential({kMipsDir / "accuracy.c", kMipsDir / "accuracy_asm.S"}, kLevels[level].flags,
                                       std::string("live_accuracy_") + kLevels[level].name, kTrapExports, programs[level]));
    }
    return programs[level];
}

TEST(LiveAccuracy, CompiledCasesMatchQemuAtEveryLevel) {
    for (size_t level = 0; level < kLevels.size(); level++) {
        SCOPED_TRACE(kLevels[level].name);
        const DifferentialProgram& program = accuracy_program(level);
        ASSERT_FALSE(program.reference.empty());
        GuestMemory memory;
        expect_run_all_matches(program, memory.rdram());
    }
}

std::string hex_address(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The -O2 accuracy program translated, placed at its link addresses, its functions registered.
struct TranslatedAccuracy : ::testing::Test {
    const DifferentialProgram& program = accuracy_program(1);
    GuestMemory memory;
    std::vector<int32_t> addresses = link_addresses(program.context); // read by the code
    N64Zephro::LiveGeneratorOutput output;
    void SetUp() override {
        place(program.context, memory.rdram());
        ASSERT_TRUE(translate_all(program.context, default_inputs(addresses), output)) << output.reason;
        register_functions(program.context, output);
    }
    GuestFunction* fn(const std::string& name) { return output.functions[function_index(program.context, name)]; }
};

// A trap that fires ends the program with status 1 and one line naming the instruction and its
// address; the same functions return normally where their traps do not fire.
TEST_F(TranslatedAccuracy, AFiredTrapEndsTheProgramNamingTheInstruction) {
    auto run = [&](const std::string& name, uint32_t a0, uint32_t a1) {
        Call call({a0, a1});
        call.run(fn(name), memory.rdram());
        return call.v0();
    };
    auto at = [&](const std::string& name, uint32_t offset) {
        return hex_address(program.context.functions[function_index(program.context, name)].vram + offset);
    };
    const struct {
        const char* function;
        uint32_t a0, a1;
        const char* instruction; // as the message shows it
        uint32_t offset;         // of the trap in its function
    } fired[] = {
        {"trap_teq", 3, 3, "teq a0,a1", 0},
        {"trap_tne", 3, 4, "tne a0,a1", 0},
        {"trap_tge", 4, 4, "tge a0,a1", 0},
        {"trap_tge", 0, 0xFFFFFFFFu, "tge a0,a1", 0}, // signed: 0 >= -1
        {"trap_tgeu", 0xFFFFFFFFu, 0, "tgeu a0,a1", 0},
        {"trap_tlt", 0xFFFFFFFFu, 0, "tlt a0,a1", 0},
        {"trap_tltu", 0, 0xFFFFFFFFu, "tltu a0,a1", 0},
        {"trap_teqi", 5, 0, "teqi a0,5", 0},
        {"trap_tnei", 6, 0, "tnei a0,5", 0},
        {"trap_tgei", 0xFFFFFFFDu, 0, "tgei a0,-3", 0},
        {"trap_tgeiu", 0xFFFFFFFEu, 0, "tgeiu a0,-3", 0}, // unsigned against the sign-extended immediate
        {"trap_tlti", 0xFFFFFFF0u, 0, "tlti a0,7", 0},
        {"trap_tltiu", 6, 0, "tltiu a0,7", 0},
        {"load_or_trap", 0, 0, "teqi a0,0", 0}, // __builtin_trap on a null pointer
        {"trap_sum", 10, 4, "tge v1,a1", 12},   // in a loop, at its fifth pass
    };
    for (const auto& f : fired) {
        SCOPED_TRACE(std::string(f.function) + " " + std::to_string(f.a0) + " " + std::to_string(f.a1));
        EXPECT_EXIT(run(f.function, f.a0, f.a1), ::testing::ExitedWithCode(1),
                    "^Encountered " + std::string(f.instruction) + " at original vram " + at(f.function, f.offset) + "\n$");
    }
    EXPECT_EQ(run("trap_tgeiu", 0xFFFFFFFCu, 3), 0xFFFFFFFFu); // below -3 taken as unsigned: no trap
    EXPECT_EQ(run("trap_sum", 10, 10), 45u);
    EXPECT_EXIT(run("checked_divide", 5, 0), ::testing::ExitedWithCode(1), "^Encountered teq a1,zero,0x7 at original vram ");
}

// A jump through a register to an address that is neither a label whose address the program
// takes in a running function nor a function ends the program with a message.
TEST_F(TranslatedAccuracy, AJumpToNoLabelOfARunningFunctionAndNoFunctionEndsTheProgram) {
    const N64Zephro::Function& catcher = program.context.functions[function_index(program.context, "catch_jump")];
    uint32_t receiver = 0; // the label that catch_jump's __builtin_setjmp forms
    for (const N64Zephro::LabelAddress& label : program.context.label_addresses) {
        if (label.formed_by_code && label.vram > catcher.vram && label.vram < catcher.vram + 4 * catcher.words.size()) {
            receiver = label.vram;
        }
    }
    ASSERT_NE(receiver, 0u);
    auto jump = [&](uint32_t target) {
        Call call({target});
        call.run(fn("jump_to"), memory.rdram());
    };
    EXPECT_EXIT(jump(receiver), ::testing::ExitedWithCode(1),
                "^Encountered jump to a label of a function that is not running at original vram " + hex_address(receiver) +
                    "\n$");
    EXPECT_EXIT(jump(catcher.vram + 4), ::testing::ExitedWithCode(1),
                "Failed to find function at " + hex_address(catcher.vram + 4));
}

} // namespace
