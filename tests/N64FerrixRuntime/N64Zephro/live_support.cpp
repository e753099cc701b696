/*
 * Turns MIPS sources into callable host functions and checks what they compute. A program context
 * is filled by load_mod, its sections are copied into guest memory by place or load_sections, and
 * translate_all produces one host function per context entry. The matching register function must
 * then run before guest code does, because lookups by address go through one process-wide map.
 * Event and hook callbacks append to two global vectors that nothing here clears, so a test
 * comparing them empties them first.
 */
#include "live_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include <gtest/gtest.h>
#include <zephro/abi/guest_memory.h>

#include "mips_tools.h"

namespace livetest {

std::vector<uint32_t> triggered_events;
std::vector<uint64_t> hooks_run;

namespace {

// Keyed by 32-bit guest address. Registering another program at the same address replaces the
// entry, so the program registered last is the one that lookups reach.
std::unordered_map<uint32_t, GuestFunction*> functions_by_address;

class DecoderOptions : public ::testing::Environment {
public:
    void SetUp() override { zephro::mods::reset_instruction_decoder_options(); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so it is not deleted here.
const auto* const decoder_env = ::testing::AddGlobalTestEnvironment(new DecoderOptions);

// An unregistered address ends the process instead of returning null to the generated code.
GuestFunction* lookup_function(uint32_t address) {
    auto it = functions_by_address.find(address);
    if (it == functions_by_address.end()) {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", address);
        std::exit(1);
    }
    return it->second;
}

void status_write(GuestContext* ctx, uint32_t value) { ctx->status = value; }
uint32_t status_read(GuestContext* ctx) { return ctx->status; }
void switch_error(const char* name, uint32_t jump, uint32_t table) {
    // The runtime prints this on standard output; the test's copy uses standard error, where
    // death tests look.
    std::fprintf(stderr, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", name, jump, table);
    std::exit(1);
}
// Death tests match both this text and exit status 1, so the two change together with them.
void do_break(uint32_t vram) {
    std::fprintf(stderr, "Encountered break at original vram 0x%08X\n", vram);
    std::exit(1);
}
void pause_self(uint8_t*) { std::abort(); }
// The index arrives with the base event index already added: event 0 with base 5 is recorded as 5.
void trigger_event(uint8_t*, GuestContext*, uint32_t index) { triggered_events.push_back(index); }
void run_hook(uint8_t*, GuestContext*, uint64_t slot) { hooks_run.push_back(slot); }

} // namespace

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path compile(const std::filesystem::path& source, const std::filesystem::path& dir) {
    return compile(source, dir, kMipsFlags);
}

// The object is named after the source's stem, so sources compiled into one folder need distinct
// stems: a.c and a.S would both write a.o. The path is returned even when the compiler fails.
std::filesystem::path compile(const std::filesystem::path& source, const std::filesystem::path& dir, const std::string& flags) {
    auto object = dir / (source.stem().string() + ".o");
    std::string out;
    int rc =
        testtools::run("mips-linux-gnu-gcc " + flags + " -c -o '" + object.string() + "' '" + source.string() + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    return object;
}

// Works in two passes, because a relocation may target a later section whose address is not known
// until all are placed.
std::vector<int32_t> load_sections(const N64Zephro::ProgramContext& context, uint8_t* rdram, uint32_t load_address,
                                   uint32_t* end) {
    std::vector<int32_t> addresses(context.sections.size());
    uint32_t next = load_address;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const auto& s = context.sections[i];
        // A fixed section keeps its link address, takes no room in the sequence, and its bytes are
        // not copied here.
        if (s.fixed_address) {
            addresses[i] = static_cast<int32_t>(s.ram_addr);
            continue;
        }
        addresses[i] = static_cast<int32_t>(next);
        zephro::copy_bytes_to_guest(rdram, next, context.rom.data() + s.rom_addr, s.size);
        for (uint32_t b = 0; b < s.bss_size; b++) {
            zephro::mem_write_u8(rdram, next + s.size + b, 0);
        }
        // With next 0x81000000, size 0x124 and bss 0x10, the end 0x81000134 rounds up to
        // 0x81000140 and the next section starts at 0x81000540. The value stored in `end`
        // therefore includes the gap.
        next = ((next + s.size + s.bss_size + 15) & ~15u) + 0x400;
    }
    for (size_t i = 0; i < context.sections.size(); i++) {
        const auto& s = context.sections[i];
        for (const auto& r : s.relocs) {
            if (r.type != N64Zephro::RelocMips32 || r.reference_symbol) {
                continue;
            }
            // Unsigned wraparound makes this work in either direction. If the target is linked at
            // 0x2000 and loaded at 0x81000540, the shift is 0x80FFE540, and a word holding 0x2008
            // becomes 0x81000548.
            const uint32_t at = r.address - s.ram_addr + static_cast<uint32_t>(addresses[i]);
            const uint32_t shift =
                static_cast<uint32_t>(addresses[r.target_section]) - context.sections[r.target_section].ram_addr;
            zephro::mem_write_u32(rdram, at, zephro::mem_read_u32(rdram, at) + shift);
        }
    }
    if (end != nullptr) {
        *end = next;
    }
    return addresses;
}

uint32_t loaded_address(const N64Zephro::ProgramContext& context, const std::vector<int32_t>& addresses, size_t index) {
    const auto& f = context.functions[index];
    return f.vram - context.sections[f.section_index].ram_addr + static_cast<uint32_t>(addresses[f.section_index]);
}

void register_loaded_functions(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorOutput& output,
                               const std::vector<int32_t>& addresses) {
    // Both lists share one index. The output's size is checked too, since an output that is not
    // good can have no functions.
    for (size_t i = 0; i < context.functions.size() && i < output.functions.size(); i++) {
        functions_by_address[loaded_address(context, addresses, i)] = output.functions[i];
    }
}

bool load_mod(const std::filesystem::path& object, const std::filesystem::path& dir, const std::string& args,
              N64Zephro::ProgramContext& context, const N64Zephro::GameSectionMap& game_sections) {
    std::string out;
    int rc = testtools::run("python3 '" + std::string(ZEPHRO_SOURCE_DIR) + "/tools/mod_symbols/build_mod_symbols.py' '" +
                                object.string() + "' '" + dir.string() + "' " + args + " 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    // Stopping here keeps files left in the folder by an earlier run from being parsed as this
    // mod.
    if (rc != 0) {
        return false;
    }
    auto syms = read_file(dir / "mod_syms.bin");
    auto code = read_file(dir / "mod_binary.bin");
    auto status = N64Zephro::parse_mod_symbols(syms, code, game_sections, context);
    EXPECT_EQ(status, N64Zephro::ModSymbolsStatus::Good);
    // Moved only after parsing has read it. Section rom_addr values are offsets into this buffer,
    // so place and load_sections depend on it.
    context.rom = std::move(code); // the code image the analysis reads jump tables from
    return status == N64Zephro::ModSymbolsStatus::Good;
}

std::vector<int32_t> link_addresses(const N64Zephro::ProgramContext& context) {
    std::vector<int32_t> addresses;
    for (const auto& s : context.sections) {
        addresses.push_back(static_cast<int32_t>(s.ram_addr));
    }
    return addresses;
}

// Only the vector's data pointer is stored, so the vector must outlive the inputs and must not be
// resized. Local and reference sections share the table; a test with game sections replaces the
// reference pointer afterwards.
N64Zephro::LiveGeneratorInputs default_inputs(const std::vector<int32_t>& section_addresses) {
    N64Zephro::LiveGeneratorInputs in;
    in.cop0_status_write = &status_write;
    in.cop0_status_read = &status_read;
    in.switch_error = &switch_error;
    in.do_break = &do_break;
    in.get_function = &lookup_function;
    in.pause_self = &pause_self;
    in.trigger_event = &trigger_event;
    in.run_hook = &run_hook;
    in.reference_section_addresses = section_addresses.data();
    in.local_section_addresses = section_addresses.data();
    return in;
}

// No relocation pass is needed at link addresses. Unlike load_sections, this copies fixed-address
// sections as well.
void place(const N64Zephro::ProgramContext& context, uint8_t* rdram) {
    for (const auto& s : context.sections) {
        zephro::copy_bytes_to_guest(rdram, s.ram_addr, context.rom.data() + s.rom_addr, s.size);
        for (uint32_t i = 0; i < s.bss_size; i++) {
            zephro::mem_write_u8(rdram, s.ram_addr + s.size + i, 0);
        }
    }
}

// The first failing function returns before finish, leaving `output` as the caller passed it.
bool translate_all(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorInputs& inputs,
                   N64Zephro::LiveGeneratorOutput& output) {
    N64Zephro::LiveGenerator generator(context.functions.size(), inputs);
    std::vector<std::vector<uint32_t>> statics;
    for (size_t i = 0; i < context.functions.size(); i++) {
        std::string text;
        if (!N64Zephro::translate_function_live(generator, context, i, text, statics, true)) {
            return false;
        }
    }
    generator.finish(output);
    return output.good;
}

// Pairs with place; code placed by load_sections needs register_loaded_functions instead.
void register_functions(const N64Zephro::ProgramContext& context, const N64Zephro::LiveGeneratorOutput& output) {
    for (size_t i = 0; i < context.functions.size() && i < output.functions.size(); i++) {
        functions_by_address[context.functions[i].vram] = output.functions[i];
    }
}

size_t function_index(const N64Zephro::ProgramContext& context, const std::string& name) {
    for (size_t i = 0; i < context.functions.size(); i++) {
        if (context.functions[i].name == name) {
            return i;
        }
    }
    return SIZE_MAX;
}

bool build_differential(const std::vector<std::filesystem::path>& sources, const std::string& flags, const std::string& scratch,
                        const std::string& exports, DifferentialProgram& out) {
    namespace fs = std::filesystem;
    out.dir = testtools::scratch_dir(scratch);
    const std::string all_flags = std::string(kMipsBaseFlags) + " " + flags;
    std::string objects, listed, log;
    for (const fs::path& source : sources) {
        objects += " '" + compile(source, out.dir, all_flags).string() + "'";
        listed += " '" + source.string() + "'";
    }
    const fs::path combined = out.dir / "program.o";
    // A relocatable link merges the objects into the single one load_mod takes, with relocations
    // kept.
    int rc = testtools::run("mips-linux-gnu-ld -r -o '" + combined.string() + "'" + objects + " 2>&1", &log);
    EXPECT_EQ(rc, 0) << log;
    const fs::path elf = out.dir / "ref.elf", words = out.dir / "ref.bin";
    const fs::path start = fs::path(ZEPHRO_SOURCE_DIR) / "tests/N64FerrixRuntime/libzephro/mips/start.S";
    rc = testtools::run("mips-linux-gnu-gcc " + all_flags + " -nostdlib -static -Wl,--no-warn-mismatch -o '" + elf.string() +
                            "' '" + start.string() + "' '" + (kMipsDir / "qemu_main.c").string() + "'" + listed + " -lgcc 2>&1",
                        &log);
    EXPECT_EQ(rc, 0) << log;
    // Standard error is not merged here, because standard output is the binary result itself.
    rc = testtools::run("qemu-mips '" + elf.string() + "' > '" + words.string() + "'");
    EXPECT_EQ(rc, 0) << "qemu-mips";
    const std::vector<uint8_t> bytes = read_file(words);
    out.reference.clear();
    // Words are big-endian: bytes 12 34 56 78 become 0x12345678. A trailing partial word is
    // dropped.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        out.reference.push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 |
                                bytes[i + 3]);
    }
    // The checks above record failures without returning, so HasFailure is what turns them into
    // false. It also sees failures recorded earlier in the same test.
    return load_mod(combined, out.dir, "--export run_all " + exports, out.context) && !out.reference.empty() &&
           !::testing::Test::HasFailure();
}

void expect_run_all_matches(const DifferentialProgram& program, uint8_t* rdram) {
    place(program.context, rdram);
    const auto addresses = link_addresses(program.context); // read by the code while it runs here
    N64Zephro::LiveGeneratorOutput output;
    ASSERT_TRUE(translate_all(program.context, default_inputs(addresses), output)) << output.reason;
    register_functions(program.context, output);
    const size_t run_all = function_index(program.context, "run_all");
    ASSERT_NE(run_all, SIZE_MAX);
    // The result buffer, passed in a0. It must stay clear of the placed sections and of the stack
    // below 0x807FFF00.
    constexpr uint32_t kResults = 0x80400000u;
    Call call({kResults});
    call.run(output.functions[run_all], rdram);
    // Must hold before the loop, which indexes the reference by the returned count.
    ASSERT_EQ(call.v0(), program.reference.size());
    size_t mismatches = 0;
    for (uint32_t i = 0; i < call.v0(); i++) {
        const uint32_t got = zephro::mem_read_u32(rdram, kResults + 4 * i);
        // Every mismatch is counted, but only the first ten are printed.
        if (got != program.reference[i] && ++mismatches <= 10) {
            ADD_FAILURE() << "result word " << i << ": translated 0x" << std::hex << got << ", qemu 0x" << program.reference[i];
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(static_cast<uint32_t>(call.ctx.r29), 0x807FFF00u); // the stack pointer comes back balanced
}

Call::Call(std::vector<uint32_t> args, uint32_t sp) {
    init_guest_context(&ctx);
    for (size_t i = 0; i < args.size() && i < 4; i++) {
        // Registers 4 to 7 are a0 to a3; further arguments are ignored. Words are sign-extended as
        // MIPS keeps them in 64-bit registers: 0x80400000 becomes 0xFFFFFFFF80400000.
        guest_gpr(&ctx, static_cast<unsigned>(4 + i)) =
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(args[i])));
    }
    ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sp)));
}

} // namespace livetest
