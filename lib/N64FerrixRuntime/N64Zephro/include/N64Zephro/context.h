// The translator's description of one program to translate: code sections, functions with their
// MIPS words, relocations and, for a mod, the tables that link it to other mods and to the game.
//
// Ownership: the mod system owns one context per opened mod. Threads: a context is filled and read
// on one thread (the thread that loads mods at game start); it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zephro {

// Target-section values of a relocation that names no section.
inline constexpr uint16_t SectionEvent = 0xFFFC;  // fires an event of this program
inline constexpr uint16_t SectionImport = 0xFFFD; // calls an import
inline constexpr uint16_t SectionAbsolute = 0xFFFE;

// MIPS relocation types.
inline constexpr uint8_t RelocMips32 = 2;
inline constexpr uint8_t RelocMips26 = 4;
inline constexpr uint8_t RelocMipsHi16 = 5;
inline constexpr uint8_t RelocMipsLo16 = 6;

struct Reloc {
    uint32_t address = 0;               // address of the relocated word (section ram_addr + offset)
    uint32_t target_section_offset = 0; // offset in the target section (0 for imports and events)
    uint32_t symbol_index = 0;          // import index or event index; 0 otherwise
    uint16_t target_section = 0;        // own or game section, SectionImport, SectionEvent
    uint8_t type = 0;                   // RelocMips32, RelocMips26, RelocMipsHi16, RelocMipsLo16
    bool reference_symbol = false;      // the target lies outside this program
};

struct Section {
    uint32_t rom_addr = 0; // offset of the section's bytes in the code image
    uint32_t ram_addr = 0; // link address
    uint32_t size = 0;     // bytes of code and data
    uint32_t bss_size = 0; // bytes of the zero-filled area that follows when loaded
    std::vector<Reloc> relocs;
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
};

struct Function {
    uint32_t vram = 0;           // start address
    uint32_t rom = 0;            // offset of the first word in the code image
    std::vector<uint32_t> words; // image bytes in file order, four per element (not byte-swapped)
    std::string name;            // empty, or the export name
    uint16_t section_index = 0;
};

struct ImportSymbol {
    std::string name;
    uint64_t dependency_index = 0;
};

struct DependencyEvent {
    uint64_t dependency_index = 0;
    std::string event_name;
};

struct FunctionReplacement {
    uint32_t func_index = 0;            // replacing function of this program
    uint32_t original_section_vrom = 0; // ROM address of the game section of the replaced function
    uint32_t original_vram = 0;         // address of the replaced function
    uint32_t flags = 0;
};

struct Callback {
    uint64_t function_index = 0;
    uint64_t dependency_event_index = 0;
};

struct EventSymbol {
    std::string name;
};

struct FunctionHook {
    uint32_t func_index = 0; // hook function of this program
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0; // hooked game function
    uint32_t flags = 0;         // bit 0: runs when the hooked function returns (else at entry)
};

inline constexpr uint32_t HookAtReturn = 1;

// An address inside a function's body (not its start) that a relocation of the program names: a
// label whose address the code takes, where a jump through a register may go.
struct LabelAddress {
    uint32_t vram = 0;
    // Named by a %hi/%lo pair, that is formed by code (a setjmp receiver, a non-local goto's
    // target, &&label): jumps may come from other functions too. Else only a data word names it
    // (a table of label addresses).
    bool formed_by_code = false;
};

class ProgramContext {
public:
    ProgramContext() = default;
    ProgramContext(const ProgramContext&) = default;
    ProgramContext& operator=(const ProgramContext&) = default;
    ProgramContext(ProgramContext&&) noexcept = default;
    // Takes over every table of `other`; assigning a context to itself changes nothing.
    ProgramContext& operator=(ProgramContext&& other) noexcept;

    // Appends a dependency; false (and no change) when the id is already a dependency.
    bool add_dependency(const std::string& id);
    // Appends an import from a dependency (the index must be in range); a name imported twice
    // from one dependency gets a second entry and the name map points at the newer one.
    void add_import(const std::string& name, size_t dependency_index);
    // Adds or finds the dependency event (name, dependency); false when the dependency index is
    // out of range. `index` receives the dependency-event index.
    bool add_dependency_event(const std::string& name, size_t dependency_index, size_t& index);
    bool add_callback(size_t dependency_event_index, size_t function_index);
    void add_event(const std::string& name);

    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<uint64_t>> section_functions;
    std::unordered_map<uint32_t, std::vector<uint64_t>> functions_by_vram;
    std::vector<uint8_t> rom;
    bool resolve_calls_at_run_time = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, uint64_t> dependencies_by_name;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, uint64_t>> dependency_event_names;
    std::vector<std::unordered_map<std::string, uint64_t>> dependency_import_names;
    std::vector<FunctionReplacement> replacements;
    std::vector<uint64_t> exported_funcs;
    std::vector<Callback> callbacks;
    std::vector<EventSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    // Ascending, one per address; found by find_label_addresses (the symbol-file reader runs it).
    std::vector<LabelAddress> label_addresses;
};

// Fills label_addresses from the relocations of the program's own sections (32-bit data words and
// %hi/%lo pairs) that name an address inside a function of their target section.
void find_label_addresses(ProgramContext& context);

} // namespace N64Zephro
