// rdp-text W0 W1 [L H]: the combiner formulas of the combine words W0 W1 (hex) and, given the
// other-mode low and high words, the blender text and analysis.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vosk/core/state.h"
#include "vosk/tools/formula_text.h"

namespace {

bool parseWord(const char* text, std::uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: rdp-text W0 W1 [L H]   (32-bit words in hex)\n");
        return 2;
    }
    std::uint32_t words[4] = {0, 0, 0, 0};
    for (int i = 1; i < argc; i++) {
        if (!parseWord(argv[i], words[i - 1])) {
            std::fprintf(stderr, "rdp-text: '%s' is not a 32-bit hex word\n", argv[i]);
            return 2;
        }
    }
    const std::uint32_t combine[2] = {words[0], words[1]};
    for (unsigned cycle = 0; cycle < 2; cycle++) {
        std::printf("Color %u: %s\n", cycle, Vosk::colorCombinerFormula(combine, cycle).c_str());
        std::printf("Alpha %u: %s\n", cycle, Vosk::alphaCombinerFormula(combine, cycle).c_str());
    }
    if (argc == 5) {
        Vosk::BlenderAnalysis analysis = Vosk::analyzeBlender(words[2], words[3]);
        std::printf("Blender cycles: %u, pattern %u, unusual %s\n", analysis.cycles, analysis.pattern,
                    analysis.unusual ? "yes" : "no");
        std::fputs(Vosk::blenderText(words[2], words[3]).c_str(), stdout);
    }
    return 0;
}
