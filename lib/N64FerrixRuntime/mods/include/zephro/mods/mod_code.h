// Mod code: where a code mod's host functions come from (code handles), the statuses of loading
// and linking mod code, native mod libraries, and the narrow tables that hooks and function
// replacements go through.
//
// Sections: statuses, entry points, code handles, native libraries, hook slots and replacements.
//
// Thread: everything here is built and changed on the thread that loads mods at game start,
// with mod_registry_mutex held; translated code reads the handles' section tables later, on
// guest threads, while no load runs.
#pragma once

#include "zephro/abi/guest_context.h"

#include <N64Zephro/context.h>
#include <N64Zephro/live_generator.h>
#include <platform/dynamic_library.h>
#include <platform/result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zephro::mods {

// ---------------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------------

using CodeModLoadStatus = std::int32_t;
namespace code_status {
#define CODE_LOAD_STATUS(name, number, text) constexpr CodeModLoadStatus name = number;
#include "zephro/mods/code_load_statuses.def"
#undef CODE_LOAD_STATUS
} // namespace code_status

std::string describe_code_load_status(CodeModLoadStatus status);

// Why a code stage failed: the status and its detail (what failed: a library, an export, a
// dependency and name, ...).
struct CodeLoadError {
    CodeModLoadStatus status = code_status::Good;
    std::string detail;
    // The status text, then ":" and the detail when there is one.
    std::string describe() const;
};

// Nothing when the stage succeeded, else why it failed.
using CodeLoadResult = platform::Result<void, CodeLoadError>;

// ---------------------------------------------------------------------------------------------
// Entry points handed to mod code
// ---------------------------------------------------------------------------------------------

using GenericFunction = std::variant<GuestFunction*>;
inline GuestFunction* host_function(const GenericFunction& f) { return std::get<GuestFunction*>(f); }

using TriggerEventFunction = void(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index);

struct RuntimeEntryPoints {
    std::uint32_t base_event_index = 0;
    TriggerEventFunction* trigger_event = nullptr;
    N64Zephro::HostGetFunction* get_function = nullptr;
    void (*cop0_status_write)(GuestContext* ctx, std::uint32_t value) = nullptr;
    std::uint32_t (*cop0_status_read)(GuestContext* ctx) = nullptr;
    N64Zephro::HostSwitchError* switch_error = nullptr;
    N64Zephro::HostDoBreak* do_break = nullptr;
    const std::int32_t* reference_section_addresses = nullptr;
    // Ends the program for a trap that fires or a syscall in translated code, naming the mod
    // whose opened-mod index is fault_owner (kGameCodeOwner: regenerated game code).
    N64Zephro::HostGuestFault* guest_fault = nullptr;
    std::uint64_t fault_owner = 0;
};

inline constexpr std::uint64_t kGameCodeOwner = ~std::uint64_t{0};

// The runtime's entry points with the given base event index, for the code of the opened mod
// `owner` (kGameCodeOwner for regenerated game code).
RuntimeEntryPoints make_runtime_entry_points(std::uint32_t base_event_index, std::uint64_t owner);

// ---------------------------------------------------------------------------------------------
// Code handles
// ---------------------------------------------------------------------------------------------

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() = 0;
    virtual std::uint32_t get_api_version() = 0;
    virtual void set_imported_function(std::size_t import_index, GenericFunction function) = 0;
    // Binds every game function the mod calls directly; status 0 or 10.
    virtual CodeLoadResult populate_reference_symbols(const N64Zephro::ProgramContext& context) = 0;
    virtual std::uint32_t get_base_event_index() = 0;
    virtual void set_local_section_address(std::size_t section_index, std::uint32_t address) = 0;
    // Null for an index out of range.
    virtual GenericFunction get_function_handle(std::size_t function_index) = 0;
    // The guest address that code taking the import's address sees (translated code only).
    virtual void set_imported_function_address(std::size_t, std::uint32_t) {}
};

// Translates the mod's MIPS functions at load time.
class LiveRetranslaterCodeHandle final : public ModCodeHandle {
public:
    LiveRetranslaterCodeHandle(const N64Zephro::ProgramContext& context, const RuntimeEntryPoints& entry_points,
                               std::unordered_map<std::uint64_t, std::uint64_t> entry_func_hooks,
                               std::unordered_map<std::uint64_t, std::uint64_t> return_func_hooks,
                               std::vector<std::uint64_t> original_section_indices, bool regenerating);
    bool good() override { return good_; }
    std::uint32_t get_api_version() override { return 1; }
    void set_imported_function(std::size_t import_index, GenericFunction function) override;
    CodeLoadResult populate_reference_symbols(const N64Zephro::ProgramContext& context) override;
    std::uint32_t get_base_event_index() override { return base_event_index_; }
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;
    void set_imported_function_address(std::size_t import_index, std::uint32_t address) override;
    // Why the translation failed (the failing function and instruction); empty when good.
    const std::string& failure_reason() const { return reason_; }

private:
    std::uint32_t base_event_index_ = 0;
    N64Zephro::LiveGeneratorOutput output_;
    bool good_ = false;
    std::unique_ptr<std::int32_t[]> section_addresses_;
    std::size_t section_count_ = 0;
    std::string reason_;
};

