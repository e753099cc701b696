// Reader of a mod's symbol file ("mod_syms.bin") and code file ("mod_binary.bin").
//
// Both files are outside input: every count, size, offset and index is checked against the files
// before anything is allocated or indexed. A failed parse leaves the context empty. Diagnostics go
// to standard output, one line per failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "N64Zephro/context.h"

namespace N64Zephro {

enum class ModSymbolsStatus : uint32_t {
    Good = 0,
    NotASymbolFile = 1,      // shorter than 12 bytes, or no "N64ZSYMS" magic
    UnknownVersion = 2,      // version field is not 1
    CorruptTables = 3,       // the tables do not read (the reason was printed)
    FunctionOutOfBounds = 4, // a section or a function lies beyond the end of the code file
};

// Game section ROM address -> index in the game's section table.
using GameSectionMap = std::unordered_map<uint32_t, uint16_t>;

// What reading a mod's files gave: the status and, when it is not Good, the reason in one line
// (the line printed for it, without its newline, or a description of a silent failure).
struct [[nodiscard]] ModSymbolsResult {
    ModSymbolsStatus status = ModSymbolsStatus::Good;
    std::string reason;
    bool good() const { return status == ModSymbolsStatus::Good; }
};

// Reads both files into `out` (reset first). On success every function holds its words and each
// section's relocations are in ascending address order, one at most per word.
ModSymbolsResult read_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_file,
                                  const GameSectionMap& game_sections, ProgramContext& out);
// The status alone (the reason is printed either way).
inline ModSymbolsStatus parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_file,
                                          const GameSectionMap& game_sections, ProgramContext& out) {
    return read_mod_symbols(symbol_file, code_file, game_sections, out).status;
}

// The table reader: fills everything but the function words, which stay empty. When
// `function_word_counts` is given it receives each function's size in words, in function order.
bool parse_mod_symbol_tables(std::span<const uint8_t> symbol_file, const GameSectionMap& game_sections, ProgramContext& out,
                             std::vector<uint32_t>* function_word_counts = nullptr);

} // namespace N64Zephro
