// Helpers of the SPIR-V specializer tests: the Khronos command-line tools as independent
// assembler, disassembler and validator, and a specialise call that captures the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vosk/spirv/spirv_specializer.h"

namespace spirv_test {

// Assembles SPIR-V text (numeric ids kept). Fails the test on an assembler error.
std::vector<uint32_t> assemble(const std::string& text);

// A module compiled at build time (VOSK_SPIRV_SHADER_DIR).
std::vector<uint32_t> loadModule(const std::string& name);

struct ToolResult {
    bool ok = false;
    std::string output;
};

// spirv-val for Vulkan 1.1.
ToolResult validate(const std::vector<uint8_t>& bytes);

// spirv-dis with friendly names, or with raw numeric ids.
std::string disassemble(const std::vector<uint8_t>& bytes, bool rawIds = false);

std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words);
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);

// Number of lines of the disassembly that contain `needle`.
size_t countLines(const std::string& disassembly, const std::string& needle);

struct Outcome {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string message; // what went to standard error
};

// Parses a module; the message is what went to standard error.
Outcome parse(Vosk::SpirvSpecializer& specializer, const std::vector<uint32_t>& words);

Outcome specialize(const Vosk::SpirvSpecializer& specializer, const std::vector<Vosk::SpecConstant>& constants, bool optimize);

// Parses `words` (must succeed) and specialises it.
Outcome specializeModule(const std::vector<uint32_t>& words, const std::vector<Vosk::SpecConstant>& constants, bool optimize);

} // namespace spirv_test

namespace spirv_test {

// A fragment-shader module around `body` (the blocks of main after its first label).
// Declares %void %fn %bool %uint %int %float %out (an Output float) and, after them, `globals`.
std::string fragmentModule(const std::string& decorations, const std::string& globals, const std::string& body,
                           const std::string& capabilities = "");

// Word positions of the instructions with `opcode` in a module.
std::vector<size_t> findInstructions(const std::vector<uint32_t>& words, uint32_t opcode);

// A small deterministic generator for spreads of test values.
inline uint32_t xorshift(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The word position of the instruction that defines `id`, or 0 when none does.
size_t findDefinition(const std::vector<uint32_t>& words, uint32_t id);

} // namespace spirv_test
