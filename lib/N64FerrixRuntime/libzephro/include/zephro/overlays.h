// The function table: which host function implements which guest address right now.
// Loads and unloads of the game's code modules, the patch code, mod exports and events.
//
// Registration runs on the main thread before the runtime starts; everything else runs on
// the guest thread that currently runs (exactly one at a time), so nothing here locks.
#pragma once

#include "zephro/sections.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Translated code's lookup of an indirect call target. A miss prints
// "Failed to find function at 0x%08X" and ends the process with status 1.
extern "C" GuestFunction* get_function(std::uint32_t address);

namespace zephro::overlays {

using ModAwareFunction = void(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index);

struct SectionTableData {
    CodeSectionRecord* code_sections;
    std::uint64_t num_code_sections;
    std::uint64_t total_num_sections;
};

struct OverlaysByIndex {
    const std::int32_t* table;
    std::uint64_t len;
};

struct BaseExportEntry {
    const char* name;
    std::uint32_t address;
};

struct ManualPatchSymbol {
    std::uint32_t address;
    GuestFunction* func;
};

using FunctionSectionMap = std::unordered_map<GuestFunction*, std::pair<std::uint64_t, std::uint64_t>>;

// One signed load address per section: its current load address, or its link address while
// it is not loaded. Generated code reads it for every address pair of a relocatable section.
// The storage stays at one address for the life of the process once init_overlays ran.
extern std::int32_t* base_section_addresses;

// Registration (main thread, before start).
void register_overlays(SectionTableData sections, OverlaysByIndex overlays_by_index);
void register_patches(const char* patch_data, std::size_t patch_size, CodeSectionRecord* sections, std::size_t num_sections);
void register_base_exports(const BaseExportEntry* exports);
void register_base_events(const char* const* event_names);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);
void register_base_export(const std::string& name, GuestFunction* func);
void register_mod_aware_export(const std::string& name, ModAwareFunction* func);

// Game start and run time.
void init_overlays();
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
void unload_overlays(std::uint32_t ram, std::uint32_t size);
void read_patch_data(std::uint8_t* rdram, std::uint32_t patch_addr);
void add_loaded_function(std::uint32_t address, GuestFunction* func);
// Forgets the function at `address` when it is still `func` (code being released: a mod's).
void remove_loaded_function(std::uint32_t address, GuestFunction* func);

// Lookups. Out-of-range arguments give null, false, -1 or an empty span.
GuestFunction* get_base_export(const std::string& name);
ModAwareFunction* get_mod_aware_export(const std::string& name);
std::int64_t get_base_event_index(const std::string& name);
std::size_t num_base_events();
const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom();
// Link address of a section; 0 for a position outside the table.
std::uint32_t get_section_ram_addr(std::uint16_t position);
std::span<const SectionRelocRecord> get_section_relocs(std::uint16_t position);
bool find_function_entry_by_section_offset(std::uint16_t position, std::uint32_t offset, SectionFunctionRecord& out);
GuestFunction* find_function_by_section_offset(std::uint16_t position, std::uint32_t offset);
GuestFunction* find_function_by_section_rom_vram(std::uint32_t section_rom, std::uint32_t address);
const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_sections_by_rom();
std::int64_t get_patch_section_ram_addr(std::uint16_t position);
std::int64_t get_patch_section_rom_addr(std::uint16_t position);
const SectionFunctionRecord* get_patch_function_entry(std::uint16_t position, std::uint64_t function_index);
bool get_patch_func_entry_by_offset(std::uint16_t position, std::uint32_t offset, SectionFunctionRecord& out);
std::span<const SectionRelocRecord> get_patch_section_relocs(std::uint16_t position);
std::span<const std::uint8_t> get_patch_binary();
FunctionSectionMap get_patched_base_functions();
// The host function of every function of the game's sections and of the patch sections: the
// entries that mods may replace or that hooks may redirect.
std::vector<GuestFunction*> hookable_functions();

// Section position reserved for manual patch symbols in find_function_by_section_offset.
inline constexpr std::uint16_t kManualPatchSymbolSection = 0xFFFE;

// Drops every registration and all run-time state (tests only).
void reset_for_tests();

} // namespace zephro::overlays
