// The synthetic program's host: registers the program as a game, translates its code with the
// live translator, registers the translated functions as its code section (the console-call
// entries name the runtime's own routines), stores the ROM, and runs the game with the game
// application's callback records and a recording renderer. It checks every display list that
// reaches the renderer, presses A on a virtual SDL controller after a given frame, and quits a
// given time after the first frame (on screen: after the first frame the renderer took to show),
// once the program drew at least a given number of frames; or, whichever it has reached, once
// the time limit after the first frame is over.
//
//   e2e_host --rom R --rom-hash HEX --symbols mod_syms.bin --code mod_binary.bin --app-dir D
//            [--seconds S] [--min-frames N] [--limit-seconds L] [--press-a-after N]
//            [--screen WxH [--resolution 1|2|window]]
//            [--fill-colors HEX,...] [--box-colors HEX,HEX,HEX] [--expect-mod-error] [--stop-file PATH]
//
// With --stop-file the run also ends as at its time once PATH exists (and the program drew the
// least number of frames): a test that has seen what it looks for ends the run there.
//
// With --screen the frames go to the real renderer in a window of that size (at the console's
// resolution, twice it, or the window's integer scale: the graphics settings' resolution option
// Original, Original 2x or Auto), the stand-in microcode taught to its detector (run it where the program's
// "assets" folder is); the display lists are checked on
// the way in all the same. A host built without the real renderer (E2E_HOST_SCREEN 0: the
// sanitizer runs of the headless test build no more than that test needs) refuses --screen.
//
// Mods in the app folder's "mods" (enabled in its "mods.json") load with the game. They change
// what the program draws: --fill-colors lists the fill colours a frame may have (default: the
// program's two) and --box-colors the three boxes' colours. With --expect-mod-error the start
// must fail with the runtime's "Error loading mods:" text and leave every entry of the program's
// code as it was; the host then quits.
//
// What the program prints goes to standard output; the host's own lines ("host: ...") go to
// standard error. Exit status 0 when every display list was as the program wrote it.
//
// [SECTION] The image's data block and the options
// [SECTION] The program's code
// [SECTION] Display lists
// [SECTION] The real renderer
// [SECTION] The run
#include "support/recording_renderer.h"

#include "app_main.h"
#include "guest_printf.h"
#include "hosted_game.h"
#include "sdl_output.h"

#include "N64Zephro/live_generator.h"
#include "N64Zephro/mod_symbols.h"
#include "N64Zephro/translator.h"
#include "corvane/guest_records.h"
#include "corvane/renderer_context.h"
#include "corvane/threads.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/guest_helpers.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/os_replacements.h"
#include "zephro/overlays.h"
#include "zephro/pi.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"
#include "zephro/save.h"
#include "zephro/start.h"
#include "zephroinput/controls_file.h"
#include "zephroinput/players.h"
#include "zephroui/program_config.h"
#if E2E_HOST_SCREEN
#include "zephroui_renderer/renderer_context.h"
#endif

#include "vosk/core/gbi_registry.h"

#include <xxhash.h>

#include <SDL.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEntry = 0x80000400u;
constexpr std::uint32_t kBootRom = 0x1000u;
const char* const kGameId = "synthetic.n64.e2e";

// ============================================================================================
// [SECTION] The image's data block and the options
// ============================================================================================

// The data block of the image (see make_rom.py).
constexpr std::size_t kDataRom = 0x110000;
constexpr std::size_t kUcodeBytes = 0x200;
constexpr std::size_t kTextureOffset = 0x400;
constexpr std::size_t kTextureBytes = 32 * 32 * 2;
constexpr std::uint32_t kFramebuffers[2] = {0x00200000u, 0x00240000u};
constexpr std::uint32_t kFillNormal = 0x00210021u;
constexpr std::uint32_t kFillPressed = 0x80018001u;

struct Options {
    fs::path rom, symbols, code, app_dir;
    std::uint64_t rom_hash = 0;
    double seconds = 3.0;
    std::uint32_t min_frames = 0;    // the run lasts until the program drew this many frames too
    double limit_seconds = 120.0;    // and no longer than this after the first frame
    std::uint32_t press_a_after = 0; // 0: never
    int screen_width = 0;            // 0: the recording renderer
    int screen_height = 0;
    std::int32_t res_option = 0; // the graphics settings' resolution option
    std::vector<std::uint32_t> fill_colors{kFillNormal, kFillPressed};
    std::vector<std::uint32_t> box_colors{0xF801F801u, 0x07C107C1u, 0x003F003Fu};
    bool expect_mod_error = false;
    fs::path stop_file; // empty: the run lasts its time
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host: %s\n", what.c_str());
    std::exit(2);
}

