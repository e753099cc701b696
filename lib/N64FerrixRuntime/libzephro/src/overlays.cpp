/*
 * Keeps the table that turns guest addresses into host functions as code sections come and go in
 * guest memory. The register functions fill one shared State first; init_overlays then sorts the
 * base section table, resets the section addresses and enters the patch functions at their fixed
 * addresses. From there load_overlays and unload_overlays add and remove the functions of base
 * sections, and get_function looks up an address for a call. The remaining lookups work on the
 * registered tables, naming a section by its position in the sorted table, which is distinct from
 * the section's own index field.
 */
#include "zephro/overlays.h"

#include "corvane/error_handling.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zephro::overlays {

namespace log = platform::log;

// Points into State::section_addresses and is indexed by a section's index field, not by its table
// position. It is null until init_overlays runs.
std::int32_t* base_section_addresses = nullptr;

namespace {

// One base section now in guest memory. The position refers to the table as init_overlays sorted
// it, so init_overlays drops these records whenever it sorts again.
struct LoadedSection {
    std::uint32_t loaded_ram_addr;
    std::uint64_t position;
};

// The section tables are held as pointers to the registrant's arrays, not as copies, so those
// arrays must outlive their use here. Only the patch image is copied.
struct State {
    SectionTableData sections{};
    OverlaysByIndex overlays_by_index{};
    std::vector<std::uint8_t> patch_image;
    CodeSectionRecord* patch_sections = nullptr;
    std::size_t num_patch_sections = 0;
    std::unordered_map<std::uint32_t, std::uint16_t> patch_sections_by_rom;
    std::vector<std::int32_t> section_addresses;
    std::unordered_map<std::uint32_t, std::uint16_t> sections_by_rom;
    std::unordered_map<std::uint32_t, GuestFunction*> loaded_functions;
    std::vector<LoadedSection> loaded_sections;
    std::unordered_map<std::string, GuestFunction*> base_exports;
    std::unordered_map<std::string, ModAwareFunction*> mod_aware_exports;
    std::unordered_map<std::string, std::size_t> base_events;
    std::unordered_map<std::uint32_t, GuestFunction*> manual_patch_symbols;
};

// A function-local static is built on first use, so registration works even when called from
// another unit's static initialiser.
State& state() {
    static State s;
    return s;
}

const CodeSectionRecord* section_at(std::uint16_t position) {
    const State& s = state();
    if (s.sections.code_sections == nullptr || position >= s.sections.num_code_sections) {
        return nullptr;
    }
    return &s.sections.code_sections[position];
}

const CodeSectionRecord* patch_section_at(std::uint16_t position) {
    const State& s = state();
    if (s.patch_sections == nullptr || position >= s.num_patch_sections) {
        return nullptr;
    }
    return &s.patch_sections[position];
}

// Matches only the exact start of a function, by a linear scan that needs no order among the
// records. On failure the output record is left untouched, so callers must test the result before
// using it.
bool find_entry(const CodeSectionRecord* section, std::uint32_t offset, SectionFunctionRecord& out) {
    if (section == nullptr || offset >= section->size) {
        return false;
    }
    for (std::uint64_t i = 0; i < section->num_funcs; i++) {
        if (section->funcs[i].offset == offset) {
            out = section->funcs[i];
            return true;
        }
    }
    return false;
}

std::span<const SectionRelocRecord> relocs_of(const CodeSectionRecord* section) {
    if (section == nullptr || section->relocs == nullptr) {
        return {};
    }
    return {section->relocs, static_cast<std::size_t>(section->num_relocs)};
}

} // namespace

void register_overlays(SectionTableData sections, OverlaysByIndex overlays_by_index) {
    state().sections = sections;
    state().overlays_by_index = overlays_by_index;
}

