// Hooks and entry patches: the jump written over a host function's entry (replacements and
// regenerated functions), the process-wide hook-slot table, run_hook with its per-thread
// context stack, and the eleven getters through which a hook reads the hooked function's
// return value.
//
// Thread: entry patches and every change to the slot table happen on the Game Start Thread
// with mod_registry_mutex held, before guest code runs. run_hook and the getters run on guest
// threads, reading the table without a lock; each host thread has its own context stack.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/mods/mod_code.h"
#include "zephro/overlays.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephro::mods {

class ModRegistry;

// ---------------------------------------------------------------------------------------------
// Entry patches
// ---------------------------------------------------------------------------------------------

// mov rax, imm64; jmp rax. Bytes 12 to 15 of the entry are never written, but 16 are saved.
constexpr std::size_t kJumpPatchSize = 12;
constexpr std::size_t kSavedEntrySize = 16;
using EntryBytes = std::array<std::uint8_t, kSavedEntrySize>;

std::array<std::uint8_t, kJumpPatchSize> make_jump_patch(const void* target);
EntryBytes read_entry(const void* entry);
// Writes the jump at `entry`; false (entry untouched) when its pages cannot be made writable.
bool write_jump_patch(void* entry, const void* target);
// Puts saved bytes back over an entry.
bool restore_entry(void* entry, const EntryBytes& saved);

// A host function entry that a load overwrote, with what stood there before.
struct PatchedEntry {
    EntryBytes saved{};
    std::string mod_id; // the replacing mod; empty for an entry redirected to regenerated code
};

// How statuses name a base-game function: "section: 0x1000 func: 0x80000400".
std::string function_detail(std::uint32_t section_rom, std::uint32_t function_vram);

// Checks that jumps can be written over the entries: each at a 16-byte boundary and no two
// distinct entries closer than 16 bytes, so that a jump never runs into the next function.
// Returns one line per problem; empty when every entry is patchable.
std::vector<std::string> check_hookable_entries(std::span<GuestFunction* const> entries);
// Runs the check once over the game's and the patch code's functions at start-up, printing
// each problem to standard error. While it has found one, no entry is patched: a load that
// would replace or redirect a function fails instead.
void check_entries_at_start();
bool entries_patchable();

// ---------------------------------------------------------------------------------------------
// Hook slots
// ---------------------------------------------------------------------------------------------

struct HookEntry {
    std::uint64_t mod_index = 0;
    GenericFunction hook{};
};

struct HookSlot {
    std::vector<HookEntry> entries;
    bool at_return = false;
};

// A slot whose hooked function still has to be regenerated with its hook calls.
struct PendingHook {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    std::uint64_t slot = 0;
};

void resize_hook_slots(std::size_t count);
void set_hook_slot_return(std::size_t slot, bool at_return);
// `slot` must be below the table's size.
void add_hook(std::size_t slot, std::uint64_t mod_index, GenericFunction hook);
// Entry slots run in ascending load position of their mods, return slots in descending.
void sort_hooks(const ModRegistry& registry);
void reset_hooks();
// Read-only view of the table (tests and tools).
const std::vector<HookSlot>& get_hook_slots();

// What regenerating a set of hooked functions needs (every list in the order entries were
// added). A section's functions and relocations run from its first index to the next section's.
struct RegenerationRequest {
    struct Section {
        std::uint32_t rom_addr = 0;
        std::uint32_t ram_addr = 0; // the address its functions were linked for
        std::uint16_t index = 0;    // in the runtime's section table (patch code: its patch table)
        std::uint64_t first_function = 0;
        std::uint64_t first_reloc = 0;
        bool relocatable = false;
    };
    struct Function {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Reloc {
        std::uint32_t offset = 0;
        std::uint32_t target_section = 0;
        std::uint32_t target_offset = 0;
        std::uint32_t type = 0;
    };
    struct PatchHook {
        std::uint64_t patch_section = 0;
        std::uint64_t patch_function = 0;
        PendingHook hook;
    };
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Reloc> relocs;
    std::vector<GuestFunction*> host_entries;                      // one per function
    std::unordered_map<std::uint64_t, std::uint64_t> entry_hooks;  // function position -> slot
    std::unordered_map<std::uint64_t, std::uint64_t> return_hooks; // function position -> slot
    std::vector<PatchHook> patch_hooks;                            // hooked game functions whose code is patch code
};

// Fill `request` from pending hooks sorted by section ROM address and function address. A
// failure comes back as InvalidHook or CannotBeHooked with the function's detail.
CodeLoadResult collect_hooked_game_functions(const std::vector<PendingHook>& pending,
                                             const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                             const zephro::overlays::FunctionSectionMap& patched_base_functions,
                                             RegenerationRequest& request);
CodeLoadResult collect_hooked_patch_functions(const std::vector<PendingHook>& pending,
                                              const std::unordered_map<std::uint32_t, std::uint16_t>& patch_sections_by_rom,
                                              RegenerationRequest& request);
// The program context that translates a request's functions again from `code_image`.
N64Zephro::ProgramContext build_base_patch_context(const RegenerationRequest& request, std::span<const std::uint8_t> code_image);
// Translates the request's functions with their hook calls. Null (no entry touched) when the
// translation or the binding of its calls fails; then `reason`, when given, says why. The caller
// redirects the entries.
std::unique_ptr<LiveRetranslaterCodeHandle>
regenerate_functions(const RegenerationRequest& request, std::span<const std::uint8_t> code_image, std::string* reason = nullptr);

// Called by translated code at a hooked function's entry or before each of its returns. A slot
// beyond the table ends the process.
void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot);

// How deep the calling thread's context stack is (1 outside any hook).
std::size_t hook_context_depth();

// The getters (guest-call signature), registered as base exports in this order.
void register_hook_return_exports();
struct HookReturnExport {
    const char* name;
    GuestFunction* function;
};
std::span<const HookReturnExport> hook_return_exports();

} // namespace zephro::mods
