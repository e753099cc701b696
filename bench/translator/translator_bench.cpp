// Translator benchmarks, side by side in one run: translation speed (MIPS instructions per
// second over the kernel at -O0, -O2 and -Os and the differential test cases at -O0 and -O2), and
// the run time of the kernel (kRounds rounds) translated, compiled natively for x86-64 at -O2,
// and under qemu-mips. Each kernel row is repeated; the closing summary prints the medians of the
// CPU times (qemu's measured as its process's CPU time) and the ratios of the translated time to
// the native and to the qemu time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>
#include <zephro/abi/guest_memory.h>

extern "C" unsigned bench_kernel(unsigned rounds);

namespace {

constexpr unsigned kRounds = 20;              // rounds per measured kernel run
constexpr unsigned kQemuRounds = QEMU_ROUNDS; // rounds of the long qemu program
constexpr int kRepetitions = 9;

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
    for (const auto& s : c.sections)
        a.push_back(static_cast<int32_t>(s.ram_addr));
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
        if (!N64Zephro::translate_function_live(g, c, i, text, statics, true))
            return false;
    }
    g.finish(out);
    return out.good;
}

const char* const kPrograms[] = {"kernel_O0", "kernel_O2", "kernel_Os", "cases_O0", "cases_O2"};

void BM_TranslateMixed(benchmark::State& state) {
    zephro::mods::reset_instruction_decoder_options();
    struct Program {
        N64Zephro::ProgramContext context;
        std::vector<int32_t> section_addresses;
    };
    std::vector<Program> programs;
    size_t instructions = 0;
    for (const char* name : kPrograms) {
        Program& p = programs.emplace_back();
        p.context = load(name);
        p.section_addresses = addresses(p.context);
        for (const auto& f : p.context.functions)
            instructions += f.words.size();
    }
    for (auto _ : state) {
        for (const Program& p : programs) {
            N64Zephro::LiveGeneratorOutput out;
            if (!translate(p.context, inputs(p.section_addresses), out))
                state.SkipWithError("translation failed");
            benchmark::DoNotOptimize(out.functions.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instructions));
    state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(BM_TranslateMixed)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

void BM_KernelTranslated(benchmark::State& state) {
    zephro::mods::reset_instruction_decoder_options();
    auto context = load("kernel_O2");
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
        if (context.functions[i].name == "bench_kernel")
            index = i;
    }
    uint32_t result = 0;
    for (auto _ : state) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = kRounds;
        ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x807FFF00u)));
        out.functions[index](memory.data(), &ctx);
        result = static_cast<uint32_t>(ctx.r2);
    }
    if (result != bench_kernel(kRounds))
        state.SkipWithError("translated result differs from the native one");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds));
}
BENCHMARK(BM_KernelTranslated)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

void BM_KernelNative(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench_kernel(kRounds));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds));
}
BENCHMARK(BM_KernelNative)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// The CPU time (user and system) that a qemu-mips run of the program takes: on a shared machine
// it does not count the time the process waits for a core, as the in-process rows' CPU time.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double run_seconds(const std::string& program) {
    const double start = children_cpu_seconds();
    std::string command = "qemu-mips '" + program + "' > /dev/null";
    if (std::system(command.c_str()) != 0)
        return -1;
    return children_cpu_seconds() - start;
}

// qemu-mips: the program with kQemuRounds rounds minus the one with none (start-up), scaled to
// kRounds rounds; start_up_share is the empty program's time as a share of the long one's.
void BM_KernelQemu(benchmark::State& state) {
    const std::string dir = BENCH_MIPS_DIR;
    for (auto _ : state) {
        double empty = run_seconds(dir + "/kernel_0.elf");
        double full = run_seconds(dir + "/kernel_" + std::to_string(kQemuRounds) + ".elf");
        if (empty < 0 || full < 0) {
            state.SkipWithError("qemu-mips failed");
            return;
        }
        state.SetIterationTime((full - empty) / kQemuRounds * kRounds);
        state.counters["start_up_share"] = empty / full;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds));
}
BENCHMARK(BM_KernelQemu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// The console output, then the medians and the ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const std::string name = run.run_name.function_name;
            // CPU time for the in-process rows; the qemu row's manual time is qemu's CPU time.
            medians_[name] = run.run_name.function_name == "BM_KernelQemu" ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                items_per_second_[name] = items->second.value;
            auto share = run.counters.find("start_up_share");
            if (share != run.counters.end())
                start_up_share_ = share->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto median = [&](const char* name) { return medians_.count(name) ? medians_[name] : 0.0; };
        const double translated = median("BM_KernelTranslated");
        const double native = median("BM_KernelNative");
        const double qemu = median("BM_KernelQemu");
        std::printf("\nTranslation: %.2f M MIPS instructions/s (kernel at -O0/-O2/-Os, cases at -O0/-O2)\n",
                    items_per_second_["BM_TranslateMixed"] / 1e6);
        std::printf("Kernel, %u rounds, median CPU times: translated %.1f us, native -O2 %.1f us, qemu-mips %.1f us "
                    "(qemu start-up %.1f %% of its %u-round run)\n",
                    kRounds, translated, native, qemu, 100.0 * start_up_share_, kQemuRounds);
        if (native > 0 && qemu > 0) {
            std::printf("Ratios: translated / native = %.2f, translated / qemu-mips = %.2f\n", translated / native,
                        translated / qemu);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> items_per_second_;
    double start_up_share_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
