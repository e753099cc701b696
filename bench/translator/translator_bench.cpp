// Translator benchmarks, side by side in one run: translation speed (MIPS instructions per
// second) and the run time of one kernel (20 rounds) translated, compiled natively for x86-64
// at -O2, and under qemu-mips; the ratios are read off the three Kernel rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>
#include <zephro/guest_memory.h>

extern "C" unsigned bench_kernel(unsigned rounds);

namespace {

constexpr unsigned kRounds = 200;  // the qemu program's round count

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

N64Zephro::ProgramContext load(const std::string& name) {
    std::string dir = std::string(BENCH_MIPS_DIR) + "/" + name;
    auto syms = read_file(dir + "/mod_syms.bin");
    auto code = read_file(dir + "/mod_binary.bin");
    N64Zephro::ProgramContext context;
    if (N64Zephro::parse_mod_symbols(syms, code, {}, context) != N64Zephro::ModSymbolsStatus::Good) {
        std::fprintf(stderr, "cannot read %s\n", dir.c_str());
        std::exit(1);
    }
    context.rom = std::move(code);
    return context;
}

std::vector<int32_t> addresses(const N64Zephro::ProgramContext& c) {
    std::vector<int32_t> a;
    for (const auto& s : c.sections) a.push_back(static_cast<int32_t>(s.ram_addr));
    return a;
}

GuestFunction* no_function(uint32_t) { std::abort(); }

N64Zephro::LiveGeneratorInputs inputs(const std::vector<int32_t>& section_addresses) {
    N64Zephro::LiveGeneratorInputs in;
    in.get_function = &no_function;
    in.reference_section_addresses = section_addresses.data();
    in.local_section_addresses = section_addresses.data();
    return in;
}

bool translate(const N64Zephro::ProgramContext& c, const N64Zephro::LiveGeneratorInputs& in,
               N64Zephro::LiveGeneratorOutput& out) {
    N64Zephro::LiveGenerator g(c.functions.size(), in);
    std::vector<std::vector<uint32_t>> statics;
    for (size_t i = 0; i < c.functions.size(); i++) {
        std::string text;
        if (!N64Zephro::translate_function_live(g, c, i, text, statics, true)) return false;
    }
    g.finish(out);
    return out.good;
}

void BM_TranslateProgram(benchmark::State& state, const char* name) {
    zephro::mods::reset_instruction_decoder_options();
    auto context = load(name);
    auto section_addresses = addresses(context);
    auto in = inputs(section_addresses);
    size_t instructions = 0;
    for (const auto& f : context.functions) instructions += f.words.size();
    for (auto _ : state) {
        N64Zephro::LiveGeneratorOutput out;
        if (!translate(context, in, out)) state.SkipWithError("translation failed");
        benchmark::DoNotOptimize(out.functions.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instructions));
    state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK_CAPTURE(BM_TranslateProgram, cases, "cases")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TranslateProgram, kernel, "kernel")->Unit(benchmark::kMicrosecond);

void BM_KernelTranslated(benchmark::State& state) {
    zephro::mods::reset_instruction_decoder_options();
    auto context = load("kernel");
    auto section_addresses = addresses(context);
    N64Zephro::LiveGeneratorOutput out;
    if (!translate(context, inputs(section_addresses), out)) {
        state.SkipWithError("translation failed");
        return;
    }
    std::vector<uint8_t> memory(17u << 20);
    for (const auto& s : context.sections) {
        zephro::copy_bytes_to_guest(memory.data(), s.ram_addr, context.rom.data() + s.rom_addr, s.size);
    }
    size_t index = 0;
    for (size_t i = 0; i < context.functions.size(); i++) {
        if (context.functions[i].name == "bench_kernel") index = i;
    }
    const auto rounds = static_cast<uint32_t>(state.range(0));
    uint32_t result = 0;
    for (auto _ : state) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = rounds;
        ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x807FFF00u)));
        out.functions[index](memory.data(), &ctx);
        result = static_cast<uint32_t>(ctx.r2);
    }
    if (result != bench_kernel(rounds)) state.SkipWithError("translated result differs from the native one");
    state.counters["rounds"] = rounds;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rounds));
}
BENCHMARK(BM_KernelTranslated)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_KernelNative(benchmark::State& state) {
    const auto rounds = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench_kernel(rounds));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rounds));
}
BENCHMARK(BM_KernelNative)->Arg(20)->Unit(benchmark::kMicrosecond);

double run_seconds(const std::string& program) {
    auto start = std::chrono::steady_clock::now();
    std::string command = "qemu-mips '" + program + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// qemu-mips: the program with kRounds rounds minus the one with none (start-up), per round.
void BM_KernelQemu(benchmark::State& state) {
    const std::string dir = BENCH_MIPS_DIR;
    for (auto _ : state) {
        double empty = run_seconds(dir + "/kernel_0.elf");
        double full = run_seconds(dir + "/kernel_" + std::to_string(kRounds) + ".elf");
        if (empty < 0 || full < 0) {
            state.SkipWithError("qemu-mips failed");
            return;
        }
        state.SetIterationTime((full - empty) / kRounds * 20);  // per 20 rounds, as the others
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20));
}
BENCHMARK(BM_KernelQemu)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
