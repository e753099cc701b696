// Regenerating hooked base-game functions: which functions the pending hook slots need, the
// program context that translates them again with their hook calls, and the redirection of
// their compiled entries (recorded so that unloading puts the entries back before the
// regenerated code is released).
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"

#include "zephro/overlays.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace zephro::mods {

namespace {

// Where the walk over sorted pending hooks gets its sections, functions and relocations.
struct SectionSource {
    // The position found here by ROM address is what the three callbacks take. Keeping them as
    // function pointers lets one walk serve both the game's sections and those of the patch code.
    const std::unordered_map<std::uint32_t, std::uint16_t>& by_rom;
    std::uint32_t (*ram_addr)(std::uint16_t position);
    std::span<const SectionRelocRecord> (*relocs)(std::uint16_t position);
    bool (*find_function)(std::uint16_t position, std::uint32_t offset, SectionFunctionRecord& out);
    bool patch_code; // sections of the patch code: never relocatable, never looked up as patched
};

CodeLoadResult hook_failure(CodeModLoadStatus status, const PendingHook& hook) {
    // Described, this reads "<status text>:section: 0x... func: 0x...".
    return CodeLoadError{status, function_detail(hook.section_rom, hook.function_vram)};
}

// Turns the hooks into a flat request: lists of sections, functions and relocations, with hook
// slots keyed by function index. Hooks have to arrive grouped by section and ordered by function,
// since only the previous section and function are remembered; a section met again later would be
// added twice. On failure the request may be partly filled.
CodeLoadResult collect(const std::vector<PendingHook>& pending, const SectionSource& source,
                       const zephro::overlays::FunctionSectionMap* patched_base_functions, RegenerationRequest& request) {
    bool have_section = false;
    std::uint32_t section_rom = 0;
    std::uint16_t section_position = 0;
    std::uint32_t section_ram = 0;
    std::span<const SectionRelocRecord> relocs;
    std::size_t cursor = 0;
    bool have_function = false;
    std::uint32_t last_function = 0;
    bool last_patched = false;
    std::pair<std::uint64_t, std::uint64_t> last_patch{};
    for (const PendingHook& hook : pending) {
        if (!have_section || hook.section_rom != section_rom) {
            auto found = source.by_rom.find(hook.section_rom);
            if (found == source.by_rom.end()) {
                return hook_failure(code_status::InvalidHook, hook);
            }
            section_position = found->second;
            section_rom = hook.section_rom;
            section_ram = source.ram_addr(section_position);
            relocs = source.relocs(section_position);
            // Only the starting indices are stored; a section's functions and relocations end
            // where the next section's begin. With starts 0 and 2 and three functions in all, the
            // first section owns functions 0 and 1 and the second owns function 2.
            request.sections.push_back({section_rom, section_ram, section_position, request.functions.size(),
                                        request.relocs.size(), !source.patch_code && !relocs.empty()});
            have_section = true;
            cursor = 0;
            have_function = false;
        }
        if (!have_function || hook.function_vram != last_function) {
            SectionFunctionRecord record{};
            // The subtraction wraps around when the function lies below the section, so that case
            // is ruled out before the offset is used for the lookup.
            const std::uint32_t offset = hook.function_vram - section_ram;
            if (hook.function_vram < section_ram || !source.find_function(section_position, offset, record)) {
                return hook_failure(code_status::InvalidHook, hook);
            }
            // A size of zero leaves no instructions to translate again, so the function is known
            // but cannot take a hook.
            if (record.rom_size == 0) {
                return hook_failure(code_status::CannotBeHooked, hook);
            }
            last_patched = false;
            if (patched_base_functions != nullptr) {
                // The game's code of a patched function is no longer what runs, so the hook has to
                // go into the patch code. The pair found here, patch section and function index,
                // is kept for the later hooks on the same function.
                if (auto patched = patched_base_functions->find(record.func); patched != patched_base_functions->end()) {
                    last_patched = true;
                    last_patch = patched->second;
                }
            }
            if (!last_patched) {
                request.functions.push_back({offset, record.rom_size});
                request.host_entries.push_back(record.func);
            }
            // The cursor only moves forward, which relies on relocations and functions both rising
            // by offset within a section. It stops at the first relocation not before the
            // function; the loop below then takes those inside it. For offset 0x100 and size 0x20,
            // a relocation at 0x11C is taken and one at 0x120 is not.
            while (cursor < relocs.size() && relocs[cursor].offset < offset) {
                cursor++;
            }
            for (std::size_t r = cursor; r < relocs.size() && relocs[r].offset < offset + record.rom_size; r++) {
                const SectionRelocRecord& reloc = relocs[r];
                request.relocs.push_back({reloc.offset, reloc.target_section, reloc.target_section_offset, reloc.type});
            }
            last_function = hook.function_vram;
            have_function = true;
        }
        // The index of the last function added is the right key because hooks on one function are
        // adjacent. If that function is the third in the request, an entry hook with slot 5 and a
        // return hook with slot 6 give entry_hooks[2] = 5 and return_hooks[2] = 6.
        if (last_patched) {
            request.patch_hooks.push_back({last_patch.first, last_patch.second, hook});
        } else {
            (hook.at_return ? request.return_hooks : request.entry_hooks)[request.functions.size() - 1] = hook.slot;
        }
    }
    return {};
}

// The pending hooks on the function that a collection failure names (its detail).
std::vector<PendingHook> failed_hook(const std::vector<PendingHook>& pending, const CodeLoadError& error) {
    std::vector<PendingHook> on;
    for (const PendingHook& hook : pending) {
        // The failure carries no hook, only the text with the two addresses. An entry hook and a
        // return hook on the same function both match, so the mods behind either one get named.
        if (function_detail(hook.section_rom, hook.function_vram) == error.detail) {
            on.push_back(hook);
        }
    }
    return on;
}

// The cast gives the address the 32-bit type that the ram_addr pointer in SectionSource demands.
std::uint32_t patch_ram_addr(std::uint16_t position) {
    return static_cast<std::uint32_t>(zephro::overlays::get_patch_section_ram_addr(position));
}

} // namespace

