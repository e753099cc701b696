// Entry patches read back by an independent x86-64 decoder (capstone), code pages that stay
// executable while another thread runs on them, the start-up check of hookable entries, and
// hook slots: order, context isolation, nesting, the return-value getters and per-thread stacks.
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>
#include <platform/memory.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace hooks {

using namespace zephro::mods;

// Stand-ins for translated game functions (built with the hookable-code flags): each counts
// its calls so that a test sees which code ran.
int stand_in_calls = 0;
int replacement_calls = 0;

__attribute__((noinline)) void stand_in(std::uint8_t*, GuestContext* ctx) {
    stand_in_calls++;
    ctx->r2 = 1;
}
__attribute__((noinline)) void replacement(std::uint8_t*, GuestContext* ctx) {
    replacement_calls++;
    ctx->r2 = 2;
}

// Calls through a pointer the compiler cannot see through.
void call(GuestFunction* f, GuestContext* ctx) {
    GuestFunction* volatile through = f;
    through(nullptr, ctx);
}

// The protection of the mapping holding `address`, as /proc/self/maps shows it ("r-xp").
std::string protection_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::string perms;
        std::istringstream in(line);
        in >> std::hex >> lo >> dash >> hi >> perms;
        if (a >= lo && a < hi) {
            return perms;
        }
    }
    return "";
}

struct Decoded {
    std::string mnemonic;
    std::string operands;
    std::uint64_t imm = 0;
    std::size_t size = 0;
};

std::vector<Decoded> decode(const std::uint8_t* code, std::size_t size, std::size_t count) {
    csh handle;
    EXPECT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &handle), CS_ERR_OK);
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* insns = nullptr;
    const std::size_t n = cs_disasm(handle, code, size, 0, count, &insns);
    std::vector<Decoded> out;
    for (std::size_t i = 0; i < n; i++) {
        Decoded d{insns[i].mnemonic, insns[i].op_str, 0, insns[i].size};
        const cs_x86& x86 = insns[i].detail->x86;
        for (int k = 0; k < x86.op_count; k++) {
            if (x86.operands[k].type == X86_OP_IMM) {
                d.imm = static_cast<std::uint64_t>(x86.operands[k].imm);
            }
        }
        out.push_back(d);
    }
    cs_free(insns, n);
    cs_close(&handle);
    return out;
}

TEST(EntryPatch, JumpDecodesAsMovabsAndJmpAndRestoresExactly) {
    auto* entry = reinterpret_cast<std::uint8_t*>(&stand_in);
    const EntryBytes before = read_entry(entry);
    GuestContext ctx{};
    call(&stand_in, &ctx);
    ASSERT_EQ(stand_in_calls, 1);

    ASSERT_TRUE(write_jump_patch(entry, reinterpret_cast<const void*>(&replacement)));
    const std::vector<Decoded> insns = decode(entry, kJumpPatchSize, 2);
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[0].mnemonic, "movabs");
    EXPECT_EQ(insns[0].operands.substr(0, 4), "rax,");
    EXPECT_EQ(insns[0].imm, reinterpret_cast<std::uint64_t>(&replacement));
    EXPECT_EQ(insns[0].size, 10u);
    EXPECT_EQ(insns[1].mnemonic, "jmp");
    EXPECT_EQ(insns[1].operands, "rax");
    EXPECT_EQ(std::memcmp(entry + kJumpPatchSize, before.data() + kJumpPatchSize, 4), 0) << "bytes 12 to 15 moved";
    EXPECT_EQ(protection_of(entry).substr(0, 3), "r-x");

    call(&stand_in, &ctx);
    EXPECT_EQ(ctx.r2, 2u);
    EXPECT_EQ(replacement_calls, 1);
    EXPECT_EQ(stand_in_calls, 1);

    ASSERT_TRUE(restore_entry(entry, before));
    EXPECT_EQ(read_entry(entry), before);
    EXPECT_EQ(protection_of(entry).substr(0, 3), "r-x");
    call(&stand_in, &ctx);
    EXPECT_EQ(stand_in_calls, 2);
    EXPECT_EQ(ctx.r2, 1u);
}

// mov eax, imm32; ret
void put_return_constant(std::uint8_t* at, std::uint32_t value) {
    const std::uint8_t code[] = {
        0xB8, std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24), 0xC3};
    std::memcpy(at, code, sizeof code);
}

