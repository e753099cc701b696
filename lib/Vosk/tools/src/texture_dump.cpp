/*
 * Writes the raw data behind one drawn texture to a folder: the TMEM bytes, the guest memory
 * ranges for its texels and palette, and JSON descriptions of the loads and the tile.
 * StateTextureDumpWriter builds a TextureDumpSource from the state, swaps in the caller's TMEM and
 * passes it to TextureDumpFiles, which looks up load records by TMEM address and derives each
 * range from them. Ranges are clipped to guest memory before being read. The files of one dump
 * share a name made from hash and version, and a failed write is logged without stopping the
 * others.
 */
#include "vosk/tools/texture_dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "platform/log.h"
#include "vosk/core/rdp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace log = platform::log;

using nlohmann::json;

namespace {

constexpr std::uint32_t TMEMBytes = 4096;
// One load record per 64-bit TMEM word: 4096 / 8 = 512.
constexpr std::uint32_t LoadRecordCount = 512;

// Bytes of `texels` texels of pixel size code `siz` (0 4-bit .. 3 32-bit); 64-bit so that
// hostile records cannot overflow or shift out of range.
std::uint64_t texelBytes(std::uint64_t texels, std::uint32_t siz) { return siz > 8 ? 0 : (texels << siz) >> 1; }

// Clips [start, start + length) to committed guest memory.
DumpRange clip(const TextureDumpSource& source, std::uint64_t start, std::int64_t length) {
    // An empty or inverted load, or a start outside guest memory, gives the default range.
    // Otherwise the end is cut: in 0x400000 bytes of memory, start 0x3FFF00 with length 0x200
    // gives length 0x100.
    if (length <= 0 || start >= source.rdramSize) {
        return {};
    }
    std::uint64_t end = std::min<std::uint64_t>(start + static_cast<std::uint64_t>(length), source.rdramSize);
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
}

bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size, bool binary) {
    std::ofstream out(path, binary ? (std::ios::binary | std::ios::trunc) : std::ios::trunc);
    if (out) {
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Closing before the check flushes the buffer, so a write that fails only then, such as on
        // a full disk, is still reported.
        out.close();
    }
    if (!out) {
        log::printf(log::Category::Renderer, log::Level::Error, "Vosk: could not write texture dump file %s\n",
                    path.string().c_str());
        return false;
    }
    return true;
}

void writeJson(const std::filesystem::path& path, const json& doc) {
    std::string text = doc.dump(4) + "\n";
    writeFile(path, text.data(), text.size(), false);
}

} // namespace

const char* loadOperationTypeName(std::uint32_t type) {
    switch (type) {
    case LoadOperation::Block: return "Block";
    case LoadOperation::TLUT: return "TLUT";
    default: return "Tile";
    }
}

const char* textureLUTName(TextureLUT lut) {
    switch (lut) {
    case TextureLUT::RGBA16: return "RGBA16";
    case TextureLUT::IA16: return "IA16";
    default: return "None";
    }
}

TextureLUT textureLUTFromMode(std::int32_t tlutMode) {
    if (tlutMode == 0xC000) return TextureLUT::IA16;
    if (tlutMode == 0x8000) return TextureLUT::RGBA16;
    return TextureLUT::None;
}

json tileJson(const RDPTileDescriptor& t) {
    return json{{"fmt", t.format},    {"siz", t.size}, {"line", t.line},   {"tmem", t.tmem},   {"palette", t.palette},
                {"cms", t.cms},       {"cmt", t.cmt},  {"masks", t.masks}, {"maskt", t.maskt}, {"shifts", t.shifts},
                {"shiftt", t.shiftt}, {"uls", t.uls},  {"ult", t.ult},     {"lrs", t.lrs},     {"lrt", t.lrt}};
}

json loadOperationJson(const LoadOperation& op) {
    return json{
        {"texture", {{"address", op.image.address}, {"fmt", op.image.format}, {"siz", op.image.size}, {"width", op.image.width}}},
        {"tile", tileJson(op.tile)},
        {"type", loadOperationTypeName(op.type)}};
}

TextureDumpSource TextureDumpSource::fromState(const State& state, const std::filesystem::path& folder) {
    TextureDumpSource source;
    source.folder = folder;
    // These pointers borrow from state without copying, so the source is usable only while state
    // lives and shows whatever it holds when the files are written.
    source.tmem = state.rdp->tmem.data();
    source.loadOperations = state.rdp->loadOperationTable.data();
    source.rdram = state.memory.rdram;
    source.rdramSize = state.memory.rdramSize;
    return source;
}

