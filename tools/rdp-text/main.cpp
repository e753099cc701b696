// rdp-text: the combiner formulas of a combine pair and, given the other-mode words, the blender
// text and analysis (usage: helpText below, what --help prints).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vosk/core/draw_call_analysis.h"
#include "vosk/tools/formula_text.h"

namespace {

// Takes the whole string as one hex number, with or without 0x, and leaves out untouched when it
// returns false. Parsing into 64 bits lets 1FFFFFFFF be seen as too large instead of losing its
// top bit.
bool parseWord(const char* text, std::uint32_t& out) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a leftover value would
    // reject a good word.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

const char usageText[] = "usage: rdp-text W0 W1 [L H]   (32-bit words in hex)\n";

const char helpText[] = "Prints the colour and alpha combiner formulas of both cycles of the combine words W0 W1 and,\n"
                        "given the other-mode low and high words L H, the blender's cycles and pattern, whether it is\n"
                        "unusual, and its text.\n"
                        "  -h, --help   print this text\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usageText, stdout);
        std::fputs(helpText, stdout);
        return 0;
    }
    // argc counts the program name: 3 means W0 W1 and 5 adds L H, so a low word without its high
    // word is refused. The test also keeps words[i - 1] below inside its four elements.
    if (argc != 3 && argc != 5) {
        std::fputs(usageText, stderr);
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
        // fputs, because the text is data and a percent sign in it must not be read as a format.
        std::fputs(Vosk::blenderText(words[2], words[3]).c_str(), stdout);
    }
    return 0;
}
