// Sections: statuses, entry points, translated code, native libraries, prebuilt tables,
// reference symbols and the code key.
#include "zephro/mods/mod_code.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"

#include "corvane/error_handling.h"
#include "corvane/threads.h"
#include "zephro/guest_helpers.h"
#include "zephro/mods/mod_events.h"
#include "zephro/overlays.h"

#include <N64Zephro/translator.h>

#include <cstdio>

namespace zephro::mods {

// ---------------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------------

std::string describe_code_load_status(CodeModLoadStatus status) {
    // The .def file expands to one case per status, so a new status added there gets its text here
    // with no edit to this switch.
    switch (status) {
#define CODE_LOAD_STATUS(name, number, text)                                                                                     \
    case code_status::name:                                                                                                      \
        return text;
#include "zephro/mods/code_load_statuses.def"
#undef CODE_LOAD_STATUS
    // A number outside the list still gives a readable message that carries the number.
    default: return "Unknown code mod load status " + std::to_string(status);
    }
}

std::string CodeLoadError::describe() const {
    std::string text = describe_code_load_status(status);
    // The detail follows the status text after a colon. Without a detail no colon is added.
    if (!detail.empty()) {
        text += ":" + detail;
    }
    return text;
}

// Accepts version 1 alone. 0xFFFFFFFF counts as no version given and has its own status. Any other
// number, such as 0 or 2, is refused with that number as the detail.
CodeLoadResult validate_api_version(std::uint32_t version) {
    if (version == 1) {
        return {};
    }
    if (version == 0xFFFFFFFFu) {
        return CodeLoadError{code_status::NoSpecifiedApiVersion, ""};
    }
    return CodeLoadError{code_status::UnsupportedApiVersion, std::to_string(version)};
}

std::uint64_t fnv1a_mod_code_key(std::span<const std::uint8_t> binary, std::span<const std::uint8_t> symbols) {
    // 64-bit FNV-1a over both files as one stream, binary first and symbols second. Prebuilt
    // tables are looked up by this key, so a change to the order or the constants would make the
    // lookup miss tables stored under the old keys. Two empty inputs give the start value itself.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (auto part : {binary, symbols}) {
        for (std::uint8_t byte : part) {
            hash = (hash ^ byte) * 0x100000001b3ull;
        }
    }
    return hash;
}

std::string native_library_file_name(const std::string& name) { return name + ".so"; }

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

namespace {

// Translated code keeps Status as a 32-bit value; the runtime returns it sign-extended.
std::uint32_t cop0_status_read_32(GuestContext* ctx) { return static_cast<std::uint32_t>(cop0_status_read(ctx)); }

void pause_self(std::uint8_t* rdram) { corvane::run_idle_loop(rdram); }

// A trap that fired or a syscall in translated code: the console would raise an exception that
// ends the game. One message naming the mod, then the fatal path (pending saves are written).
void guest_code_fault(std::uint64_t owner, std::uint32_t vram, const char* what) {
    // Room for the fixed text and eight hex digits, so the address is not cut off.
    char where[64];
    std::snprintf(where, sizeof where, " at 0x%08X", vram);
    const std::string text =
        owner == kGameCodeOwner
            ? std::string("Fatal error in hooked game code: ") + what + where + "."
            : "Fatal error in mod \"" + fetch_mod_display_name(static_cast<std::size_t>(owner)) + "\": " + what + where + ".";
    corvane::show_error_message(text.c_str());
    corvane::fatal_exit("mod_code_handles", __LINE__, "guest_code_fault", 1);
}

} // namespace

// Collects the host functions and tables that translated code calls back into. The owner is a mod
// index or kGameCodeOwner, and it comes back as the first number in guest_code_fault, which uses
// it to name the culprit.
RuntimeEntryPoints make_runtime_entry_points(std::uint32_t base_event_index, std::uint64_t owner) {
    RuntimeEntryPoints e;
    e.base_event_index = base_event_index;
    e.trigger_event = &zephro_trigger_event;
    e.get_function = &get_function;
    e.cop0_status_write = &cop0_status_write;
    e.cop0_status_read = &cop0_status_read_32;
    e.switch_error = &switch_error;
    e.do_break = &do_break;
    // Passed as a pointer and not copied, so translated code reads the runtime's own table of
    // section addresses.
    e.reference_section_addresses = zephro::overlays::base_section_addresses;
    e.guest_fault = &guest_code_fault;
    e.fault_owner = owner;
    return e;
}