// One loaded native library (a shared object built from a mod).
struct NativeLibrary {
    explicit NativeLibrary(const std::filesystem::path& path);
    bool loaded() const { return library.is_open(); }
    platform::DynamicLibrary library;
    std::uint32_t api_version = 0xFFFFFFFFu; // 0xFFFFFFFF: no "zephro_api_version" export
};

// Takes the mod's code from a native library built ahead of time from the same mod.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Zephro::ProgramContext& context,
                             const RuntimeEntryPoints& entry_points);
    bool good() override { return library_.loaded() && good_; }
    std::uint32_t get_api_version() override { return library_.api_version; }
    void set_imported_function(std::size_t import_index, GenericFunction function) override;
    CodeLoadResult populate_reference_symbols(const N64Zephro::ProgramContext& context) override;
    std::uint32_t get_base_event_index() override;
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;

private:
    bool good_ = true;
    NativeLibrary library_;
    std::vector<GuestFunction*> functions_;
    std::size_t import_count_ = 0;
    std::size_t section_count_ = 0;
    GuestFunction** imported_funcs_ = nullptr;
    GuestFunction** reference_symbol_funcs_ = nullptr;
    std::uint32_t* base_event_index_ = nullptr;
    TriggerEventFunction** trigger_event_ = nullptr;
    N64Zephro::HostGetFunction** get_function_ = nullptr;
    void (**cop0_status_write_)(GuestContext*, std::uint32_t) = nullptr;
    std::uint32_t (**cop0_status_read_)(GuestContext*) = nullptr;
    N64Zephro::HostSwitchError** switch_error_ = nullptr;
    N64Zephro::HostDoBreak** do_break_ = nullptr;
    const std::int32_t** reference_section_addresses_ = nullptr;
    std::int32_t* section_addresses_ = nullptr;
};

// A table of host functions built into the program for one mod. Nothing in this program
// registers one (the registry's prebuilt_tables stay empty); tests register their own.
struct PrebuiltCodeTable {
    std::uint64_t function_count = 0;
    GuestFunction** functions = nullptr;
    GuestFunction** imported_funcs = nullptr;
    GuestFunction** reference_symbol_funcs = nullptr;
    std::uint32_t* base_event_index = nullptr;
    const std::int32_t** reference_section_addresses = nullptr;
    std::int32_t* section_addresses = nullptr;
};

class PretranslatedCodeHandle final : public ModCodeHandle {
public:
    PretranslatedCodeHandle(PrebuiltCodeTable* table, bool good) : table_(table), good_(good) {}
    bool good() override { return good_; }
    std::uint32_t get_api_version() override { return 1; }
    void set_imported_function(std::size_t import_index, GenericFunction function) override;
    CodeLoadResult populate_reference_symbols(const N64Zephro::ProgramContext& context) override;
    std::uint32_t get_base_event_index() override { return *table_->base_event_index; }
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;

private:
    PrebuiltCodeTable* table_;
    bool good_;
};

// Fills `out` (one slot per direct call of the context into a game function, in section and
// relocation order) from the game's functions; status 10 names the first that does not exist.
CodeLoadResult populate_reference_symbol_table(std::span<const N64Zephro::Section> sections, GuestFunction** out);

// 1 is accepted; 0xFFFFFFFF (no version export) gives 22 with an empty text; any other value
// gives 23 with the value as text.
CodeLoadResult validate_api_version(std::uint32_t version);

// 64-bit FNV-1a over the code file and then the symbol file.
std::uint64_t fnv1a_mod_code_key(std::span<const std::uint8_t> binary, std::span<const std::uint8_t> symbols);

// The host-side shared-object name of a library name from a manifest or a package:
// "name" gives "name.so".
std::string native_library_file_name(const std::string& name);

// ---------------------------------------------------------------------------------------------
// Hook slots and function replacements
// ---------------------------------------------------------------------------------------------

struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    bool operator==(const HookDefinition&) const = default;
};

struct HookDefinitionHash {
    std::size_t operator()(const HookDefinition& d) const {
        return std::hash<std::uint64_t>()((std::uint64_t{d.section_rom} << 32) ^ d.function_vram ^
                                          (d.at_return ? 0x9E3779B97F4A7C15ull : 0));
    }
};

} // namespace zephro::mods