// Hooks on functions that a patch has replaced end up in request.patch_hooks; they are not
// regenerated from the game's code but need a second collection over the patch code.
CodeLoadResult collect_hooked_game_functions(const std::vector<PendingHook>& pending,
                                             const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                             const zephro::overlays::FunctionSectionMap& patched_base_functions,
                                             RegenerationRequest& request) {
    const SectionSource source{sections_by_rom, &zephro::overlays::get_section_ram_addr, &zephro::overlays::get_section_relocs,
                               &zephro::overlays::find_function_entry_by_section_offset, false};
    return collect(pending, source, &patched_base_functions, request);
}

CodeLoadResult collect_hooked_patch_functions(const std::vector<PendingHook>& pending,
                                              const std::unordered_map<std::uint32_t, std::uint16_t>& patch_sections_by_rom,
                                              RegenerationRequest& request) {
    const SectionSource source{patch_sections_by_rom, &patch_ram_addr, &zephro::overlays::get_patch_section_relocs,
                               &zephro::overlays::get_patch_func_entry_by_offset, true};
    // The null map switches the lookup of patched functions off, so each hook lands in the entry
    // or return hooks and patch_hooks gets nothing.
    return collect(pending, source, nullptr, request);
}

// Functions keep their request index in the context. The entry and return hooks, the host entries
// and the handle's get_function_handle all go by that index, so nothing may be dropped or
// reordered here.
N64Zephro::ProgramContext build_base_patch_context(const RegenerationRequest& request, std::span<const std::uint8_t> code_image) {
    N64Zephro::ProgramContext context;
    context.rom.assign(code_image.begin(), code_image.end());
    context.sections.resize(request.sections.size());
    context.section_functions.resize(request.sections.size());
    context.functions.resize(request.functions.size());
    for (std::size_t i = 0; i < request.sections.size(); i++) {
        const RegenerationRequest::Section& in = request.sections[i];
        // The last section has no successor to mark its end, so its ranges run to the end of the
        // lists.
        const bool last = i + 1 == request.sections.size();
        const std::size_t function_end = last ? request.functions.size() : request.sections[i + 1].first_function;
        const std::size_t reloc_end = last ? request.relocs.size() : request.sections[i + 1].first_reloc;
        N64Zephro::Section& section = context.sections[i];
        section.rom_addr = in.rom_addr;
        section.ram_addr = in.ram_addr;
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = in.relocatable;
        for (std::size_t f = in.first_function; f < function_end; f++) {
            const RegenerationRequest::Function& fin = request.functions[f];
            N64Zephro::Function& function = context.functions[f];
            function.vram = in.ram_addr + fin.offset;
            function.rom = in.rom_addr + fin.offset;
            function.name = "patch_function_" + std::to_string(f);
            function.section_index = static_cast<std::uint16_t>(i);
            // Instructions are four bytes each. In an image of 0x1000 bytes, a function at 0xFF8
            // with size 0x10 has 4 words, of which (0x1000 - 0xFF8) / 4 = 2 are available. A start
            // at or past the end is handled first, because the subtraction would wrap.
            const std::size_t words = fin.size / 4;
            // Words past the image's end stay out: the translation of such a function fails.
            const std::size_t available =
                function.rom >= code_image.size() ? 0 : std::min(words, (code_image.size() - function.rom) / 4);
            function.words.resize(available);
            if (available > 0) {
                std::memcpy(function.words.data(), code_image.data() + function.rom, available * 4);
            }
            context.section_functions[i].push_back(f);
            // The value is a list because overlay sections can share RAM addresses, so two
            // functions may have the same one.
            context.functions_by_vram[function.vram].push_back(f);
        }
        for (std::size_t r = in.first_reloc; r < reloc_end; r++) {
            const RegenerationRequest::Reloc& rin = request.relocs[r];
            N64Zephro::Reloc reloc;
            // Relocation offsets count from the start of the section, while the context wants full
            // RAM addresses.
            reloc.address = in.ram_addr + rin.offset;
            reloc.target_section_offset = rin.target_offset;
            reloc.symbol_index = rin.target_section == 0xFFFC ? rin.target_offset : 0;
            reloc.target_section = static_cast<std::uint16_t>(rin.target_section);
            reloc.type = static_cast<std::uint8_t>(rin.type);
            // The target section keeps its original number and is not renumbered to the sections
            // of this context, so the target is marked as a reference; regenerate_functions binds
            // such references through populate_reference_symbols.
            reloc.reference_symbol = true;
            section.relocs.push_back(reloc);
        }
    }
    return context;
}

