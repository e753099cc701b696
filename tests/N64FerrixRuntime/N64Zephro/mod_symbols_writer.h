// Writer of mod symbol files for tests: every field settable, every count overridable, so that
// well-formed and broken files can be described in a line or two.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testtools {

struct SymbolFileWriter {
    struct Section {
        uint32_t flags = 0;
        uint32_t rom_addr = 0;
        uint32_t ram_addr = 0x80000000;
        uint32_t size = 0;
        uint32_t bss_size = 0;
        std::vector<std::array<uint32_t, 2>> functions; // offset, size
        std::vector<std::array<uint32_t, 4>> relocs;    // offset, type, target value, target
        std::optional<uint32_t> function_count;         // overrides the written counts
        std::optional<uint32_t> reloc_count;
    };
    // Header counts in file order; an override replaces the real count.
    enum Table { Sections, Dependencies, Imports, DependencyEvents, Replacements, Exports, Callbacks, Events, Hooks };

    std::string magic = "N64ZSYMS";
    uint32_t version = 1;
    std::string strings;
    std::optional<uint32_t> string_size;
    std::array<std::optional<uint32_t>, 9> counts;
    std::vector<Section> sections;
    std::vector<std::array<uint32_t, 3>> dependencies;      // unused, start, size
    std::vector<std::array<uint32_t, 3>> imports;           // start, size, dependency
    std::vector<std::array<uint32_t, 3>> dependency_events; // start, size, dependency
    std::vector<std::array<uint32_t, 4>> replacements;      // function, section vrom, vram, flags
    std::vector<std::array<uint32_t, 3>> exports;           // function, start, size
    std::vector<std::array<uint32_t, 2>> callbacks;         // dependency event, function
    std::vector<std::array<uint32_t, 2>> events;            // start, size
    std::vector<std::array<uint32_t, 4>> hooks;             // function, section vrom, vram, flags

    // Adds a name to the string data; returns (start, size).
    std::array<uint32_t, 2> name(const std::string& text) {
        std::array<uint32_t, 2> ref{static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(text.size())};
        strings += text;
        return ref;
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        std::string padded = strings;
        while (padded.size() % 4)
            padded.push_back('\0');
        out.insert(out.end(), magic.begin(), magic.end());
        u32(version);
        const size_t real[9] = {sections.size(),          dependencies.size(), imports.size(),
                                dependency_events.size(), replacements.size(), exports.size(),
                                callbacks.size(),         events.size(),       hooks.size()};
        for (int t = 0; t < 9; ++t)
            u32(counts[t] ? *counts[t] : static_cast<uint32_t>(real[t]));
        u32(string_size ? *string_size : static_cast<uint32_t>(padded.size()));
        out.insert(out.end(), padded.begin(), padded.end());
        for (const auto& s : sections) {
            for (uint32_t v : {s.flags, s.rom_addr, s.ram_addr, s.size, s.bss_size})
                u32(v);
            u32(s.function_count ? *s.function_count : static_cast<uint32_t>(s.functions.size()));
            u32(s.reloc_count ? *s.reloc_count : static_cast<uint32_t>(s.relocs.size()));
            for (const auto& f : s.functions) {
                u32(f[0]);
                u32(f[1]);
            }
            for (const auto& r : s.relocs) {
                u32(r[0]);
                out.push_back(static_cast<uint8_t>(r[1]));
                out.push_back(0);
                out.push_back(0);
                out.push_back(0);
                u32(r[2]);
                u32(r[3]);
            }
        }
        auto rows = [&](const auto& table) {
            for (const auto& row : table) {
                for (uint32_t v : row)
                    u32(v);
            }
        };
        rows(dependencies);
        rows(imports);
        rows(dependency_events);
        rows(replacements);
        rows(exports);
        rows(callbacks);
        rows(events);
        rows(hooks);
        return out;
    }
};

} // namespace testtools
