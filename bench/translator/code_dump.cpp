// Writes the machine code the live generator emits for the translator benchmark's programs and
// for the hand-written MIPS files of the translator tests, as text that two builds can compare
// line by line: a change meant to leave the generated code alone must leave this text alone.
//
//     translator_code_dump OUTPUT
//
// Every program is translated twice: with the benchmark's inputs (only the function lookup set)
// and with every host function set, hooks at the entry and the return of some functions and the
// section indices mapped. The code is written in hex, 32 bytes a line, a header line where a
// function starts; the 8-byte host addresses in it are written by what they point at (a host
// function by its name, a table, slot or string of the output by its index, the section address
// tables by their offset), so that neither the layout of this program nor the addresses of one
// run show in the text. Then the jump tables (as code offsets) and the call slots follow.

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>
#include <zjit/emitter.h>

namespace {

struct Program {
    const char* name; // folder under BENCH_MIPS_DIR
    N64Zephro::GameSectionMap game_sections;
};

const Program kPrograms[] = {
    {"kernel_O0", {}},        {"kernel_O2", {}},
    {"kernel_Os", {}},        {"cases_O0", {}},
    {"cases_O2", {}},         {"edge", {{0x1000u, uint16_t{0}}}},
    {"held_registers", {}},   {"delay_slots_and_constants", {}},
    {"loop_registers", {}},   {"shifted_dep_O2", {}},
    {"shifted_cases_O2", {}}, {"shifted_cases_Os", {}},
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The host functions the generated code may call: never run here.
GuestFunction* get_function(uint32_t) { std::abort(); }
void cop0_status_write(GuestContext*, uint32_t) { std::abort(); }
uint32_t cop0_status_read(GuestContext*) { std::abort(); }
void switch_error(const char*, uint32_t, uint32_t) { std::abort(); }
void do_break(uint32_t) { std::abort(); }
void syscall_handler(uint8_t*, GuestContext*, uint32_t) { std::abort(); }
void pause_self(uint8_t*) { std::abort(); }
void trigger_event(uint8_t*, GuestContext*, uint32_t) { std::abort(); }
void run_hook(uint8_t*, GuestContext*, uint64_t) { std::abort(); }

// The names of this program's functions by address, from its symbol table (nm), with the
// namespaces and parameter lists left out.
std::map<uintptr_t, std::string> host_functions() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1; // the first object is the program itself
        },
        &bias);
    std::map<uintptr_t, std::string> names;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return names;
    }
    FILE* nm = popen(("nm --defined-only -C '" + std::string(self) + "'").c_str(), "r");
    if (nm == nullptr) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(line, &end, 16);
        if (end == line || end[0] != ' ' || (end[1] != 't' && end[1] != 'T') || end[2] != ' ') {
            continue;
        }
        std::string name(end + 3);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
            name.erase(at, 23);
        if (const size_t paren = name.find('('); paren != std::string::npos)
            name.resize(paren);
        if (const size_t colon = name.rfind("::"); colon != std::string::npos)
            name.erase(0, colon + 2);
        names.emplace(bias + value, name);
    }
    pclose(nm);
    return names;
}

class Dump {
public:
    explicit Dump(FILE* out) : out_(out), functions_(host_functions()) {}