std::vector<std::uint32_t> hex_list(const char* text) {
    std::vector<std::uint32_t> values;
    for (const char* p = text; *p != 0;) {
        char* end = nullptr;
        values.push_back(static_cast<std::uint32_t>(std::strtoul(p, &end, 16)));
        if (end == p) {
            fail(std::string("not a list of hexadecimal numbers: ") + text);
        }
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--expect-mod-error") {
            o.expect_mod_error = true;
            i--;
            continue;
        }
        if (i + 1 >= argc) {
            fail("option " + key + " lacks its value");
        }
        const char* value = argv[i + 1];
        if (key == "--rom") {
            o.rom = value;
        } else if (key == "--rom-hash") {
            o.rom_hash = std::strtoull(value, nullptr, 16);
        } else if (key == "--symbols") {
            o.symbols = value;
        } else if (key == "--code") {
            o.code = value;
        } else if (key == "--app-dir") {
            o.app_dir = value;
        } else if (key == "--seconds") {
            o.seconds = std::strtod(value, nullptr);
        } else if (key == "--min-frames") {
            o.min_frames = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (key == "--limit-seconds") {
            o.limit_seconds = std::strtod(value, nullptr);
        } else if (key == "--screen") {
            if (!E2E_HOST_SCREEN) {
                fail("this host is built without the real renderer: --screen is not available");
            }
            if (std::sscanf(value, "%dx%d", &o.screen_width, &o.screen_height) != 2 || o.screen_width <= 0 ||
                o.screen_height <= 0) {
                fail("--screen takes WIDTHxHEIGHT");
            }
        } else if (key == "--resolution") {
            const std::string v = value;
            o.res_option = v == "1" ? 0 : v == "2" ? 1 : v == "window" ? 2 : -1;
            if (o.res_option < 0) {
                fail("--resolution is 1, 2 or window");
            }
        } else if (key == "--fill-colors") {
            o.fill_colors = hex_list(value);
        } else if (key == "--box-colors") {
            o.box_colors = hex_list(value);
            if (o.box_colors.size() != 3) {
                fail("--box-colors takes three colours");
            }
        } else if (key == "--press-a-after") {
            o.press_a_after = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (key == "--stop-file") {
            o.stop_file = value;
        } else {
            fail("unknown option " + key);
        }
    }
    if (o.rom.empty() || o.symbols.empty() || o.code.empty() || o.app_dir.empty() || o.rom_hash == 0) {
        fail("usage: e2e_host --rom R --rom-hash HEX --symbols S --code C --app-dir D [--seconds S] [--min-frames N] "
             "[--limit-seconds L] [--press-a-after N] [--screen WxH]");
    }
    return o;
}

// ============================================================================================
// [SECTION] The program's code
// ============================================================================================

// The runtime's routine behind each console-call entry of the program.
const std::map<std::string, GuestFunction*>& replacements() {
    static const std::map<std::string, GuestFunction*> table = {
        {"osCreateThread", osCreateThread_zephro},
        {"osStartThread", osStartThread_zephro},
        {"osCreateMesgQueue", osCreateMesgQueue_zephro},
        {"osSendMesg", osSendMesg_zephro},
        {"osRecvMesg", osRecvMesg_zephro},
        {"osSetEventMesg", osSetEventMesg_zephro},
        {"osViSetEvent", osViSetEvent_zephro},
        {"osViSetMode", osViSetMode_zephro},
        {"osViBlack", osViBlack_zephro},
        {"osViSwapBuffer", osViSwapBuffer_zephro},
        {"osGetTime", osGetTime_zephro},
        {"osSetTimer", osSetTimer_zephro},
        {"osPiStartDma", osPiStartDma_zephro},
        {"osContInit", osContInit_zephro},
        {"osContStartReadData", osContStartReadData_zephro},
        {"osContGetReadData", osContGetReadData_zephro},
        {"osAiSetFrequency", osAiSetFrequency_zephro},
        {"osAiSetNextBuffer", osAiSetNextBuffer_zephro},
        {"osAiGetLength", osAiGetLength_zephro},
        {"osSpTaskStartGo", osSpTaskStartGo_zephro},
        {"osWritebackDCacheAll", osWritebackDCacheAll_zephro},
        {"osFlashInit", osFlashInit_zephro},
        {"osFlashSectorErase", osFlashSectorErase_zephro},
        {"osFlashWriteBuffer", osFlashWriteBuffer_zephro},
        {"osFlashWriteArray", osFlashWriteArray_zephro},
        {"osFlashReadArray", osFlashReadArray_zephro},
        {"debug_write", zephro::print_guest_text},
    };
    return table;
}

struct Program {
    N64Zephro::ProgramContext context;
    N64Zephro::LiveGeneratorOutput output;
    std::vector<std::int32_t> section_addresses;
    std::vector<SectionFunctionRecord> functions;
    CodeSectionRecord section{};
    GuestFunction* entry = nullptr;
};

void status_write(GuestContext* ctx, std::uint32_t value) { ::cop0_status_write(ctx, value); }
std::uint32_t status_read(GuestContext* ctx) { return static_cast<std::uint32_t>(::cop0_status_read(ctx)); }
// A loop that branches to itself (the idle thread's) waits in the layer instead of spinning.
void pause_self(std::uint8_t* rdram) { corvane::run_idle_loop(rdram); }
void trigger_event(std::uint8_t*, GuestContext*, std::uint32_t) {}
void run_hook(std::uint8_t*, GuestContext*, std::uint64_t) {}

// Gives every function an entry of its own: 16 bytes at a 16-byte boundary holding a jump to
// it, which is what the mod system overwrites to replace or hook the function. Translated code
// reaches every function through get_function, so through its entry.
void give_entries(std::vector<SectionFunctionRecord>& functions) {
    constexpr std::size_t kSlot = zephro::mods::kSavedEntrySize;
    const std::size_t bytes = (functions.size() * kSlot + 4095) & ~std::size_t{4095};
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        fail("no memory for the function entries");
    }
    auto* slots = static_cast<std::uint8_t*>(block);
    std::memset(slots, 0xCC, bytes); // int3 after each jump
    for (std::size_t i = 0; i < functions.size(); i++) {
        const auto jump = zephro::mods::make_jump_patch(reinterpret_cast<const void*>(functions[i].func));
        std::memcpy(slots + i * kSlot, jump.data(), jump.size());
        functions[i].func = reinterpret_cast<GuestFunction*>(slots + i * kSlot);
    }
    if (mprotect(block, bytes, PROT_READ | PROT_EXEC) != 0) {
        fail("the function entries cannot be made executable");
    }
}

