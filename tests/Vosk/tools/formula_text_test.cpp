// Combiner and blender text, checked row by row against an independent decoder written from the
// public display-list field layouts (rdp_fields.py), with the edge cases among the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_output.h"
#include "vosk/core/draw_call_analysis.h"
#include "vosk/tools/formula_text.h"

namespace {

// One input for both decoders: the two combine words, then the low and high other-mode words. The
// label names the row in a failure message.
struct Row {
    std::string label;
    std::uint32_t w0, w1, l, h;
};

// Other-mode high words of the cycle types, and the force-blend bit of the low word.
constexpr std::uint32_t oneCycle = 0, twoCycle = 0x100000, copyMode = 0x200000;
constexpr std::uint32_t forceBlend = 0x4000;

// Hand-picked edge rows come first, then 200 random ones. The seed is fixed and the standard
// defines the generator's sequence, so a failing "random 17" is the same row in the next run.
std::vector<Row> rows() {
    std::vector<Row> r = {
        {"all zero", 0, 0, 0, 0},
        {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, twoCycle},
        {"colour C of 31 both cycles", (31u << 15) | 31u, 0, forceBlend, oneCycle},
        {"colour C of 15 both cycles", (15u << 15) | 15u, 0, forceBlend, twoCycle},
        {"raw 7 in A, B and D", (7u << 20) | (7u << 5), (7u << 28) | (7u << 24) | (7u << 15) | (7u << 6), 0, twoCycle},
        {"raw 6 in every colour slot", (6u << 20) | (6u << 15) | (6u << 5) | 6u, (6u << 28) | (6u << 24) | (6u << 15) | (6u << 6),
         0x55550000 | forceBlend, twoCycle},
        {"alpha raw 0 and 6 per slot", (6u << 12) | (6u << 9), (6u << 21) | (6u << 18) | (6u << 12) | (6u << 9) | 0x36,
         0xAAAA0000, copyMode},
        {"shade modulate texel, two cycle", 0xFC121824, 0xFF33FFFF, 0x0C192078 | forceBlend, twoCycle},
        {"one cycle without force blend", 0x00FFFE04, 0xFFFFF3F9, 0x00552048, oneCycle},
        {"two cycle without force blend", 0x00267E04, 0x1FFCFDF8, 0xC8112078, twoCycle},
    };
    std::mt19937 rng(0x7E57);
    auto next = [&rng] { return static_cast<std::uint32_t>(rng()); };
    for (int i = 0; i < 200; i++) {
        // Half of the random rows are two cycle, a quarter one cycle and a quarter copy mode. The
        // second draw happens only when the first is even, so a row uses four or five numbers.
        std::uint32_t h = (next() & 1) ? twoCycle : ((next() & 1) ? oneCycle : copyMode);
        // Declarators are evaluated left to right, which fixes which word gets which number; draws
        // placed directly in a function's argument list would have no fixed order.
        std::uint32_t w0 = next(), w1 = next(), l = next();
        r.push_back({"random " + std::to_string(i), w0, w1, l, h});
    }
    return r;
}

// Sends the table to the script as one line of four hex words per row and parses each output line
// as one JSON object. Results match rows by position alone, so callers check the count before
// indexing.
std::vector<nlohmann::json> decodeWithPython(const std::vector<Row>& table) {
    // The process id keeps test programs running side by side from overwriting each other's input.
    auto input = std::filesystem::temp_directory_path() / ("rdp_fields_" + std::to_string(::getpid()) + ".txt");
    {
        // The inner block closes the stream, and so flushes it, before the script reads the file.
        std::ofstream f(input);
        for (const Row& row : table) {
            f << std::hex << row.w0 << ' ' << row.w1 << ' ' << row.l << ' ' << row.h << '\n';
        }
    }
    std::string out =
        testtools::run_command("python3 '" ZEPHRO_SOURCE_DIR "/tests/Vosk/tools/rdp_fields.py' < '" + input.string() + "'");
    std::filesystem::remove(input);
    std::vector<nlohmann::json> decoded;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line that is not JSON throws here, which fails the calling test.
        decoded.push_back(nlohmann::json::parse(line));
    }
    return decoded;
}

TEST(FormulaText, MatchesIndependentDecoderOnEveryRow) {
    std::vector<Row> table = rows();
    std::vector<nlohmann::json> expected = decodeWithPython(table);
    // The loop below indexes both tables together, so a script that printed too little must stop
    // the test here.
    ASSERT_EQ(expected.size(), table.size());
    for (std::size_t i = 0; i < table.size(); i++) {
        const Row& row = table[i];
        SCOPED_TRACE(row.label);
        const std::uint32_t combine[2] = {row.w0, row.w1};
        // Both cycles are compared even for one-cycle and copy rows, because the combiner
        // functions are not given the mode; only the blender text receives it, in row.h.
        EXPECT_EQ(Vosk::colorCombinerFormula(combine, 0), expected[i]["color0"]);
        EXPECT_EQ(Vosk::colorCombinerFormula(combine, 1), expected[i]["color1"]);
        EXPECT_EQ(Vosk::alphaCombinerFormula(combine, 0), expected[i]["alpha0"]);
        EXPECT_EQ(Vosk::alphaCombinerFormula(combine, 1), expected[i]["alpha1"]);
        EXPECT_EQ(Vosk::blenderText(row.l, row.h), expected[i]["blender"]);
    }
}

