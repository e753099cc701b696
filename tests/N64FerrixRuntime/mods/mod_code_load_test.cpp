// Loading mod code: placement in guest memory, code handles (translated, native library, table),
// linking of imports, exports, callbacks and events across several real compiled mods, and every
// status of these stages.
#include "mod_code_support.h"
#include "mod_symbols_writer.h"
#include "test_parts.h"

#include <N64Zephro/mod_symbols.h>
#include <zephro/save.h>

#include <regex>
#include <sstream>

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace code_load {

using namespace modcode;
using namespace zephro::mods;

// Exports of the runtime that the fixtures import from "*".
void test_twice(std::uint8_t*, GuestContext* ctx) {
    // Works on the low 32 bits of the argument as a signed number and sign-extends the result, the
    // form in which MIPS registers hold 32-bit values.
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx->r4) * 2));
}
// A mod-aware export gets the calling mod's index as an extra argument; returning it lets a test
// compare it with the registry's index for that mod.
void test_mod_index(std::uint8_t*, GuestContext* ctx, std::uint64_t mod_index) { ctx->r2 = mod_index; }
// Adds one, so that use(1) of caller.c returns 2 when the import is linked.
void ext_fn(std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4 + 1; }

// A game section at ROM 0x1000 / RAM 0x80100000 with no functions, so that symbol files may
// name it while its functions do not exist; and a code module at ROM 0x2000 that has
// relocations (it moves while the game runs).
SectionRelocRecord module_relocs[1] = {{0x0, 0x10, 1, 5}};
// The position in this array is the section number in messages: the moving module is "game section
// 1". Both function lists are null with a count of 0, and only the second entry has relocation
// records, which is what marks it as moving.
CodeSectionRecord game_sections[2] = {{0x1000, 0x80100000, 0x100, nullptr, 0, nullptr, 0, 0},
                                      {0x2000, 0x80200000, 0x100, nullptr, 0, module_relocs, 1, 1}};

// Fills the runtime's tables once for both suites in this part. The sections are registered before
// init_overlays sets the tables up, and the exports are in place before the first mod is linked.
class RuntimeExports : public ::testing::Environment {
public:
    void SetUp() override {
        if (!testparts::runs_suite({"ModCodeLoad", "ModLoadTool"})) {
            return;
        }
        zephro::overlays::register_overlays({game_sections, 2, 2}, {nullptr, 0});
        zephro::overlays::init_overlays();
        zephro::overlays::register_base_export("test_twice", &test_twice);
        zephro::overlays::register_mod_aware_export("test_mod_index", &test_mod_index);
        zephro::overlays::register_base_export("ext_fn", &ext_fn);
        // Shares the function of test_twice, so translated code of offline_mod.c computes 7x + 2x,
        // which is 45 for 5.
        zephro::overlays::register_base_export("off_twice", &test_twice);
    }
};
// Owned and run by GoogleTest; the variable is there only for the registration its initialiser
// makes.
const auto* const runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeExports);

// The dependency "." is the mod itself, through which a subscribes to its own event. A callback is
// written as dependency:event=function, and a_log is exported because b's callbacks write to a's
// log through it.
const std::string kModA = "--dependency b --dependency . --import b:b_triple --event a_event --dependency-event .:a_event "
                          "--callback .:a_event=a_on_event --export a_log --export a_log_at --export a_add --export a_calls_b "
                          "--export a_fire";
// The function b_own_impl is exported under the name b_own, so the import .:b_own comes back to
// b's own code. native_mul is imported from a like any other export, although a's native library
// provides it.
const std::string kModB = "--dependency a --dependency '*' --dependency . --dependency optdep --import a:a_add --import a:a_log "
                          "--import a:native_mul --import '*:test_twice' --import '*:test_mod_index' --import .:b_own "
                          "--import optdep:opt_func --event b_event --dependency-event a:a_event --dependency-event .:b_event "
                          "--callback a:a_event=b_on_a_event --callback .:b_event=b_on_own_event --export b_triple "
                          "--export b_own_impl=b_own --export b_run --export b_index --export b_fire --export b_call_opt "
                          "--export b_address_of_a_add --export b_call_through_pointer";

// Mods a and b of the fixtures, with a's native library "extra".
void make_linked_pair(const TempApp& temp) {
    // The two manifests name each other, so whichever mod comes first, one import points forward
    // in the load order. The manifest also lists which functions the library "extra" adds to a's
    // exports.
    code_mod(temp, "a.nzm", "a", "mod_a.c", kModA, {{"dependencies", {"b"}}, {"native_libraries", {{"extra", {"native_mul"}}}}});
    code_mod(temp, "b.nzm", "b", "mod_b.c", kModB, {{"dependencies", {"a"}}, {"optional_dependencies", {"optdep"}}});
    install_library(temp, ZEPHRO_NATIVE_V1, "extra.so");
}

