// Readable text of the RDP colour combiner and blender, for the debugger's draw-call details.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vosk {

// The colour combiner input name of an input index (0..20); "C_UNKNOWN" for any other index.
std::string colorCombinerInputName(unsigned index);

// One line "(A(a) - B(b)) * C(c) + D(d)" for a cycle of the combine words {w0, w1}.
// Cycle 0 when `cycle` is 0; any other value selects cycle 1.
std::string colorCombinerFormula(const std::uint32_t combine[2], unsigned cycle);
std::string alphaCombinerFormula(const std::uint32_t combine[2], unsigned cycle);

// The four blender inputs of one cycle of the other-mode low word (cycle 0 reads the higher
// field of each pair, any other cycle the lower).
struct BlenderCycleInputs {
    const char* p;
    const char* a;
    const char* m;
    const char* b;
};
BlenderCycleInputs blenderCycleInputs(std::uint32_t otherModeL, unsigned cycle);

// The blender text of one cycle: "P: ..", "M: ..", "A: ..", "B: .." and the equation line,
// each ended by a newline. `lastCycle` adds the " / (A + B)" divisor to the equation.
std::string blenderCycleText(std::uint32_t otherModeL, unsigned cycle, bool lastCycle);

// Every cycle that the blender analysis of the other mode computes, each under "Cycle #N:".
std::string blenderText(std::uint32_t otherModeL, std::uint32_t otherModeH);

} // namespace Vosk
