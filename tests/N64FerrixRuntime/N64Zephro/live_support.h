// Test support for running MIPS code through the translator in-process: builds a mod from C or
// assembly with the cross compiler, reads it into a program context, places it in guest memory,
// translates it with the live generator and calls its functions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>
#include <zephro/abi/guest_context.h>

namespace livetest {

inline constexpr const char* kMipsFlags =
    "-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -O2 -mno-check-zero-division -ffreestanding -fno-builtin";
// kMipsFlags without the optimisation level and the division check.
inline constexpr const char* kMipsBaseFlags = "-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -ffreestanding -fno-builtin";

// Guest memory from 0x80000000, enough for the stack and mods at 0x81000000.
class GuestMemory {
public:
    static constexpr uint32_t kSize = 17u << 20;
    GuestMemory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {} // zero pages on first touch
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    ~GuestMemory() { std::free(bytes_); }
    uint8_t* rdram() { return bytes_; }

private:
    uint8_t* bytes_;
};

// The folder of the MIPS sources of the translator tests.
inline const std::filesystem::path kMipsDir = std::filesystem::path(ZEPHRO_SOURCE_DIR) / "tests/N64FerrixRuntime/N64Zephro/mips";

// A whole file (empty when it cannot be read).
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Linking this file also sets the decoder options of translation once, before any test runs.

// Compiles a C (.c) or assembly (.S) file into an object; fails the test on error.
std::filesystem::path compile(const std::filesystem::path& source, const std::filesystem::path& dir);
// The same with other compiler flags.
std::filesystem::path compile(const std::filesystem::path& source, const std::filesystem::path& dir, const std::string& flags);
// Builds mod_syms.bin/mod_binary.bin with build_mod_symbols.py (extra arguments appended) and
// reads them into `context`. False (test failure recorded) on any error.
bool load_mod(const std::filesystem::path& object, const std::filesystem::path& dir, const std::string& args,
              N64Zephro::ProgramContext& context, const N64Zephro::GameSectionMap& game_sections = {});

// Inputs whose host functions record into the globals below (or end the process with the
// runtime's messages).
N64Zephro::LiveGeneratorInputs default_inputs(const std::vector<int32_t>& section_addresses);
// Section load addresses of a context placed at its link addresses.
std::vector<int32_t> link_addresses(const N64Zephro::ProgramContext& context);
// Copies every section of the context to its link address.
void place(const N64Zephro::ProgramContext& context, uint8_t* rdram);
// Places the sections as the mod loader does: from `load_address` on, each section's bytes then
// its zeroed bss, the next one at ((end + 15) rounded down to 16) + 0x400; fixed-address sections
// stay where they are linked. Then adds to every word with a 32-bit data relocation the shift of
// its target section. Returns each section's load address; `end` receives the address after the
// last placed section.
std::vector<int32_t> load_sections(const N64Zephro::ProgramContext& context, uint8_t* rdram, uint32_t load_address,
                                   uint32_t* end = nullptr);
// Where function `index` was loaded.
uint32_t loaded_address(const N64Zephro::ProgramContext& context, const std::vector<int32_t>& addresses, size_t index);
// Makes get_function find every function of the output at its load address.
void register_loaded_functions(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorOutput& output,
                               const std::vector<int32_t>& addresses);
// Translates every function; false when a function fails or finish is not good.
bool translate_all(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorInputs& inputs,
                   N64Zephro::LiveGeneratorOutput& output);
// Makes get_function find every function of the output by its address.
void register_functions(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorOutput& output);
// Index of the function exported (named) `name`, or SIZE_MAX.
size_t function_index(const N64Zephro::ProgramContext& context, const std::string& name);

// A differential program: C and assembly sources built at one optimisation level into a mod, and
// the same sources linked with qemu_main.c and run under qemu-mips for the reference: the result
// words that run_all(out) writes, in host order.
struct DifferentialProgram {
    std::filesystem::path dir;
    N64Zephro::ProgramContext context;
    std::vector<uint32_t> reference;
};
// `flags` are the compiler's (kMipsFlags without its -O2 and division option, plus `flags`);
// `exports` go to the symbol-file tool (run_all is exported). False (failures recorded) on any error.
bool build_differential(const std::vector<std::filesystem::path>& sources, const std::string& flags, const std::string& scratch,
                        const std::string& exports, DifferentialProgram& out);
// Places the program at its link addresses, translates it, runs run_all and compares its words
// with the reference (failures name the word).
void expect_run_all_matches(const DifferentialProgram& program, uint8_t* rdram);

// A context with a stack; args go to a0..a3.
struct Call {
    GuestContext ctx;
    explicit Call(std::vector<uint32_t> args = {}, uint32_t sp = 0x807FFF00u);
    void run(GuestFunction* f, uint8_t* rdram) { f(rdram, &ctx); }
    uint32_t v0() const { return static_cast<uint32_t>(ctx.r2); }
};

// What the recording host functions saw.
extern std::vector<uint32_t> triggered_events;
extern std::vector<uint64_t> hooks_run;

} // namespace livetest
