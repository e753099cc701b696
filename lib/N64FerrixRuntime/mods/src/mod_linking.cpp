// Sections: exports and events of a mod, linking one mod, the code stages of a load, unloading.
#include "zephro/mods/mod_registry.h"

#include "zephro/mods/mod_events.h"
#include "zephro/overlays.h"
#include "zephro/rom.h"

#include <platform/log.h>

#include <algorithm>

#include <cstdlib>

namespace zephro::mods {

// ---------------------------------------------------------------------------------------------
// Exports and events of a mod
// ---------------------------------------------------------------------------------------------

std::optional<GenericFunction> OpenedMod::find_export(const std::string& name) const {
    // Exports of the mod's loaded code win over native ones of the same name. Before the code
    // handle exists, only native exports can be found.
    if (auto it = export_indices.find(name); it != export_indices.end() && code_handle != nullptr) {
        return code_handle->get_function_handle(it->second);
    }
    if (auto it = native_exports.find(name); it != native_exports.end()) {
        return GenericFunction{it->second};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> OpenedMod::find_event(const std::string& name) const {
    auto it = event_indices.find(name);
    if (it == event_indices.end() || code_handle == nullptr) {
        return std::nullopt;
    }
    // The mod numbers its own events from 0, and the base shifts them into the global table: base
    // 12 and local index 3 give event 15.
    return code_handle->get_base_event_index() + static_cast<std::uint32_t>(it->second);
}

namespace {

// Host functions that imports are bound to get guest addresses here, above guest memory, so
// that they never meet code placed in it.
constexpr std::uint32_t host_function_address_base = 0xC0000000u;

// Where an exported function of the mod was placed; 0 when the name is not an exported function.
std::uint32_t exported_function_address(const OpenedMod& mod, const std::string& name) {
    auto it = mod.export_indices.find(name);
    if (it == mod.export_indices.end() || it->second >= mod.context.functions.size()) {
        return 0;
    }
    const N64Zephro::Function& function = mod.context.functions[it->second];
    if (function.section_index >= mod.section_addresses.size()) {
        return 0;
    }
    // The function keeps its offset within the section while the section moves. With vram
    // 0x80101040, a section linked at 0x80101000 and placed at 0x81000000, the result is
    // 0x81000040.
    return function.vram - mod.context.sections[function.section_index].ram_addr + mod.section_addresses[function.section_index];
}

} // namespace

std::uint32_t ModRegistry::guest_address_for(GuestFunction* function) {
    // The map size is read before the insertion, so the first function gets 0xC0000000 and the
    // second 0xC0000010. A function that is already known keeps its first address, and the newly
    // computed one is dropped.
    auto [it, added] = host_function_addresses.try_emplace(
        function, host_function_address_base + 16 * static_cast<std::uint32_t>(host_function_addresses.size()));
    if (added) {
        register_function(it->second, function);
    }
    return it->second;
}

// Each pair is also recorded here, so that unload_code_mods can take exactly these entries out of
// the function table again.
void ModRegistry::register_function(std::uint32_t address, GuestFunction* function) {
    zephro::overlays::add_loaded_function(address, function);
    registered_functions.emplace_back(address, function);
}

// ---------------------------------------------------------------------------------------------
// Linking one mod
// ---------------------------------------------------------------------------------------------

namespace {

struct Binding {
    GuestFunction* function = nullptr;
    std::uint32_t address = 0; // 0: the host function gets an address of its own
};

// A handle without a host function counts as not found, so the caller reports it in the same way
// as an unknown name. The address stays 0 for native exports, which have no place in a guest
// section.
std::optional<Binding> export_binding(const OpenedMod& mod, const std::string& name) {
    std::optional<GenericFunction> function = mod.find_export(name);
    if (!function || host_function(*function) == nullptr) {
        return std::nullopt;
    }
    return Binding{host_function(*function), exported_function_address(mod, name)};
}

CodeLoadResult missing_function(const char* what, std::uint64_t index) {
    return CodeLoadError{code_status::FailedToParseSyms,
                         std::string(what) + " function " + std::to_string(index) + " does not exist"};
}

} // namespace

// Connects one mod's loaded code to everything outside it: imports, event callbacks, hook slots
// and replaced functions. The code of all mods must be loaded first, because exports and events of
// other mods are looked up through their code handles. It returns at the first failure and leaves
// what was already registered in place; run_code_stages then clears it by unloading.
CodeLoadResult ModRegistry::link_mod_code(OpenedMod& mod, std::size_t mod_index,
                                          const zephro::overlays::FunctionSectionMap& patched_base_functions) {
    ModCodeHandle& handle = *mod.code_handle;
    const N64Zephro::ProgramContext& context = mod.context;
    if (CodeLoadResult references = handle.populate_reference_symbols(context); !references.ok()) {
        return references;
    }
    // Turns the name-to-index map around, since imports and events refer to their dependency by
    // index.
    std::vector<std::string> dependency_ids(context.dependencies_by_name.size());
    for (const auto& [id, index] : context.dependencies_by_name) {
        if (index < dependency_ids.size()) {
            dependency_ids[index] = id;
        }
    }
    auto dependency_id = [&](std::uint64_t index) {
        return index < dependency_ids.size() ? dependency_ids[index] : std::string();
    };

    // Imports.
    for (std::size_t i = 0; i < context.import_symbols.size(); i++) {
        const std::string& name = context.import_symbols[i].name;
        const std::string dependency = dependency_id(context.import_symbols[i].dependency_index);
        std::optional<Binding> binding;
        // "*" looks among the exports registered with the base program, "." in the mod itself, and
        // any other name is a mod id. An id is tried among the loaded mods first and then among
        // the declared dependencies.
        if (dependency == "*") {
            if (GuestFunction* base = zephro::overlays::get_base_export(name)) {
                binding = Binding{base, 0};
            } else if (auto* aware = zephro::overlays::get_mod_aware_export(name)) {
                // A mod-aware export has to know which mod is calling, so each such import gets a
                // trampoline of its own that carries the mod index as a constant.
                N64Zephro::CallTrampoline trampoline = N64Zephro::make_call_trampoline(aware, mod_index);
                if (!trampoline.valid()) {
                    return CodeLoadError{code_status::InternalError, "no memory for a call trampoline"};
                }
                // The entry is read before the trampoline is moved into the member list, which
                // owns it until unload_code_mods releases it.
                binding = Binding{trampoline.entry(), 0};
                trampolines.push_back(std::move(trampoline));
            }
        } else if (dependency == ".") {
            binding = export_binding(mod, name);
        } else if (auto loaded = loaded_mod_index_by_id.find(dependency); loaded != loaded_mod_index_by_id.end()) {
            binding = export_binding(opened_mods[loaded->second], name);
        } else if (mod.manifest.dependencies_by_id.contains(dependency)) {
            // A declared dependency that is not loaded does not stop the load. The import is bound
            // to the handler instead, and the program ends only if the mod really calls it. The
            // constant lets the handler find the names again: import 3 of mod 1 gives
            // 0x0000000300000001.
            const std::uint64_t constant = (std::uint64_t{i} << 32) | static_cast<std::uint32_t>(mod_index);
            N64Zephro::CallTrampoline trampoline = N64Zephro::make_call_trampoline(&unmet_dependency_handler, constant);
            if (!trampoline.valid()) {
                return CodeLoadError{code_status::InternalError, "no memory for a call trampoline"};
            }
            binding = Binding{trampoline.entry(), 0};
            trampolines.push_back(std::move(trampoline));
        } else {
            return CodeLoadError{code_status::InternalError,
                                 "Failed to find import dependency while loading code: " + dependency};
        }
        // Reached when the dependency was found but offers no usable function of that name.
        if (!binding) {
            return CodeLoadError{code_status::InvalidImport, dependency + ":" + name};
        }
        handle.set_imported_function(i, binding->function);
        // A function placed in guest memory keeps its real address; one with address 0 gets a
        // made-up address from the host range.
        handle.set_imported_function_address(i, binding->address != 0 ? binding->address : guest_address_for(binding->function));
    }

    // Callbacks.
    for (const N64Zephro::Callback& callback : context.callbacks) {
        GuestFunction* function = host_function(handle.get_function_handle(callback.function_index));
        if (function == nullptr) {
            return missing_function("callback", callback.function_index);
        }
        // Both indices of a callback come from the mod's symbols, so each is checked before it is
        // used: the function above, the event here.
        if (callback.dependency_event_index >= context.dependency_events.size()) {
            return CodeLoadError{code_status::FailedToParseSyms,
                                 "callback names dependency event " + std::to_string(callback.dependency_event_index)};
        }
        const N64Zephro::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string dependency = dependency_id(event.dependency_index);
        std::optional<std::uint32_t> event_index;
        if (dependency == "*") {
            const std::int64_t base = zephro::overlays::get_base_event_index(event.event_name);
            // A negative result leaves event_index empty, and the check after these branches then
            // reports the event as invalid.
            if (base >= 0) {
                event_index = static_cast<std::uint32_t>(base);
            }
        } else if (dependency == ".") {
            event_index = mod.find_event(event.event_name);
        } else if (auto loaded = loaded_mod_index_by_id.find(dependency); loaded != loaded_mod_index_by_id.end()) {
            event_index = opened_mods[loaded->second].find_event(event.event_name);
        } else {
            auto declared = mod.manifest.dependencies_by_id.find(dependency);
            if (declared != mod.manifest.dependencies_by_id.end() && mod.manifest.dependencies[declared->second].optional) {
                // With an optional dependency absent, the callback is simply left out and linking
                // goes on. An absent dependency that is not optional fails the load.
                continue;
            }
            return CodeLoadError{code_status::InternalError,
                                 "Failed to find callback dependency while loading code: " + dependency};
        }
        // Covers both an unknown event name and an index beyond the table; the latter would make
        // add_event_callback throw.
        if (!event_index || *event_index >= event_count()) {
            return CodeLoadError{code_status::InvalidCallbackEvent, dependency + ":" + event.event_name};
        }
        add_event_callback(*event_index, mod_index, function);
    }

    // Hooks.
    for (const N64Zephro::FunctionHook& hook : context.hooks) {
        // The lowest flag bit chooses between the return slot and the entry slot, so one function
        // can own two slots. The slot table was sized from this same map, so an index found here
        // is in range for add_hook.
        auto slot = hook_slot_indices.find({hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0});
        if (slot == hook_slot_indices.end()) {
            return CodeLoadError{code_status::InternalError, "Failed to register hook"};
        }
        GuestFunction* function = host_function(handle.get_function_handle(hook.func_index));
        if (function == nullptr) {
            return missing_function("hook", hook.func_index);
        }
        add_hook(slot->second, mod_index, function);
    }

    // Section addresses.
    for (std::size_t k = 0; k < mod.section_addresses.size(); k++) {
        handle.set_local_section_address(k, mod.section_addresses[k]);
    }

    // Replacements.
    for (const N64Zephro::FunctionReplacement& replacement : context.replacements) {
        GuestFunction* function = host_function(handle.get_function_handle(replacement.func_index));
        if (function == nullptr) {
            return missing_function("replacing", replacement.func_index);
        }
        if (CodeLoadResult written = apply_replacement(mod, replacement, function, patched_base_functions); !written.ok()) {
            return written;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Replacements
// ---------------------------------------------------------------------------------------------

CodeLoadResult ModRegistry::apply_replacement(const OpenedMod& mod, const N64Zephro::FunctionReplacement& replacement,
                                              GuestFunction* function,
                                              const zephro::overlays::FunctionSectionMap& patched_base_functions) {
    GuestFunction* replaced =
        zephro::overlays::find_function_by_section_rom_vram(replacement.original_section_vrom, replacement.original_vram);
    if (replaced == nullptr) {
        return CodeLoadError{code_status::InvalidFunctionReplacement,
                             function_detail(replacement.original_section_vrom, replacement.original_vram)};
    }
    // A function already changed by the base patches may be replaced only when the lowest flag bit
    // is set; without it the mod is refused.
    if ((replacement.flags & 1) == 0 && patched_base_functions.contains(replaced)) {
        return CodeLoadError{code_status::BaseRecompConflict,
                             function_detail(replacement.original_section_vrom, replacement.original_vram)};
    }
    // A host function can be taken over once per load. The error carries the id of the mod that
    // got there first, which is the same mod if it replaces one function twice.
    if (auto earlier = patched_entries.find(replaced); earlier != patched_entries.end()) {
        return CodeLoadError{code_status::ModConflict, earlier->second.mod_id};
    }
    // The original bytes must be read before the jump overwrites them.
    const EntryBytes saved = read_entry(reinterpret_cast<const void*>(replaced));
    if (!write_jump_patch(reinterpret_cast<void*>(replaced), reinterpret_cast<const void*>(function))) {
        return CodeLoadError{code_status::InternalError,
                             "cannot write to the code of " +
                                 function_detail(replacement.original_section_vrom, replacement.original_vram)};
    }
    // Recorded only after the write succeeded, so restore_patched_entries never touches an entry
    // that was left alone.
    patched_entries.emplace(replaced, PatchedEntry{saved, mod.manifest.mod_id});
    return {};
}

void ModRegistry::restore_patched_entries() {
    for (const auto& [entry, patched] : patched_entries) {
        if (!restore_entry(reinterpret_cast<void*>(entry), patched.saved)) {
            // The page was writable a moment ago; a refusal now leaves nothing safe to run.
            platform::log::printf(platform::log::Category::Mods, platform::log::Level::Error,
                                  "Cannot restore the code of a replaced function\n");
            std::abort();
        }
    }
    patched_entries.clear();
}

// ---------------------------------------------------------------------------------------------
// The code stages of a load
// ---------------------------------------------------------------------------------------------

namespace {

void release_mod_code_at_exit() {
    // Only tries the lock, so that exit does not wait for a thread still holding the registry. If
    // the lock is taken, nothing is released here.
    std::unique_lock lock(mod_registry_mutex, std::try_to_lock);
    if (lock.owns_lock() && mod_registry != nullptr) {
        mod_registry->release_mod_code();
    }
}

// Generated code lives in the translator's pool of executable memory, a static made on first
// use and so destroyed before the registry: the mods' code is dropped at exit, before the pool.
void release_mod_code_before_the_pool() {
    // Exit handlers and static destructors run in reverse order of registration. The probe forces
    // the pool into existence before atexit is called, so the handler runs ahead of the pool's
    // destructor. As a static initialiser, this happens once, however many loads follow.
    static const bool registered = [] {
        N64Zephro::CallTrampoline probe = N64Zephro::make_call_trampoline(&unmet_dependency_handler, 0);
        probe.release(); // the pool exists from here on
        return std::atexit(&release_mod_code_at_exit) == 0;
    }();
    (void)registered;
}

} // namespace

// Unloading comes first because it removes the table entries and jumps that lead into the code the
// handles own. The mods themselves stay open; only their code is dropped.
void ModRegistry::release_mod_code() {
    unload_code_mods();
    for (OpenedMod& mod : opened_mods) {
        mod.code_handle.reset();
    }
}

// Starts from an unloaded state and returns to it on any failure, so a load either takes effect as
// a whole or leaves no mod code active. The failures survive the unloading because they are held
// in the result.
CodeStagesResult ModRegistry::run_code_stages(std::int64_t game_index, const std::vector<std::string>& mod_ids,
                                              std::uint8_t* rdram, std::uint32_t load_address, bool hooks_available) {
    unload_code_mods();
    set_loaded_mods(game_index, mod_ids);
    CodeStagesResult result = code_stages(rdram, load_address, hooks_available, zephro::get_rom());
    if (!result.failures.empty()) {
        unload_code_mods();
    }
    return result;
}

// Runs placement, code loading, linking and hooking in turn, each only if nothing has failed so
// far. Within the first three stages a failing mod does not stop the loop, so one attempt can
// report several mods. On failure it returns without undoing anything; that is left to
// run_code_stages.
CodeStagesResult ModRegistry::code_stages(std::uint8_t* rdram, std::uint32_t load_address, bool hooks_available,
                                          std::span<const std::uint8_t> rom_view) {
    CodeStagesResult result;
    release_mod_code_before_the_pool();
    const std::vector<std::size_t> code_mods = code_mod_indices;

    // Placement.
    std::vector<std::uint32_t> base_event_indices;
    std::uint32_t address = load_address;
    for (std::size_t index : code_mods) {
        OpenedMod& mod = opened_mods[index];
        // Stored before the symbols are loaded and also for a mod that then fails, so entry n
        // always belongs to code_mods[n].
        base_event_indices.push_back(next_event_index);
        std::uint32_t size = 0;
        CodeLoadResult placed =
            load_mod_symbols(rdram, zephro::overlays::get_sections_by_rom(), mod, address, hooks_available, size);
        if (!placed.ok()) {
            result.failures.push_back({mod.manifest.mod_id, std::move(placed).error()});
            continue;
        }
        // Mods are packed one after another: from 0x81000000, sizes 0x2000 and 0x1000 put the
        // second mod at 0x81002000 and make size_used 0x3000. A mod that failed takes no room.
        address += size;
    }
    if (result.failures.empty()) {
        // Code.
        resize_events(next_event_index);
        resize_hook_slots(hook_slot_indices.size());
        // All flags start as false; those still false in the hook stage mark slots whose functions
        // must be translated again.
        hook_slot_flags.assign(hook_slot_indices.size(), false);
        for (std::size_t n = 0; n < code_mods.size(); n++) {
            OpenedMod& mod = opened_mods[code_mods[n]];
            if (CodeLoadResult loaded = load_mod_code(mod, code_mods[n], base_event_indices[n]); !loaded.ok()) {
                result.failures.push_back({mod.manifest.mod_id, std::move(loaded).error()});
            }
        }
    }
    if (result.failures.empty()) {
        // Linking: every mod, so that every failure is reported.
        const zephro::overlays::FunctionSectionMap patched = zephro::overlays::get_patched_base_functions();
        for (std::size_t index : code_mods) {
            OpenedMod& mod = opened_mods[index];
            if (CodeLoadResult linked = link_mod_code(mod, index, patched); !linked.ok()) {
                result.failures.push_back({mod.manifest.mod_id, std::move(linked).error()});
            }
        }
    }
    if (result.failures.empty()) {
        // Hooks on base-game functions: every slot learns its position; the functions of slots
        // that no replacement carries are translated again with their hook calls.
        std::vector<PendingHook> pending;
        for (const auto& [definition, slot] : hook_slot_indices) {
            // Set for every slot, including those a replacement carries, because sort_hooks reads
            // it to choose the running order.
            set_hook_slot_return(slot, definition.at_return);
            if (!hook_slot_flags[slot]) {
                pending.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
            }
        }
        if (!pending.empty()) {
            // Brings the hooks of one function next to each other. Its entry and return slots
            // compare as equal, so their order between themselves is not fixed.
            std::sort(pending.begin(), pending.end(), [](const PendingHook& a, const PendingHook& b) {
                return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
            });
            for (CodeStagesFailure& failure : apply_hooks(pending, zephro::overlays::get_patched_base_functions(), rom_view)) {
                result.failures.push_back(std::move(failure));
            }
        }
    }
    if (!result.failures.empty()) {
        return result;
    }
    // Sorting waits until all callbacks and hooks are registered, since adding appends at the end
    // and would break the order.
    sort_event_callbacks(*this);
    sort_hooks(*this);
    result.size_used = address - load_address;
    return result;
}

// Undoes everything a load registered, including a load that stopped halfway. With nothing loaded
// the loops have no work, so it can be called before each load as well as after a failure.
void ModRegistry::unload_code_mods() {
    // The function table first: no lookup may find code that is released after this.
    for (const auto& [address, function] : registered_functions) {
        zephro::overlays::remove_loaded_function(address, function);
    }
    registered_functions.clear();
    host_function_addresses.clear();
    reset_events();
    for (N64Zephro::CallTrampoline& trampoline : trampolines) {
        trampoline.release();
    }
    trampolines.clear();
    // Entries first: nothing may jump into regenerated code once it is released.
    restore_patched_entries();
    regenerated_game_code.reset();
    regenerated_patch_code.reset();
    reset_hooks();
    hook_slot_indices.clear();
    hook_slot_flags.clear();
    // Mod events are numbered after the base events: with 40 of those, the first mod event gets
    // index 40 in the next load.
    next_event_index = static_cast<std::uint32_t>(zephro::overlays::num_base_events());
    set_loaded_mods(-1, {});
}

// Gives the dependency and function name of an import for the message in unmet_dependency_handler.
// An index out of range yields two empty strings instead of an error.
std::pair<std::string, std::string> ModRegistry::import_origin(std::size_t mod_index, std::size_t import_index) const {
    if (mod_index >= opened_mods.size()) {
        return {};
    }
    const N64Zephro::ProgramContext& context = opened_mods[mod_index].context;
    if (import_index >= context.import_symbols.size()) {
        return {};
    }
    const N64Zephro::ImportSymbol& symbol = context.import_symbols[import_index];
    std::string dependency;
    // The map is keyed by name, so finding the name for an index takes a walk through all entries.
    for (const auto& [id, index] : context.dependencies_by_name) {
        if (index == symbol.dependency_index) {
            dependency = id;
        }
    }
    return {dependency, symbol.name};
}

// Returns copies made under the lock, so the strings stay valid after it is released, even if the
// registry changes.
std::pair<std::string, std::string> fetch_import_origin(std::size_t mod_index, std::size_t import_index) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->import_origin(mod_index, import_index);
}

} // namespace zephro::mods