TEST(ModCodeLoad, LinkedModsComputeWhatTheirSourceComputes) {
    TempApp temp("code_linked");
    make_linked_pair(temp);
    Mods mods(temp);
    mods.rescan();
    // The order of the callbacks and the event numbers checked below depend on a coming before b.
    move_mod_in_order("vareth", "a", 0);
    GuestRam ram;
    std::uint8_t* rdram = ram.rdram();
    CodeStagesResult result = mods.load({"a", "b"}, rdram);
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    EXPECT_GT(result.size_used, 0u);

    EXPECT_EQ(mods.call(rdram, "a", "a_add", {2, 3}), 5);
    EXPECT_EQ(mods.call(rdram, "a", "a_calls_b", {4}), 13); // b comes later in the load order
    // a_add(5, 1) + b_own(5) + native_mul(5, 2) + test_twice(5)
    EXPECT_EQ(mods.call(rdram, "b", "b_run", {5}), 6 + 105 + 10 + 10);
    // The host function receives the index of the mod that made the call, so b must see its own
    // index and not a's.
    EXPECT_EQ(static_cast<std::size_t>(mods.call(rdram, "b", "b_index")), mods.index_of("b"));
    // Taking an import's address gives where the exporting mod placed it; a host function's
    // address calls it through get_function.
    EXPECT_EQ(static_cast<std::uint32_t>(mods.call(rdram, "b", "b_address_of_a_add")), mods.address_of("a", "a_add"));
    EXPECT_EQ(mods.call(rdram, "b", "b_call_through_pointer", {21}), 42);

    // a's event: a's own callback, then b's (load order); b's own event: b's callback.
    EXPECT_EQ(mods.call(rdram, "a", "a_fire", {7}), 2);
    EXPECT_EQ(mods.call(rdram, "a", "a_log_at", {0}), 7);
    EXPECT_EQ(mods.call(rdram, "a", "a_log_at", {1}), 70);
    mods.call(rdram, "b", "b_fire", {3});
    // The log goes on at index 2, and b's callback on its own event multiplies by 100.
    EXPECT_EQ(mods.call(rdram, "a", "a_log_at", {2}), 300);
    // a's one event comes first, then b's.
    EXPECT_EQ(mods.mod("a").code_handle->get_base_event_index(), zephro::overlays::num_base_events());
    EXPECT_EQ(mods.mod("b").code_handle->get_base_event_index(), zephro::overlays::num_base_events() + 1);
    EXPECT_EQ(event_count(), zephro::overlays::num_base_events() + 2);

    // The unmet optional dependency links, and ends the process only when called.
    EXPECT_EXIT(mods.call(rdram, "b", "b_call_opt", {1}), ::testing::ExitedWithCode(1),
                "Fatal error in mod \"Mod b\": Called function \"opt_func\" in unmet optional dependency "
                "\"optdep\"\\.");
}

// ---------------------------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------------------------

struct ElfSection {
    std::string name;
    std::string type;
    std::uint32_t size = 0;
    // Used as a divisor when a zero-filled section is placed, so the default is 1 and not 0.
    std::uint32_t align = 1;
};

// The allocated sections of an object as readelf lists them, in header order.
std::vector<ElfSection> elf_sections(const fs::path& object) {
    std::string out;
    // The wide format keeps each section on one line, which the line-by-line matching below relies
    // on.
    testtools::run("mips-linux-gnu-readelf -SW " + quote(object.string()), &out);
    std::vector<ElfSection> sections;
    // Captures name, type, size, flags and alignment. The flags must contain A, so sections that
    // take no memory at run time do not match.
    std::regex line(R"(\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*A\S*)\s+\d+\s+\d+\s+(\d+))");
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            // readelf prints sizes in hexadecimal and alignments in decimal, hence the two
            // conversions. Group 4 holds the flags and serves only as a filter.
            sections.push_back({m[1], m[2], static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16)),
                                static_cast<std::uint32_t>(std::stoul(m[5]))});
        }
    }
    return sections;
}

