// Texture dumps: for each distinct texture hash, the TMEM bytes, the guest RAM its load read,
// JSON descriptions of the load and of the drawn tile, and the palette and its load when the
// tile uses one; the raw material of texture packs. Gfx Thread only; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vosk/core/rdp_records.h"
#include "vosk/core/texture_loads.h"
#include "vosk/core/workload.h"

namespace Vosk {

class State;

// Hash version in the dump file names.
constexpr unsigned TextureDumpVersion = 5;

// The tile's palette mode, from the other-mode TLUT bits.
enum class TextureLUT : std::int32_t { None = 0, RGBA16 = 1, IA16 = 2 };

// JSON strings of the enums; a value without a name writes the first name.
const char* loadOperationTypeName(std::uint32_t type);
const char* textureLUTName(TextureLUT lut);
TextureLUT textureLUTFromMode(std::int32_t tlutMode);

nlohmann::json tileJson(const RDPTileDescriptor& tile);
nlohmann::json loadOperationJson(const LoadOperation& op);

// What the writer reads of the renderer's state.
struct TextureDumpSource {
    std::filesystem::path folder;                  // empty: dumping is off
    const std::uint8_t* tmem = nullptr;            // 4,096 bytes
    const LoadOperation* loadOperations = nullptr; // 512 records, one per TMEM word address
    const std::uint8_t* rdram = nullptr;           // guest RAM, host word order
    std::uint32_t rdramSize = 0;                   // committed bytes

    static TextureDumpSource fromState(const State& state, const std::filesystem::path& folder);
};

// A range of guest RAM to dump, already inside committed memory.
struct DumpRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// The files of the dumps. The display-list side's TextureDumper, which keeps the hashes it
// dumped since dumping started (the one rule that decides what is written again), hands each
// new hash to its writer (StateTextureDumpWriter) while dumping is active.
struct TextureDumpFiles {
    // Writes the file set of `hash` into the source's folder (nothing when the folder is empty).
    // `tlutMode` is the other-mode TLUT bits (non-zero: the tile uses a palette). A file that
    // cannot be written is reported with one "Vosk: " line on standard error.
    static void writeDumpFiles(std::uint64_t hash, const TextureDumpSource& source, const RDPTileDescriptor& tile,
                               std::uint16_t width, std::uint16_t height, std::int32_t tlutMode);

    // The guest RAM ranges the writer dumps, clipped to committed memory (exposed for tests).
    static DumpRange textureRange(const TextureDumpSource& source, const LoadOperation& load, const RDPTileDescriptor& tile,
                                  std::uint16_t width, std::uint16_t height);
    static DumpRange paletteRange(const TextureDumpSource& source, const LoadOperation& load);
    // The TMEM word address of the palette's load record.
    static std::uint32_t paletteRecordAddress(const RDPTileDescriptor& tile);
};

// The State's dump writer: the files of each load the State's TextureDumper hands over, into the
// State's dump folder, from its TMEM copy, load records and guest memory. Gfx Thread.
class StateTextureDumpWriter final : public TextureDumpWriter {
public:
    explicit StateTextureDumpWriter(const State& state) : state(state) {}
    void writeDumpFiles(std::uint64_t hash, const std::uint8_t* tmem, const LoadTile& tile, std::uint32_t width,
                        std::uint32_t height, std::uint32_t tlut) override;

private:
    const State& state;
};

} // namespace Vosk
