// Display lists in guest memory: the input's first byte picks the command family, the rest is
// written as guest words from 0x1000 on, and the interpreter walks from there.
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"

#include <zephro/abi/guest_memory.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr std::uint32_t kMemorySize = 1u << 20;
constexpr std::uint32_t kListAddress = 0x1000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> memory(kMemorySize, 0);
    static Vosk::Interpreter interpreter;
    static Vosk::DisplayListSink sink;
    static std::unique_ptr<Vosk::State> state = [] {
        auto made = std::make_unique<Vosk::State>(memory.data(), kMemorySize);
        made->setSink(&sink);
        return made;
    }();
    if (size < 1) {
        return 0;
    }
    std::memset(memory.data(), 0, memory.size());
    const auto family = static_cast<Vosk::GBIFamily>(1 + data[0] % (static_cast<std::uint32_t>(Vosk::GBIFamily::Count) - 1));
    std::size_t words = (size - 1) / 4;
    if (words > (kMemorySize - kListAddress) / 4) {
        words = (kMemorySize - kListAddress) / 4;
    }
    for (std::size_t i = 0; i < words; i++) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + 1 + i * 4, 4);
        zephro::mem_write_u32(memory.data(), 0x80000000u + kListAddress + static_cast<std::uint32_t>(i) * 4, word);
    }
    // Each input is a frame of its own: a fresh workload, as the program begins one every frame.
    state->reset();
    state->workload().begin(0);
    state->walk.maxCommandsPerWalk = 4096;
    interpreter.selectFamily(*state, family);
    (void)interpreter.processDisplayListsAt(*state, kListAddress);
    return 0;
}