// ---------------------------------------------------------------------------------------------
// Reference symbols
// ---------------------------------------------------------------------------------------------

namespace {

// Builds the error for a game function that the overlay tables do not know. Both numbers are in
// hex, for example "section: 5 func offset: 0x1a0".
CodeLoadResult missing_reference(std::uint16_t section, std::uint32_t offset) {
    char text[64];
    std::snprintf(text, sizeof(text), "section: %x func offset: 0x%x", static_cast<unsigned>(section), offset);
    return CodeLoadError{code_status::InvalidReferenceSymbol, text};
}

bool is_direct_game_call(const N64Zephro::Reloc& reloc) {
    // RelocMips26 is the 26-bit jump target of a direct call. Calls to imports and events use the
    // same relocation type but name special sections, and they are bound by other means than the
    // reference table.
    return reloc.type == N64Zephro::RelocMips26 && reloc.reference_symbol && reloc.target_section != N64Zephro::SectionEvent &&
           reloc.target_section != N64Zephro::SectionImport;
}

} // namespace

CodeLoadResult populate_reference_symbol_table(std::span<const N64Zephro::Section> sections, GuestFunction** out) {
    // Slots are numbered in the order of sections and their relocations, with one slot per direct
    // game call even when two calls reach the same function. If the first section has two such
    // calls and the second has three, they take slots 0 to 1 and 2 to 4. Translated code that
    // indexes the table must have been numbered the same way, so this order cannot change alone.
    std::size_t next = 0;
    for (const N64Zephro::Section& section : sections) {
        for (const N64Zephro::Reloc& reloc : section.relocs) {
            if (!is_direct_game_call(reloc)) {
                continue;
            }
            GuestFunction* f =
                zephro::overlays::find_function_by_section_offset(reloc.target_section, reloc.target_section_offset);
            if (f == nullptr) {
                // Stops at the first unknown function. Slots written before it keep their values.
                return missing_reference(reloc.target_section, reloc.target_section_offset);
            }
            // With a null table the walk just checks that each call has a target.
            if (out != nullptr) {
                out[next] = f;
            }
            next++;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Translated code
// ---------------------------------------------------------------------------------------------

LiveRetranslaterCodeHandle::LiveRetranslaterCodeHandle(const N64Zephro::ProgramContext& context,
                                                       const RuntimeEntryPoints& entry_points,
                                                       std::unordered_map<std::uint64_t, std::uint64_t> entry_func_hooks,
                                                       std::unordered_map<std::uint64_t, std::uint64_t> return_func_hooks,
                                                       std::vector<std::uint64_t> original_section_indices, bool regenerating)
    : base_event_index_(entry_points.base_event_index) {
    // Regenerated code does not belong to a mod's own sections, so it gets no address table, and
    // set_local_section_address then does nothing. In the normal case the table starts as zeros
    // and is filled in later.
    if (!regenerating) {
        section_count_ = context.sections.size();
        // At least one element, so the pointer is valid even for a context without sections.
        section_addresses_ = std::make_unique<std::int32_t[]>(section_count_ == 0 ? 1 : section_count_);
    }
    N64Zephro::LiveGeneratorInputs inputs;
    inputs.base_event_index = entry_points.base_event_index;
    inputs.cop0_status_write = entry_points.cop0_status_write;
    inputs.cop0_status_read = entry_points.cop0_status_read;
    inputs.switch_error = entry_points.switch_error;
    inputs.do_break = entry_points.do_break;
    inputs.get_function = entry_points.get_function;
    inputs.syscall_handler = nullptr; // a syscall is then a fault: mod code has no system calls
    inputs.guest_fault = entry_points.guest_fault;
    inputs.fault_owner = entry_points.fault_owner;
    inputs.pause_self = &pause_self;
    inputs.trigger_event = entry_points.trigger_event;
    inputs.reference_section_addresses = entry_points.reference_section_addresses;
    // The generator is given the address of the table, not its contents. The handle owns that
    // array, so it must live as long as the translated code. Regenerated code uses the game's
    // section addresses as its local ones.
    inputs.local_section_addresses = regenerating ? entry_points.reference_section_addresses : section_addresses_.get();
    inputs.run_hook = &run_hook;
    // The hook maps go from function index to hook slot. load_mod_code fills them for replaced
    // game functions that are hooked.
    inputs.entry_func_hooks = std::move(entry_func_hooks);
    inputs.return_func_hooks = std::move(return_func_hooks);
    inputs.original_section_indices = std::move(original_section_indices);

    N64Zephro::LiveGenerator generator(context.functions.size(), inputs);
    std::vector<std::vector<std::uint32_t>> static_funcs;
    // The loop ends at the first function that fails, since one missing function makes the whole
    // handle unusable. Its reason is kept for failure_reason().
    bool all_translated = true;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        std::string text;
        N64Zephro::TranslationResult result = N64Zephro::translate_function_live(generator, context, i, text, static_funcs, true);
        if (!result) {
            all_translated = false;
            reason_ = result.reason;
            break;
        }
    }
    // Runs even after a failed function, so output_ is filled in either case. The handle is good
    // only when each function was translated and the final output is good too.
    generator.finish(output_);
    good_ = all_translated && output_.good;
    if (!good_ && reason_.empty()) {
        // The most specific reason wins: first the failed function's, then the generator's, and
        // last the output's own.
        reason_ = !generator.error_reason().empty() ? generator.error_reason() : output_.reason;
    }
}

void LiveRetranslaterCodeHandle::set_imported_function(std::size_t import_index, GenericFunction function) {
    // Binds the host function behind the import directly into the finished output, so this works
    // only after the constructor has run finish().
    output_.bind_import(import_index, reinterpret_cast<const void*>(host_function(function)));
}

void LiveRetranslaterCodeHandle::set_imported_function_address(std::size_t import_index, std::uint32_t address) {
    output_.set_import_address(import_index, address);
}

CodeLoadResult LiveRetranslaterCodeHandle::populate_reference_symbols(const N64Zephro::ProgramContext&) {
    // The output keeps its own list of the game functions it calls, so the context is not needed
    // here. The table-based handles walk the relocations instead, through
    // populate_reference_symbol_table.
    for (std::size_t i = 0; i < output_.count_reference_symbols(); i++) {
        auto [section, offset] = output_.fetch_reference_symbol(i);
        GuestFunction* f = zephro::overlays::find_function_by_section_offset(section, offset);
        if (f == nullptr) {
            return missing_reference(section, offset);
        }
        output_.set_reference_symbol_target(i, reinterpret_cast<const void*>(f));
    }
    return {};
}

void LiveRetranslaterCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    // Ignored for regenerated code, which has no table, and for an index past the last section.
    if (section_addresses_ != nullptr && section_index < section_count_) {
        section_addresses_[section_index] = static_cast<std::int32_t>(address);
    }
}

GenericFunction LiveRetranslaterCodeHandle::get_function_handle(std::size_t function_index) {
    // An index out of range gives null, which load_mod_code turns into a "has no code" error.
    return function_index < output_.functions.size() ? output_.functions[function_index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Native libraries
// ---------------------------------------------------------------------------------------------

NativeLibrary::NativeLibrary(const std::filesystem::path& path) {
    std::error_code error;
    // An absolute path makes the system loader open exactly this file. A bare file name would be
    // searched for in the system's library folders instead.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || !library.open(absolute)) {
        return;
    }
    // The version is exported as a variable, not a function. A library without it keeps the
    // default value of api_version, and the caller judges that through validate_api_version.
    if (auto* version = library.symbol_as<const std::uint32_t*>("zephro_api_version")) {
        api_version = *version;
    }
}

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Zephro::ProgramContext& context,
                                                   const RuntimeEntryPoints& entry_points)
    : library_(path), import_count_(context.import_symbols.size()), section_count_(context.sections.size()) {
    // The constructor reports failure only through good_ and stops at the first problem, so the
    // caller must test good() before it uses the handle.
    if (!library_.loaded()) {
        good_ = false;
        return;
    }
    functions_.resize(context.functions.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        const std::string& name = context.functions[i].name;
        // A function without a name is looked up by its index: the third one, at index 2, is
        // "mod_func_2".
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions_[i] = library_.library.symbol_as<GuestFunction*>(symbol.c_str());
        if (functions_[i] == nullptr) {
            good_ = false;
            return;
        }
    }
    // The library exports variables for the host to fill in. A lookup yields the address of the
    // variable, which is why each type has one more pointer level than the value stored in it.
    const platform::DynamicLibrary& lib = library_.library;
    imported_funcs_ = lib.symbol_as<GuestFunction**>("imported_funcs");
    reference_symbol_funcs_ = lib.symbol_as<GuestFunction**>("reference_symbol_funcs");
    base_event_index_ = lib.symbol_as<std::uint32_t*>("base_event_index");
    trigger_event_ = lib.symbol_as<TriggerEventFunction**>("zephro_trigger_event");
    get_function_ = lib.symbol_as<N64Zephro::HostGetFunction**>("get_function");
    cop0_status_write_ = lib.symbol_as<void (**)(GuestContext*, std::uint32_t)>("cop0_status_write");
    cop0_status_read_ = lib.symbol_as<std::uint32_t (**)(GuestContext*)>("cop0_status_read");
    switch_error_ = lib.symbol_as<N64Zephro::HostSwitchError**>("switch_error");
    do_break_ = lib.symbol_as<N64Zephro::HostDoBreak**>("do_break");
    reference_section_addresses_ = lib.symbol_as<const std::int32_t**>("reference_section_addresses");
    section_addresses_ = lib.symbol_as<std::int32_t*>("section_addresses");
    // All eleven variables must be present before the first one is written, so a library that
    // lacks one is left untouched.
    const bool all_found = imported_funcs_ && reference_symbol_funcs_ && base_event_index_ && trigger_event_ && get_function_ &&
                           cop0_status_write_ && cop0_status_read_ && switch_error_ && do_break_ &&
                           reference_section_addresses_ && section_addresses_;
    if (!all_found) {
        good_ = false;
        return;
    }
    *base_event_index_ = entry_points.base_event_index;
    *trigger_event_ = entry_points.trigger_event;
    *get_function_ = entry_points.get_function;
    *cop0_status_write_ = entry_points.cop0_status_write;
    *cop0_status_read_ = entry_points.cop0_status_read;
    *switch_error_ = entry_points.switch_error;
    *do_break_ = entry_points.do_break;
    *reference_section_addresses_ = entry_points.reference_section_addresses;
}

void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, GenericFunction function) {
    // The library's array carries no length, so the import count of the context is the limit. It
    // holds only if the library was built from the same symbols.
    if (imported_funcs_ != nullptr && import_index < import_count_) {
        imported_funcs_[import_index] = host_function(function);
    }
}