// Reads the symbol file, translates every function (each call resolved through get_function)
// and builds the code-section record: translated functions with their code size, console-call
// entries with the runtime's routine and size 0.
void translate(const Options& options, Program& program) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> symbols = read_file(options.symbols);
    std::vector<std::uint8_t> code = read_file(options.code);
    if (N64Zephro::parse_mod_symbols(symbols, code, {}, program.context) != N64Zephro::ModSymbolsStatus::Good) {
        fail("the symbol file was not read");
    }
    N64Zephro::ProgramContext& context = program.context;
    context.rom = code;
    context.resolve_calls_at_run_time = true;
    if (context.sections.empty() || context.sections[0].ram_addr != kEntry) {
        fail("the program's code does not start at the entry address");
    }
    // The code image must be the boot segment of the ROM, byte for byte.
    const std::vector<std::uint8_t> rom = read_file(options.rom);
    if (rom.size() < kBootRom + code.size() || std::memcmp(rom.data() + kBootRom, code.data(), code.size()) != 0) {
        fail("the code image differs from the ROM's boot segment");
    }

    for (const auto& s : context.sections) {
        program.section_addresses.push_back(static_cast<std::int32_t>(s.ram_addr));
    }
    N64Zephro::LiveGeneratorInputs inputs;
    inputs.cop0_status_write = status_write;
    inputs.cop0_status_read = status_read;
    inputs.switch_error = ::switch_error;
    inputs.do_break = ::do_break;
    inputs.get_function = get_function;
    inputs.pause_self = pause_self;
    inputs.trigger_event = trigger_event;
    inputs.run_hook = run_hook;
    inputs.reference_section_addresses = program.section_addresses.data();
    inputs.local_section_addresses = program.section_addresses.data();
    zephro::mods::reset_instruction_decoder_options();
    N64Zephro::LiveGenerator generator(context.functions.size(), inputs);
    std::vector<std::vector<std::uint32_t>> statics;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        std::string text;
        if (!N64Zephro::translate_function_live(generator, context, i, text, statics, true)) {
            fail("function " + std::to_string(i) + " was not translated: " + generator.error_reason());
        }
    }
    generator.finish(program.output);
    if (!program.output.good) {
        fail("the translation failed: " + program.output.reason);
    }

    std::size_t replaced = 0;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        const N64Zephro::Function& f = context.functions[i];
        if (f.section_index != 0) {
            continue;
        }
        SectionFunctionRecord record{program.output.functions[i], f.vram - kEntry,
                                     static_cast<std::uint32_t>(f.words.size() * 4)};
        if (const auto found = replacements().find(f.name); found != replacements().end()) {
            record.func = found->second;
            record.rom_size = 0;
            replaced++;
        }
        if (f.name == "_start") {
            program.entry = program.output.functions[i];
        }
        program.functions.push_back(record);
    }
    if (replaced != replacements().size() || program.entry == nullptr) {
        fail("the program lacks console-call entries or its entry");
    }
    give_entries(program.functions);
    program.section = CodeSectionRecord{
        kBootRom, kEntry, context.sections[0].size, program.functions.data(), program.functions.size(), nullptr, 0, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "host: translated %zu functions (%zu console calls) in %lld ms\n", context.functions.size(), replaced,
                 static_cast<long long>(ms.count()));
}

