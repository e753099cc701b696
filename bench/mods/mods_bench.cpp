// Mod system benchmarks, read as ratios of rows of one run:
// - TriggerEvent/N against BareContextCopy: raising an event with N callbacks against the one
//   544-byte copy that is its floor;
// - LoadAndLinkMod against TranslateModOnly: placing, translating, registering and linking a
//   mod of 320 functions against translating it alone;
// - RunHook/N against BareContextCopy: running a hook slot of N hooks against the one 544-byte
//   copy that each hook adds;
// - CallGameFunction/form:1 and /form:2 against /form:0: a call of the test game's add3 through
//   its host entry once it is regenerated (1: no hook calls, 2: an entry hook of one hook)
//   against the same compiled stand-in before regeneration;
// - GameStartLoad/N: the game-start load of N copies of the hooking fixture mod (placement,
//   translation, linking, two regenerations), in milliseconds.
#include <benchmark/benchmark.h>

#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/mods/mod_events.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"
#include "zephro/rom.h"

#include "test_game.h"

#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>
#include <N64Zephro/translator.h>

#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// The work is a single increment, so the rows that use it measure the dispatch around the callback
// rather than the callback itself.
void callback(std::uint8_t*, GuestContext* ctx) { ctx->r2 += 1; }

void BM_BareContextCopy(benchmark::State& state) {
    GuestContext ctx{};
    GuestContext save{};
    for (auto _ : state) {
        // Passing the addresses and clobbering memory makes the compiler assume both contexts are
        // read and changed elsewhere, so it cannot drop the copy or move it out of the loop.
        benchmark::DoNotOptimize(&ctx);
        std::memcpy(static_cast<void*>(&save), &ctx, sizeof(GuestContext));
        benchmark::DoNotOptimize(&save);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareContextCopy);

void BM_TriggerEvent(benchmark::State& state) {
    // Events are global state. They are reset before and after the row so that callbacks of one
    // argument do not add to those of the next.
    zephro::mods::reset_events();
    zephro::mods::resize_events(1);
    for (int i = 0; i < state.range(0); i++) {
        zephro::mods::add_event_callback(0, 0, &callback);
    }
    GuestContext ctx{};
    init_guest_context(&ctx);
    for (auto _ : state) {
        // The memory pointer can be null because the callback ignores that parameter.
        zephro_trigger_event(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(&ctx);
    }
    zephro::mods::reset_events();
}
// Zero callbacks shows the fixed cost of raising an event; one and four show what each callback
// adds.
BENCHMARK(BM_TriggerEvent)->Arg(0)->Arg(1)->Arg(4);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// It stands for the function that the benchmark mod calls from each of its g functions. Linking
// needs its address, and the mod's code is not run here.
void ext(std::uint8_t*, GuestContext*) {}

void BM_TranslateModOnly(benchmark::State& state) {
    zephro::mods::reset_instruction_decoder_options();
    const auto syms = read_file(std::filesystem::path(BENCH_MOD_DIR) / "mod_syms.bin");
    const auto code = read_file(std::filesystem::path(BENCH_MOD_DIR) / "mod_binary.bin");
    N64Zephro::ProgramContext context;
    // The symbols are parsed once, outside the loop, so the row times translation alone.
    if (!N64Zephro::read_mod_symbols(syms, code, {}, context).good()) {
        state.SkipWithError("the benchmark mod does not read");
        return;
    }
    // The mod's own binary takes the place of the ROM, as the source of the instruction words to
    // translate.
    context.rom = code;
    std::vector<std::int32_t> sections(context.sections.size());
    zephro::mods::RuntimeEntryPoints entry = zephro::mods::make_runtime_entry_points(0, 0);
    for (auto _ : state) {
        // The handle lives for one iteration, so releasing the translated code is timed together
        // with producing it.
        zephro::mods::LiveRetranslaterCodeHandle handle(context, entry, {}, {}, {}, false);
        benchmark::DoNotOptimize(handle.good());
    }
    state.counters["functions"] = static_cast<double>(context.functions.size());
}
BENCHMARK(BM_TranslateModOnly)->Unit(benchmark::kMillisecond);

void BM_LoadAndLinkMod(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path app = BENCH_SCRATCH_DIR;
    // Files of an earlier run must go first, because copy_file without options fails when the
    // target exists.
    fs::remove_all(app);
    fs::create_directories(app / "mods/many");
    fs::copy_file(fs::path(BENCH_MOD_DIR) / "mod_syms.bin", app / "mods/many/mod_syms.bin");
    fs::copy_file(fs::path(BENCH_MOD_DIR) / "mod_binary.bin", app / "mods/many/mod_binary.bin");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the folder is scanned.
    std::ofstream(app / "mods/many/mod.json")
        << R"({"game_id": "bench", "id": "many", "display_name": "Many", "authors": ["b"], "version": "1.0.0",
              "minimum_zephro_version": "0.0.1"})";
    zephro::set_app_folder_path(app);
    // The export has to be in place under this name before the mod is linked, since the mod
    // imports ext.
    zephro::overlays::register_base_export("ext", &ext);
    zephro::mods::prepare_mod_folders();
    {
        // The lock covers only this call. It is released before the rescan and taken again for the
        // whole timed loop.
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->add_game_id("bench");
    }
    zephro::mods::rescan_mods();
    // The mapping reserves address space without swap backing, and the kernel supplies pages only
    // when they are touched, so a large range costs little.
    void* memory =
        mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    auto* rdram = static_cast<std::uint8_t*>(memory);
    std::lock_guard lock(zephro::mods::mod_registry_mutex);
    for (auto _ : state) {
        zephro::mods::CodeStagesResult result =
            zephro::mods::mod_registry->run_code_stages(0, {"many"}, rdram, 0x81000000, false);
        // An empty failure list means success. Otherwise the first failure's text becomes the
        // row's error and the loop stops.
        if (!result.failures.empty()) {
            state.SkipWithError(result.failures[0].error.describe().c_str());
            break;
        }
    }
    // The mods are unloaded while the guest memory they were placed in is still mapped; unmapping
    // comes last.
    zephro::mods::mod_registry->unload_code_mods();
    munmap(memory, zephro::kGuestMemoryCommit);
}
BENCHMARK(BM_LoadAndLinkMod)->Unit(benchmark::kMillisecond);

