// SPIR-V modules through the specializer: parsed, then specialised with and without
// optimisation for two constants.
#include "vosk/spirv/spirv_specializer.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Copies the bytes into 32-bit words, parses them, and runs the specializer twice over the one
// parsed module, clearing the output between runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Rounds up: 5 bytes give 2 words, and the last 3 bytes stay zero.
    std::vector<std::uint32_t> words((size + 3) / 4);
    if (size != 0) {
        std::memcpy(words.data(), data, size);
    }
    Vosk::SpirvSpecializer specializer;
    if (!specializer.parse(words.data(), size)) {
        return 0;
    }
    const Vosk::SpecConstant constants[] = {{0, {1}}, {1, {0}}};
    std::vector<std::uint8_t> output;
    (void)Vosk::SpirvSpecializer::specialize(specializer, constants, 2, output, false);
    output.clear();
    (void)Vosk::SpirvSpecializer::specialize(specializer, constants, 2, output, true);
    return 0;
}