TEST(EntryPatch, AWriteAcrossTwoPagesKeepsBothExecutableForOtherThreads) {
    const std::size_t page = platform::page_size();
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* code = static_cast<std::uint8_t*>(mapped);
    put_return_constant(code, 11);             // first page
    put_return_constant(code + page + 64, 22); // second page, after the patched bytes
    std::uint8_t* entry = code + page - 6;     // 16 bytes: 6 on the first page, 10 on the second
    put_return_constant(entry, 33);
    ASSERT_EQ(mprotect(mapped, 2 * page, PROT_READ | PROT_EXEC), 0);

    using Fn = std::uint32_t();
    auto* first = reinterpret_cast<Fn*>(code);
    auto* second = reinterpret_cast<Fn*>(code + page + 64);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sum{0};
    // Runs code on both pages while the main thread rewrites the bytes between them.
    std::thread runner([&] {
        std::uint64_t local = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            local += first() + second();
        }
        sum = local;
    });
    std::uint8_t bytes[16];
    for (int round = 0; round < 2000; round++) {
        put_return_constant(bytes, 100 + round);
        std::memset(bytes + 6, 0x90, 10);
        ASSERT_TRUE(platform::write_code(entry, bytes, sizeof bytes));
    }
    stop = true;
    runner.join();
    EXPECT_GT(sum.load(), 0u);
    EXPECT_EQ(reinterpret_cast<Fn*>(entry)(), 100u + 1999u);
    EXPECT_EQ(protection_of(code).substr(0, 3), "r-x");
    EXPECT_EQ(protection_of(code + page).substr(0, 3), "r-x");
    munmap(mapped, 2 * page);
}

// A write over code gives each page the protection it had: a page that was writable too (code
// made in place) stays so, a read+execute one stays read+execute.
TEST(EntryPatch, AWriteGivesEachPageItsOwnProtectionBack) {
    const std::size_t page = platform::page_size();
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* code = static_cast<std::uint8_t*>(mapped);
    std::uint8_t* entry = code + page - 6; // across the two pages
    put_return_constant(entry, 1);
    ASSERT_EQ(mprotect(code, page, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    ASSERT_EQ(mprotect(code + page, page, PROT_READ | PROT_EXEC), 0);
    std::uint8_t bytes[16];
    put_return_constant(bytes, 44);
    std::memset(bytes + 6, 0x90, 10);
    ASSERT_TRUE(platform::write_code(entry, bytes, sizeof bytes));
    EXPECT_EQ(protection_of(code).substr(0, 3), "rwx");
    EXPECT_EQ(protection_of(code + page).substr(0, 3), "r-x");
    EXPECT_EQ(reinterpret_cast<std::uint32_t (*)()>(entry)(), 44u);
    code[0] = 0xC3; // still writable
    munmap(mapped, 2 * page);
}

TEST(EntryPatch, StartUpCheckFindsEntriesTooCloseOrMisaligned) {
    auto at = [](std::uintptr_t a) { return reinterpret_cast<GuestFunction*>(a); };
    struct Case {
        const char* label;
        std::vector<GuestFunction*> entries;
        std::size_t problems;
    };
    const Case cases[] = {
        {"spaced", {at(0x1000), at(0x1010), at(0x2000)}, 0},
        {"one host function for two guest functions", {at(0x1000), at(0x1000), at(0x1010)}, 0},
        {"misaligned", {at(0x1000), at(0x1018)}, 1},
        {"closer than 16", {at(0x1000), at(0x1008)}, 2},
        {"nulls are skipped", {nullptr, at(0x1000)}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_hookable_entries(c.entries).size(), c.problems) << c.label;
    }
    // Entries built with the hookable-code flags pass.
    GuestFunction* built[] = {&stand_in, &replacement};
    EXPECT_TRUE(check_hookable_entries(built).empty());
}

// ---- hook slots ---------------------------------------------------------------------------------

std::vector<std::string> trace;

// Every test starts and ends with an empty slot table.
struct HookFixture : ::testing::Test {
    void SetUp() override {
        trace.clear();
        reset_hooks();
    }
    void TearDown() override { reset_hooks(); }
};

template <int Id>
void tracing_hook(std::uint8_t*, GuestContext* ctx) {
    trace.push_back(std::to_string(Id) + ":a0=" + std::to_string(ctx->r4));
    ctx->r4 = 1000 + Id; // must not reach the next hook or the hooked function
    ctx->r2 = 999;
}

TEST_F(HookFixture, EachHookStartsFromTheContextAtTheHookPoint) {
    resize_hook_slots(2);
    add_hook(1, 0, &tracing_hook<1>);
    add_hook(1, 1, &tracing_hook<2>);
    GuestContext ctx{};
    ctx.r4 = 7;
    ctx.r2 = 5;
    run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"1:a0=7", "2:a0=7"}));
    EXPECT_EQ(ctx.r4, 7u);
    EXPECT_EQ(ctx.r2, 5u);
    EXPECT_EQ(hook_context_depth(), 1u);
    run_hook(nullptr, &ctx, 0); // an empty slot changes nothing
    EXPECT_EQ(trace.size(), 2u);
}