    void program(const Program& p, bool full) {
        const std::string dir = std::string(BENCH_MIPS_DIR) + "/" + p.name;
        const auto syms = read_file(dir + "/mod_syms.bin");
        auto code = read_file(dir + "/mod_binary.bin");
        N64Zephro::ProgramContext context;
        std::fprintf(out_, "== %s (%s inputs)\n", p.name, full ? "all" : "benchmark");
        if (N64Zephro::parse_mod_symbols(syms, code, p.game_sections, context) != N64Zephro::ModSymbolsStatus::Good) {
            std::fprintf(out_, "cannot read %s\n", dir.c_str());
            failures_++;
            return;
        }
        context.rom = std::move(code);
        std::vector<int32_t> local;
        for (const auto& s : context.sections)
            local.push_back(static_cast<int32_t>(s.ram_addr));
        const std::vector<int32_t> reference = {static_cast<int32_t>(0x80200000u), static_cast<int32_t>(0x80300000u)};

        N64Zephro::LiveGeneratorInputs in;
        in.get_function = &get_function;
        in.local_section_addresses = local.data();
        in.reference_section_addresses = p.game_sections.empty() ? local.data() : reference.data();
        if (full) {
            in.base_event_index = 5;
            in.cop0_status_write = &cop0_status_write;
            in.cop0_status_read = &cop0_status_read;
            in.switch_error = &switch_error;
            in.do_break = &do_break;
            in.syscall_handler = &syscall_handler;
            in.pause_self = &pause_self;
            in.trigger_event = &trigger_event;
            in.run_hook = &run_hook;
            for (size_t i = 0; i < context.functions.size(); i++) {
                if (i % 5 == 1)
                    in.entry_func_hooks.emplace(i, 0x100 + i);
                if (i % 7 == 2)
                    in.return_func_hooks.emplace(i, 0x200 + i);
            }
            for (size_t i = 0; i < context.sections.size(); i++)
                in.original_section_indices.push_back(i);
        }

        N64Zephro::LiveGenerator generator(context.functions.size(), in);
        std::vector<std::vector<uint32_t>> statics(context.sections.size());
        for (size_t i = 0; i < context.functions.size(); i++) {
            std::string text;
            const N64Zephro::TranslationResult result =
                N64Zephro::translate_function_live(generator, context, i, text, statics, true);
            if (!result) {
                std::fprintf(out_, "function %zu not translated: %s\n", i, result.reason.c_str());
            }
        }
        N64Zephro::LiveGeneratorOutput output;
        generator.finish(output);
        if (!output.good) {
            std::fprintf(out_, "not good: %s\n", output.reason.c_str());
            failures_++;
            return;
        }
        pointers_.clear();
        for (size_t i = 0; i < local.size(); i++) {
            pointers_[reinterpret_cast<uintptr_t>(local.data() + i)] = "local_sections[" + std::to_string(i) + "]";
        }
        if (!p.game_sections.empty()) {
            for (size_t i = 0; i < reference.size(); i++) {
                pointers_[reinterpret_cast<uintptr_t>(reference.data() + i)] = "reference_sections[" + std::to_string(i) + "]";
            }
        }
        for (size_t i = 0; i < output.jump_tables.size(); i++) {
            pointers_[reinterpret_cast<uintptr_t>(output.jump_tables[i].get())] = "jump_table[" + std::to_string(i) + "]";
        }
        for (size_t i = 0; i < output.string_literals.size(); i++) {
            pointers_[reinterpret_cast<uintptr_t>(output.string_literals[i].get())] =
                "string[" + std::to_string(i) + "]=" + output.string_literals[i].get();
        }
        for (const auto& [import, slot] : output.import_addresses) {
            pointers_[reinterpret_cast<uintptr_t>(slot.get())] = "import_address[" + std::to_string(import) + "]";
        }
        write_code(context, output);
    }