TEST(ModCodeLoad, PlacedDataEqualsTheObjectLinkedByBinutilsAtTheChosenAddresses) {
    TempApp temp("code_placement");
    fs::path dir = build_mod_files(temp, "plc", "placement.c", "--export get");
    pack(temp, "plc.nzm", manifest("plc"), {dir / "mod_syms.bin", dir / "mod_binary.bin"});
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    OpenedMod& mod = mods.mod("plc");
    // A multiple of 16, so the first section lands exactly here, and an address that is unlikely
    // to hide an unapplied relocation.
    constexpr std::uint32_t load_address = 0x81234560;
    std::uint32_t size = 0;
    CodeLoadResult placed;
    {
        // The block limits the lock to the load itself; the registry is used only while its mutex
        // is held.
        std::lock_guard lock(mod_registry_mutex);
        placed = mod_registry->load_mod_symbols(ram.rdram(), {}, mod, load_address, false, size);
    }
    ASSERT_TRUE(placed.ok()) << placed.error_or({}).describe();

    // The same rule as the symbol-file tool: each section with bytes is a mod section; a
    // zero-filled one continues the one before it.
    std::vector<ElfSection> elf = elf_sections(dir / "placement.o");
    // The script puts each section where the loader put it. The linker then works out the pointers
    // on its own, and its bytes serve as the expected result.
    std::string script = "SECTIONS {\n";
    std::vector<std::pair<std::string, std::uint32_t>> placed_sections; // name, address
    // Counts only sections that have bytes, because a zero-filled one gets no entry of its own in
    // section_addresses.
    std::size_t mod_section = 0;
    std::uint32_t used_in_section = 0;
    std::uint32_t expected = load_address;
    for (const ElfSection& s : elf) {
        // Objects can carry other allocated sections, such as .reginfo, which are not part of the
        // mod and must not advance the counters.
        const bool ours = s.size != 0 && (s.name.starts_with(".text") || s.name.starts_with(".rodata") ||
                                          s.name.starts_with(".data") || s.name.starts_with(".bss"));
        if (!ours) {
            continue;
        }
        std::uint32_t address = 0;
        if (s.type == "NOBITS") {
            // A zero-filled section needs one before it to continue, and without this check the
            // index below would wrap around.
            ASSERT_GT(mod_section, 0u);
            // Rounds the used bytes up to the section's alignment: 0x2C used bytes with an
            // alignment of 16 give 0x30.
            used_in_section = (used_in_section + s.align - 1) / s.align * s.align;
            address = mod.section_addresses[mod_section - 1] + used_in_section;
            used_in_section += s.size;
        } else {
            ASSERT_LT(mod_section, mod.section_addresses.size());
            address = mod.section_addresses[mod_section];
            EXPECT_EQ(address, expected) << s.name;
            const auto& section = mod.context.sections[mod_section];
            // The end, zero-filled part included, is rounded up to 16 and a gap of 0x400 follows.
            // A section of 0x123 bytes at 0x81000000 would put the next one at 0x81000530.
            expected = ((address + section.size + section.bss_size + 15) & ~15u) + 0x400;
            // Starts the count anew for the zero-filled sections that may follow this one.
            used_in_section = s.size;
            mod_section++;
            placed_sections.emplace_back(s.name, address);
        }
        char line[160];
        // Each output section keeps its input name, so that objcopy can pick it out later. NOLOAD
        // gives a zero-filled section its address without putting bytes into the file.
        std::snprintf(line, sizeof(line), "  %s 0x%08X %s: { *(%s) }\n", s.name.c_str(), address,
                      s.type == "NOBITS" ? "(NOLOAD) " : "", s.name.c_str());
        script += line;
    }
    script += "}\n";
    // Each section the loader placed was met in the object, so none went unchecked.
    EXPECT_EQ(mod_section, mod.section_addresses.size());
    // The reported size includes the gap after the last section, because expected already points
    // past it.
    EXPECT_EQ(size, expected - load_address);
    write_file(temp.root / "link.ld", script);
    std::string out;
    // The entry point is set to 0 since the object has no start symbol. The linker's error output
    // is joined to out, so a failure prints it together with the script.
    ASSERT_EQ(testtools::run("mips-linux-gnu-ld -EB --no-check-sections -e 0 -T " + quote((temp.root / "link.ld").string()) +
                                 " -o " + quote((temp.root / "linked.elf").string()) + " " +
                                 quote((dir / "placement.o").string()) + " 2>&1",
                             &out),
              0)
        << out << script;
    for (const auto& [name, address] : placed_sections) {
        if (name.starts_with(".text")) {
            continue; // code keeps its %hi/%lo pairs as linked: translation applies them
        }
        const fs::path bytes_file = temp.root / ("section" + name + ".bin");
        ASSERT_EQ(testtools::run("mips-linux-gnu-objcopy -O binary --only-section=" + name + " " +
                                 quote((temp.root / "linked.elf").string()) + " " + quote(bytes_file.string())),
                  0);
        std::vector<std::uint8_t> linked = livetest::read_file(bytes_file);
        // An empty file would let the loop below pass without comparing a byte.
        ASSERT_FALSE(linked.empty()) << name;
        for (std::size_t i = 0; i < linked.size(); i++) {
            ASSERT_EQ(zephro::mem_read_u8(ram.rdram(), address + static_cast<std::uint32_t>(i)), linked[i])
                << name << " byte " << i;
        }
    }
}

// Writes a mod of two data sections (0x123 and 0x10 bytes) with the given section flags.
fs::path two_section_mod(const TempApp& temp, const std::string& id, std::uint32_t flags) {
    testtools::SymbolFileWriter w;
    w.sections.push_back({.flags = flags, .rom_addr = 0, .ram_addr = 0x81800000, .size = 0x123});
    // 0x130 is 0x123 rounded up to 16, both in the file and in the link address, so the binary
    // below needs 0x130 + 0x10 = 0x140 bytes.
    w.sections.push_back({.flags = flags, .rom_addr = 0x130, .ram_addr = 0x81800130, .size = 0x10});
    std::vector<std::uint8_t> binary(0x140, 0);
    // Marks the last byte of the first section, so one read tells whether the whole section was
    // copied.
    binary[0x122] = 0x5A;
    fs::path dir = temp.root / "build" / id;
    fs::create_directories(dir);
    const std::vector<std::uint8_t> syms = w.bytes();
    write_file(dir / "mod_syms.bin", std::string(syms.begin(), syms.end()));
    write_file(dir / "mod_binary.bin", std::string(binary.begin(), binary.end()));
    return pack(temp, id + ".nzm", manifest(id), {dir / "mod_syms.bin", dir / "mod_binary.bin"});
}