// ---- Hooks and regenerated functions --------------------------------------------------------

void BM_RunHook(benchmark::State& state) {
    zephro::mods::reset_hooks();
    zephro::mods::resize_hook_slots(1);
    // The hooks share slot 0 and differ in the second argument, so one run_hook call goes through
    // N of them.
    for (int i = 0; i < state.range(0); i++) {
        zephro::mods::add_hook(0, static_cast<std::size_t>(i), &callback);
    }
    GuestContext ctx{};
    init_guest_context(&ctx);
    for (auto _ : state) {
        zephro::mods::run_hook(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(&ctx);
    }
    zephro::mods::reset_hooks();
}
BENCHMARK(BM_RunHook)->Arg(1)->Arg(4);

// Guest memory as the runtime commits it, for the whole run.
std::uint8_t* bench_rdram() {
    // The static is mapped on the first call and never unmapped, so the rows that use it share one
    // block. A failed mapping gives null.
    static std::uint8_t* const rdram = [] {
        void* p =
            mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }();
    return rdram;
}

// The test game's code tables, its ROM image (its code at the section's ROM address) and the
// exports its hooking mod imports; once per run.
void set_up_test_game() {
    // The initialiser of a local static runs once, so the rows that need the test game can each
    // call this without registering it twice.
    static const bool done = [] {
        testgame::register_test_game();
        zephro::mods::register_hook_return_exports();
        zephro::overlays::init_overlays();
        zephro::overlays::load_overlays(testgame::kSectionRom, testgame::kSectionRam, 0x20);
        // The image is zero except for the game's code, which must fit between kSectionRom and the
        // end of the 0x2000 bytes.
        std::vector<std::uint8_t> rom(0x2000, 0);
        const std::vector<std::uint8_t> code = testgame::be_bytes(testgame::kGameWords);
        std::copy(code.begin(), code.end(), rom.begin() + testgame::kSectionRom);
        zephro::replace_rom(std::move(rom));
        zephro::Version version;
        zephro::Version::from_string("1.0.0", version);
        // The project version 1.0.0 satisfies the fixture mods, whose manifests ask for at least
        // 0.0.1.
        zephro::set_project_version(version);
        return true;
    }();
    (void)done;
}

void BM_CallGameFunction(benchmark::State& state) {
    set_up_test_game();
    using namespace zephro::mods;
    GuestFunction* const entry = &testgame::host_add3;
    // The entry's bytes are saved before any patch and written back at the end, so the next form
    // starts from the original function.
    const EntryBytes saved = read_entry(reinterpret_cast<const void*>(entry));
    // This owns the regenerated code that the patched entry jumps to, so it has to outlive the
    // timed loop. It is freed at return, after the entry was restored.
    std::unique_ptr<LiveRetranslaterCodeHandle> code;
    if (state.range(0) > 0) {
        RegenerationRequest request;
        // The function and its host entry are each first in their lists, so index 0 names both,
        // and handle 0 below is the code for this entry.
        request.sections.push_back({testgame::kSectionRom, testgame::kSectionRam, 0, 0, 0, false});
        request.functions.push_back({0, 0x10});
        request.host_entries.push_back(entry);
        reset_hooks();
        // Form 2 puts one hook in slot 0 and links function 0 to that slot. Form 1 leaves
        // entry_hooks empty, so the regenerated code has no hook calls.
        if (state.range(0) == 2) {
            resize_hook_slots(1);
            add_hook(0, 0, &callback);
            request.entry_hooks[0] = 0;
        }
        code = regenerate_functions(request, zephro::get_rom());
        if (code == nullptr || !write_jump_patch(reinterpret_cast<void*>(entry),
                                                 reinterpret_cast<const void*>(host_function(code->get_function_handle(0))))) {
            state.SkipWithError("the function was not regenerated");
            return;
        }
    }
    // The pointer is volatile, so the compiler must load it for each call and cannot inline the
    // known function, which would bypass the patched entry.
    GuestFunction* volatile through = entry;
    std::uint8_t* rdram = bench_rdram();
    GuestContext ctx{};
    init_guest_context(&ctx);
    for (auto _ : state) {
        // The arguments are set again each time, because the callee works on this context and may
        // change its registers.
        ctx.r4 = 5;
        ctx.r5 = 2;
        through(rdram, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
    // All three forms must give 11. In form 2 the hook adds one to r2, and that must not show in
    // the result.
    if (ctx.r2 != 11) {
        state.SkipWithError("add3(5, 2) is not 11");
    }
    if (!restore_entry(reinterpret_cast<void*>(entry), saved)) {
        state.SkipWithError("the entry was not restored");
    }
    reset_hooks();
}
BENCHMARK(BM_CallGameFunction)->ArgName("form")->Arg(0)->Arg(1)->Arg(2);

void BM_GameStartLoad(benchmark::State& state) {
    namespace fs = std::filesystem;
    set_up_test_game();
    const auto count = static_cast<int>(state.range(0));
    // Each count has its own folder, so the run with ten mods does not find the files of the run
    // with one.
    const fs::path app = fs::path(BENCH_SCRATCH_DIR) / ("start_" + std::to_string(count));
    fs::remove_all(app);
    for (int i = 0; i < count; i++) {
        // Every copy needs its own id, here hooker0 to hooker9 for a count of ten, and its folder
        // has the same name.
        const std::string id = "hooker" + std::to_string(i);
        fs::create_directories(app / "mods" / id);
        fs::copy_file(fs::path(BENCH_HOOKER_DIR) / "mod_syms.bin", app / "mods" / id / "mod_syms.bin");
        fs::copy_file(fs::path(BENCH_HOOKER_DIR) / "mod_binary.bin", app / "mods" / id / "mod_binary.bin");
        std::ofstream(app / "mods" / id / "mod.json")
            << R"({"game_id": "benchgame", "id": ")" << id
            << R"(", "display_name": "Hooker", "authors": ["b"], "version": "1.0.0", "minimum_zephro_version": "0.0.1"})";
    }
    zephro::set_app_folder_path(app);
    zephro::mods::prepare_mod_folders();
    {
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->add_game_id("benchgame");
    }
    zephro::mods::rescan_mods();
    zephro::GameDescription game;
    game.game_id = "bench.game";
    // This must equal both the game_id in the manifests and the id added to the registry above;
    // game_id is a separate name.
    game.mod_game_id = "benchgame";
    std::uint8_t* rdram = bench_rdram();
    std::lock_guard lock(zephro::mods::mod_registry_mutex);
    std::size_t redirected = 0;
    for (auto _ : state) {
        std::uint32_t size = 0;
        const std::vector<zephro::mods::ModLoadResult> results =
            zephro::mods::mod_registry->load_mods_for_game(game, "", rdram, zephro::kModCodeStart, size);
        // Counting and unloading are kept out of the time. The entries are counted while the mods
        // are still loaded, and unloading lets the next iteration load them from the start.
        state.PauseTiming();
        redirected = zephro::mods::mod_registry->get_patched_entries().size();
        zephro::mods::mod_registry->unload_code_mods();
        state.ResumeTiming();
        // The load reports only problems here: any entry in the list is taken as a failure and
        // ends the row.
        if (!results.empty()) {
            state.SkipWithError((results[0].mod_id + ": " + results[0].detail).c_str());
            break;
        }
    }
    state.counters["mods"] = count;
    state.counters["redirected"] = static_cast<double>(redirected); // regenerated entries of one load
}
BENCHMARK(BM_GameStartLoad)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
