// Sections: entry patches, the entry check, hook slots, run_hook, hook-return getters.
#include "zephro/mods/mod_hooks.h"

#include "corvane/error_handling.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include <platform/log.h>
#include <platform/memory.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zephro::mods {

// ---------------------------------------------------------------------------------------------
// Entry patches
// ---------------------------------------------------------------------------------------------

std::array<std::uint8_t, kJumpPatchSize> make_jump_patch(const void* target) {
    std::array<std::uint8_t, kJumpPatchSize> patch{0x48, 0xB8};
    const auto address = reinterpret_cast<std::uintptr_t>(target);
    for (int i = 0; i < 8; i++) {
        // The full 64-bit target goes in lowest byte first, between two leading and two closing
        // bytes, so distance to the target does not matter. For 0x1122334455667788, patch[2] gets
        // 0x88 and patch[9] gets 0x11.
        patch[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    patch[10] = 0xFF;
    patch[11] = 0xE0;
    return patch;
}

// Has to run before write_jump_patch changes the entry, because restore_entry later puts back
// exactly these bytes.
EntryBytes read_entry(const void* entry) {
    EntryBytes bytes;
    std::memcpy(bytes.data(), entry, bytes.size());
    return bytes;
}

// Returns false without touching the code when the start check found a problem; otherwise the
// result is that of the write itself. A caller cannot tell the two refusals apart.
bool write_jump_patch(void* entry, const void* target) {
    if (!entries_patchable()) {
        return false;
    }
    const std::array<std::uint8_t, kJumpPatchSize> patch = make_jump_patch(target);
    return platform::write_code(entry, patch.data(), patch.size());
}

bool restore_entry(void* entry, const EntryBytes& saved) { return platform::write_code(entry, saved.data(), saved.size()); }

std::string function_detail(std::uint32_t section_rom, std::uint32_t function_vram) {
    char text[64];
    // Two eight-digit values make 36 characters, so the 64-byte buffer is never cut short.
    std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", section_rom, function_vram);
    return text;
}

// Describes every entry that is misaligned or too near its neighbour, since saving and patching
// work on a block of bytes at each entry. Null pointers are skipped, and an empty list gives no
// problems. One address can be reported for both reasons.
std::vector<std::string> check_hookable_entries(std::span<GuestFunction* const> entries) {
    std::vector<std::uintptr_t> addresses;
    addresses.reserve(entries.size());
    for (GuestFunction* entry : entries) {
        if (entry != nullptr) {
            addresses.push_back(reinterpret_cast<std::uintptr_t>(entry));
        }
    }
    // A game function that the patch code implements shares its host function: one entry.
    std::sort(addresses.begin(), addresses.end());
    // Duplicates have to go before the distance test, because the same address twice would show a
    // gap of 0 and be reported as too close.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    std::vector<std::string> problems;
    char line[128];
    for (std::size_t i = 0; i < addresses.size(); i++) {
        if (addresses[i] % kSavedEntrySize != 0) {
            std::snprintf(line, sizeof line, "entry 0x%" PRIxPTR " is not 16-byte aligned", addresses[i]);
            problems.emplace_back(line);
        }
        // After sorting, comparing each address with the next one is enough to find every crowded
        // pair. Entries 0x1000 and 0x1008 are 8 bytes apart and are reported, while 0x1000 and
        // 0x1010 pass.
        if (i + 1 < addresses.size() && addresses[i + 1] - addresses[i] < kSavedEntrySize) {
            std::snprintf(line, sizeof line, "entries 0x%" PRIxPTR " and 0x%" PRIxPTR " are closer than 16 bytes", addresses[i],
                          addresses[i + 1]);
            problems.emplace_back(line);
        }
    }
    return problems;
}

namespace {
// Starts as true, so write_jump_patch does not refuse until check_entries_at_start has found a
// problem.
bool patchable = true;
} // namespace

void check_entries_at_start() {
    const std::vector<GuestFunction*> entries = zephro::overlays::hookable_functions();
    const std::vector<std::string> problems = check_hookable_entries(entries);
    for (const std::string& problem : problems) {
        platform::log::printf(platform::log::Category::Mods, platform::log::Level::Warning,
                              "Function entries cannot be patched safely: %s\n", problem.c_str());
    }
    // The flag covers the whole program: a single bad entry turns off patching for all functions,
    // not just for that one.
    patchable = problems.empty();
}

bool entries_patchable() { return patchable; }

// ---------------------------------------------------------------------------------------------
// Hook slots
// ---------------------------------------------------------------------------------------------

namespace {

std::vector<HookSlot> hook_slots;

// One stack per host thread, created with one zeroed record on first use and freed with the
// thread. A hook getter outside any hook reads that bottom record.
std::vector<GuestContext>& hook_context_stack() {
    thread_local std::vector<GuestContext> stack(1, GuestContext{});
    return stack;
}

// The top record is the context saved by the innermost run_hook on this thread. The bottom record
// is never popped, so back() always has something to return. A later push may move the records, so
// the reference should not be kept.
const GuestContext& hooked_context() { return hook_context_stack().back(); }

} // namespace

void resize_hook_slots(std::size_t count) { hook_slots.resize(count); }

void set_hook_slot_return(std::size_t slot, bool at_return) { hook_slots.at(slot).at_return = at_return; }

// Slots have to exist already: at() throws when resize_hook_slots has not made room for this one.
void add_hook(std::size_t slot, std::uint64_t mod_index, GenericFunction hook) {
    hook_slots.at(slot).entries.push_back({mod_index, hook});
}

void sort_hooks(const ModRegistry& registry) {
    for (HookSlot& slot : hook_slots) {
        std::stable_sort(slot.entries.begin(), slot.entries.end(), [&](const HookEntry& a, const HookEntry& b) {
            const std::uint64_t pa = registry.fetch_load_position(a.mod_index);
            const std::uint64_t pb = registry.fetch_load_position(b.mod_index);
            // Entry hooks run in load order and return hooks in reverse, so mods nest around the
            // function: with A loaded before B, entry runs A then B, and return runs B then A. The
            // slot's at_return must therefore be set before sorting. Hooks of the same mod keep
            // the order they were added in either case.
            return slot.at_return ? pa > pb : pa < pb;
        });
    }
}

void reset_hooks() {
    for (HookSlot& slot : hook_slots) {
        slot.entries.clear();
    }
    hook_slots.clear();
}

const std::vector<HookSlot>& get_hook_slots() { return hook_slots; }

void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    if (slot >= hook_slots.size()) {
        platform::log::output(platform::log::Category::Mods, platform::log::Level::Error,
                              "Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                              static_cast<std::size_t>(slot), hook_slots.size());
        corvane::show_error_message("Encountered an error with loaded mods: hook slot out of bounds");
        corvane::fatal_exit("mod_hooks", __LINE__, "run_hook", 1);
    }
    std::vector<GuestContext>& stack = hook_context_stack();
    // This copy serves two purposes: the return getters read the hooked function's registers from
    // it, and ctx is reset from it after each hook. Every hook thus starts from the same
    // registers, and the caller gets ctx back unchanged.
    stack.push_back(*ctx);
    for (const HookEntry& entry : hook_slots[slot].entries) {
        host_function(entry.hook)(rdram, ctx);
        // A nested hook may have grown the stack: our record is the top again by now.
        std::memcpy(static_cast<void*>(ctx), &stack.back(), sizeof(GuestContext));
    }
    // Brings the enclosing hook's record back to the top, so its getters read its own function's
    // values again after a nested hook.
    stack.pop_back();
}

// The bottom record is counted, so the depth is 1 outside any hook and 2 inside a first one.
std::size_t hook_context_depth() { return hook_context_stack().size(); }

// ---------------------------------------------------------------------------------------------
// Hook-return getters
// ---------------------------------------------------------------------------------------------

namespace {

// Keeps the low 32 bits and fills the upper half with their sign, the form in which a 64-bit MIPS
// register holds a 32-bit value: 0x80000000 becomes 0xFFFFFFFF80000000.
gpr sign_extend32(gpr value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
}

// Like the other getters, reads from the saved context and writes to the context of the calling
// hook, so the saved result stays intact and can be read again.
void get_return_32(std::uint8_t*, GuestContext* ctx) { ctx->r2 = sign_extend32(hooked_context().r2); }
void get_return_s16(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(hooked_context().r2)));
}
void get_return_u16(std::uint8_t*, GuestContext* ctx) { ctx->r2 = static_cast<std::uint16_t>(hooked_context().r2); }
void get_return_s8(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(hooked_context().r2)));
}
void get_return_u8(std::uint8_t*, GuestContext* ctx) { ctx->r2 = static_cast<std::uint8_t>(hooked_context().r2); }
// A 64-bit result is spread over r2 and r3, and each half is sign-extended on its own.
void get_return_64(std::uint8_t*, GuestContext* ctx) {
    const GuestContext& hooked = hooked_context();
    ctx->r2 = sign_extend32(hooked.r2);
    ctx->r3 = sign_extend32(hooked.r3);
}
void get_return_float(std::uint8_t*, GuestContext* ctx) { ctx->f0.u32l = hooked_context().f0.u32l; }
// The value travels as two 32-bit halves, in the low words of f0 and f1.
void get_return_double(std::uint8_t*, GuestContext* ctx) {
    const GuestContext& hooked = hooked_context();
    ctx->f0.u32l = hooked.f0.u32l;
    ctx->f1.u32l = hooked.f1.u32l;
}

// Signed, unsigned and pointer results of 32 bits share one getter because all three have the same
// sign-extended register form. The 8-bit and 16-bit types need separate ones, as sign and zero
// extension differ there.
constexpr HookReturnExport kHookReturnExports[] = {
    {"zephrohook_get_return_s32", &get_return_32},        {"zephrohook_get_return_u32", &get_return_32},
    {"zephrohook_get_return_ptr", &get_return_32},        {"zephrohook_get_return_s16", &get_return_s16},
    {"zephrohook_get_return_u16", &get_return_u16},       {"zephrohook_get_return_s8", &get_return_s8},
    {"zephrohook_get_return_u8", &get_return_u8},         {"zephrohook_get_return_s64", &get_return_64},
    {"zephrohook_get_return_u64", &get_return_64},        {"zephrohook_get_return_float", &get_return_float},
    {"zephrohook_get_return_double", &get_return_double},
};

} // namespace

std::span<const HookReturnExport> hook_return_exports() { return kHookReturnExports; }

void register_hook_return_exports() {
    for (const HookReturnExport& e : kHookReturnExports) {
        zephro::overlays::register_base_export(e.name, e.function);
    }
}

} // namespace zephro::mods