TEST(ModCodeLoad, SectionsAreRoundedTo16BytesWithGapsAndFixedSectionsStayPut) {
    TempApp temp("code_gaps");
    two_section_mod(temp, "gaps", 0);
    two_section_mod(temp, "fixed", 3); // fixed address, globally loaded
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    constexpr std::uint32_t L = 0x81000000;
    std::uint32_t size = 0;
    // Held to the end of the test because the references into the registry are used throughout. It
    // is declared last of the objects used here and so is released before ram and mods are
    // destroyed.
    std::lock_guard lock(mod_registry_mutex);
    OpenedMod& gaps = mod_registry->opened_mod_mut(mod_registry->find_mod_index("gaps").value());
    CodeLoadResult placed = mod_registry->load_mod_symbols(ram.rdram(), {}, gaps, L, false, size);
    ASSERT_TRUE(placed.ok()) << placed.error_or({}).describe();
    // The first section's 0x123 bytes round up to 0x130, and the gap of 0x400 brings the second to
    // 0x530.
    EXPECT_EQ(gaps.section_addresses, (std::vector<std::uint32_t>{L, L + 0x530}));
    // The second section ends at 0x530 + 0x10 = 0x540, and the gap after it is counted too, which
    // gives 0x940.
    EXPECT_EQ(size, 0x940u);
    EXPECT_EQ(zephro::mem_read_u8(ram.rdram(), L + 0x122), 0x5A);

    OpenedMod& fixed = mod_registry->opened_mod_mut(mod_registry->find_mod_index("fixed").value());
    placed = mod_registry->load_mod_symbols(ram.rdram(), {}, fixed, L, false, size);
    ASSERT_TRUE(placed.ok()) << placed.error_or({}).describe();
    // Sections with fixed addresses take nothing from the load area; the call overwrites the 0x940
    // left by the other mod.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fixed.section_addresses, (std::vector<std::uint32_t>{0x81800000, 0x81800130}));
    EXPECT_EQ(zephro::mem_read_u8(ram.rdram(), 0x81800000 + 0x122), 0); // not copied
}

// ---------------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------------

fs::path raw_mod(const TempApp& temp, const std::string& id, const std::vector<std::uint8_t>* syms,
                 const std::vector<std::uint8_t>* binary) {
    // Packs a mod from given bytes instead of compiled code. A null pointer leaves that file out
    // of the package, which is how the cases with only one of the two files are made.
    fs::path dir = temp.root / "raw" / id;
    fs::create_directories(dir);
    std::vector<fs::path> files;
    if (syms != nullptr) {
        write_file(dir / "mod_syms.bin", std::string(syms->begin(), syms->end()));
        files.push_back(dir / "mod_syms.bin");
    }
    if (binary != nullptr) {
        write_file(dir / "mod_binary.bin", std::string(binary->begin(), binary->end()));
        files.push_back(dir / "mod_binary.bin");
    }
    return pack(temp, id + ".nzm", manifest(id), files);
}

// One section of 0x10 bytes at 0x81800000 holding one function.
testtools::SymbolFileWriter one_function_mod() {
    testtools::SymbolFileWriter w;
    // The function starts at offset 0 and is 8 bytes long, which leaves the word at 0xC free for a
    // data pointer in one of the cases.
    w.sections.push_back({.rom_addr = 0, .ram_addr = 0x81800000, .size = 0x10, .functions = {{0, 8}}});
    return w;
}

TEST(ModCodeLoad, ReadingSymbolsGivesEachStatusWithItsDetail) {
    TempApp temp("code_symbol_statuses");
    const std::vector<std::uint8_t> code = {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> good = one_function_mod().bytes();
    const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 's', 'y', 'm', 'b', 'o', 'l', 's', '!', '!'};
    raw_mod(temp, "only_syms", &good, nullptr);
    raw_mod(temp, "only_bin", nullptr, &code);
    raw_mod(temp, "garbage", &garbage, &code);

    testtools::SymbolFileWriter undeclared = one_function_mod();
    // The manifest lists no dependencies. The runtime's "*" needs no entry there, so "x" is the
    // one that causes the refusal.
    undeclared.dependencies.push_back({0, undeclared.name("x")[0], 1});
    undeclared.dependencies.push_back({0, undeclared.name("*")[0], 1});
    const std::vector<std::uint8_t> undeclared_bytes = undeclared.bytes();
    raw_mod(temp, "undeclared", &undeclared_bytes, &code);

    testtools::SymbolFileWriter hooked = one_function_mod();
    // No function is registered at this address. Reading the symbols accepts the hook all the
    // same, so the outcome depends only on whether hooks are allowed.
    hooked.hooks.push_back({0, 0x1000, 0x80100010, 0});
    const std::vector<std::uint8_t> hooked_bytes = hooked.bytes();
    raw_mod(temp, "hooked", &hooked_bytes, &code);

    testtools::SymbolFileWriter huge = one_function_mod();
    // 512 MiB of zero-filled data declared by a tiny file: the size has to be checked against
    // guest memory before anything is placed.
    huge.sections[0].bss_size = 0x20000000;
    const std::vector<std::uint8_t> huge_bytes = huge.bytes();
    raw_mod(temp, "huge_bss", &huge_bytes, &code);

    testtools::SymbolFileWriter pointer = one_function_mod();
    pointer.dependencies.push_back({0, pointer.name("*")[0], 1});
    const auto import_name = pointer.name("ext_fn");
    pointer.imports.push_back({import_name[0], import_name[1], 0});
    // Puts a relocation on the word at offset 0xC that refers to the import. The message names it
    // by its link address, 0x81800000 + 0xC, and not by the load address.
    pointer.sections[0].relocs.push_back({0xC, 2, 0, 0xFFFFFFFE});
    const std::vector<std::uint8_t> pointer_bytes = pointer.bytes();
    raw_mod(temp, "import_pointer", &pointer_bytes, &code);

    N64Zephro::ProgramContext scratch;
    // The expected detail is taken from the reader itself, so this case checks that its reason is
    // passed on whole, whatever its wording.
    const std::string garbage_reason =
        N64Zephro::read_mod_symbols(garbage, code, zephro::overlays::get_sections_by_rom(), scratch).reason;
    // With an empty reason the comparison could not tell a forwarded detail from a lost one.
    ASSERT_FALSE(garbage_reason.empty());

    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    struct Case {
        std::string id;
        // Whether this load may use hooks; the same mod is refused with false and accepted with
        // true.
        bool hooks;
        CodeModLoadStatus status;
        std::string detail;
    };
    const Case cases[] = {
        {"only_syms", false, code_status::HasSymsButNoBinary, ""},
        {"only_bin", false, code_status::HasBinaryButNoSyms, ""},
        {"garbage", false, code_status::FailedToParseSyms, garbage_reason},
        {"undeclared", false, code_status::MissingDependencyInManifest, ""},
        {"hooked", false, code_status::HooksUnavailable, ""},
        {"hooked", true, code_status::Good, ""},
        {"huge_bss", false, code_status::FailedToParseSyms, "section 0 does not fit in guest memory at 0x81000000"},
        {"import_pointer", false, code_status::FailedToParseSyms,
         "data pointer to an import or event at 0x8180000C is not supported"},
    };
    for (const Case& c : cases) {
        std::uint32_t size = 0;
        std::lock_guard lock(mod_registry_mutex);
        OpenedMod& mod = mod_registry->opened_mod_mut(mod_registry->find_mod_index(c.id).value());
        CodeLoadResult result =
            mod_registry->load_mod_symbols(ram.rdram(), zephro::overlays::get_sections_by_rom(), mod, 0x81000000, c.hooks, size);
        // A successful result holds no error, so error_or gives the default one, which has to
        // equal Good with an empty detail.
        EXPECT_EQ(result.error_or({}).status, c.status) << c.id;
        EXPECT_EQ(result.error_or({}).detail, c.detail) << c.id;
    }
    // Hooks of one function share a slot per position; entry and return get two.
    std::lock_guard lock(mod_registry_mutex);
    // The refused load of "hooked" reserved nothing, and the accepted one reserved a single slot
    // for its one hook.
    EXPECT_EQ(mod_registry->hook_slot_count(), 1u);
}