DumpRange TextureDumpFiles::textureRange(const TextureDumpSource& source, const LoadOperation& load,
                                         const RDPTileDescriptor& tile, std::uint16_t width, std::uint16_t height) {
    const RDPImage& t = load.image;
    const RDPTileDescriptor& d = load.tile;
    std::uint64_t rowBytes = texelBytes(t.width, t.size);
    // uls counts quarter texels: 40 is texel 10, or 20 bytes at size code 2.
    std::uint64_t ulsBytes = texelBytes(d.uls >> 2, t.size);
    std::uint64_t start = t.address;
    std::int64_t loadBytes = 0;
    switch (load.type) {
    case LoadOperation::Tile: {
        start += ulsBytes + static_cast<std::uint64_t>(d.ult >> 2) * rowBytes;
        // A lower-right row above the upper-left one loads nothing.
        std::int64_t rows = static_cast<std::int64_t>(d.lrt >> 2) - static_cast<std::int64_t>(d.ult >> 2) + 1;
        loadBytes = std::max<std::int64_t>(rows, 0) * static_cast<std::int64_t>(rowBytes);
        break;
    }
    case LoadOperation::Block: {
        start += ulsBytes + static_cast<std::uint64_t>(d.ult) * rowBytes;
        // The texel span becomes whole 8-byte words: at size 2 a span of 1023 gives (1023 >> 2) *
        // 8 + 8 = 2048 bytes. The guard keeps the subtraction from going below zero and the shift
        // count from turning negative; when it fails, the drawn size alone decides.
        if (d.lrs >= d.uls && d.size <= 4) {
            loadBytes = static_cast<std::int64_t>(((d.lrs - d.uls) >> (4 - d.size)) * 8 + 8);
        }
        rowBytes = std::max<std::uint64_t>(rowBytes, static_cast<std::uint64_t>(tile.line) * 8);
        break;
    }
    default: break;
    }
    std::uint64_t drawnRow = std::max<std::uint64_t>(texelBytes(width, tile.size), rowBytes);
    // Covers whichever is larger, the bytes loaded or the bytes drawn; a 32 by 32 tile at size 2
    // with no wider row needs 64 * 32 = 2048.
    std::int64_t n = std::max<std::int64_t>(loadBytes, static_cast<std::int64_t>(drawnRow * height));
    return clip(source, start, n);
}

DumpRange TextureDumpFiles::paletteRange(const TextureDumpSource& source, const LoadOperation& load) {
    const RDPImage& t = load.image;
    const RDPTileDescriptor& d = load.tile;
    std::uint64_t rowBytes = texelBytes(t.width, t.size);
    std::uint64_t start = t.address + texelBytes(d.uls >> 2, t.size) + static_cast<std::uint64_t>(d.ult >> 2) * rowBytes;
    // The last row is left out of rows because the columns term covers it: one row with uls 0 and
    // lrs 60 gives 15 * 8 + 8 = 128 bytes.
    std::int64_t rows = static_cast<std::int64_t>(d.lrt >> 2) - static_cast<std::int64_t>(d.ult >> 2);
    std::int64_t columns = static_cast<std::int64_t>(d.lrs >> 2) - static_cast<std::int64_t>(d.uls >> 2);
    std::int64_t bytes = rows * static_cast<std::int64_t>(rowBytes) + columns * 8 + 8;
    return clip(source, start, bytes);
}

std::uint32_t TextureDumpFiles::paletteRecordAddress(const RDPTileDescriptor& tile) {
    // Size code 0 selects one 16-entry palette in the upper half of TMEM: palette 3 gives 256 + 48
    // = 304. A palette of 16 or more lands at 512 or beyond, which writeDumpFiles skips.
    return tile.size == 0 ? 256u + 16u * tile.palette : 256u;
}

void TextureDumpFiles::writeDumpFiles(std::uint64_t hash, const TextureDumpSource& source, const RDPTileDescriptor& tile,
                                      std::uint16_t width, std::uint16_t height, std::int32_t tlutMode) {
    if (source.folder.empty()) {
        return;
    }
    char base[48];
    std::snprintf(base, sizeof base, "%016" PRIx64 ".v%u", hash, TextureDumpVersion);
    auto file = [&](const char* suffix) { return source.folder / (std::string(base) + suffix); };

    writeFile(file(".tmem"), source.tmem, TMEMBytes, true);

    // Records outside TMEM's 512 words (a hostile tile descriptor) have no load to dump.
    if (tile.tmem < LoadRecordCount) {
        const LoadOperation& load = source.loadOperations[tile.tmem];
        DumpRange range = textureRange(source, load, tile, width, height);
        if (range.length > 0) {
            writeFile(file(".rice.rdram"), source.rdram + range.start, range.length, true);
            writeJson(file(".rice.json"), loadOperationJson(load));
        }
    }

    std::uint32_t paletteAddress = paletteRecordAddress(tile);
    if (tlutMode != 0 && paletteAddress < LoadRecordCount) {
        const LoadOperation& palette = source.loadOperations[paletteAddress];
        DumpRange range = paletteRange(source, palette);
        if (range.length > 0) {
            writeFile(file(".rice.palette.rdram"), source.rdram + range.start, range.length, true);
            writeJson(file(".rice.palette.json"), loadOperationJson(palette));
        }
    }

    // Written even when neither load was dumped, since it describes the draw rather than a load.
    json drawn{
        {"height", height}, {"tile", tileJson(tile)}, {"tlut", textureLUTName(textureLUTFromMode(tlutMode))}, {"width", width}};
    writeJson(file(".tile.json"), drawn);
}

void StateTextureDumpWriter::writeDumpFiles(std::uint64_t hash, const std::uint8_t* tmem, const LoadTile& tile,
                                            std::uint32_t width, std::uint32_t height, std::uint32_t tlut) {
    TextureDumpSource source = TextureDumpSource::fromState(state, state.frames.dumpFolder);
    // Load records and guest memory still come from state. The caller's tmem has to hold TMEMBytes
    // bytes, as that many are written.
    source.tmem = tmem;
    // Clamping before the cast keeps 70000 at 65535, where a plain cast would wrap it to 4464.
    TextureDumpFiles::writeDumpFiles(
        hash, source, tileDescriptorOf(tile), static_cast<std::uint16_t>(std::min<std::uint32_t>(width, 0xFFFF)),
        static_cast<std::uint16_t>(std::min<std::uint32_t>(height, 0xFFFF)), static_cast<std::int32_t>(tlut));
}

} // namespace Vosk