// ============================================================================================
// [SECTION] Display lists
// ============================================================================================

constexpr std::uint32_t bits(std::uint32_t value, unsigned shift, unsigned width) {
    return (value & ((1u << width) - 1)) << shift;
}

// One command of the expected list; `check` names a word the host checks apart. `Data`: the
// second word addresses these words.
struct Command {
    std::uint32_t w0, w1;
    enum Check { Exact, ColorImage, Vertices, TextureImage, Data } check = Exact;
    std::vector<std::uint32_t> data;
};

// A matrix of s15.16 values, row by row, in the microcode's layout: integer halves, then
// fraction halves.
std::vector<std::uint32_t> matrix_words(const std::int32_t (&m)[16]) {
    std::vector<std::uint32_t> words(16);
    for (int i = 0; i < 8; i++) {
        const auto a = static_cast<std::uint32_t>(m[2 * i]), b = static_cast<std::uint32_t>(m[2 * i + 1]);
        words[i] = (a & 0xFFFF0000u) | b >> 16;
        words[8 + i] = a << 16 | (b & 0xFFFFu);
    }
    return words;
}

std::vector<Command> expected_list(std::uint32_t tag, std::uint32_t fill, const std::vector<std::uint32_t>& boxes) {
    constexpr std::int32_t one = 0x10000;
    const std::int32_t projection[16] = {410, 0, 0, 0, 0, -546, 0, 0, 0, 0, one, 0, -one, one, 0, one};
    const std::int32_t identity[16] = {one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0, 0, 0, 0, one};
    auto rect = [](std::uint32_t op, int ulx, int uly, int lrx, int lry) {
        return Command{op << 24 | bits(lrx * 4, 12, 12) | bits(lry * 4, 0, 12), bits(ulx * 4, 12, 12) | bits(uly * 4, 0, 12)};
    };
    const Command sync{0xE7000000u, 0};
    std::vector<Command> list = {
        {0x00000000u, tag},
        sync,
        {0xFF10013Fu, 0, Command::ColorImage}, // RGBA 16-bit, 320 wide
        {0xED000000u, 0x005003C0u},            // scissor: the whole frame
        {0xE3000A01u, 0x00300000u},            // cycle type: fill
        {0xF7000000u, fill},
        rect(0xF6, 0, 0, 319, 239),
        sync,
        {0xF7000000u, boxes[0]},
        rect(0xF6, 20, 20, 79, 59),
        sync,
        {0xF7000000u, boxes[1]},
        rect(0xF6, 100, 20, 159, 59),
        sync,
        {0xF7000000u, boxes[2]},
        rect(0xF6, 180, 20, 239, 59),
        sync,
        {0xE3000A01u, 0x00000000u}, // cycle type: one cycle
        {0xFCFFFFFFu, 0xFFFE793Cu}, // combine: shade
        {0xD9000000u, 0x00200004u}, // geometry: smooth shading
        // Viewport: scale and translation (quarter pixels, z) of the 320 x 240 frame.
        {0xDC080008u, 0, Command::Data, {0x028001E0u, 0x01FF0000u, 0x028001E0u, 0x01FF0000u}},
        {0xDA380007u, 0, Command::Data, matrix_words(projection)}, // load the projection
        {0xDA380003u, 0, Command::Data, matrix_words(identity)},   // load the modelview
        {0x01003006u, 0, Command::Vertices},
        {0x05000204u, 0},
        sync,
        {0xFCFFFFFFu, 0xFFFCF279u},              // combine: texel 0
        {0xFD100000u, 0, Command::TextureImage}, // RGBA 16-bit, 1 wide (a block load)
        {0xF5100000u, 0x07000000u},
        {0xF3000000u, 0x073FF100u},
        sync,
        {0xF5101000u, 0x00000000u},
        {0xF2000000u, 0x0007C07Cu},
        rect(0xE4, 240, 140, 272, 172),
        {0xE1000000u, 0},
        {0xF1000000u, 0x04000400u},
        {0xE9000000u, 0},
        {0xDF000000u, 0},
    };
    return list;
}