TEST(ModCodeLoad, LoadingAndLinkingCodeGivesEachStatusWithItsDetail) {
    TempApp temp("code_statuses");
    // Shared by the mods built from offline_mod.c, so that their results differ only by which code
    // runs: the translation, a native library or a table.
    const std::string offline = "--dependency '*' --import '*:off_twice' --export off_calc";
    // Native code: the package name decides, case included.
    code_mod(temp, "a.offline.nzm", "offa", "offline_mod.c", offline);
    install_library(temp, ZEPHRO_NATIVE_V1, "a.offline.so");
    code_mod(temp, "offline.nzm", "offb", "offline_mod.c", offline);
    {
        // Package extensions are matched exactly, so this one is a folder mod.
        fs::path dir = build_mod_files(temp, "offc", "offline_mod.c", offline);
        // A folder whose name looks like an offline package in capitals. It is filled with the
        // same two files that a package would hold.
        temp.folder_mod("A.OFFLINE.NZM", {{"mod.json", manifest("offc")}});
        fs::copy_file(dir / "mod_syms.bin", temp.mods / "A.OFFLINE.NZM/mod_syms.bin");
        fs::copy_file(dir / "mod_binary.bin", temp.mods / "A.OFFLINE.NZM/mod_binary.bin");
    }
    // This library and the next have the names that offb and offc would use if they counted as
    // offline mods. Their result of 45 shows that the libraries were left alone.
    install_library(temp, ZEPHRO_NATIVE_V1, "offline.so");
    install_library(temp, ZEPHRO_NATIVE_V1, "A.OFFLINE.so");
    code_mod(temp, "gone.offline.nzm", "gone", "offline_mod.c", offline);
    code_mod(temp, "nover.offline.nzm", "nover", "offline_mod.c", offline);
    install_library(temp, ZEPHRO_NATIVE_UNVERSIONED, "nover.offline.so");
    code_mod(temp, "vtwo.offline.nzm", "vtwo", "offline_mod.c", offline);
    install_library(temp, ZEPHRO_NATIVE_V2, "vtwo.offline.so");
    // Replaces the same game address that the mod "hk" hooks, so loading the two together brings
    // up the conflict between a hook and native code.
    code_mod(temp, "rp.offline.nzm", "rp", "offline_mod.c", offline + " --replace off_calc=0x1000:0x80100010");
    install_library(temp, ZEPHRO_NATIVE_V1, "rp.offline.so");
    // Other link addresses, so that their files (and keys) differ from the others'.
    code_mod(temp, "tbl.nzm", "tbl", "offline_mod.c", offline + " --base 0x81100000");
    code_mod(temp, "badtbl.nzm", "badtbl", "offline_mod.c", offline + " --base 0x81200000");

    // Extra libraries named by manifests.
    install_library(temp, ZEPHRO_NATIVE_V1, "extra.so");
    install_library(temp, ZEPHRO_NATIVE_V1, "extra2.so");
    // The file really exists at the place the name points to, so the failure of lib_escape comes
    // from refusing the path and not from an absent library.
    install_library(temp, ZEPHRO_NATIVE_V1, "../extra.so"); // in the app folder, outside "mods"
    const std::string caller = "--dependency '*' --import '*:ext_fn' --event ev --export use --export cb";
    code_mod(temp, "dep.nzm", "dep", "caller.c", caller, {{"native_libraries", {{"extra", {"native_dep"}}}}});
    code_mod(temp, "lib_missing.nzm", "lib_missing", "caller.c", caller, {{"native_libraries", {{"missing", json::array()}}}});
    code_mod(temp, "lib_escape.nzm", "lib_escape", "caller.c", caller);
    code_mod(temp, "export_missing.nzm", "export_missing", "caller.c", caller, {{"native_libraries", {{"extra", {"f"}}}}});
    code_mod(temp, "export_twice.nzm", "export_twice", "caller.c", caller,
             {{"native_libraries", {{"extra", {"native_mul", "native_mul"}}}}});
    code_mod(temp, "export_two_libs.nzm", "export_two_libs", "caller.c", caller,
             {{"native_libraries", {{"extra", {"native_mul"}}, {"extra2", {"native_mul"}}}}});
    code_mod(temp, "untranslatable.nzm", "untranslatable", "untranslatable.S", "");
    // The symbol names offset 0x10 in the first game section, which has no functions registered,
    // so the reference cannot be resolved.
    code_mod(temp, "reference.nzm", "reference", "calls_game.c", "--game-symbol game_fn=0x1000:0x10");
    // The import is looked up among the mod's own exports, and there is no ext_fn there although
    // the runtime has one.
    code_mod(temp, "no_import.nzm", "no_import", "caller.c", "--dependency . --import .:ext_fn --event ev");
    code_mod(temp, "no_event.nzm", "no_event", "caller.c", caller + " --dependency-event '*:nope' --callback '*:nope=cb'");
    // This mod and "optional" are built alike and subscribe to an event of a mod that is not
    // loaded. Only the manifest differs: a required dependency stops the load, an optional one
    // drops the callback.
    code_mod(temp, "required.nzm", "required", "caller.c",
             caller + " --dependency req --dependency-event req:evt --callback req:evt=cb", {{"dependencies", {"req"}}});
    code_mod(temp, "optional.nzm", "optional", "caller.c",
             caller + " --dependency req --dependency-event req:evt --callback req:evt=cb", {{"optional_dependencies", {"req"}}});
    code_mod(temp, "hk.nzm", "hk", "caller.c", caller + " --hook use=0x1000:0x80100010");

    Mods mods(temp);
    mods.rescan();
    // The name is set after the scan, directly in the opened mod, so that the refusal has to come
    // from the code loading stage.
    mods.mod("lib_escape").manifest.native_libraries = {{"../extra", {"native_mul"}}};

    // A table built into the program for "tbl"; "badtbl"'s table has the wrong function count.
    static GuestFunction* table_functions[2] = {[](std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4 + 5000; },
                                                [](std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4 + 5000; }};
    static GuestFunction* table_imports[1];
    // The start value only has to differ from the real event index, so that the later check shows
    // that the load wrote it. The other empty slots here are filled by the load in the same way.
    static std::uint32_t table_event_index = 77;
    static const std::int32_t* table_reference_sections = nullptr;
    static std::int32_t table_sections[2];
    // Static like its parts, because the registry is given its address and uses it in the loads
    // that follow.
    static PrebuiltCodeTable table{
        2, table_functions, table_imports, nullptr, &table_event_index, &table_reference_sections, table_sections};
    // Claims one function where the mod has two, which makes the loader refuse the table.
    static PrebuiltCodeTable bad_table{
        1, table_functions, table_imports, nullptr, &table_event_index, &table_reference_sections, table_sections};
    {
        const fs::path build = temp.root / "build";
        const auto key = [&](const std::string& id) {
            // The key covers the binary first and the symbols second. They are read from the build
            // folder, which holds the same files that went into the package.
            return fnv1a_mod_code_key(livetest::read_file(build / id / "mod_binary.bin"),
                                      livetest::read_file(build / id / "mod_syms.bin"));
        };
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_prebuilt_table(key("tbl"), &table);
        mod_registry->add_prebuilt_table(key("badtbl"), &bad_table);
    }

    GuestRam ram;
    const std::string mods_folder = temp.mods.string();
    struct Case {
        std::vector<std::string> ids;
        bool hooks;
        // The expected lines as describe() prints them; an empty list means that the load has to
        // succeed.
        std::vector<std::string> failures;
    };
    const std::vector<Case> cases = {
        {{"offa"}, false, {}},
        {{"offb"}, false, {}},
        {{"offc"}, false, {}},
        {{"tbl"}, false, {}},
        {{"dep"}, false, {}},
        {{"optional"}, false, {}},
        {{"gone"}, false, {"gone: Failed to load offline mod library:" + mods_folder + "/gone.offline.so"}},
        {{"badtbl"}, false, {"badtbl: Failed to load offline mod library:badtbl"}},
        {{"nover"}, false, {"nover: Mod DLL does not specify an API version:nover.offline.so"}},
        {{"vtwo"}, false, {"vtwo: Mod DLL has an unsupported API version:vtwo.offline.so:2"}},
        {{"hk", "rp"}, true, {"rp: Offline retranslated mod has a function hooked by another mod"}},
        {{"lib_missing"}, false, {"lib_missing: Failed to load mod library:missing.so"}},
        {{"lib_escape"}, false, {"lib_escape: Failed to load mod library:../extra.so"}},
        {{"export_missing"}, false, {"export_missing: Failed to find native export:extra:f"}},
        {{"export_twice"}, false, {"export_twice: Duplicate exports in mod:native_mul"}},
        {{"export_two_libs"}, false, {"export_two_libs: Duplicate exports in mod:native_mul"}},
        {{"reference"}, false, {"reference: Reference symbol does not exist:section: 0 func offset: 0x10"}},
        {{"no_import"}, false, {"no_import: Imported function not found:.:ext_fn"}},
        {{"no_event"}, false, {"no_event: Event for callback not found:*:nope"}},
        {{"required"},
         false,
         {"required: Code mod loading internal error:Failed to find callback dependency while loading code: req"}},
    };
    for (const Case& c : cases) {
        CodeStagesResult result = mods.load(c.ids, ram.rdram(), c.hooks);
        EXPECT_EQ(describe(result), c.failures) << c.ids[0];
        // A failed load leaves nothing that could be called, so the checks below are for
        // successful cases only.
        if (!result.failures.empty()) {
            continue;
        }
        const std::string& id = c.ids[0];
        if (id.starts_with("off")) {
            // helper(5) + off_twice(5), plus 1000 where the library's code ran.
            EXPECT_EQ(mods.call(ram.rdram(), id, "off_calc", {5}), id == "offa" ? 1045 : 45) << id;
        } else if (id == "tbl") {
            // 5 + 5000, so the table's function ran and no translation took its place.
            EXPECT_EQ(mods.call(ram.rdram(), id, "off_calc", {5}), 5005);
            EXPECT_EQ(table_event_index, zephro::overlays::num_base_events());
            EXPECT_EQ(table_imports[0], &test_twice);
            EXPECT_EQ(table_reference_sections, zephro::overlays::base_section_addresses);
            // The section was linked at 0x81100000, and the table receives the address where it
            // was placed instead.
            EXPECT_EQ(static_cast<std::uint32_t>(table_sections[0]), zephro::kModCodeStart);
        } else if (id == "dep") {
            // The extra library's own dependency was found beside it.
            EXPECT_EQ(host_function(*mods.mod("dep").find_export("native_dep")) != nullptr, true);
            livetest::Call call;
            // Calls the library's function directly with a context of its own, without going
            // through mods.call.
            host_function (*mods.mod("dep").find_export("native_dep"))(ram.rdram(), &call.ctx);
            EXPECT_EQ(call.v0(), 4242u);
        } else if (id == "optional") {
            // use() first fires ev, which nobody listens to, and then returns ext_fn(1) = 2.
            EXPECT_EQ(mods.call(ram.rdram(), id, "use", {1}), 2); // no callback was registered
        }
    }

    // The translator's reason names the instruction and the function.
    EXPECT_EQ(describe(mods.load({"untranslatable"}, ram.rdram())),
              std::vector<std::string>{"untranslatable: Failed to retranslate mod:Unhandled instruction: sync (in "
                                       "function 0 at 0x81000000)"});
}