CodeLoadResult DynamicLibraryCodeHandle::populate_reference_symbols(const N64Zephro::ProgramContext& context) {
    // Fills the library's table in the shared slot order described at
    // populate_reference_symbol_table.
    return populate_reference_symbol_table(context.sections, reference_symbol_funcs_);
}

// Reads the value back from the library's own variable, or gives 0 when the library was never
// bound.
std::uint32_t DynamicLibraryCodeHandle::get_base_event_index() { return base_event_index_ != nullptr ? *base_event_index_ : 0; }

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    // The pointer is null when construction failed early, and the call is then ignored.
    if (section_addresses_ != nullptr && section_index < section_count_) {
        section_addresses_[section_index] = static_cast<std::int32_t>(address);
    }
}

GenericFunction DynamicLibraryCodeHandle::get_function_handle(std::size_t function_index) {
    // functions_ was filled in context order, so an index here means the same function as in the
    // mod's symbols.
    return function_index < functions_.size() ? functions_[function_index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Prebuilt tables
// ---------------------------------------------------------------------------------------------

void PretranslatedCodeHandle::set_imported_function(std::size_t import_index, GenericFunction function) {
    table_->imported_funcs[import_index] = host_function(function);
}

CodeLoadResult PretranslatedCodeHandle::populate_reference_symbols(const N64Zephro::ProgramContext& context) {
    // The prebuilt table takes its game functions in the same slot order as a native library, so
    // both share one routine.
    return populate_reference_symbol_table(context.sections, table_->reference_symbol_funcs);
}

void PretranslatedCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    table_->section_addresses[section_index] = static_cast<std::int32_t>(address);
}

GenericFunction PretranslatedCodeHandle::get_function_handle(std::size_t function_index) {
    // The limit is the table's own function count, which load_mod_code has compared with the mod's
    // symbols before it keeps the handle.
    return function_index < table_->function_count ? table_->functions[function_index] : nullptr;
}

} // namespace zephro::mods