struct DisplayListCheck {
    std::mutex mutex;
    std::uint32_t lists = 0;
    std::uint32_t mismatches = 0;
    std::uint32_t last_tag = 0;
    std::uint32_t fill_changed_at = 0; // tag of the first list with the pressed fill colour
    std::string first_problem;
    std::vector<std::uint8_t> rom;
};
DisplayListCheck dl_check;
Options options;
std::atomic<std::uint32_t> frames_seen{0};

// Runs on the Gfx Thread for every graphics task, while the program waits for its completion.
void check_display_list(std::uint8_t* rdram, const corvane::OSTask& task) {
    using zephro::mem_read_u32;
    std::lock_guard lock(dl_check.mutex);
    auto problem = [&](const std::string& what) {
        dl_check.mismatches++;
        if (dl_check.first_problem.empty()) {
            dl_check.first_problem = "list " + std::to_string(dl_check.lists) + ": " + what;
        }
    };
    dl_check.lists++;
    const std::uint32_t list = task.data_ptr;
    const std::uint32_t tag = mem_read_u32(rdram, list + 4);
    if (tag != dl_check.last_tag + 1) {
        problem("tag " + std::to_string(tag) + " after " + std::to_string(dl_check.last_tag));
    }
    dl_check.last_tag = tag;
    const std::uint32_t fill = mem_read_u32(rdram, list + 5 * 8 + 4); // the fill colour command
    if (fill == kFillPressed && dl_check.fill_changed_at == 0) {
        dl_check.fill_changed_at = tag;
    }
    const bool known_fill = std::find(options.fill_colors.begin(), options.fill_colors.end(), fill) != options.fill_colors.end();
    const std::vector<Command> expected = expected_list(tag, known_fill ? fill : options.fill_colors[0], options.box_colors);
    if (task.data_size != expected.size() * 8) {
        problem("size " + std::to_string(task.data_size));
        return;
    }
    for (std::size_t i = 0; i < expected.size(); i++) {
        const std::uint32_t w0 = mem_read_u32(rdram, list + static_cast<std::uint32_t>(i) * 8);
        const std::uint32_t w1 = mem_read_u32(rdram, list + static_cast<std::uint32_t>(i) * 8 + 4);
        const Command& e = expected[i];
        char text[96];
        std::snprintf(text, sizeof text, "command %zu: %08X %08X", i, w0, w1);
        if (w0 != e.w0) {
            problem(text);
            continue;
        }
        switch (e.check) {
        case Command::Exact:
            if (w1 != e.w1) {
                problem(text);
            }
            break;
        case Command::ColorImage:
            if (w1 != kFramebuffers[(tag - 1) & 1]) {
                problem(text);
            }
            break;
        case Command::Vertices: {
            // x, y, z, flag, s, t, then r g b a, as the program's table holds them.
            const std::uint32_t want[3][4] = {{0x00A00064u, 0x00000000u, 0x00000000u, 0xFF0000FFu},
                                              {0x006400C8u, 0x00000000u, 0x00000000u, 0x00FF00FFu},
                                              {0x00DC00C8u, 0x00000000u, 0x00000000u, 0x0000FFFFu}};
            for (std::uint32_t v = 0; v < 3; v++) {
                for (std::uint32_t k = 0; k < 4; k++) {
                    if (mem_read_u32(rdram, 0x80000000u | (w1 + v * 16 + k * 4)) != want[v][k]) {
                        problem(std::string(text) + " (vertex data)");
                    }
                }
            }
            break;
        }
        case Command::Data:
            for (std::size_t k = 0; k < e.data.size(); k++) {
                if (mem_read_u32(rdram, 0x80000000u | (w1 + static_cast<std::uint32_t>(k) * 4)) != e.data[k]) {
                    problem(std::string(text) + " (data word " + std::to_string(k) + ")");
                    break;
                }
            }
            break;
        case Command::TextureImage:
            for (std::uint32_t k = 0; k < kTextureBytes; k += 4) {
                const std::uint8_t* from = dl_check.rom.data() + kDataRom + kTextureOffset + k;
                const std::uint32_t word =
                    std::uint32_t{from[0]} << 24 | std::uint32_t{from[1]} << 16 | std::uint32_t{from[2]} << 8 | from[3];
                if (mem_read_u32(rdram, 0x80000000u | (w1 + k)) != word) {
                    problem(std::string(text) + " (texture differs from the ROM)");
                    break;
                }
            }
            break;
        }
    }
    // The stand-in microcode's text, read from the ROM by the program.
    if (task.ucode_size != kUcodeBytes || zephro::mem_read_u32(rdram, task.ucode) != (0x53594Eu << 8 | 'T')) { // "SYNT"
        problem("microcode text");
    }
    frames_seen.store(tag);
}

// ============================================================================================
// [SECTION] The real renderer
// ============================================================================================

