// Mod system benchmarks, read as ratios of rows of one run:
// - TriggerEvent/N against BareContextCopy: raising an event with N callbacks against the one
//   544-byte copy that is its floor;
// - LoadAndLinkMod against TranslateModOnly: placing, translating, registering and linking a
//   mod of 320 functions against translating it alone.
#include <benchmark/benchmark.h>

#include "zephro/game.h"
#include "zephro/guest_memory.h"
#include "zephro/mods/mod_events.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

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

void callback(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 += 1;
}

void BM_BareContextCopy(benchmark::State& state) {
    GuestContext ctx{};
    GuestContext save{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ctx);
        std::memcpy(static_cast<void*>(&save), &ctx, sizeof(GuestContext));
        benchmark::DoNotOptimize(&save);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareContextCopy);

void BM_TriggerEvent(benchmark::State& state) {
    zephro::mods::reset_events();
    zephro::mods::resize_events(1);
    for (int i = 0; i < state.range(0); i++) {
        zephro::mods::add_event_callback(0, 0, &callback);
    }
    GuestContext ctx{};
    init_guest_context(&ctx);
    for (auto _ : state) {
        zephro_trigger_event(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(&ctx);
    }
    zephro::mods::reset_events();
}
BENCHMARK(BM_TriggerEvent)->Arg(0)->Arg(1)->Arg(4);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ext(std::uint8_t*, GuestContext*) {}

void BM_TranslateModOnly(benchmark::State& state) {
    zephro::mods::reset_instruction_decoder_options();
    const auto syms = read_file(std::filesystem::path(BENCH_MOD_DIR) / "mod_syms.bin");
    const auto code = read_file(std::filesystem::path(BENCH_MOD_DIR) / "mod_binary.bin");
    N64Zephro::ProgramContext context;
    if (!N64Zephro::read_mod_symbols(syms, code, {}, context).good()) {
        state.SkipWithError("the benchmark mod does not read");
        return;
    }
    context.rom = code;
    std::vector<std::int32_t> sections(context.sections.size());
    zephro::mods::RuntimeEntryPoints entry = zephro::mods::make_runtime_entry_points(0);
    for (auto _ : state) {
        zephro::mods::LiveRetranslaterCodeHandle handle(context, entry, {}, {}, {}, false);
        benchmark::DoNotOptimize(handle.good());
    }
    state.counters["functions"] = static_cast<double>(context.functions.size());
}
BENCHMARK(BM_TranslateModOnly)->Unit(benchmark::kMillisecond);

void BM_LoadAndLinkMod(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path app = BENCH_SCRATCH_DIR;
    fs::remove_all(app);
    fs::create_directories(app / "mods/many");
    fs::copy_file(fs::path(BENCH_MOD_DIR) / "mod_syms.bin", app / "mods/many/mod_syms.bin");
    fs::copy_file(fs::path(BENCH_MOD_DIR) / "mod_binary.bin", app / "mods/many/mod_binary.bin");
    std::ofstream(app / "mods/many/mod.json")
        << R"({"game_id": "bench", "id": "many", "display_name": "Many", "authors": ["b"], "version": "1.0.0",
              "minimum_zephro_version": "0.0.1"})";
    zephro::set_app_folder_path(app);
    zephro::overlays::register_base_export("ext", &ext);
    zephro::mods::prepare_mod_folders();
    {
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->add_game_id("bench");
    }
    zephro::mods::rescan_mods();
    void* memory = mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    auto* rdram = static_cast<std::uint8_t*>(memory);
    std::lock_guard lock(zephro::mods::mod_registry_mutex);
    for (auto _ : state) {
        zephro::mods::CodeStagesResult result =
            zephro::mods::mod_registry->run_code_stages(0, {"many"}, rdram, 0x81000000, false);
        if (!result.failures.empty()) {
            state.SkipWithError(result.failures[0].result.describe().c_str());
            break;
        }
    }
    zephro::mods::mod_registry->unload_code_mods();
    munmap(memory, zephro::kGuestMemoryCommit);
}
BENCHMARK(BM_LoadAndLinkMod)->Unit(benchmark::kMillisecond);

} // namespace