    int failures() const { return failures_; }

private:
    // The code, function by function, then what points into it.
    void write_code(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorOutput& output) {
        const uint8_t* base = output.code->executable();
        const size_t size = output.code->size();
        std::multimap<size_t, size_t> starts; // code offset -> function index
        for (size_t i = 0; i < output.functions.size(); i++) {
            if (output.functions[i] != nullptr) {
                starts.emplace(reinterpret_cast<const uint8_t*>(output.functions[i]) - base, i);
            }
        }
        std::fprintf(out_, "code: %zu bytes\n", size);
        auto next = starts.begin();
        int column = 0;
        for (size_t at = 0; at < size;) {
            for (; next != starts.end() && next->first <= at; ++next) {
                std::fprintf(out_, "%s-- function %zu %s at +%zu\n", column != 0 ? "\n" : "", next->second,
                             context.functions[next->second].name.c_str(), next->first);
                column = 0;
            }
            std::string name;
            if (at + 8 <= size) {
                uint64_t value;
                std::memcpy(&value, base + at, 8);
                name = pointer_name(value, base, size);
            }
            if (!name.empty()) {
                std::fprintf(out_, "%s<%s>", column != 0 ? " " : "", name.c_str());
                at += 8;
                column += 8;
            } else {
                std::fprintf(out_, "%s%02x", column != 0 ? " " : "", base[at]);
                at++;
                column++;
            }
            if (column >= 32) {
                std::fputc('\n', out_);
                column = 0;
            }
        }
        if (column != 0)
            std::fputc('\n', out_);
        const uintptr_t exec = reinterpret_cast<uintptr_t>(base);
        const std::vector<size_t> sizes = switch_sizes(context);
        if (sizes.size() != output.jump_tables.size()) {
            std::fprintf(out_, "jump tables: %zu, switches found: %zu\n", output.jump_tables.size(), sizes.size());
        } else {
            for (size_t i = 0; i < sizes.size(); i++) {
                std::fprintf(out_, "jump_table[%zu]:", i);
                for (size_t k = 0; k < sizes[i]; k++) {
                    std::fprintf(out_, " +%zu", static_cast<size_t>(output.jump_tables[i][k] - exec));
                }
                std::fputc('\n', out_);
            }
        }
        for (const auto& [key, slot] : output.reference_symbol_jumps) {
            std::fprintf(out_, "reference call %016llx slot +%zu\n", static_cast<unsigned long long>(key),
                         static_cast<size_t>(slot - exec));
        }
        std::vector<std::pair<uint64_t, size_t>> imports;
        for (const auto& [import, slot] : output.import_jumps)
            imports.emplace_back(import, slot - exec);
        std::sort(imports.begin(), imports.end());
        for (const auto& [import, slot] : imports) {
            std::fprintf(out_, "import call %llu slot +%zu\n", static_cast<unsigned long long>(import), slot);
        }
    }

    // The entry counts of the switches in the order the generator emits them: a jr that
    // dispatches through a table (the first the analysis found for it), function by function.
    static std::vector<size_t> switch_sizes(const N64Zephro::ProgramContext& context) {
        std::vector<size_t> sizes;
        for (const auto& f : context.functions) {
            std::vector<mipsdecode::Instruction> instructions;
            for (size_t w = 0; w < f.words.size(); w++) {
                instructions.emplace_back(__builtin_bswap32(f.words[w]), f.vram + static_cast<uint32_t>(4 * w));
            }
            N64Zephro::FunctionAnalysis analysis;
            if (!N64Zephro::analyze_function(context, f, instructions, analysis)) {
                continue;
            }
            for (const auto& in : instructions) {
                if (in.id() != mipsdecode::InstrId::jr)
                    continue;
                for (const auto& t : analysis.jump_tables) {
                    if (t.jr_vram == in.vram()) {
                        sizes.push_back(t.entries.size());
                        break;
                    }
                }
            }
        }
        return sizes;
    }

    std::string pointer_name(uint64_t value, const uint8_t* base, size_t size) const {
        const uintptr_t v = static_cast<uintptr_t>(value);
        if (v >= reinterpret_cast<uintptr_t>(base) && v < reinterpret_cast<uintptr_t>(base) + size) {
            return "code+" + std::to_string(v - reinterpret_cast<uintptr_t>(base));
        }
        if (auto it = pointers_.find(v); it != pointers_.end())
            return it->second;
        if (auto it = functions_.find(v); it != functions_.end())
            return "host " + it->second;
        return {};
    }

    FILE* out_;
    std::map<uintptr_t, std::string> functions_;
    std::map<uintptr_t, std::string> pointers_;
    int failures_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    zephro::mods::reset_instruction_decoder_options();
    Dump dump(out);
    for (const Program& p : kPrograms) {
        dump.program(p, false);
        dump.program(p, true);
    }
    std::fclose(out);
    return dump.failures() == 0 ? 0 : 1;
}