std::chrono::steady_clock::time_point runtime_start_time;
// When the renderer first took a frame of the program's to show (steady-clock nanoseconds).
std::atomic<std::int64_t> first_screen_update_ns{0};

// The real renderer's context with the display-list check in front of it.
class CheckedContext final : public corvane::renderer::RendererContext {
public:
    CheckedContext(std::unique_ptr<corvane::renderer::RendererContext> inner, std::uint8_t* rdram)
        : inner_(std::move(inner)), rdram_(rdram) {}
    bool valid() override { return inner_->valid(); }
    corvane::renderer::SetupResult get_setup_result() override { return inner_->get_setup_result(); }
    corvane::renderer::GraphicsApi get_chosen_api() override { return inner_->get_chosen_api(); }
    bool update_config(const corvane::renderer::GraphicsConfig& applied,
                       const corvane::renderer::GraphicsConfig& requested) override {
        return inner_->update_config(applied, requested);
    }
    void enable_instant_present() override { inner_->enable_instant_present(); }
    void send_dl(const corvane::OSTask& task) override {
        check_display_list(rdram_, task);
        inner_->send_dl(task);
    }
    void send_dummy_workload(std::uint32_t framebuffer) override { inner_->send_dummy_workload(framebuffer); }
    void update_screen() override {
        inner_->update_screen();
        std::int64_t none = 0;
        if (frames_seen.load() > 0) {
            first_screen_update_ns.compare_exchange_strong(
                none, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                          .count());
        }
    }
    void shutdown() override { inner_->shutdown(); }
    std::uint32_t get_display_framerate() override { return inner_->get_display_framerate(); }
    float get_resolution_scale() override { return inner_->get_resolution_scale(); }

private:
    std::unique_ptr<corvane::renderer::RendererContext> inner_;
    std::uint8_t* rdram_;
};

void create_screen_context(std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                           corvane::WindowHandle window, bool developer_mode) {
#if E2E_HOST_SCREEN
    const auto* native = static_cast<const vare::NativeWindow*>(window.window);
    SDL_Window* sdl_window = native ? native->sdl_window : nullptr;
    out = std::make_unique<CheckedContext>(
        zephroui::renderer::create_render_context(rdram, corvane::WindowHandle{sdl_window, window.thread_id}, 1, developer_mode),
        rdram);
#endif
}

// The stand-in microcode's rows: the hashes of its text (the whole block) and of its data (the
// block's second half) as they lie in guest memory, one 32-bit word per host word.
void teach_stand_in_microcode(const std::vector<std::uint8_t>& rom) {
    std::vector<std::uint8_t> text(rom.begin() + kDataRom, rom.begin() + kDataRom + kUcodeBytes);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::reverse(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    }
    const Vosk::GBIRelease* release = Vosk::GBIRegistry::findRelease("F3DEX2.fifo 2.08");
    if (release == nullptr) {
        fail("the renderer knows no F3DEX2 release");
    }
    const std::uint32_t half = kUcodeBytes / 2;
    Vosk::GBIRegistry::addProcessRows({static_cast<std::uint32_t>(kUcodeBytes), XXH3_64bits(text.data(), text.size()), {release}},
                                      {half, XXH3_64bits(text.data() + half, half), {release}});
}

// ============================================================================================
// [SECTION] The run
// ============================================================================================

SDL_Joystick* pad = nullptr;

// Measurements: video-interrupt intervals (VI Thread) and the audio device's queue (main thread).
std::vector<double> vi_intervals_ms;
std::chrono::steady_clock::time_point last_vi;
void (*application_vi_callback)() = nullptr;
void vi_callback() {
    const auto now = std::chrono::steady_clock::now();
    if (frames_seen.load() > 0) {
        vi_intervals_ms.push_back(std::chrono::duration<double, std::milli>(now - last_vi).count());
    }
    last_vi = now;
    if (application_vi_callback != nullptr) {
        application_vi_callback();
    }
}
std::uint32_t audio_queue_min = UINT32_MAX, audio_queue_max = 0; // bytes, after the first second
bool a_pressed = false;
bool exit_requested = false; // update_gfx's
double ran_ms = 0.0;         // from the first frame to the exit request
std::uint32_t pressed_after = 0;
std::chrono::steady_clock::time_point start_time, first_frame_time;
bool first_frame_seen = false;

// A failed start: the text the runtime showed, and the program's entries before the start.
std::mutex error_mutex;
std::string shown_error;
std::atomic<bool> error_shown{false};
std::vector<zephro::mods::EntryBytes> entries_before;
bool entries_unchanged = false;
void (*application_message_box)(const char*) = nullptr;
void message_box(const char* text) {
    if (application_message_box != nullptr) {
        application_message_box(text);
    }
    std::fprintf(stderr, "host: message shown: %s\n", text);
    std::lock_guard lock(error_mutex);
    shown_error += text;
    error_shown.store(true);
}