void register_patches(const char* patch_data, std::size_t patch_size, CodeSectionRecord* sections, std::size_t num_sections) {
    State& s = state();
    s.patch_image.assign(reinterpret_cast<const std::uint8_t*>(patch_data),
                         reinterpret_cast<const std::uint8_t*>(patch_data) + patch_size);
    s.patch_sections = sections;
    s.num_patch_sections = num_sections;
    // A second registration replaces the first one's lookup entries. If two patch sections share a
    // ROM address, emplace keeps the earlier position, whereas sections_by_rom below is filled by
    // assignment and keeps the later one.
    s.patch_sections_by_rom.clear();
    for (std::size_t i = 0; i < num_sections; i++) {
        s.patch_sections_by_rom.emplace(sections[i].rom_addr, static_cast<std::uint16_t>(i));
    }
}

// Resolves each exported address against the functions of the patch sections, so register_patches
// must have run before this; otherwise no address matches and nothing is exported. The list ends
// at an entry with a null name, and a name already exported keeps its first function.
void register_base_exports(const BaseExportEntry* exports) {
    State& s = state();
    std::unordered_map<std::uint32_t, GuestFunction*> patch_functions;
    for (std::size_t i = 0; i < s.num_patch_sections; i++) {
        const CodeSectionRecord& section = s.patch_sections[i];
        for (std::uint64_t f = 0; f < section.num_funcs; f++) {
            patch_functions.emplace(section.ram_addr + section.funcs[f].offset, section.funcs[f].func);
        }
    }
    for (const BaseExportEntry* e = exports; e != nullptr && e->name != nullptr; e++) {
        auto it = patch_functions.find(e->address);
        if (it == patch_functions.end()) {
            // Not the start of a patch function: there is nothing to export.
            continue;
        }
        s.base_exports.emplace(e->name, it->second);
    }
}

void register_base_events(const char* const* event_names) {
    State& s = state();
    for (const char* const* name = event_names; name != nullptr && *name != nullptr; name++) {
        // The index is the map's size before insertion, so new names count up from zero. A
        // repeated name keeps its first index and leaves no gap: A, B, A, C gives A 0, B 1 and C
        // 2.
        s.base_events.emplace(*name, s.base_events.size());
    }
}

// The list ends at an entry with a null function, not a null address. Duplicates stop the program,
// since a lookup by address could return only one of the two functions.
void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    State& s = state();
    for (const ManualPatchSymbol* sym = symbols; sym != nullptr && sym->func != nullptr; sym++) {
        if (!s.manual_patch_symbols.emplace(sym->address, sym->func).second) {
            log::output(log::Category::Runtime, log::Level::Error, "Duplicate manual patch symbol address: %08X\n", sym->address);
            corvane::show_error_message("Duplicate manual patch symbol address (syms.ld)!");
            corvane::fatal_exit("overlays", 324, "zephro::overlays::register_manual_patch_symbols", 1);
        }
    }
}

void register_base_export(const std::string& name, GuestFunction* func) { state().base_exports.emplace(name, func); }

void register_mod_aware_export(const std::string& name, ModAwareFunction* func) { state().mod_aware_exports.emplace(name, func); }

// Must follow register_overlays and register_patches, whose tables it reads. It can run again: it
// forgets the loaded sections and every entry in the function table, including those from
// add_loaded_function, and then puts back just the patch functions.
void init_overlays() {
    State& s = state();
    s.loaded_functions.clear();
    s.loaded_sections.clear();
    // Keep one storage for the life of the process: mods and native libraries hold its address.
    if (s.section_addresses.size() != s.sections.total_num_sections) {
        s.section_addresses.assign(s.sections.total_num_sections, 0);
    } else {
        std::fill(s.section_addresses.begin(), s.section_addresses.end(), 0);
    }
    base_section_addresses = s.section_addresses.data();

    s.sections_by_rom.clear();
    if (s.sections.code_sections != nullptr) {
        // Reorders the registered table itself. The binary searches in load_overlays need
        // ascending ROM addresses, and all positions handed out afterwards refer to this order.
        std::sort(s.sections.code_sections, s.sections.code_sections + s.sections.num_code_sections,
                  [](const CodeSectionRecord& a, const CodeSectionRecord& b) { return a.rom_addr < b.rom_addr; });
        for (std::uint64_t i = 0; i < s.sections.num_code_sections; i++) {
            const CodeSectionRecord& section = s.sections.code_sections[i];
            if (section.index < s.section_addresses.size()) {
                // Until a section is loaded somewhere, its address is the one it was linked for.
                // unload_overlays returns to the same value.
                s.section_addresses[section.index] = static_cast<std::int32_t>(section.ram_addr);
            }
            s.sections_by_rom[section.rom_addr] = static_cast<std::uint16_t>(i);
        }
    }
    for (std::size_t i = 0; i < s.num_patch_sections; i++) {
        const CodeSectionRecord& section = s.patch_sections[i];
        for (std::uint64_t f = 0; f < section.num_funcs; f++) {
            // Patch functions are callable from the start, with no load step. Base functions enter
            // the table only through load_overlays or add_loaded_function.
            s.loaded_functions[section.ram_addr + section.funcs[f].offset] = section.funcs[f].func;
        }
    }
}

