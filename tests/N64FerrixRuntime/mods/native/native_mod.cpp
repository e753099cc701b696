// A native mod library built for the tests, following the export contract of native mod code:
// built as the code of the "offl" fixture mod (offline_mod.c) and as an extra library with
// plain exports. NATIVE_API_VERSION sets "zephro_api_version" (absent when undefined).
#include <zephro/abi/guest_context.h>

#include <cstdint>

extern "C" int zephro_test_dependency_value(); // from a library found beside this one

extern "C" {

#ifdef NATIVE_API_VERSION
std::uint32_t zephro_api_version = NATIVE_API_VERSION;
#endif

GuestFunction* imported_funcs[4];
GuestFunction* reference_symbol_funcs[1];
std::uint32_t base_event_index;
void* zephro_trigger_event;
void* get_function;
void* cop0_status_write;
void* cop0_status_read;
void* switch_error;
void* do_break;
const std::int32_t* reference_section_addresses;
std::int32_t section_addresses[8];

namespace {
std::int32_t arg(GuestContext* ctx, int n) { return static_cast<std::int32_t>(guest_gpr(ctx, 4 + n)); }
void ret(GuestContext* ctx, std::int32_t v) { ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(v)); }
} // namespace

// offline_mod.c: helper(x) = x * 7; off_calc(x) = helper(x) + off_twice(x). The library adds
// 1000 so that a test sees which code ran.
void mod_func_0(std::uint8_t*, GuestContext* ctx) { ret(ctx, arg(ctx, 0) * 7); }
void mod_func_1(std::uint8_t*, GuestContext* ctx) { ret(ctx, arg(ctx, 0) * 7); }
void off_calc(std::uint8_t* rdram, GuestContext* ctx) {
    const std::int32_t x = arg(ctx, 0);
    GuestContext call = *ctx;
    imported_funcs[0](rdram, &call);
    ret(ctx, x * 7 + static_cast<std::int32_t>(call.r2) + 1000);
}

// Plain exports of the extra library.
void native_mul(std::uint8_t*, GuestContext* ctx) { ret(ctx, arg(ctx, 0) * arg(ctx, 1)); }
void native_dep(std::uint8_t*, GuestContext* ctx) { ret(ctx, zephro_test_dependency_value()); }
}
