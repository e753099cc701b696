/*
 * Fills and moves the lists of a program context, which refer to each other by index. A dependency
 * has to be added before its imports and events, because its position selects the name maps they
 * are entered in. The label search is separate: it derives its list from the sections, relocations
 * and functions already present, so it has to run after those are loaded.
 */
#include "N64Zephro/context.h"

#include <algorithm>

namespace N64Zephro {

// Moves field by field, so a field added to the class must be added here too, or the target keeps
// its old value.
ProgramContext& ProgramContext::operator=(ProgramContext&& other) noexcept {
    if (this == &other)
        return *this;
    sections = std::move(other.sections);
    functions = std::move(other.functions);
    section_functions = std::move(other.section_functions);
    functions_by_vram = std::move(other.functions_by_vram);
    rom = std::move(other.rom);
    resolve_calls_at_run_time = other.resolve_calls_at_run_time;
    dependencies = std::move(other.dependencies);
    dependencies_by_name = std::move(other.dependencies_by_name);
    import_symbols = std::move(other.import_symbols);
    dependency_events = std::move(other.dependency_events);
    dependency_event_names = std::move(other.dependency_event_names);
    dependency_import_names = std::move(other.dependency_import_names);
    replacements = std::move(other.replacements);
    exported_funcs = std::move(other.exported_funcs);
    callbacks = std::move(other.callbacks);
    event_symbols = std::move(other.event_symbols);
    hooks = std::move(other.hooks);
    label_addresses = std::move(other.label_addresses);
    return *this;
}

void find_label_addresses(ProgramContext& context) {
    std::vector<LabelAddress> named;
    for (const Section& section : context.sections) {
        for (const Reloc& reloc : section.relocs) {
            const bool word = reloc.type == RelocMips32;
            const bool half = reloc.type == RelocMipsHi16 || reloc.type == RelocMipsLo16;
            // The range check on the target section guards the indexing of `sections` below.
            if (reloc.reference_symbol || (!word && !half) || reloc.target_section >= context.sections.size()) {
                continue;
            }
            named.push_back({context.sections[reloc.target_section].ram_addr + reloc.target_section_offset, half});
        }
    }
    // Both the merge of neighbours and the binary search further down depend on this order.
    std::sort(named.begin(), named.end(), [](const LabelAddress& a, const LabelAddress& b) { return a.vram < b.vram; });
    // One entry per address, formed by code when any relocation naming it is a half.
    std::vector<LabelAddress> merged;
    for (const LabelAddress& n : named) {
        if (!merged.empty() && merged.back().vram == n.vram) {
            merged.back().formed_by_code |= n.formed_by_code;
        } else {
            merged.push_back(n);
        }
    }
    // Kept: the addresses strictly inside a function (a function's start is a function pointer).
    std::vector<bool> inside(merged.size(), false);
    for (const Function& f : context.functions) {
        const uint64_t end = uint64_t{f.vram} + 4 * f.words.size();
        // The search starts past the function's first address: for a function at 0x1000 with 4
        // words, 0x1004 to 0x100C can be marked, but not 0x1000.
        auto it =
            std::upper_bound(merged.begin(), merged.end(), f.vram, [](uint32_t v, const LabelAddress& a) { return v < a.vram; });
        for (; it != merged.end() && it->vram < end; ++it) {
            inside[static_cast<size_t>(it - merged.begin())] = (it->vram & 3) == 0;
        }
    }
    context.label_addresses.clear();
    for (size_t i = 0; i < merged.size(); i++) {
        if (inside[i]) {
            context.label_addresses.push_back(merged[i]);
        }
    }
}

// Returns false for an id already present. The new index is the list's size before the push, and
// both name-map lists grow along so that it is valid there too.
bool ProgramContext::add_dependency(const std::string& id) {
    if (dependencies_by_name.contains(id))
        return false;
    dependencies_by_name.emplace(id, dependencies.size());
    dependencies.push_back(id);
    dependency_event_names.resize(dependencies.size());
    dependency_import_names.resize(dependencies.size());
    return true;
}

// The index is not checked, so the dependency must exist. A repeated name adds another symbol, and
// the map then points to the newer one.
void ProgramContext::add_import(const std::string& name, size_t dependency_index) {
    dependency_import_names[dependency_index][name] = import_symbols.size();
    import_symbols.push_back(ImportSymbol{name, dependency_index});
}

// A known name gives back its earlier index and adds nothing. When the dependency does not exist,
// `index` is left untouched.
bool ProgramContext::add_dependency_event(const std::string& name, size_t dependency_index, size_t& index) {
    if (dependency_index >= dependencies.size())
        return false;
    auto& names = dependency_event_names[dependency_index];
    if (auto it = names.find(name); it != names.end()) {
        index = it->second;
        return true;
    }
    index = dependency_events.size();
    dependency_events.push_back(DependencyEvent{dependency_index, name});
    names.emplace(name, index);
    return true;
}

bool ProgramContext::add_callback(size_t dependency_event_index, size_t function_index) {
    callbacks.push_back(Callback{function_index, dependency_event_index});
    return true;
}

void ProgramContext::add_event(const std::string& name) { event_symbols.push_back(EventSymbol{name}); }

} // namespace N64Zephro