std::unique_ptr<LiveRetranslaterCodeHandle> regenerate_functions(const RegenerationRequest& request,
                                                                 std::span<const std::uint8_t> code_image, std::string* reason) {
    // Gives null for each failure and stores the text only if the caller asked for one.
    auto fail = [&](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return nullptr;
    };
    N64Zephro::ProgramContext context = build_base_patch_context(request, code_image);
    context.resolve_calls_at_run_time = true;
    // Only functions without a single word are caught here, which allows a message with the
    // address. One that is cut short goes on to the translation and fails there.
    for (const N64Zephro::Function& function : context.functions) {
        if (function.words.empty()) {
            char text[96];
            std::snprintf(text, sizeof text, "the code of the hooked function at 0x%08X lies beyond the code image",
                          function.vram);
            return fail(text);
        }
    }
    // The context numbers its sections from 0, so the original positions are passed along: hooked
    // sections at positions 7 and 12 become 0 and 1, with indices {7, 12}.
    std::vector<std::uint64_t> section_indices;
    for (const RegenerationRequest::Section& section : request.sections) {
        section_indices.push_back(section.index);
    }
    auto handle =
        std::make_unique<LiveRetranslaterCodeHandle>(context, make_runtime_entry_points(0, kGameCodeOwner), request.entry_hooks,
                                                     request.return_hooks, std::move(section_indices), true);
    if (!handle->good()) {
        return fail("a hooked function cannot be translated again: " + handle->failure_reason());
    }
    // Binding comes after the check that the translation succeeded, and before the handle is given
    // out, so a caller never gets code with unbound references.
    if (CodeLoadResult bound = handle->populate_reference_symbols(context); !bound.ok()) {
        return fail("a hooked function calls a game function that does not exist: " + bound.error().describe());
    }
    return handle;
}

std::vector<CodeStagesFailure> ModRegistry::hook_failures(const std::vector<PendingHook>& hooks,
                                                          const CodeLoadError& error) const {
    // The set makes a mod with several hooks appear once and orders the failures by mod index:
    // entries from mods 3, 1 and 3 give one failure for 1 and one for 3.
    std::set<std::uint64_t> mods; // by opened-mod index
    const std::vector<HookSlot>& slots = get_hook_slots();
    for (const PendingHook& hook : hooks) {
        if (hook.slot < slots.size()) {
            for (const HookEntry& entry : slots[hook.slot].entries) {
                mods.insert(entry.mod_index);
            }
        }
    }
    std::vector<CodeStagesFailure> failures;
    for (std::uint64_t index : mods) {
        if (index < opened_mods.size()) {
            failures.push_back({opened_mods[index].manifest.mod_id, error});
        }
    }
    // apply_hooks reports success as an empty list, so a failure that matches no mod still needs
    // one entry, with an empty id.
    if (failures.empty()) {
        failures.push_back({"", error});
    }
    return failures;
}