// A data word that points into a game section holds the section's address plus the offset once
// the mod is placed; one into a code module, which moves while the game runs, refuses the mod.
TEST(ModCodeLoad, ADataWordIntoAGameSectionIsRelocatedOrRefused) {
    TempApp temp("code_game_pointer");
    code_mod(temp, "fixed.nzm", "fixed", "game_pointer.S", "--game-symbol game_word=0x1000:0x20 --export read_pointer");
    code_mod(temp, "moving.nzm", "moving", "game_pointer.S", "--game-symbol game_word=0x2000:0x8 --export read_pointer");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    CodeStagesResult result = mods.load({"fixed"}, ram.rdram());
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // The section's 0x80100000 plus 0x20 for game_word; the remaining 4 is the offset in the
    // fixture's data word.
    EXPECT_EQ(static_cast<std::uint32_t>(mods.call(ram.rdram(), "fixed", "read_pointer")), 0x80100024u);
    const std::vector<std::string> refused = describe(mods.load({"moving"}, ram.rdram()));
    ASSERT_EQ(refused.size(), 1u);
    // The address depends on how the fixture is laid out, so any eight upper-case digits match.
    // The section number is the position in game_sections.
    EXPECT_TRUE(std::regex_match(refused[0], std::regex("moving: Failed to parse mod symbol file:data pointer at 0x[0-9A-F]{8} "
                                                        "into game section 1 is not supported: that section moves while "
                                                        "the game runs")))
        << refused[0];
}