std::vector<zephro::mods::EntryBytes> program_entries() {
    std::vector<zephro::mods::EntryBytes> bytes;
    for (GuestFunction* entry : zephro::overlays::hookable_functions()) {
        bytes.push_back(zephro::mods::read_entry(reinterpret_cast<const void*>(entry)));
    }
    return bytes;
}

void attach_controller() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.button_mask = (1u << 21) - 1;
    desc.axis_mask = 0x3F;
    desc.name = "Synthetic Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        fail(std::string("no virtual controller: ") + SDL_GetError());
    }
    pad = SDL_JoystickOpen(index);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
}

// The main thread's pump: the application's own, then the host's steps.
void update_gfx(void* data) {
    static int pumps = 0;
    if (pumps++ == 0) {
        attach_controller();
        entries_before = program_entries();
        zephro::start_game(kGameId, "");
    }
    vare::update_gfx(data);
    if (error_shown.load() && !zephro::quit_requested()) {
        // The runtime puts every entry back before it shows the failure.
        const std::vector<zephro::mods::EntryBytes> after = program_entries();
        const auto changed = static_cast<std::size_t>(
            std::count_if(after.begin(), after.end(), [&, i = std::size_t{0}](const auto& bytes) mutable {
                return i >= entries_before.size() || bytes != entries_before[i++];
            }));
        entries_unchanged = after.size() == entries_before.size() && changed == 0;
        std::fprintf(stderr, "host: start failed; %zu of %zu entries of the program's code changed\n", changed, after.size());
        zephro::request_exit();
        return;
    }
    const std::uint32_t frames = frames_seen.load();
    const auto now = std::chrono::steady_clock::now();
    // On screen the run's time starts when the renderer first takes a frame to show: on a slow
    // machine that comes seconds after the first display list (the shaders are being built),
    // and the screenshots need the window to show frames for the run's whole time.
    const bool started = options.screen_width != 0 ? first_screen_update_ns.load() != 0 : frames > 0;
    if (started && !first_frame_seen) {
        first_frame_seen = true;
        first_frame_time = now;
    }
    if (options.press_a_after != 0 && !a_pressed && frames >= options.press_a_after) {
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
        a_pressed = true;
        pressed_after = frames;
        std::fprintf(stderr, "host: A pressed\n");
    }
    if (first_frame_seen && std::chrono::duration<double>(now - first_frame_time).count() >= 1.0) {
        const std::uint32_t queued = SDL_GetQueuedAudioSize(vare::audio_device());
        audio_queue_min = std::min(audio_queue_min, queued);
        audio_queue_max = std::max(audio_queue_max, queued);
    }
    const double running = first_frame_seen ? std::chrono::duration<double>(now - first_frame_time).count() : 0.0;
    if (first_frame_seen && !exit_requested && frames >= options.min_frames &&
        (running >= options.seconds || (!options.stop_file.empty() && fs::exists(options.stop_file)))) {
        exit_requested = true;
        ran_ms = running * 1000.0;
        zephro::request_exit();
    }
    if (first_frame_seen && !exit_requested && running >= options.limit_seconds) {
        exit_requested = true;
        ran_ms = running * 1000.0;
        std::fprintf(stderr, "host: %.0f s after the first frame the program has drawn %u of %u frames; quitting\n",
                     options.limit_seconds, frames, options.min_frames);
        zephro::request_exit();
    }
    if (!first_frame_seen && std::chrono::duration<double>(now - start_time).count() > 30.0) {
        std::fprintf(stderr, "host: no frame within 30 s\n");
        zephro::request_exit();
    }
}

} // namespace

