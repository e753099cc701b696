// Test helpers that run the MIPS cross tools (assembler, objdump) on fixtures built at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testtools {

// A fresh folder under the build tree for one test's files.
std::filesystem::path scratch_dir(const std::string& name);

// Runs a shell command line; returns its exit status and its standard output in `out`.
int run(const std::string& command, std::string* out = nullptr);

// Writes words as big-endian bytes.
void write_be_words(const std::filesystem::path& path, const std::vector<uint32_t>& words);

// One disassembled word as objdump shows it, normalised to "mnemonic operands" (one space).
struct ObjdumpLine {
    uint64_t address = 0;
    uint32_t word = 0;
    std::string text;
};

// Disassembles a raw big-endian file as VR4300 code placed at `vma`, without aliases.
std::vector<ObjdumpLine> objdump_binary(const std::filesystem::path& path, uint32_t vma);
// Disassembles the code sections of an object file, without aliases.
std::vector<ObjdumpLine> objdump_object(const std::filesystem::path& path);

} // namespace testtools