std::string hex_address(std::uint32_t value) {
    char text[16];
    // Eight upper-case digits with leading zeros, the form in which the runtime prints an address
    // in its message.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A load that fails takes the functions it entered in the runtime's function table out again, so
// that after the rescan that releases their code no lookup finds it (ASan: no use after free).
TEST(ModCodeLoad, AFailedLoadLeavesNoFunctionOfItsModsInTheFunctionTable) {
    TempApp temp("code_failed_table");
    code_mod(temp, "sys.nzm", "sys", "syscall.S", "--export do_syscall --export do_trap");
    code_mod(temp, "lost.nzm", "lost", "caller.c", "--dependency . --import .:ext_fn --event ev");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    // "sys" has nothing wrong with it and gets as far as entering its functions; the failure of
    // "lost" then has to undo that work too.
    EXPECT_EQ(describe(mods.load({"sys", "lost"}, ram.rdram())),
              std::vector<std::string>{"lost: Imported function not found:.:ext_fn"});
    // Taken before the first rescan, because the rescan releases the mod's code while the number
    // is still needed for the second round.
    const std::uint32_t address = mods.address_of("sys", "do_trap");
    for (int round = 0; round < 2; round++) { // before the rescan and after it
        // The lookup ends the process when it finds nothing, so it runs in a child process and the
        // test can go on to the next round.
        EXPECT_EXIT(get_function(address), ::testing::ExitedWithCode(1), "Failed to find function at " + hex_address(address));
        mods.rescan();
    }
}

// The texts come from one list with the numbers: the ends of the list and numbers outside it.
TEST(ModCodeLoad, StatusTextsAtTheEndsOfTheListAndOutsideIt) {
    // 0 and 23 are the two ends of the list, and 24 and -1 lie one step outside it. Numbers
    // outside get a text that repeats them.
    const std::vector<std::pair<CodeModLoadStatus, std::string>> rows = {
        {0, "Good"},
        {9, "Failed to retranslate mod"},
        {23, "Mod DLL has an unsupported API version"},
        {24, "Unknown code mod load status 24"},
        {-1, "Unknown code mod load status -1"},
    };
    for (const auto& [status, text] : rows) {
        EXPECT_EQ(describe_code_load_status(status), text) << status;
    }
}

// A syscall in mod code (there is no system to call) and a trap that fires end the program
// through the fatal path: a message naming the mod and the address, the exit line, and the
// save's pending change written to its file.
TEST(ModCodeLoad, ASyscallOrAFiredTrapInModCodeTakesTheFatalPathWithTheSaveWritten) {
    TempApp temp("code_syscall");
    code_mod(temp, "sys.nzm", "sys", "syscall.S", "--export do_syscall --export do_trap");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    CodeStagesResult result = mods.load({"sys"}, ram.rdram());
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // The trap compares a0 with zero and fires when they are equal, so 1 passes through it and the
    // 0 used below does not.
    EXPECT_EQ(mods.call(ram.rdram(), "sys", "do_trap", {1}), 0); // a0 = 1: the trap does not fire
    const fs::path save = temp.app / "saves" / "vareth.bin";
    // The messages are regular expressions, hence the escaped full stops. The order matters
    // little, as each one runs in a process of its own.
    const struct {
        const char* function;
        const char* message;
    } faults[] = {
        {"do_syscall", "Fatal error in mod \"Mod sys\": syscall at 0x81000000\\.\n"},
        {"do_trap", "Fatal error in mod \"Mod sys\": teq a0,zero at 0x81000010\\.\n"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.function);
        // Removed before each round, so that the file read afterwards can only come from this
        // round's child process.
        fs::remove(save);
        // Everything in the braces happens in the child, so its save state never reaches this
        // process. The file is the only thing that carries the result over.
        EXPECT_EXIT(
            {
                zephro::set_save_type(zephro::SaveType::Eep4k);
                zephro::init_saving(ram.rdram(), "vareth");
                const std::vector<std::uint8_t> change(16, 0x5A);
                zephro::save_write_host(change.data(), 0, 16); // pending: the writer waits for the burst to end
                mods.call(ram.rdram(), "sys", fault.function, {0});
            },
            ::testing::ExitedWithCode(1),
            std::string(fault.message) + "Exiting with exit status '1'\\. Function guest_code_fault");
        const std::string written = read_text(save);
        // The whole 512-byte save is written, not just the 16 changed bytes.
        ASSERT_EQ(written.size(), 512u);
        EXPECT_EQ(written.substr(0, 16), std::string(16, '\x5A'));
    }
}

TEST(ModLoadTool, PrintsEachModsResultAsGameStartShowsIt) {
    TempApp temp("code_tool");
    // Imports of the runtime's own exports only: the tool has no others.
    code_mod(temp, "api.nzm", "api", "api_user.c",
             "--dependency '*' --import '*:zephro_get_config_u32' --import '*:zephro_get_config_double' "
             "--import '*:zephro_get_config_string' --import '*:zephro_free_config_string' "
             "--import '*:zephro_get_mod_version' --import '*:zephro_change_save_file' "
             "--import '*:zephro_get_save_file_path' --import '*:zephro_get_mod_folder_path' "
             "--import '*:zephro_get_mod_file_path' --import '*:zephro_is_dependency_met'");
    code_mod(temp, "no_import.nzm", "no_import", "caller.c", "--dependency . --import .:ext_fn --event ev");
    std::string out;
    const std::string command = quote(ZEPHRO_MOD_LOAD_TOOL) + " " + quote(temp.app.string()) + " --all";
    // The shell's wait status holds the exit code in its second byte, so exit code 1 arrives as
    // 256.
    EXPECT_EQ(testtools::run(command + " 2>/dev/null", &out), 1 << 8) << out;
    EXPECT_NE(out.find("Mod no_import: Failed to load mod code (Imported function not found:.:ext_fn)\n"), std::string::npos)
        << out;
    // One mod that fails keeps the others from being loaded, even those with nothing wrong.
    EXPECT_NE(out.find("Mod api: not loaded (another mod failed)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2 mods, 1 failed"), std::string::npos) << out;

    // With the failing mod gone, the same command has to succeed and exit with 0.
    fs::remove(temp.mods / "no_import.nzm");
    EXPECT_EQ(testtools::run(command + " 2>/dev/null", &out), 0) << out;
    // 15 is the number of functions in api_user.c; they count although this build exports none of
    // them.
    EXPECT_TRUE(std::regex_search(out, std::regex("Mod api: loaded at 0x81000000, 15 functions\n"))) << out;
    EXPECT_NE(out.find("1 mods, 0 failed"), std::string::npos) << out;
}

} // namespace code_load
} // namespace