// Lists base functions first, then patch functions, whether or not their sections are loaded. Null
// entries are dropped, but a function recorded in both tables appears twice.
std::vector<GuestFunction*> hookable_functions() {
    const State& s = state();
    std::vector<GuestFunction*> out;
    auto add = [&](const CodeSectionRecord* sections, std::uint64_t count) {
        for (std::uint64_t i = 0; sections != nullptr && i < count; i++) {
            for (std::uint64_t f = 0; f < sections[i].num_funcs; f++) {
                if (sections[i].funcs[f].func != nullptr) {
                    out.push_back(sections[i].funcs[f].func);
                }
            }
        }
    };
    add(s.sections.code_sections, s.sections.num_code_sections);
    add(s.patch_sections, s.num_patch_sections);
    return out;
}

// Enters the functions of each base section that lies wholly inside the ROM range being copied. A
// section's place within the range carries over to RAM: with rom 0x10000 and ram 0x80200000, a
// section at ROM 0x10400 loads at 0x80200400.
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    State& s = state();
    CodeSectionRecord* table = s.sections.code_sections;
    std::uint64_t count = s.sections.num_code_sections;
    if (table == nullptr || count == 0) {
        return;
    }
    const std::uint32_t range_end = rom + size;
    CodeSectionRecord* first =
        std::lower_bound(table, table + count, rom,
                         [](const CodeSectionRecord& section, std::uint32_t value) { return section.rom_addr < value; });
    // Finds the first section that ends beyond the range, which excludes one that is only partly
    // copied. For sections at 0x1000 and 0x1800, each 0x800 long, a load of 0x1000 bytes from
    // 0x1000 takes both, while one of 0xC00 bytes ends at 0x1C00 and takes only the first.
    CodeSectionRecord* end =
        std::upper_bound(table, table + count, range_end, [](std::uint32_t value, const CodeSectionRecord& section) {
            return static_cast<std::uint32_t>(section.rom_addr + section.size) > value;
        });
    // The comparison must be less-than, not unequal: when the range falls in the middle of one
    // section, first is the section after it and end is the section itself, so first lies beyond
    // end and nothing should load.
    for (CodeSectionRecord* section = first; section < end; section++) {
        std::uint32_t load_addr = ram + (section->rom_addr - rom);
        for (std::uint64_t f = 0; f < section->num_funcs; f++) {
            s.loaded_functions[load_addr + section->funcs[f].offset] = section->funcs[f].func;
        }
        s.loaded_sections.push_back({load_addr, static_cast<std::uint64_t>(section - table)});
        if (section->index < s.section_addresses.size()) {
            // Records where the section really is, so that readers of base_section_addresses see
            // the loaded address in place of the linked one.
            s.section_addresses[section->index] = static_cast<std::int32_t>(load_addr);
        }
    }
}

