// Framebuffer records and the framebuffer tracker, CPU side: one record per framebuffer
// address with its size, format and RAM state; the TMEM ranges loaded from framebuffers and
// their tile regions; tile-copy ids and lookups; RAM hashes and copies. Preparing and
// performing the recorded operations on the GPU belongs to the GPU side.
//
// Each instance belongs to one thread (the State's to the Gfx Thread). No locks.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "vosk/core/fixed_point_rect.h"
#include "vosk/core/workload.h"

namespace Vosk {

// Bytes of `rows` rows of `width` pixels of pixel size `siz` (u32 arithmetic).
inline std::uint32_t framebufferRowBytes(std::uint32_t width, std::uint32_t siz) { return (width << siz) >> 1; }
inline std::uint32_t framebufferByteCount(std::uint32_t width, std::uint32_t rows, std::uint32_t siz) {
    return rows * framebufferRowBytes(width, siz);
}

// XXH3-64 of guest bytes [address, address + size) in host word order; 0 for an empty or
// out-of-memory range.
std::uint64_t hashRDRAM(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t address, std::uint32_t size);

// A 32-byte description of a tile copy or reinterpretation; its hash keys the lookups.
struct TileKey {
    std::uint8_t bytes[32] = {};
    std::uint64_t hash() const;
};

struct TileCopy {
    std::uint64_t id = 0;
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    std::uint32_t address = 0;
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint64_t generation = 0;
    std::uint8_t valid = 0;
    bool isValid() const { return left < right && top < bottom; }
};

class FramebufferTracker;

struct Framebuffer {
    std::uint32_t addressStart = 0;
    std::uint32_t addressEnd = 0;
    std::uint8_t siz = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameMaxHeight = 0;
    std::uint32_t ramRowsLoaded = 0;
    FixedPointRect modifiedRect;
    std::uint8_t fmt = 0;
    std::int32_t modifiedUsage = 0;
    std::uint64_t lastUseId = 0;
    std::int32_t ramChangeBytes = 0;
    std::uint32_t ramCopyBytes = 0;
    std::uint64_t ramHash = 0;
    std::uint32_t ditherCounts[4] = {0, 0, 0, 0};
    std::uint32_t changeIndex = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> tileCopyIds;
    const void* tileCopyOwner = nullptr;
    std::uint64_t tileCopyUseId = 0;
    std::uint64_t tileCopyGeneration = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool overwritten = false;
    bool interpolated = false;
    bool usedAsDepth = false;

    std::uint32_t rowBytes(std::uint32_t w) const { return framebufferRowBytes(w, siz); }
    bool overlaps(std::uint32_t start, std::uint32_t end) const { return start < addressEnd && addressStart < end; }
    void resetCopyRect() {
        modifiedUsage = 0;
        modifiedRect.reset();
    }
    bool isCopyPending(std::int32_t usage) const { return modifiedUsage != 0 && modifiedUsage != usage; }
    void clearOverwriteFlags() { widthChanged = sizChanged = overwritten = false; }
    void addCounters(const std::uint32_t counts[4]);
    std::uint32_t mostUsedDitherPattern() const;
};

// One TMEM range loaded from a framebuffer.
struct TMEMRegion {
    std::uint32_t start = 0; // TMEM words, end exclusive; the upper half starts at word 256
    std::uint32_t end = 0;
    TileRegion tileRegion;
    std::uint64_t tileCopyId = 0;
    std::uint8_t inFramebuffer = 0;
    bool operator==(const TMEMRegion&) const = default;
};

// The result of a tile's tile-copy lookup.
struct TileCopyMatch {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t line = 0;
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    bool reinterpret = false;
    bool fromFramebuffer = false;
};

class FramebufferTracker {
public:
    // Framebuffers ----------------------------------------------------------------------
    Framebuffer& get(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height);
    Framebuffer* find(std::uint32_t address);
    Framebuffer* findMostRecentInRange(std::uint32_t start, std::uint32_t end);
    void markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);
    void resetFrameFlags();
    // Framebuffers whose RAM bytes no longer hash as last known (stored when `update`).
    void collectModifiedFramebuffers(const std::uint8_t* rdram, std::uint32_t ramSize, std::vector<Framebuffer*>& list,
                                     bool update);
    void updateRAMHashes(const std::uint8_t* rdram, std::uint32_t ramSize);
    void storeRAMCopies(RdramCopyStore& store, const std::uint8_t* rdram, std::uint32_t ramSize, std::uint32_t listIndex);
    void destroyFramebuffers(const std::vector<std::uint32_t>& addresses);
    std::uint64_t nextOperationId() { return ++operationCounter; }

    // TMEM regions and tile copies ------------------------------------------------------
    void registerTMEMRange(std::uint32_t address, std::uint32_t tmemStart, std::uint32_t words, std::uint32_t mask, bool split,
                           bool inFramebuffer, std::vector<std::size_t>* collected);
    void discardTMEMRange(std::uint32_t start, std::uint32_t size, std::uint32_t mask);
    void resetTMEMRegions();
    bool computeTileRegion(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth,
                           std::uint32_t rows, TileRegion& out) const;
    TileCopyMatch findTileCopies(std::uint32_t tmemStart, std::uint32_t tmemEnd, std::uint32_t line, std::uint32_t siz,
                                 std::uint32_t fmt, std::uint32_t uls, bool checkPalette, std::uint32_t palette) const;
    std::uint64_t findTileCopyId(std::uint32_t width, std::uint32_t height);
    std::uint64_t currentTileCopyId() const { return tileCopyGeneration; }
    void clearTileCopies();

    std::map<std::uint32_t, Framebuffer> framebuffers;
    std::map<std::uint64_t, TileCopy> tileCopies;
    std::uint64_t tileCopyIdCounter = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> tileCopyKeys;
    std::vector<TMEMRegion> tmemRegions;
    std::uint64_t tileCopyGeneration = 0;
    std::uint64_t operationCounter = 0;

private:
    void discardWithin(std::uint32_t start, std::uint32_t end);
};

} // namespace Vosk
