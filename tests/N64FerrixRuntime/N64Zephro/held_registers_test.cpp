// Guest registers that translated code keeps in host registers: a callee (an import bound to a
// host function, a function of the same program) sees their values in the GuestContext and the
// caller sees what the callee changed; host helper calls (sqrt, a rounding conversion, the FPU
// control register) leave them intact.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <N64Zephro/live_generator.h>

#include "live_support.h"
#include "mips_tools.h"

namespace {

using namespace livetest;

std::vector<uint64_t> probe_seen;

// The import: records $8..$17 as the caller left them, then changes $8 and $16.
void probe(uint8_t*, GuestContext* ctx) {
    probe_seen.clear();
    for (unsigned r = 8; r <= 17; r++)
        probe_seen.push_back(guest_gpr(ctx, r));
    ctx->r8 += 7;
    ctx->r16 += 1000;
}

struct HeldRegistersProgram {
    N64Zephro::ProgramContext context;
    std::vector<int32_t> addresses;
    N64Zephro::LiveGeneratorOutput output;
    GuestMemory memory;

    HeldRegistersProgram() {
        auto dir = testtools::scratch_dir("held_registers");
        auto object = compile(kMipsDir / "held_registers.S", dir);
        EXPECT_TRUE(load_mod(object, dir,
                             "--dependency dep --import dep:probe --export h_import --export h_local "
                             "--export h_helpers --export h_bump",
                             context));
        place(context, memory.rdram());
        addresses = link_addresses(context);
        EXPECT_TRUE(translate_all(context, default_inputs(addresses), output)) << output.reason;
        register_functions(context, output);
        output.bind_import(0, reinterpret_cast<const void*>(&probe));
    }
    Call run(const char* name) {
        Call call;
        const size_t index = function_index(context, name);
        EXPECT_NE(index, SIZE_MAX) << name;
        if (index != SIZE_MAX)
            call.run(output.functions[index], memory.rdram());
        return call;
    }
};

// $8..$17 end the set-up as 4..13, whose sum is 85.
constexpr uint64_t kSum = 85;

TEST(HeldRegisters, CallsSeeAndChangeTheRegistersInTheContext) {
    HeldRegistersProgram p;
    probe_seen.clear();
    Call import = p.run("h_import");
    EXPECT_EQ(probe_seen, (std::vector<uint64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(import.ctx.r2, kSum + 7 + 1000);
    EXPECT_EQ(import.ctx.r16, 12u + 1000u);

    // h_bump, a function of the same program, adds 1000 to $16 and 20 to $9.
    Call local = p.run("h_local");
    EXPECT_EQ(local.ctx.r2, kSum + 1000 + 20);
    EXPECT_EQ(local.ctx.r9, 5u + 20u);
}

TEST(HeldRegisters, HostHelpersKeepThem) {
    HeldRegistersProgram p;
    Call call;
    const float input = 6.25f;
    std::memcpy(&call.ctx.f12.u32l, &input, 4);
    const size_t index = function_index(p.context, "h_helpers");
    ASSERT_NE(index, SIZE_MAX);
    call.run(p.output.functions[index], p.memory.rdram());
    // cvt.w.s rounds 6.25 to 6 (to nearest), cfc1 reads rounding mode 0; sqrt.s gives 2.5.
    EXPECT_EQ(call.ctx.r2, kSum + 6);
    EXPECT_EQ(call.ctx.r3, 0x40200000u);
    EXPECT_EQ(call.ctx.r8, 4u);
    EXPECT_EQ(call.ctx.r17, 13u);
}

} // namespace
