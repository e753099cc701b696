// Interpreted display-list commands per second on a synthetic 10,000-command F3DEX2 list:
// matrices, vertex loads, triangles, mode changes and RDP state, as a frame's list mixes them.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace {

constexpr std::uint32_t MemorySize = 4u << 20;
constexpr std::uint32_t ListAddress = 0x100000;
constexpr int CommandCount = 10000;

void put32(std::vector<std::uint8_t>& memory, std::uint32_t address, std::uint32_t value) {
    std::memcpy(memory.data() + address, &value, 4);
}

void putCommand(std::vector<std::uint8_t>& memory, std::uint32_t& at, std::uint32_t w0, std::uint32_t w1) {
    put32(memory, at, w0);
    put32(memory, at + 4, w1);
    at += 8;
}

void BM_InterpretDisplayList(benchmark::State& bench) {
    std::vector<std::uint8_t> memory(MemorySize, 0);
    // A matrix (identity in 16.16) at 0x2000 and 32 vertices at 0x3000.
    for (int i = 0; i < 4; i++) {
        std::uint32_t offset = static_cast<std::uint32_t>(i * 5 * 2);
        std::uint32_t a = 0x2000 + (offset ^ 2);
        std::uint16_t one = 1;
        std::memcpy(memory.data() + a, &one, 2);
    }
    std::uint32_t at = ListAddress;
    int n = 0;
    while (n < CommandCount - 1) {
        switch (n % 10) {
        case 0: putCommand(memory, at, 0xDA380003, 0x00002000); break;                                       // load matrix
        case 1: putCommand(memory, at, 0x01020040, 0x00003000); break;                                       // 32 vertices
        case 2: putCommand(memory, at, 0x05000204, 0x00000000); break;                                       // triangle
        case 3: putCommand(memory, at, 0x06000204, 0x00060810); break;                                       // two triangles
        case 4: putCommand(memory, at, 0xD9FFFFFF, 0x00020000); break;                                       // geometry mode
        case 5: putCommand(memory, at, 0xE2001D00, 0x00000008); break;                                       // other mode low
        case 6: putCommand(memory, at, 0xFB000000, static_cast<std::uint32_t>(n)); break;                    // env colour
        case 7: putCommand(memory, at, 0xFC121824, 0xFF33FFFF); break;                                       // combine
        case 8: putCommand(memory, at, 0xF5100000, 0x07000000 | static_cast<std::uint32_t>(n & 0xF)); break; // tile
        default: putCommand(memory, at, 0xE7000000, 0); break;                                               // pipe sync
        }
        n++;
    }
    putCommand(memory, at, 0xDF000000, 0); // end

    Vosk::Interpreter interpreter;
    Vosk::State state(memory.data(), MemorySize);
    Vosk::OfflineFrameServices services;
    state.setFrameServices(&services);
    state.reset();
    interpreter.selectFamily(state, Vosk::GBIFamily::F3DEX2);
    for (auto _ : bench) {
        // The frame's workload is emptied again (storage kept), as frame completion does.
        state.workload().begin(0);
        interpreter.processDisplayListsAt(state, ListAddress);
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * CommandCount);
}
BENCHMARK(BM_InterpretDisplayList);

} // namespace