GuestContext nested_inner{};
std::vector<std::uint64_t> seen_v0;

void read_return_u32(std::uint8_t* rdram, GuestContext* ctx) {
    GuestContext scratch = *ctx;
    host_function(GenericFunction{hook_return_exports()[1].function})(rdram, &scratch);
    seen_v0.push_back(scratch.r2);
}
void outer_hook(std::uint8_t* rdram, GuestContext* ctx) {
    read_return_u32(rdram, ctx);
    // A hooked function called from inside a hook: its return hook sees its own result.
    nested_inner = GuestContext{};
    nested_inner.r2 = 0x22;
    run_hook(rdram, &nested_inner, 1);
    read_return_u32(rdram, ctx);
}

TEST_F(HookFixture, NestedHooksReadTheInnermostCallThenTheOuterAgain) {
    resize_hook_slots(2);
    set_hook_slot_return(0, true);
    set_hook_slot_return(1, true);
    add_hook(0, 0, &outer_hook);
    add_hook(1, 0, &read_return_u32);
    seen_v0.clear();
    GuestContext ctx{};
    ctx.r2 = 0x11;
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(seen_v0, (std::vector<std::uint64_t>{0x11, 0x22, 0x11}));
    EXPECT_EQ(hook_context_depth(), 1u);
}

GuestFunction* current_getter = nullptr;
GuestContext getter_result;
// A return hook that calls the getter under test with a context of its own.
void call_getter_into_result(std::uint8_t* rdram, GuestContext*) {
    getter_result = GuestContext{};
    getter_result.r2 = 0x66;
    getter_result.r3 = 0x55;
    getter_result.f0.u64 = 0xAAAAAAAA3F800000ull;
    getter_result.f1.u64 = 0xAAAAAAAA3F800000ull;
    current_getter(rdram, &getter_result);
}