std::vector<CodeStagesFailure> ModRegistry::apply_hooks(const std::vector<PendingHook>& pending,
                                                        const zephro::overlays::FunctionSectionMap& patched_base_functions,
                                                        std::span<const std::uint8_t> rom_view) {
    // A failure names the mods whose hooks the stage serves.
    auto internal_error = [this](const std::vector<PendingHook>& hooks, std::string reason) {
        return hook_failures(hooks, {code_status::InternalError, std::move(reason)});
    };
    // Redirects each entry of a request into its regenerated code, recording what stood there.
    auto redirect = [&](const RegenerationRequest& request, ModCodeHandle& handle) {
        for (std::size_t i = 0; i < request.host_entries.size(); i++) {
            GuestFunction* entry = request.host_entries[i];
            // Redirecting twice would save the first jump as if it were the original bytes, and
            // unloading would then put that jump back.
            if (patched_entries.contains(entry)) {
                continue; // already redirected (or replaced)
            }
            // The bytes are read before the jump overwrites them and recorded only once the write
            // has succeeded. When a later entry fails, the earlier ones stay redirected but are
            // recorded, so unloading can restore them.
            const EntryBytes saved = read_entry(reinterpret_cast<const void*>(entry));
            GuestFunction* target = host_function(handle.get_function_handle(i));
            if (target == nullptr || !write_jump_patch(reinterpret_cast<void*>(entry), reinterpret_cast<const void*>(target))) {
                return false;
            }
            patched_entries.emplace(entry, PatchedEntry{saved, ""});
        }
        return true;
    };
    const std::string unwritable = "the entry of a hooked function cannot be written";

    RegenerationRequest game_request;
    if (CodeLoadResult collected =
            collect_hooked_game_functions(pending, zephro::overlays::get_sections_by_rom(), patched_base_functions, game_request);
        !collected.ok()) {
        return hook_failures(failed_hook(pending, collected.error()), collected.error());
    }
    // The list is empty when all hooked functions are patched ones; the game's code then needs no
    // regeneration and only the patch part below has work.
    if (!game_request.functions.empty()) {
        if (testing_fail_regeneration == 1) {
            return internal_error(pending, "");
        }
        std::string reason;
        std::unique_ptr<LiveRetranslaterCodeHandle> code = regenerate_functions(game_request, rom_view, &reason);
        if (code == nullptr) {
            return internal_error(pending, reason);
        }
        // The handle is stored before the first entry is redirected because the jumps lead into
        // its code. If redirecting stops halfway, the entries already written still point at code
        // that the registry owns.
        regenerated_game_code = std::move(code);
        if (!redirect(game_request, *regenerated_game_code)) {
            return internal_error(pending, unwritable);
        }
    }
    if (game_request.patch_hooks.empty()) {
        return {};
    }
    std::vector<PendingHook> patch_pending;
    for (const RegenerationRequest::PatchHook& hook : game_request.patch_hooks) {
        const auto section = static_cast<std::uint16_t>(hook.patch_section);
        const SectionFunctionRecord* function = zephro::overlays::get_patch_function_entry(section, hook.patch_function);
        if (function == nullptr) {
            return internal_error({hook.hook}, "a hooked function's patch code does not exist");
        }
        // The copy keeps its slot and its entry or return side; only the address changes to that
        // of the patch function. A section at 0x80400000 with a function offset of 0x120 gives
        // 0x80400120.
        PendingHook moved = hook.hook;
        moved.section_rom = static_cast<std::uint32_t>(zephro::overlays::get_patch_section_rom_addr(section));
        moved.function_vram =
            static_cast<std::uint32_t>(zephro::overlays::get_patch_section_ram_addr(section)) + function->offset;
        patch_pending.push_back(moved);
    }
    // The hooks are still in the order of the game functions, which says nothing about where their
    // patches lie, and collect needs them grouped by patch section and function. Two hooks on one
    // function may swap places without effect, since at_return decides which map each goes into.
    std::sort(patch_pending.begin(), patch_pending.end(), [](const PendingHook& a, const PendingHook& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
    RegenerationRequest patch_request;
    const std::unordered_map<std::uint32_t, std::uint16_t> patch_sections = zephro::overlays::get_patch_sections_by_rom();
    if (CodeLoadResult collected = collect_hooked_patch_functions(patch_pending, patch_sections, patch_request);
        !collected.ok()) {
        // The search runs over patch_pending because the failure text holds patch addresses, which
        // the hooks in pending do not carry.
        return hook_failures(failed_hook(patch_pending, collected.error()), collected.error());
    }
    if (testing_fail_regeneration == 2) {
        return internal_error(patch_pending, "");
    }
    std::string reason;
    // The ROM addresses of this request are those of patch sections, so the words come from the
    // patch binary and not from rom_view.
    std::unique_ptr<LiveRetranslaterCodeHandle> code =
        regenerate_functions(patch_request, zephro::overlays::get_patch_binary(), &reason);
    if (code == nullptr) {
        return internal_error(patch_pending, reason);
    }
    // Stored before the redirection for the same reason as the game code: the registry has to own
    // the code that the jumps enter.
    regenerated_patch_code = std::move(code);
    if (!redirect(patch_request, *regenerated_patch_code)) {
        return internal_error(patch_pending, unwritable);
    }
    return {};
}

} // namespace zephro::mods