int main(int argc, char** argv) {
    options = parse(argc, argv);
    start_time = std::chrono::steady_clock::now();
    dl_check.rom = read_file(options.rom);
    if (dl_check.rom.size() < kDataRom + kTextureOffset + kTextureBytes) {
        fail("the ROM is too small");
    }

    // The runtime's threads run the translated code until the process ends: it is never freed.
    Program& program = *new Program;
    translate(options, program);

    // What the application's own start-up does, less the UI and the launcher.
    fs::create_directories(options.app_dir);
    zephro::set_app_folder_path(options.app_dir);
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    vare::open_audio(48000);
    zephro::mods::install_runtime_services();
    vare::register_printf_export();
    vare::install_input_hooks();
    vare::apply_default_mappings();
    zephroinput::set_single_player_mode(true);
    zephroinput::load_controls(options.app_dir / "controls.json"); // the default profiles

    zephro::GameDescription game;
    game.rom_hash = options.rom_hash;
    game.internal_name = "SYNTHETIC";
    game.display_name = "Synthetic Program";
    game.game_id = kGameId;
    game.mod_game_id = "synthetic";
    game.save_type = zephro::SaveType::Flashram;
    game.entrypoint_address = static_cast<std::int64_t>(static_cast<std::int32_t>(kEntry));
    game.entrypoint = program.entry;
    zephro::register_game(game);
    zephro::overlays::register_overlays({&program.section, 1, 1}, {nullptr, 0});
    if (zephro::select_rom(options.rom, kGameId) != zephro::RomValidationError::Good) {
        fail("the ROM was not accepted");
    }

    zephro::Version version;
    zephro::Version::from_string("1.0.0", version);
    zephro::RuntimeConfiguration config = vare::make_runtime_configuration(version);
    harness::RecordingRenderer::instance().set_display_list_observer(check_display_list);
    config.renderer_callbacks = harness::RecordingRenderer::callbacks();
    if (options.screen_width != 0) {
        teach_stand_in_microcode(dl_check.rom);
        // The UI draws over every frame: its font comes from "assets" in the working folder.
        zephroui::register_primary_font("ChiaroNormal.otf", "Chiaro");
        vare::set_window_size(options.screen_width, options.screen_height);
        corvane::renderer::GraphicsConfig graphics = corvane::renderer::get_graphics_config();
        graphics.res_option = options.res_option;
        corvane::renderer::set_graphics_config(graphics);
        config.renderer_callbacks = {create_screen_context, nullptr};
    }
    config.gfx_callbacks.update_gfx = update_gfx;
    application_message_box = config.error_callbacks.message_box;
    config.error_callbacks.message_box = message_box;
    application_vi_callback = config.events_callbacks.vi_callback;
    config.events_callbacks.vi_callback = vi_callback;
    runtime_start_time = std::chrono::steady_clock::now();
    zephro::start(config);

    std::lock_guard lock(dl_check.mutex);
    const double first_ms =
        first_frame_seen ? std::chrono::duration<double, std::milli>(first_frame_time - start_time).count() : -1.0;
    std::fprintf(stderr, "host: first frame %.0f ms after the host started, %.0f ms after zephro::start\n", first_ms,
                 first_frame_seen ? std::chrono::duration<double, std::milli>(first_frame_time - runtime_start_time).count()
                                  : -1.0);
    if (const std::int64_t shown = first_screen_update_ns.load(); shown != 0) {
        const auto since = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(shown)) - runtime_start_time;
        std::fprintf(stderr, "host: first frame handed to the presenter %.0f ms after zephro::start\n",
                     std::chrono::duration<double, std::milli>(since).count());
    }
    if (vi_intervals_ms.size() > 10) {
        std::vector<double> jitter;
        for (double interval : vi_intervals_ms) {
            jitter.push_back(std::abs(interval - 1000.0 / 60.0));
        }
        std::sort(jitter.begin(), jitter.end());
        std::fprintf(stderr, "host: video interrupt period jitter p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu periods)\n",
                     jitter[jitter.size() / 2], jitter[jitter.size() * 99 / 100], jitter.back(), jitter.size());
        double total = 0.0;
        for (double interval : vi_intervals_ms) {
            total += interval;
        }
        std::fprintf(stderr, "host: video interrupts every %.4f ms on average\n", total / double(vi_intervals_ms.size()));
    }
    if (audio_queue_max > 0) {
        std::fprintf(stderr, "host: audio device queue after the first second: %u to %u bytes (%.1f to %.1f ms)\n",
                     audio_queue_min, audio_queue_max, audio_queue_min / 8 / 48.0, audio_queue_max / 8 / 48.0);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "host: peak resident memory %ld MiB\n", usage.ru_maxrss / 1024);
    std::fprintf(stderr, "host: display lists %u, last tag %u, mismatches %u\n", dl_check.lists, dl_check.last_tag,
                 dl_check.mismatches);
    std::fprintf(stderr, "host: ran %.0f ms after the first frame\n", ran_ms);
    if (a_pressed) {
        std::fprintf(stderr, "host: A pressed after frame %u, fill colour changed at frame %u\n", pressed_after,
                     dl_check.fill_changed_at);
    }
    if (!dl_check.first_problem.empty()) {
        std::fprintf(stderr, "host: first problem: %s\n", dl_check.first_problem.c_str());
    }
    if (options.expect_mod_error) {
        std::lock_guard error_lock(error_mutex);
        const bool failed_as_expected = shown_error.rfind("Error loading mods:", 0) == 0 && entries_unchanged;
        return failed_as_expected && dl_check.lists == 0 ? 0 : 1;
    }
    return dl_check.lists > 0 && dl_check.mismatches == 0 ? 0 : 1;
}