// Removes each loaded section that the RAM range covers completely. Sections that merely touch the
// range are kept, and one that is cut by it ends the program, because half of its functions cannot
// be left callable.
void unload_overlays(std::uint32_t ram, std::uint32_t size) {
    State& s = state();
    const std::uint64_t range_start = ram;
    // Computed in 64 bits so that a range reaching the top of the address space does not wrap:
    // 0xFFFFF000 plus 0x1000 stays 0x100000000 instead of becoming 0.
    const std::uint64_t range_end = static_cast<std::uint64_t>(ram) + size;
    for (auto it = s.loaded_sections.begin(); it != s.loaded_sections.end();) {
        const CodeSectionRecord& section = s.sections.code_sections[it->position];
        const std::uint64_t start = it->loaded_ram_addr;
        const std::uint64_t end = start + static_cast<std::uint32_t>(section.size);
        // Both ranges exclude their end. A section at 0x80200000 of size 0x400 is therefore
        // untouched by an unload that starts at 0x80200400.
        if (range_start >= end || range_end <= start) {
            ++it;
            continue;
        }
        if (start < range_start || end > range_end) {
            log::printf(log::Category::Runtime, log::Level::Error,
                        "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                        "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                        section.rom_addr, static_cast<std::uint32_t>(section.size), it->loaded_ram_addr, ram, size);
            std::quick_exit(1);
        }
        for (std::uint64_t f = 0; f < section.num_funcs; f++) {
            s.loaded_functions.erase(it->loaded_ram_addr + section.funcs[f].offset);
        }
        if (section.index < s.section_addresses.size()) {
            s.section_addresses[section.index] = static_cast<std::int32_t>(section.ram_addr);
        }
        // erase returns the next element, so the iterator is advanced here and not in the loop
        // header. The section reference stays usable up to this point because it refers to the
        // section table, not to the erased record.
        it = s.loaded_sections.erase(it);
    }
}

void read_patch_data(std::uint8_t* rdram, std::uint32_t patch_addr) {
    const State& s = state();
    copy_bytes_to_guest(rdram, patch_addr, s.patch_image.data(), s.patch_image.size());
}

// Replaces whatever function the address had, unlike the registration functions, which keep the
// first entry.
void add_loaded_function(std::uint32_t address, GuestFunction* func) { state().loaded_functions[address] = func; }

// Erases the entry only while it still holds the given function, so a caller cleaning up late does
// not remove a newer function placed at the same address.
void remove_loaded_function(std::uint32_t address, GuestFunction* func) {
    auto& functions = state().loaded_functions;
    if (auto it = functions.find(address); it != functions.end() && it->second == func) {
        functions.erase(it);
    }
}

GuestFunction* get_base_export(const std::string& name) {
    auto it = state().base_exports.find(name);
    return it == state().base_exports.end() ? nullptr : it->second;
}

ModAwareFunction* get_mod_aware_export(const std::string& name) {
    auto it = state().mod_aware_exports.find(name);
    return it == state().mod_aware_exports.end() ? nullptr : it->second;
}

std::int64_t get_base_event_index(const std::string& name) {
    auto it = state().base_events.find(name);
    return it == state().base_events.end() ? -1 : static_cast<std::int64_t>(it->second);
}

std::size_t num_base_events() { return state().base_events.size(); }

const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom() { return state().sections_by_rom; }

// Gives the linked address, not the loaded one, and 0 for a position outside the table. The patch
// variants below return -1 instead, which no 32-bit address can equal.
std::uint32_t get_section_ram_addr(std::uint16_t position) {
    const CodeSectionRecord* section = section_at(position);
    return section != nullptr ? section->ram_addr : 0;
}

std::span<const SectionRelocRecord> get_section_relocs(std::uint16_t position) { return relocs_of(section_at(position)); }

bool find_function_entry_by_section_offset(std::uint16_t position, std::uint32_t offset, SectionFunctionRecord& out) {
    return find_entry(section_at(position), offset, out);
}

GuestFunction* find_function_by_section_offset(std::uint16_t position, std::uint32_t offset) {
    SectionFunctionRecord record{};
    if (find_entry(section_at(position), offset, record)) {
        return record.func;
    }
    // For this special position the offset is a full guest address, looked up among the manual
    // patch symbols. It is tried only after the ordinary section lookup has failed, and only for
    // addresses from 0x8F000000 to 0x8FFFFFFF.
    if (position == kManualPatchSymbolSection && offset >= 0x8F000000u && offset <= 0x8FFFFFFFu) {
        auto it = state().manual_patch_symbols.find(offset);
        return it == state().manual_patch_symbols.end() ? nullptr : it->second;
    }
    return nullptr;
}

