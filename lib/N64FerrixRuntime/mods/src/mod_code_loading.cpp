// Sections: reading symbols and placing sections, making the code handle, native libraries.
#include "zephro/mods/mod_registry.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/overlays.h"

#include <N64Zephro/mod_symbols.h>

#include <cstdio>
#include <optional>

namespace zephro::mods {

namespace {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Held in 64 bits so that the end of guest memory can be compared with sums of addresses and sizes
// that may exceed 32 bits.
constexpr std::uint64_t guest_memory_end = std::uint64_t{kGuestBaseAddress} + kGuestMemoryCommit;

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading symbols and placing sections
// ---------------------------------------------------------------------------------------------

namespace {

// Copies the non-fixed sections from `load_address` on; checks every extent first.
CodeLoadResult place_sections(std::uint8_t* rdram, OpenedMod& mod, const std::vector<std::uint8_t>& binary,
                              std::uint32_t load_address, std::uint32_t& end) {
    const N64Zephro::ProgramContext& context = mod.context;
    // One entry per section, in the order of context.sections. Relocation and function
    // registration later index both lists with the same number.
    mod.section_addresses.assign(context.sections.size(), 0);
    std::uint64_t next = load_address;
    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const N64Zephro::Section& section = context.sections[i];
        // A fixed section stays at the address it was linked for. Nothing is copied for it and it
        // takes no room after load_address.
        if (section.fixed_address) {
            mod.section_addresses[i] = section.ram_addr;
            continue;
        }
        // The sum is made in 64 bits, since in 32 bits an offset of 0xFFFFFFF0 with a size of 0x20
        // would wrap to 0x10 and pass.
        if (std::uint64_t{section.rom_addr} + section.size > binary.size()) {
            return CodeLoadError{code_status::FailedToParseSyms,
                                 "section " + std::to_string(i) + " lies beyond the end of the code file"};
        }
        // The zero-filled part (bss) is not in the file but needs guest memory, so it counts
        // towards the extent here and not in the file check above.
        const std::uint64_t placed_end = next + section.size + section.bss_size;
        // Each section is checked just before its own copy. When a later one fails, the sections
        // before it are already in guest memory.
        if (next < kGuestBaseAddress || placed_end > guest_memory_end) {
            return CodeLoadError{code_status::FailedToParseSyms, "section " + std::to_string(i) +
                                                                     " does not fit in guest memory at " +
                                                                     hex32(static_cast<std::uint32_t>(next))};
        }
        const auto address = static_cast<std::uint32_t>(next);
        mod.section_addresses[i] = address;
        copy_bytes_to_guest(rdram, address, binary.data() + section.rom_addr, section.size);
        // C code expects its bss to start as zeros, and the memory may hold old data.
        for (std::uint32_t b = 0; b < section.bss_size; b++) {
            mem_write_u8(rdram, address + section.size + b, 0);
        }
        // Rounds up to 16 bytes and leaves a gap of 0x400. A section that ends at 0x80801234
        // rounds to 0x80801240, and the next one starts at 0x80801640.
        next = ((placed_end + 15) & ~std::uint64_t{15}) + 0x400;
    }
    // The gap after the last section can reach past guest memory, so the reported end is held at
    // the limit. The gap is otherwise part of the size that the caller sees as used.
    end = static_cast<std::uint32_t>(std::min(next, guest_memory_end));
    return {};
}

// The guest address of a data relocation's word in the placed section `section`; nullopt when
// the word lies outside it.
std::optional<std::uint32_t> placed_word(const OpenedMod& mod, std::size_t section, const N64Zephro::Reloc& reloc) {
    const N64Zephro::Section& s = mod.context.sections[section];
    // Relocations hold linked addresses, so the offset is taken from the linked start and then
    // applied to the placed one.
    const std::uint32_t offset = reloc.address - s.ram_addr;
    // The size test comes before the subtraction, since s.size - 4 would wrap for a smaller
    // section. In a section of 0x20 bytes the last accepted offset is 0x1C. An offset that is not
    // a multiple of 4 is refused, because the word must be aligned.
    if (reloc.address < s.ram_addr || s.size < 4 || offset > s.size - 4 || (offset & 3) != 0) {
        return std::nullopt;
    }
    return mod.section_addresses[section] + offset;
}

// A data word that points into a game section: the section's address plus the offset. A game
// section that moves while the game runs (a code module with relocations) has no address to
// write once: such a mod is refused.
CodeLoadResult write_game_pointer(std::uint8_t* rdram, const OpenedMod& mod, std::size_t section, const N64Zephro::Reloc& reloc) {
    const std::optional<std::uint32_t> at = placed_word(mod, section, reloc);
    if (!at) {
        return CodeLoadError{code_status::FailedToParseSyms,
                             "relocation at " + hex32(reloc.address) + " lies outside its section"};
    }
    const std::string where =
        "data pointer at " + hex32(reloc.address) + " into game section " + std::to_string(reloc.target_section);
    // A section with relocations of its own is taken as one that can move, so an address written
    // now could be wrong later.
    if (!zephro::overlays::get_section_relocs(reloc.target_section).empty()) {
        return CodeLoadError{code_status::FailedToParseSyms, where + " is not supported: that section moves while the game runs"};
    }
    const std::uint32_t base = zephro::overlays::get_section_ram_addr(reloc.target_section);
    // An address of 0 is how a section number that the game does not have shows up here.
    if (base == 0) {
        return CodeLoadError{code_status::FailedToParseSyms, where + " names no section"};
    }
    // Overwrites the word instead of adding to it, because the relocation carries the whole
    // offset. A base of 0x80100000 and an offset of 0x24 give 0x80100024.
    mem_write_u32(rdram, *at, base + reloc.target_section_offset);
    return {};
}

// Adds each 32-bit data relocation's target-section shift to its word (see write_game_pointer
// for a word into a game section).
CodeLoadResult apply_data_relocations(std::uint8_t* rdram, OpenedMod& mod) {
    // Needs place_sections to have run: it reads words already copied into guest memory and uses
    // the final section addresses.
    const N64Zephro::ProgramContext& context = mod.context;
    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const N64Zephro::Section& section = context.sections[i];
        for (const N64Zephro::Reloc& reloc : section.relocs) {
            // Only whole 32-bit pointers in data are patched here. Other relocation types are
            // passed over.
            if (reloc.type != N64Zephro::RelocMips32) {
                continue;
            }
            if (reloc.reference_symbol) {
                // Nothing fills a pointer to an import or an event kept in data: refuse it
                // rather than leave a null pointer for the mod to call.
                if (reloc.target_section == N64Zephro::SectionImport || reloc.target_section == N64Zephro::SectionEvent) {
                    return CodeLoadError{code_status::FailedToParseSyms,
                                         "data pointer to an import or event at " + hex32(reloc.address) + " is not supported"};
                }
                if (CodeLoadResult pointed = write_game_pointer(rdram, mod, i, reloc); !pointed.ok()) {
                    return pointed;
                }
                continue;
            }
            // Checked before the number is used to index the section lists below.
            if (reloc.target_section >= context.sections.size()) {
                return CodeLoadError{code_status::FailedToParseSyms, "relocation at " + hex32(reloc.address) + " names section " +
                                                                         std::to_string(reloc.target_section)};
            }
            const std::optional<std::uint32_t> at = placed_word(mod, i, reloc);
            if (!at) {
                return CodeLoadError{code_status::FailedToParseSyms,
                                     "relocation at " + hex32(reloc.address) + " lies outside its section"};
            }
            const N64Zephro::Section& target = context.sections[reloc.target_section];
            // The shift is unsigned and may wrap, which gives the right sum for a move downwards
            // too. A section linked at 0x81000000 and placed at 0x80801000 has the shift
            // 0xFF801000, so the word 0x81000010 becomes 0x80801010. For a fixed section the shift
            // is 0.
            const std::uint32_t shift = mod.section_addresses[reloc.target_section] - target.ram_addr;
            mem_write_u32(rdram, *at, mem_read_u32(rdram, *at) + shift);
        }
    }
    return {};
}

} // namespace

