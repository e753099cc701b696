// Texture loads of the display-list side: every load that a frame's draws use ends up as a
// texture in the texture cache, keyed by a 64-bit hash of what the load left in TMEM. The
// dumper hashes a load, queues it to the cache the first time it sees the hash and afterwards
// only marks the cached texture as used. Hashes of textures the cache evicted are forgotten, so
// their next load is queued again. While texture dumping is active each hash's dump files are
// written once: the dumper keeps the hashes it handed to its writer until dumping starts again.
//
// Thread: one TextureDumper belongs to the thread that builds workloads.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "vosk/core/rdp_records.h"

namespace Vosk {

// The RDP tile descriptor of one load, as upload requests carry it.
struct LoadTile {
    std::uint8_t fmt = 0;   // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    std::uint8_t siz = 0;   // 0 = 4, 1 = 8, 2 = 16, 3 = 32 bits per texel
    std::uint16_t line = 0; // row stride in 64-bit words
    std::uint16_t tmem = 0; // start in 64-bit words
    std::uint8_t palette = 0;
    std::uint8_t cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
    std::uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;
};

// The same fields as the RDP keeps them, and back.
LoadTile loadTileOf(const RDPTileDescriptor& descriptor);
RDPTileDescriptor tileDescriptorOf(const LoadTile& tile);

inline constexpr std::uint32_t TMEMCopyBytes = 4096;

// What the loads need of the texture cache.
class TextureLoadTarget {
public:
    virtual ~TextureLoadTarget() = default;
    // Queues one upload request; bytes may be null (count 0).
    virtual void queueUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes, std::uint32_t byteCount,
                             std::uint32_t width, std::uint32_t height, std::uint32_t tlut, const LoadTile& tile,
                             bool decodeTMEM) = 0;
    // Marks the texture as used at `time`; false when the hash is not cached.
    virtual bool getTextureInfo(std::uint64_t hash, std::uint64_t time, std::uint32_t& textureIndex) = 0;
};

// Where the dump files of loads go while texture dumping is active. The default writes nothing.
// The dumper calls it once per hash until dumpedHashes is emptied.
class TextureDumpWriter {
public:
    virtual ~TextureDumpWriter() = default;
    virtual void writeDumpFiles(std::uint64_t hash, const std::uint8_t* tmem, const LoadTile& tile, std::uint32_t width,
                                std::uint32_t height, std::uint32_t tlut);
};

class TextureDumper {
public:
    // tmem is the 4,096-byte TMEM copy; dumping says whether texture dumping is active.
    std::uint64_t loadTile(const std::uint8_t* tmem, bool dumping, const LoadTile& tile, TextureLoadTarget& cache,
                           std::uint64_t frame, std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
    // A load identified by the byte range [offset, offset + length) of TMEM.
    std::uint64_t loadRange(const std::uint8_t* tmem, bool dumping, TextureLoadTarget& cache, std::uint64_t frame,
                            std::uint32_t offset, std::uint32_t length, std::uint16_t width, std::uint16_t height,
                            std::uint32_t tlut);
    // A load whose hash was computed earlier.
    void loadKnownHash(TextureLoadTarget& cache, std::uint64_t frame, std::uint16_t width, std::uint16_t height,
                       std::uint64_t hash);
    // Forgets evicted hashes (knownHashes only).
    void forgetHashes(const std::vector<std::uint64_t>& hashes);
    // "Start dumping textures": every texture is written again.
    void startDumping() { dumpedHashes.clear(); }

    // The hash of a TMEM byte range: XXH3-64 of the bytes, then offset and length as 16-bit
    // little-endian values. A range that runs past the copy is cut at its end.
    // The TMEM hash of a tile load; the current version is the cache's key.
    static std::uint64_t hashTile(const std::uint8_t* tmem, const LoadTile& tile, std::uint16_t width, std::uint16_t height,
                                  std::uint32_t tlut, std::uint32_t version = 5);
    static std::uint64_t hashRange(const std::uint8_t* tmem, std::uint32_t offset, std::uint32_t length);

    void setDumpWriter(TextureDumpWriter* writer) { dumpWriter = writer != nullptr ? writer : &noDumps; }

    std::set<std::uint64_t> knownHashes;
    // Hashes handed to the writer since dumping last started (inserted before the writer runs,
    // so a texture whose files cannot be written is not tried again until dumping restarts).
    std::set<std::uint64_t> dumpedHashes;

private:
    void dump(std::uint64_t hash, const std::uint8_t* tmem, const LoadTile& tile, std::uint32_t width, std::uint32_t height,
              std::uint32_t tlut);
    void registerLoad(std::uint64_t hash, TextureLoadTarget& cache, std::uint64_t frame, const std::uint8_t* bytes,
                      std::uint32_t byteCount, std::uint16_t width, std::uint16_t height, std::uint32_t tlut,
                      const LoadTile& tile, bool decodeTMEM);

    TextureDumpWriter noDumps;
    TextureDumpWriter* dumpWriter = &noDumps;
};

} // namespace Vosk