TEST(FormulaText, EdgeCasesReadAsWritten) {
    const std::uint32_t zero[2] = {0, 0};
    EXPECT_EQ(Vosk::colorCombinerFormula(zero, 0), "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)");
    // The same raw 0 reads differently by slot: in alpha it is A_LOD_FRACTION as C but A_COMBINED
    // as A, B and D.
    EXPECT_EQ(Vosk::alphaCombinerFormula(zero, 0), "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)");

    const std::uint32_t c31[2] = {31u << 15, 0};
    // The operators around the name tie the match to the C slot, the only one between "*" and "+".
    EXPECT_NE(Vosk::colorCombinerFormula(c31, 0).find("* C_ZERO(31) +"), std::string::npos);
    const std::uint32_t c15[2] = {15u << 15, 0};
    EXPECT_NE(Vosk::colorCombinerFormula(c15, 0).find("* C_K5(15) +"), std::string::npos);

    // Raw 7 goes into A (bit 20 of the first word), B (bit 28 of the second) and D (bit 15 of the
    // second), and gives three different names; C stays 0.
    const std::uint32_t sevens[2] = {7u << 20, (7u << 28) | (7u << 15)};
    EXPECT_EQ(Vosk::colorCombinerFormula(sevens, 0), "(C_NOISE(7) - C_K4(7)) * C_COMBINED(0) + C_ZERO(7)");

    // Any cycle other than 0 is cycle 1.
    const std::uint32_t words[2] = {0x00123456, 0x789ABCDE};
    for (unsigned cycle : {1u, 2u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Vosk::colorCombinerFormula(words, cycle), Vosk::colorCombinerFormula(words, 1));
        EXPECT_EQ(Vosk::alphaCombinerFormula(words, cycle), Vosk::alphaCombinerFormula(words, 1));
    }
    // Without this the loop above would also pass for functions that ignore the cycle.
    EXPECT_NE(Vosk::colorCombinerFormula(words, 0), Vosk::colorCombinerFormula(words, 1));

    // These are input ids, not raw field values: id 20 is C_ZERO, while raw 7 in D and raw 31 in C
    // both print as C_ZERO.
    EXPECT_EQ(Vosk::colorCombinerInputName(20), "C_ZERO");
    EXPECT_EQ(Vosk::colorCombinerInputName(21), "C_UNKNOWN");
    EXPECT_EQ(Vosk::colorCombinerInputName(1000), "C_UNKNOWN");
}

TEST(FormulaText, RdpTextToolPrintsFormulasAndBlender) {
    std::string out = testtools::run_command("'" RDP_TEXT_PATH "' fc121824 ff33ffff 0c19e078 00100000");
    std::vector<nlohmann::json> expected = decodeWithPython({{"tool", 0xFC121824, 0xFF33FFFF, 0x0C19E078, 0x100000}});
    ASSERT_EQ(expected.size(), 1u);
    std::string want = "Color 0: " + expected[0]["color0"].get<std::string>() + "\n" +
                       "Alpha 0: " + expected[0]["alpha0"].get<std::string>() + "\n" +
                       "Color 1: " + expected[0]["color1"].get<std::string>() + "\n" +
                       "Alpha 1: " + expected[0]["alpha1"].get<std::string>() + "\n";
    // The pattern and the unusual flag come from the library itself, so for these the test covers
    // only the tool's printing; the formulas and blender text come from the script.
    Vosk::BlenderAnalysis a = Vosk::analyzeBlender(0x0C19E078, 0x100000);
    want += "Blender cycles: 2, pattern " + std::to_string(a.pattern) + ", unusual " + (a.unusual ? "yes" : "no") + "\n";
    want += expected[0]["blender"].get<std::string>();
    EXPECT_EQ(out, want);

    // Rejected arguments must give a non-zero exit: text that is not hex, a lone word, and
    // 100000000, which is one more than 32 bits can hold.
    EXPECT_NE(std::system("'" RDP_TEXT_PATH "' zz 0 >/dev/null 2>&1"), 0);
    EXPECT_NE(std::system("'" RDP_TEXT_PATH "' 1 >/dev/null 2>&1"), 0);
    EXPECT_NE(std::system("'" RDP_TEXT_PATH "' 100000000 0 >/dev/null 2>&1"), 0);
}

} // namespace