CodeLoadResult ModRegistry::load_mod_symbols(std::uint8_t* rdram, const N64Zephro::GameSectionMap& game_sections, OpenedMod& mod,
                                             std::uint32_t load_address, bool hooks_available, std::uint32_t& size_used) {
    if (mod.manifest.file_handle == nullptr) {
        return CodeLoadError{code_status::InternalError, "mod files cannot be read"};
    }
    bool symbols_exist = false;
    bool binary_exists = false;
    std::vector<std::uint8_t> symbols = mod.manifest.file_handle->read_file("mod_syms.bin", symbols_exist);
    std::vector<std::uint8_t> binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    // The two files belong together, so one without the other is an error with its own status.
    // When both are absent these tests pass, and the outcome is left to the parser.
    if (symbols_exist && !binary_exists) {
        return CodeLoadError{code_status::HasSymsButNoBinary, ""};
    }
    if (binary_exists && !symbols_exist) {
        return CodeLoadError{code_status::HasBinaryButNoSyms, ""};
    }

    // The key is made from the raw bytes of both files, so a prebuilt table matches only the exact
    // build it was registered for. A null result makes load_mod_code pick another way to get the
    // code.
    auto table = prebuilt_tables.find(fnv1a_mod_code_key(binary, symbols));
    mod.prebuilt_table = table == prebuilt_tables.end() ? nullptr : table->second;

    N64Zephro::ModSymbolsResult parsed = N64Zephro::read_mod_symbols(symbols, binary, game_sections, mod.context);
    if (!parsed.good()) {
        return CodeLoadError{code_status::FailedToParseSyms, parsed.reason};
    }
    const N64Zephro::ProgramContext& context = mod.context;
    // Whether a mod uses hooks is known only once its symbols are parsed. The test still comes
    // before guest memory or the shared hook slots are touched.
    if (!hooks_available && !context.hooks.empty()) {
        return CodeLoadError{code_status::HooksUnavailable, ""};
    }

    // Cleared first so that names from an earlier load do not stay. With try_emplace the first of
    // two equal names keeps its index.
    mod.export_indices.clear();
    for (std::uint64_t function_index : context.exported_funcs) {
        if (function_index < context.functions.size()) {
            mod.export_indices.try_emplace(context.functions[function_index].name, function_index);
        }
    }
    mod.event_indices.clear();
    for (std::size_t i = 0; i < context.event_symbols.size(); i++) {
        mod.event_indices.try_emplace(context.event_symbols[i].name, i);
    }
    for (const std::string& dependency : context.dependencies) {
        // "*" and "." are special names that need no manifest entry. Any other dependency used by
        // the code must also be declared in the manifest.
        if (dependency != "*" && dependency != "." && !mod.manifest.dependencies_by_id.contains(dependency)) {
            return CodeLoadError{code_status::MissingDependencyInManifest, ""};
        }
    }

    std::uint32_t end = load_address;
    if (CodeLoadResult placed = place_sections(rdram, mod, binary, load_address, end); !placed.ok()) {
        return placed;
    }
    if (CodeLoadResult relocated = apply_data_relocations(rdram, mod); !relocated.ok()) {
        return relocated;
    }
    // Set only on success, as is the event count below, so a mod refused earlier uses up neither.
    size_used = end - load_address;
    // Reserves one index per event symbol across the whole registry. If the counter stands at 10
    // and this mod has three events, the next mod starts at 13.
    next_event_index += static_cast<std::uint32_t>(context.event_symbols.size());

    for (const N64Zephro::FunctionHook& hook : context.hooks) {
        // Bit 0 of the flags tells a hook on return (true) from one on entry (false). It is part
        // of the key, so the two kinds on one function get separate slots.
        HookDefinition definition{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0};
        // The slot number is the map's size before the insertion: with two slots present, a new
        // hook gets number 2. Mods that hook the same place share one slot, and the flag list
        // grows only for a new one, which keeps both lists the same length.
        if (hook_slot_indices.try_emplace(definition, hook_slot_indices.size()).second) {
            hook_slot_flags.push_back(false);
        }
    }
    // Moved last, because the key, the parser and place_sections all read the bytes before this.
    mod.context.rom = std::move(binary);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Native libraries
// ---------------------------------------------------------------------------------------------

namespace {

// A library name names a file beside the package: no separators, no "." or "..", not empty.
bool is_plain_library_name(const std::string& name) {
    // A zero byte is refused too, since the system would cut the file name at that point and open
    // a different file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

CodeLoadResult bind_native_library(OpenedMod& mod, const NativeLibraryEntry& entry) {
    const std::string file_name = native_library_file_name(entry.name);
    if (!is_plain_library_name(entry.name)) {
        return CodeLoadError{code_status::FailedToLoadNativeLibrary, file_name};
    }
    const std::filesystem::path path = mod.manifest.mod_root_path.parent_path() / file_name;
    // The library is stored in the mod before the checks. The mod must keep it loaded, because
    // native_exports holds raw pointers to functions inside it.
    NativeLibrary& library = *mod.native_libraries.emplace_back(std::make_unique<NativeLibrary>(path));
    if (!library.loaded()) {
        return CodeLoadError{code_status::FailedToLoadNativeLibrary, file_name};
    }
    if (CodeLoadResult version = validate_api_version(library.api_version); !version.ok()) {
        // Puts the file name in front of the version number, so version 2 of "a.so" reads
        // "a.so:2". When no version was given, the file name stands alone.
        std::string& detail = version.error().detail;
        detail = detail.empty() ? file_name : file_name + ":" + detail;
        return version;
    }
    for (const std::string& export_name : entry.exports) {
        // native_exports is shared by the mod's libraries, so the same name in two of them is
        // refused as well as a repeat within one.
        if (mod.native_exports.contains(export_name)) {
            return CodeLoadError{code_status::DuplicateExport, export_name};
        }
        auto* function = library.library.symbol_as<GuestFunction*>(export_name.c_str());
        if (function == nullptr) {
            return CodeLoadError{code_status::FailedToFindNativeExport, entry.name + ":" + export_name};
        }
        mod.native_exports.emplace(export_name, function);
    }
    return {};
}

constexpr std::string_view offline_suffix = ".offline.nzm";

bool is_offline_package(const std::filesystem::path& package) {
    const std::string name = package.filename().string();
    // The match is on the whole double ending and is case-sensitive: "a.offline.nzm" counts,
    // "a.nzm" does not.
    return name.size() >= offline_suffix.size() && name.ends_with(offline_suffix);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Making the code handle
// ---------------------------------------------------------------------------------------------

CodeLoadResult ModRegistry::load_mod_code(OpenedMod& mod, std::size_t mod_index, std::uint32_t base_event_index) {
    const N64Zephro::ProgramContext& context = mod.context;
    std::unordered_map<std::uint64_t, std::uint64_t> entry_hooks;
    std::unordered_map<std::uint64_t, std::uint64_t> return_hooks;
    // A function that replaces a game function must also carry the hooks other mods placed on the
    // original. The slots come from load_mod_symbols, so the symbols of each mod have to be loaded
    // before this runs for the first one, or later hooks would not be found.
    for (const N64Zephro::FunctionReplacement& replacement : context.replacements) {
        for (bool at_return : {false, true}) {
            auto slot = hook_slot_indices.find({replacement.original_section_vrom, replacement.original_vram, at_return});
            if (slot == hook_slot_indices.end()) {
                continue;
            }
            (at_return ? return_hooks : entry_hooks)[replacement.func_index] = slot->second;
            // Records that this slot is served by a replacement. It is the only place shown that
            // sets the flag to true.
            hook_slot_flags[slot->second] = true;
        }
    }
    // The mod index serves as the fault owner, so a fault in this code names this mod.
    const RuntimeEntryPoints entry_points = make_runtime_entry_points(base_event_index, mod_index);

    if (mod.prebuilt_table != nullptr) {
        // Hook calls are built in during translation, so code that is already compiled cannot take
        // them.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeLoadError{code_status::OfflineModHooked, ""};
        }
        // The handle finds functions by their index in the mod's symbols, so a table with another
        // count cannot belong to them.
        const bool good = mod.prebuilt_table->function_count == context.functions.size();
        *mod.prebuilt_table->base_event_index = base_event_index;
        *mod.prebuilt_table->reference_section_addresses = entry_points.reference_section_addresses;
        mod.code_handle = std::make_unique<PretranslatedCodeHandle>(mod.prebuilt_table, good);
        if (!good) {
            mod.code_handle.reset();
            return CodeLoadError{code_status::FailedToLoadNativeCode, mod.manifest.mod_id};
        }
    } else if (is_offline_package(mod.manifest.mod_root_path)) {
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeLoadError{code_status::OfflineModHooked, ""};
        }
        std::filesystem::path library_path = mod.manifest.mod_root_path;
        // Replaces only the last extension: "a.offline.nzm" looks for "a.offline.so" in the same
        // folder.
        library_path.replace_extension(".so");
        mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, entry_points);
        if (!mod.code_handle->good()) {
            mod.code_handle.reset();
            return CodeLoadError{code_status::FailedToLoadNativeCode, library_path.string()};
        }
        if (CodeLoadResult version = validate_api_version(mod.code_handle->get_api_version()); !version.ok()) {
            const std::string file_name = library_path.filename().string();
            std::string& detail = version.error().detail;
            detail = detail.empty() ? file_name : file_name + ":" + detail;
            return version;
        }
    } else {
        // The one route that can build hooks in, so the maps are handed over here. The false marks
        // this as mod code, which gives the handle its own table of section addresses.
        auto handle = std::make_unique<LiveRetranslaterCodeHandle>(context, entry_points, std::move(entry_hooks),
                                                                   std::move(return_hooks), std::vector<std::uint64_t>{}, false);
        if (!handle->good()) {
            mod.code_handle.reset();
            return CodeLoadError{code_status::FailedToRecompile, handle->failure_reason()};
        }
        mod.code_handle = std::move(handle);
    }

    // Names from an earlier load would otherwise be reported as duplicates.
    mod.native_exports.clear();
    for (const NativeLibraryEntry& entry : mod.manifest.native_libraries) {
        if (CodeLoadResult bound = bind_native_library(mod, entry); !bound.ok()) {
            return bound;
        }
    }

    for (std::size_t i = 0; i < context.functions.size(); i++) {
        const N64Zephro::Function& function = context.functions[i];
        // Both lists are indexed with this number below, so it is checked against each of them.
        if (function.section_index >= context.sections.size() || function.section_index >= mod.section_addresses.size()) {
            return CodeLoadError{code_status::FailedToParseSyms, "function " + std::to_string(i) + " names a missing section"};
        }
        // Moves the linked address to the placed section. A function linked at 0x81000120 in a
        // section linked at 0x81000000 and placed at 0x80801000 is registered at 0x80801120, the
        // address that relocated pointers in data also hold.
        const std::uint32_t address =
            function.vram - context.sections[function.section_index].ram_addr + mod.section_addresses[function.section_index];
        GuestFunction* host = host_function(mod.code_handle->get_function_handle(i));
        // A function without host code is refused here, at load time, and not when the guest first
        // calls it.
        if (host == nullptr) {
            return CodeLoadError{code_status::FailedToRecompile, "function " + std::to_string(i) + " has no code"};
        }
        register_function(address, host);
    }
    return {};
}

} // namespace zephro::mods
