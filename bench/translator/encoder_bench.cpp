// The emitter's inline encoding against asmjit's general encoder: the same mix of the forms
// generated code emits most (guest loads and stores, context reads and writes, sign extensions,
// register moves, constants, sums, masks, shifts and compares), encoded by zjit::FastAssembler and
// by asmjit's x86::Assembler, in instructions a second; the summary prints the ratio.

#include <benchmark/benchmark.h>

#include <zjit/fast_assembler.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

namespace x86 = asmjit::x86;

constexpr int kRounds = 256;
constexpr int kPerRound = 16;

template <typename A>
void encode_mix(A& a, int round) {
    const x86::Gp r = x86::gpq(static_cast<uint32_t>(round) % 4);         // a temporary
    const x86::Gp held = x86::gpq(12 + static_cast<uint32_t>(round) % 4); // a held guest register
    const int32_t slot = 8 * (round % 32);
    a.mov(r.r32(), x86::dword_ptr(x86::rbx, 0));
    a.movsxd(r, x86::dword_ptr(x86::rbp, x86::rax, 0, -0x8000 + slot)); // guest load
    a.mov(x86::dword_ptr(x86::rbp, x86::rcx, 0, slot), held.r32());     // guest store
    a.mov(held, x86::qword_ptr(x86::rbx, slot));                        // context read
    a.mov(x86::qword_ptr(x86::rbx, slot), held);                        // context write
    a.movsxd(held, held.r32());
    a.mov(r, held);
    a.mov(r, int64_t{round} * 12345);
    a.add(held, 16);
    a.add(r, x86::qword_ptr(x86::rbx, slot));
    a.and_(r, 0xFFFF);
    a.lea(r.r32(), x86::ptr(held, r, 2, 4));
    a.shl(r.r32(), 2);
    a.sub(held.r32(), r.r32());
    a.cmp(held, r);
    a.test(r, r);
}

template <typename A>
void BM_Encode(benchmark::State& state) {
    asmjit::CodeHolder code;
    code.init(asmjit::Environment::host());
    A a(&code);
    for (int i = 0; i < kRounds; i++) {
        encode_mix(a, i); // the buffer's final size, so that no round grows it
    }
    for (auto _ : state) {
        a.setOffset(0);
        for (int i = 0; i < kRounds; i++) {
            encode_mix(a, i);
        }
        benchmark::DoNotOptimize(a.bufferData());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRounds * kPerRound);
}
BENCHMARK(BM_Encode<x86::Assembler>)->Name("BM_EncodeAsmjit");
BENCHMARK(BM_Encode<zjit::FastAssembler>)->Name("BM_EncodeInline");

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.counters.count("items_per_second") != 0) {
                rates_[run.run_name.function_name] = run.counters.at("items_per_second");
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double general = rates_["BM_EncodeAsmjit"];
        const double inline_rate = rates_["BM_EncodeInline"];
        if (general > 0 && inline_rate > 0) {
            std::printf("\nInline encoding: %.1f M instructions/s, asmjit's general encoder %.1f M/s (%.1fx)\n",
                        inline_rate / 1e6, general / 1e6, inline_rate / general);
        }
    }

private:
    std::map<std::string, double> rates_;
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