GuestFunction* find_function_by_section_rom_vram(std::uint32_t section_rom, std::uint32_t address) {
    auto it = state().sections_by_rom.find(section_rom);
    if (it == state().sections_by_rom.end()) {
        return nullptr;
    }
    const CodeSectionRecord* section = section_at(it->second);
    if (section == nullptr) {
        return nullptr;
    }
    // The address is one from the section's linked range, wherever the section is loaded now. An
    // address below ram_addr wraps to a very large offset, which the size check in find_entry
    // turns away.
    return find_function_by_section_offset(it->second, address - section->ram_addr);
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_sections_by_rom() { return state().patch_sections_by_rom; }

std::int64_t get_patch_section_ram_addr(std::uint16_t position) {
    const CodeSectionRecord* section = patch_section_at(position);
    return section != nullptr ? static_cast<std::int64_t>(section->ram_addr) : -1;
}

std::int64_t get_patch_section_rom_addr(std::uint16_t position) {
    const CodeSectionRecord* section = patch_section_at(position);
    return section != nullptr ? static_cast<std::int64_t>(section->rom_addr) : -1;
}

// Takes the function's index within the section, not its byte offset. The pointer leads into the
// registered patch table and is valid as long as that table is.
const SectionFunctionRecord* get_patch_function_entry(std::uint16_t position, std::uint64_t function_index) {
    const CodeSectionRecord* section = patch_section_at(position);
    if (section == nullptr || function_index >= section->num_funcs) {
        return nullptr;
    }
    return &section->funcs[function_index];
}

bool get_patch_func_entry_by_offset(std::uint16_t position, std::uint32_t offset, SectionFunctionRecord& out) {
    return find_entry(patch_section_at(position), offset, out);
}

std::span<const SectionRelocRecord> get_patch_section_relocs(std::uint16_t position) {
    return relocs_of(patch_section_at(position));
}

std::span<const std::uint8_t> get_patch_binary() { return state().patch_image; }

// Finds base functions that a patch replaces by comparing host function pointers: a base record
// counts as patched when it holds the same pointer as a patch record. The result maps that pointer
// to its patch section position and function index.
FunctionSectionMap get_patched_base_functions() {
    const State& s = state();
    FunctionSectionMap patch_funcs;
    for (std::size_t i = 0; i < s.num_patch_sections; i++) {
        const CodeSectionRecord& section = s.patch_sections[i];
        for (std::uint64_t f = 0; f < section.num_funcs; f++) {
            patch_funcs.emplace(section.funcs[f].func, std::make_pair(static_cast<std::uint64_t>(i), f));
        }
    }
    FunctionSectionMap result;
    if (s.sections.code_sections == nullptr) {
        return result;
    }
    for (std::uint64_t i = 0; i < s.sections.num_code_sections; i++) {
        const CodeSectionRecord& section = s.sections.code_sections[i];
        for (std::uint64_t f = 0; f < section.num_funcs; f++) {
            auto it = patch_funcs.find(section.funcs[f].func);
            if (it != patch_funcs.end()) {
                result.emplace(it->first, it->second);
            }
        }
    }
    return result;
}

void reset_for_tests() {
    State& s = state();
    s = State{};
    // Assigning a fresh State frees the address storage this pointer led to, so it has to be
    // cleared as well.
    base_section_addresses = nullptr;
}

} // namespace zephro::overlays

// Accepts only the exact start address of a function that is loaded at this moment. A miss ends
// the process, as there is no host code to continue with; callers therefore need no null check for
// a missing address.
extern "C" GuestFunction* get_function(std::uint32_t address) {
    const auto& functions = zephro::overlays::state().loaded_functions;
    auto it = functions.find(address);
    if (it == functions.end()) [[unlikely]] {
        platform::log::printf(platform::log::Category::Runtime, platform::log::Level::Error,
                              "Failed to find function at 0x%08X\n", address);
        std::quick_exit(1);
    }
    return it->second;
}