TEST_F(HookFixture, ReturnGettersExtendAsTheirTypesSay) {
    auto getter = [](const char* name) {
        for (const HookReturnExport& e : hook_return_exports()) {
            if (std::string(e.name) == name) {
                return e.function;
            }
        }
        ADD_FAILURE() << name;
        return static_cast<GuestFunction*>(nullptr);
    };
    struct Row {
        const char* name;
        std::uint64_t v0, v1;           // of the hooked call
        std::uint64_t f0, f1;           // its float slots
        std::uint64_t want_v0, want_v1; // in the hook's context after the call
        std::uint64_t want_f0, want_f1;
    };
    const std::uint64_t neg = 0xFFFFFFFFFFFFFFFFull;
    const std::uint64_t f_in = 0xAAAAAAAA3F800000ull; // high word must stay the caller's
    const Row rows[] = {
        {"zephrohook_get_return_s32", 0x12345678FFFFFFFFull, 0, 0, 0, neg, 0x55, 0, 0},
        {"zephrohook_get_return_u32", 0xFFFFFFFF, 0, 0, 0, neg, 0x55, 0, 0},
        {"zephrohook_get_return_ptr", 0x80001234, 0, 0, 0, 0xFFFFFFFF80001234ull, 0x55, 0, 0},
        {"zephrohook_get_return_s16", 0xFFFF8001, 0, 0, 0, 0xFFFFFFFFFFFF8001ull, 0x55, 0, 0},
        {"zephrohook_get_return_u16", 0xFFFFFFFF, 0, 0, 0, 65535, 0x55, 0, 0},
        {"zephrohook_get_return_s8", 0x180, 0, 0, 0, 0xFFFFFFFFFFFFFF80ull, 0x55, 0, 0},
        {"zephrohook_get_return_u8", 0x1FF, 0, 0, 0, 0xFF, 0x55, 0, 0},
        {"zephrohook_get_return_s64", 0x7FFFFFFF, 0x80000000, 0, 0, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, 0, 0},
        {"zephrohook_get_return_u64", 0x1, 0xFFFFFFFF, 0, 0, 1, neg, 0, 0},
        {"zephrohook_get_return_float", 0x66, 0x55, 0x1111111140490FDBull, 0x22, 0x66, 0x55, 0xAAAAAAAA40490FDBull, f_in},
        {"zephrohook_get_return_double", 0x66, 0x55, 0x1111111154442D18ull, 0x33333333400921FBull, 0x66, 0x55,
         0xAAAAAAAA54442D18ull, 0xAAAAAAAA400921FBull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuestFunction* get = getter(row.name);
        ASSERT_NE(get, nullptr);
        // Outside any hook: the bottom record, all zero.
        GuestContext outside{};
        outside.r2 = outside.r3 = 0x77;
        outside.f0.u64 = outside.f1.u64 = 0x77;
        get(nullptr, &outside);
        EXPECT_TRUE(outside.r2 == 0 || outside.f0.u32l == 0);
        // Inside a return hook.
        current_getter = get;
        reset_hooks();
        resize_hook_slots(1);
        set_hook_slot_return(0, true);
        add_hook(0, 0, &call_getter_into_result);
        GuestContext hooked{};
        hooked.r2 = row.v0;
        hooked.r3 = row.v1;
        hooked.f0.u64 = row.f0;
        hooked.f1.u64 = row.f1;
        run_hook(nullptr, &hooked, 0);
        EXPECT_EQ(getter_result.r2, row.want_v0);
        EXPECT_EQ(getter_result.r3, row.want_v1);
        EXPECT_EQ(getter_result.f0.u64, row.want_f0 != 0 ? row.want_f0 : f_in);
        EXPECT_EQ(getter_result.f1.u64, row.want_f1 != 0 ? row.want_f1 : f_in);
    }
}

TEST_F(HookFixture, ElevenGettersAreBaseExports) {
    register_hook_return_exports();
    ASSERT_EQ(hook_return_exports().size(), 11u);
    for (const HookReturnExport& e : hook_return_exports()) {
        EXPECT_EQ(zephro::overlays::get_base_export(e.name), e.function) << e.name;
    }
}

TEST_F(HookFixture, SlotOutsideTheTableEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the registry's saver thread runs
    resize_hook_slots(3);
    GuestContext ctx{};
    // The first line goes to standard output: send it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            run_hook(nullptr, &ctx, 3);
        },
        ::testing::ExitedWithCode(1),
        "Hook slot 3 triggered, but only 3 hook slots have been registered!\n"
        "Encountered an error with loaded mods: hook slot out of bounds\n"
        "Exiting with exit status '1'. Function run_hook, at file mod_hooks:[0-9]+\n");
}

// Two guest threads' host threads, each with its own stack, running hooks at once.
void slow_hook(std::uint8_t*, GuestContext* ctx) {
    GuestContext probe = *ctx;
    host_function(GenericFunction{hook_return_exports()[0].function})(nullptr, &probe);
    ctx->r5 = probe.r2; // lost when the hook returns; checked inside
    if (probe.r2 != static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx->r4)))) {
        std::abort();
    }
}

TEST_F(HookFixture, ThreadsKeepTheirOwnContextStacks) {
    resize_hook_slots(1);
    add_hook(0, 0, &slow_hook);
    add_hook(0, 1, &slow_hook);
    auto worker = [](std::uint64_t seed) {
        for (std::uint64_t i = 0; i < 20000; i++) {
            GuestContext ctx{};
            ctx.r2 = ctx.r4 = seed + i;
            run_hook(nullptr, &ctx, 0);
            if (ctx.r2 != seed + i || hook_context_depth() != 1) {
                std::abort();
            }
        }
    };
    std::thread a(worker, 1000);
    std::thread b(worker, 5000000);
    a.join();
    b.join();
    SUCCEED();
}

} // namespace hooks
} // namespace
