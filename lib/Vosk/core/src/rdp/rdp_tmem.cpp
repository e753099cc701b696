// RDP texture loads: recorded while a list is walked, replayed into the TMEM copy at frame
// completion. Every guest read is bounded by committed guest memory.
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>

#include <xxhash.h>

#include "vosk/core/rdp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace {
// TMEM is 4096 bytes, or 512 words of eight bytes. A load whose computed size is larger wraps onto
// itself, so no more than 512 words are registered.
constexpr std::uint32_t MaxTrackedWords = 512;

// The guest byte at a physical address (guest memory holds host-order 32-bit words); 0
// outside committed memory.
inline std::uint8_t guestByte(const State& state, std::uint64_t address) {
    // Flipping the low two address bits finds a guest byte inside a host-order word: guest address
    // 5 is read at offset 6. The bound is tested before the flip, which stays in range as long as
    // rdramSize is a multiple of 4.
    return address < state.memory.rdramSize ? state.memory.rdram[address ^ 3] : 0;
}

// Saturates instead of truncating: the end of a load past 4 GiB would otherwise wrap to a small
// address and miss its overlap tests.
std::uint32_t clampAddress(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull)); }
} // namespace

// Gives the guest byte address of the first texel. Tile coordinates carry two fraction bits and
// are divided by 4, block coordinates are whole texels. With 16-bit texels (size 2), uls 8 is
// texel 2 and adds 4 bytes for a tile, but adds 16 bytes for a block. Shifting left by the size
// and then right by one also covers 4-bit texels, two to a byte.
std::uint64_t RDP::loadStart(const RDPImage& image, std::uint32_t uls, std::uint32_t ult, bool block) const {
    std::uint64_t stride = image.stride();
    if (block) {
        return image.address + ((static_cast<std::uint64_t>(uls) << image.size) >> 1) + stride * ult;
    }
    return image.address + ((static_cast<std::uint64_t>(uls / 4) << image.size) >> 1) + stride * (ult / 4);
}

// Only reports; the load goes ahead either way. The number is the length of the operation list
// before recordLoad appends to it, so this has to be called ahead of recordLoad.
void RDP::loadMismatchWarning(const char* command, std::uint8_t tile) {
    if (!state->config.userConfig.developerMode || tiles[tile].size == textureImage.size) {
        return;
    }
    Workload& w = state->workload();
    auto number = static_cast<std::uint32_t>(w.drawData.loadOperations.size());
    char text[256];
    std::snprintf(text, sizeof text,
                  "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with siz %u. "
                  "Pixel size mismatch might not work correctly.",
                  number, command, textureImage.size, tile, tiles[tile].size);
    w.addDebugMessage(0, text, number);
}

// Stores the descriptor and the image by value, so later commands that change tiles or
// textureImage do not alter a load waiting for replay. The replay methods take their bounds from
// this descriptor copy, which is why each load calls setTileSize first.
void RDP::recordLoad(std::uint32_t type, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                     std::uint16_t lrt) {
    LoadOperation op;
    op.type = type;
    op.tile = tiles[tile];
    op.image = textureImage;
    op.tileIndex = tile;
    op.uls = uls;
    op.ult = ult;
    op.lrs = lrs;
    op.lrt = lrt;
    state->workload().drawData.loadOperations.push_back(op);
    state->markDirty(State::DirtyTexture);
    state->sink().load(*state, op);
}

void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    // There are eight descriptors, so masking keeps the index inside the tiles array.
    tile &= 7;
    // Done before the empty test below, so a load that reads nothing still sets the descriptor's
    // bounds.
    setTileSize(tile, uls, ult, lrs, lrt);
    // A load without columns or rows reads nothing.
    if (lrs < uls || lrt / 4 < ult / 4) {
        return;
    }
    loadMismatchWarning("loadTile", tile);
    const RDPTileDescriptor& d = tiles[tile];
    bool split = d.split();
    // A 64-bit word holds 16 >> size texels. For 16-bit texels with uls 0 and lrs 124 the last
    // column is 31, and (31 >> 2) + 1 gives 8 words. The texel size is the tile's, not the
    // image's.
    std::uint32_t words = ((lrs / 4u - uls / 4u) >> (4 - d.size)) + 1;
    std::uint32_t rows = lrt / 4u - ult / 4u + 1;
    std::uint64_t start = loadStart(textureImage, uls, ult, false);
    // The end is exclusive and counts the last row only up to its final word, not a full stride.
    std::uint64_t end = start + static_cast<std::uint64_t>(textureImage.stride()) * (rows - 1) + words * 8ull;
    checkLoadOverlap(clampAddress(start), clampAddress(end));
    std::uint32_t tmemWords = (d.line * 8u * (rows - 1) + words * (split ? 4u : 8u)) / 8u;
    // Word addresses wrap at 256 within a half when the load is split, and at 512 otherwise.
    std::uint32_t mask = split ? 255u : 511u;
    // Comes before trackFramebufferLoad, which may register a range over the same words; in the
    // other order the discard would hit the range just registered.
    state->framebuffers.framebufferTracker.discardTMEMRange(d.tmem, tmemWords, mask);
    std::uint32_t lineTexels =
        split ? (static_cast<std::uint32_t>(d.line) << (5 - d.size)) : (static_cast<std::uint32_t>(d.line) << (4 - d.size));
    trackFramebufferLoad(d.tmem, tmemWords, mask, clampAddress(start), clampAddress(end), lineTexels, rows, split, true);
    recordLoad(LoadOperation::Tile, tile, uls, ult, lrs, lrt);
}

// The last argument is not a coordinate but the row step per word. It travels through setTileSize
// in the slot of lrt, and replayBlock reads it back from there.
void RDP::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt) {
    tile &= 7;
    setTileSize(tile, uls, ult, lrs, dxt);
    // The upper limit bounds the work of one block. replayBlock repeats the same test, so both
    // sides skip the same loads.
    if (lrs < uls || lrs >= 2048) {
        return;
    }
    loadMismatchWarning("loadBlock", tile);
    const RDPTileDescriptor& d = tiles[tile];
    bool split = d.split();
    // Block coordinates have no fraction bits: uls 0 and lrs 1023 with 16-bit texels give (1023 >>
    // 2) + 1 = 256 words, or 2048 bytes.
    std::uint32_t words = ((static_cast<std::uint32_t>(lrs) - uls) >> (4 - d.size)) + 1;
    std::uint64_t start = loadStart(textureImage, uls, ult, true);
    std::uint64_t end = start + words * 8ull;
    checkLoadOverlap(clampAddress(start), clampAddress(end));
    std::uint32_t tmemWords = words * (split ? 4u : 8u) / 8u;
    std::uint32_t mask = split ? 255u : 511u;
    state->framebuffers.framebufferTracker.discardTMEMRange(d.tmem, tmemWords, mask);
    // A block is one unbroken run of words, so it has no line width or row count to pass on. A
    // region is still looked up.
    trackFramebufferLoad(d.tmem, tmemWords, mask, clampAddress(start), clampAddress(end), 0, 0, split, true);
    recordLoad(LoadOperation::Block, tile, uls, ult, lrs, dxt);
}

void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    tile &= 7;
    setTileSize(tile, uls, ult, lrs, lrt);
    // No entries or no rows: nothing to load.
    if (lrs / 4 < uls / 4 || lrt / 4 < ult / 4) {
        return;
    }
    Workload& w = state->workload();
    // Palettes are expected to come from a 16-bit image (size 2) through a 4-bit tile (size 0).
    // Anything else is reported in developer mode and then loaded all the same.
    if (state->config.userConfig.developerMode) {
        auto number = static_cast<std::uint32_t>(w.drawData.loadOperations.size());
        char text[256];
        if (textureImage.size != 2) {
            std::snprintf(text, sizeof text,
                          "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                          "that don't use 16-bit formats might not work correctly.",
                          number, textureImage.size);
            w.addDebugMessage(0, text, number);
        }
        if (tiles[tile].size != 0) {
            std::snprintf(text, sizeof text,
                          "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                          "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                          number, tile, tiles[tile].size);
            w.addDebugMessage(0, text, number);
        }
    }
    const RDPTileDescriptor& d = tiles[tile];
    bool split = d.split();
    std::uint32_t entries = lrs / 4u - uls / 4u + 1;
    std::uint32_t rowsMinusOne = lrt / 4u - ult / 4u;
    std::uint64_t start = loadStart(textureImage, uls, ult, false);
    std::uint64_t end = start + static_cast<std::uint64_t>(textureImage.stride()) * rowsMinusOne + entries * 8ull;
    checkLoadOverlap(clampAddress(start), clampAddress(end));
    std::uint32_t tmemWords = (d.line * 32u * rowsMinusOne + (entries << (split ? 0 : 1))) >> 3;
    std::uint32_t mask = split ? 255u : 511u;
    state->framebuffers.framebufferTracker.discardTMEMRange(d.tmem, tmemWords, mask);
    // With findRegion false, a palette's TMEM range is registered but no region is computed and no
    // framebuffer copy is queued.
    trackFramebufferLoad(d.tmem, tmemWords, mask, clampAddress(start), clampAddress(end), 0, rowsMinusOne + 1, split, false);
    recordLoad(LoadOperation::TLUT, tile, uls, ult, lrs, lrt);
}

// Ends the current framebuffer pair when a load reads memory that the pair has drawn to, so that
// drawing done so far is kept apart from what follows the load. Returns true only if it closed the
// pair. The end address is exclusive.
bool RDP::checkLoadOverlap(std::uint32_t start, std::uint32_t end) {
    Workload& w = state->workload();
    // Without an open pair there is nothing to close, and currentPair() must not be relied on.
    if (w.fbPairCount == 0 || w.closedPairCount >= w.fbPairCount) {
        return false;
    }
    FramebufferPair& pair = w.currentPair();
    const FixedPointRect& e = pair.colorExtent();
    // An empty color extent ends the check here, before depth is looked at.
    if (e.isEmpty()) {
        return false;
    }
    // Tests whole rows and ignores columns, so a load beside the drawn area but on the same rows
    // counts as an overlap. With 640 bytes per row and rows 10 to 20, the range runs from 6400 to
    // 12800 bytes past the image address.
    auto overlaps = [&](const FixedPointRect& extent, std::uint32_t address, std::uint64_t rowBytes) {
        std::int64_t top = extent.top(false);
        std::int64_t bottom = extent.bottom(true);
        if (top < 0 || bottom <= top) {
            top = std::max<std::int64_t>(top, 0);
        }
        // Signed 64-bit arithmetic keeps the row offset from wrapping for images near the top of
        // the address space.
        std::int64_t a = static_cast<std::int64_t>(address) + top * static_cast<std::int64_t>(rowBytes);
        std::int64_t b = a + static_cast<std::int64_t>(rowBytes) * (bottom - top);
        return a < static_cast<std::int64_t>(end) && static_cast<std::int64_t>(start) < b;
    };
    std::uint32_t reason = 0;
    // Color is tested first, and depth only if the pair writes it. Depth rows take two bytes per
    // pixel and share the color image's width. The reason, 1 for color or 2 for depth, is handed
    // to closeFramebufferPair.
    if (overlaps(e, pair.colorAddress, framebufferRowBytes(pair.colorWidth, pair.colorSiz))) {
        colorImageChanged = 1;
        reason = 1;
    } else if (pair.depthWrite && !pair.depthExtent().isEmpty() &&
               overlaps(pair.depthExtent(), pair.depthAddress, 2ull * pair.colorWidth)) {
        depthImageChanged = 1;
        reason = 2;
    }
    if (reason == 0) {
        return false;
    }
    // The flush must run while the pair is still open, so that pending drawing ends up in the pair
    // it was issued for.
    state->flush();
    state->closeFramebufferPair(reason);
    return true;
}

// Ties the TMEM words of a load to the framebuffer that its source range overlaps. If the range
// maps to a region of that framebuffer, the region gets a copy id, and the id is stamped on the
// tracked TMEM entries. The callers record the load whatever happens here, so its bytes are
// replayed from guest memory in either case.
void RDP::trackFramebufferLoad(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask, std::uint32_t start,
                               std::uint32_t end, std::uint32_t lineTexels, std::uint32_t rows, bool split, bool findRegion) {
    FramebufferTracker& tracker = state->framebuffers.framebufferTracker;
    Framebuffer* fb = tracker.findMostRecentInRange(start, end);
    if (fb == nullptr || !state->config.emulatorConfig.framebufferCopyWithGPU) {
        return;
    }
    TileRegion region;
    // The region holds usable values only when this is true, and everything that reads it comes
    // after the return below.
    bool found = findRegion && tracker.computeTileRegion(*fb, start, end, lineTexels, rows, region);
    bool inFramebuffer = start < fb->addressEnd && fb->addressStart < end;
    // The list is passed only when a region was found. It then supplies the indexes into
    // tmemRegions that the last loop stamps.
    tracker.registerTMEMRange(fb->addressStart, tmemStart, std::min(tmemWords, MaxTrackedWords), tmemMask, split, inFramebuffer,
                              found ? &collectedRegions : nullptr);
    if (!found) {
        return;
    }
    // The ids cached on the framebuffer hold only for this tracker, its current generation and the
    // framebuffer's present lastUseId. If one of them differs the cache is dropped, since an old
    // id would refer to a copy made for an earlier state.
    if (fb->tileCopyOwner != &tracker || fb->tileCopyGeneration != tracker.currentTileCopyId() ||
        fb->tileCopyUseId != fb->lastUseId) {
        fb->tileCopyIds.clear();
        fb->tileCopyOwner = &tracker;
        fb->tileCopyGeneration = tracker.currentTileCopyId();
        fb->tileCopyUseId = fb->lastUseId;
    }
    TileKey key;
    static_assert(sizeof key.bytes == sizeof region);
    // The region's raw bytes form the key, and only their 64-bit hash is stored. The assertion
    // keeps the memcpy exact if the struct changes size.
    std::memcpy(key.bytes, &region, sizeof region);
    std::uint64_t keyHash = key.hash();
    auto it = fb->tileCopyIds.find(keyHash);
    std::uint64_t id;
    if (it != fb->tileCopyIds.end()) {
        // The same region was already queued in this state, so its id is shared and no second copy
        // operation is added.
        id = it->second;
    } else {
        // First request for this region: get an id for its size, queue one copy, and remember the
        // id. The end column and row are exclusive, so the differences are the width and height.
        id = tracker.findTileCopyId(region.endColumn - region.firstColumn, region.endRow - region.firstRow);
        state->framebuffers.pendingOperations.push_back(FramebufferOperation::makeCopy(fb->addressStart, id, region));
        fb->tileCopyIds.emplace(keyHash, id);
    }
    for (std::size_t index : collectedRegions) {
        tracker.tmemRegions[index].tileRegion = region;
        tracker.tmemRegions[index].tileCopyId = id;
    }
}

// Tells whether a tile load with these bounds would map to a framebuffer region, without recording
// a load. It is not a pure query, because the overlap check can close the current pair. The region
// itself is thrown away.
bool RDP::checkBackgroundRegion(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    tile &= 7;
    if (lrs < uls || lrt / 4 < ult / 4 || !state->config.emulatorConfig.framebufferCopyWithGPU) {
        return false;
    }
    const RDPTileDescriptor& d = tiles[tile];
    std::uint64_t start = loadStart(textureImage, uls, ult, false);
    std::uint64_t end = start + static_cast<std::uint64_t>(textureImage.stride()) * (lrt / 4u - ult / 4u) +
                        ((lrs / 4u - uls / 4u) >> (4 - d.size)) * 8ull + 8;
    // The return value is not needed; the call is made for its effect on the pair, just as
    // loadTile would have.
    checkLoadOverlap(clampAddress(start), clampAddress(end));
    Framebuffer* fb = state->framebuffers.framebufferTracker.findMostRecentInRange(clampAddress(start), clampAddress(end));
    if (fb == nullptr) {
        return false;
    }
    std::uint32_t lineTexels =
        d.split() ? (static_cast<std::uint32_t>(d.line) << (5 - d.size)) : (static_cast<std::uint32_t>(d.line) << (4 - d.size));
    TileRegion region;
    return state->framebuffers.framebufferTracker.computeTileRegion(*fb, clampAddress(start), clampAddress(end), lineTexels,
                                                                    lrt / 4u - ult / 4u + 1, region);
}

// Hashes the source span of a tile load together with its format values, and returns whether a
// replacement is known for the result. The hash stays 0 if nothing could be hashed, but it is also
// filled in when the return is false because no replacement exists.
bool RDP::hashTileRDRAM(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                        std::uint32_t size, std::uint32_t format, std::uint16_t value1, std::uint16_t value2,
                        std::uint64_t& hash) {
    tile &= 7;
    hash = 0;
    if (lrs < uls || lrt / 4 < ult / 4) {
        return false;
    }
    const RDPTileDescriptor& d = tiles[tile];
    std::uint64_t start = loadStart(textureImage, uls, ult, false);
    // The span runs from the first texel to the last row's final word and takes in the bytes
    // between rows. With a stride of 640, 32 rows and 8 words per row it is 31 * 640 + 64 = 19904
    // bytes.
    std::uint64_t length = ((lrs / 4u - uls / 4u) >> (4 - d.size)) * 8ull + 8 +
                           static_cast<std::uint64_t>(textureImage.stride()) * (lrt / 4u - ult / 4u);
    // Testing the start first keeps the subtraction from wrapping, and comparing the length with
    // what remains avoids a sum that could overflow.
    if (start > state->memory.rdramSize || length > state->memory.rdramSize - start) {
        return false; // the rectangle leaves guest memory: nothing to hash
    }
    XXH3_state_t* xxh = XXH3_createState();
    if (xxh == nullptr) {
        return false;
    }
    XXH3_64bits_reset(xxh);
    // Reads memory in its host-order layout, not in guest byte order. Keys prepared elsewhere
    // match only if they were hashed over the same layout.
    XXH3_64bits_update(xxh, state->memory.rdram + start, static_cast<std::size_t>(length));
    // The trailer keeps equal texels with different formats or values apart. Size and format take
    // one byte each and the two values two bytes each, so changing this order changes every hash.
    std::uint8_t trailer[6] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(format)};
    std::memcpy(trailer + 2, &value1, 2);
    std::memcpy(trailer + 4, &value2, 2);
    XXH3_64bits_update(xxh, trailer, sizeof trailer);
    hash = XXH3_64bits_digest(xxh);
    XXH3_freeState(xxh);
    return state->frameServices().hasReplacement(hash);
}

// Replay ----------------------------------------------------------------------------------------

void RDP::copyTMEMWord(std::uint32_t p, std::uint32_t x, std::uint64_t src, bool split, bool yuv) {
    // The quick path needs an aligned source wholly inside guest memory and an aligned
    // destination. It writes at p without a mask, so callers must pass p already wrapped to the
    // TMEM size.
    if (!split && (src & 3) == 0 && (p & 7) == 0 && src + 8 <= state->memory.rdramSize) {
        // Two whole guest words: byte-swap them into console order; odd rows swap the halves.
        std::uint32_t words[2];
        std::memcpy(words, state->memory.rdram + src, 8);
        std::uint32_t first = __builtin_bswap32(words[x != 0 ? 1 : 0]);
        std::uint32_t second = __builtin_bswap32(words[x != 0 ? 0 : 1]);
        std::memcpy(tmem.data() + p, &first, 4);
        std::memcpy(tmem.data() + p + 4, &second, 4);
        return;
    }
    if (!split) {
        // Goes byte by byte, so a source that runs off guest memory gives zeros and a destination
        // past 4095 wraps to the start.
        for (std::uint32_t i = 0; i < 8; i++) {
            tmem[((p + i) ^ x) & 0xFFF] = guestByte(*state, src + i);
        }
        return;
    }
    // 32-bit RGBA keeps red and green low, blue and alpha high; 16-bit YUV (U Y V Y in RDRAM)
    // keeps U and V low and the Y bytes high.
    static constexpr std::uint32_t rgbaLower[4] = {0, 1, 4, 5};
    static constexpr std::uint32_t rgbaUpper[4] = {2, 3, 6, 7};
    static constexpr std::uint32_t yuvLower[4] = {0, 2, 4, 6};
    static constexpr std::uint32_t yuvUpper[4] = {1, 3, 5, 7};
    const std::uint32_t* lower = yuv ? yuvLower : rgbaLower;
    const std::uint32_t* upper = yuv ? yuvUpper : rgbaUpper;
    for (std::uint32_t i = 0; i < 4; i++) {
        // The eight source bytes are dealt out four to each half, at the same offset. For RGBA
        // with p 0x10 and x 4, source byte 0 goes to 0x14 and byte 2 to 0x814.
        std::uint32_t at = ((p + i) ^ x) & 0x7FF;
        tmem[at] = guestByte(*state, src + lower[i]);
        tmem[at + 0x800] = guestByte(*state, src + upper[i]);
    }
}

namespace {
// Where a replay starts after skipped rows: a is the TMEM byte address, start the guest address, x
// the swap (0 or 4) of the first row kept, and rows the number left.
struct RowPlan {
    std::uint32_t a;
    std::uint64_t start;
    std::uint32_t x;
    std::uint32_t rows;
};

// Skips the rows that the TMEM wrap would overwrite anyway.
RowPlan limitRows(std::uint32_t a, std::uint64_t start, std::uint32_t rows, std::uint32_t rowBytes, std::uint32_t lineBytes,
                  std::uint32_t tmemSize, std::uint64_t stride) {
    RowPlan plan{a, start, 0, rows};
    // Rows may be dropped only if later ones cover the same bytes: either rows are packed without
    // gaps, or the line divides TMEM evenly so that a wrapped row lands exactly on an old one.
    // Otherwise parts of the early rows survive and must be written. A line of 0 would divide by
    // zero.
    if (lineBytes != 0 && (rowBytes == lineBytes || (rowBytes < lineBytes && tmemSize % lineBytes == 0))) {
        std::uint32_t maxRows = (lineBytes + tmemSize - 1) / lineBytes;
        if (rows > maxRows) {
            std::uint32_t k = rows - maxRows;
            // With 64-byte lines TMEM holds 64 rows, so of 101 rows the first 37 are skipped: a
            // moves on by 2368 bytes and, 37 being odd, x starts at 4. Each kept row thus has the
            // swap it would have had in a full walk.
            plan.a = a + k * lineBytes;
            plan.start = start + k * stride;
            plan.x = (k & 1) * 4;
            plan.rows = maxRows;
        }
    }
    return plan;
}
} // namespace

void RDP::replayTile(const RDPTileDescriptor& tile, const RDPImage& image) {
    if (tile.lrs < tile.uls || tile.lrt / 4 < tile.ult / 4) {
        return;
    }
    bool split = tile.split();
    std::uint32_t words = ((tile.lrs / 4u - tile.uls / 4u) >> (4 - tile.size)) + 1;
    std::uint32_t rows = tile.lrt / 4u - tile.ult / 4u + 1;
    std::uint32_t lineBytes = tile.line * 8u;
    std::uint32_t rowBytes = words * (split ? 4u : 8u);
    std::uint32_t tmemSize = split ? 2048u : 4096u;
    std::uint32_t mask = tmemSize - 1;
    std::uint64_t stride = image.stride();
    RowPlan plan =
        limitRows(tile.tmem * 8u, loadStart(image, tile.uls, tile.ult, false), rows, rowBytes, lineBytes, tmemSize, stride);
    // Later words win: walk the rows and words backwards and copy only into the slots that no
    // later word writes, stopping once every slot is written. The result is that of the forward
    // walk, and the work stays bounded by the TMEM size however many rows overlap (a line of 0
    // writes every row onto the same place).
    const std::uint32_t wordBytes = split ? 4u : 8u;
    // Both layouts have 512 slots: 4096 / 8 for whole words, and 2048 / 4 for split ones, whose
    // two halves are filled together.
    std::bitset<512> written;
    std::uint32_t left = 512;
    for (std::uint32_t r = plan.rows; r-- > 0 && left != 0;) {
        // The row product is taken in 64 bits before wrapping, and the row start is then rounded
        // down to eight bytes.
        const std::uint32_t rowStart =
            static_cast<std::uint32_t>((plan.a + static_cast<std::uint64_t>(r) * lineBytes) & mask) & (mask & ~7u);
        // The swap alternates with each row and continues from the parity that limitRows kept.
        const std::uint32_t x = plan.x ^ ((r & 1u) * 4u);
        const std::uint64_t source = plan.start + static_cast<std::uint64_t>(r) * stride;
        for (std::uint32_t word = words; word-- > 0 && left != 0;) {
            const std::uint32_t p = (rowStart + word * wordBytes) & mask;
            // A split word fills one 4-byte group of each half; a whole word one 8-byte block.
            const std::uint32_t slot = split ? (((p ^ x) & 0x7FFu) >> 2) : (p >> 3);
            if (written[slot]) {
                continue;
            }
            written[slot] = true;
            left--;
            copyTMEMWord(p, x, source + static_cast<std::uint64_t>(word) * 8, split, tile.yuv());
        }
    }
}

// Walks forward and lets later words overwrite earlier ones. The limit on lrs bounds the number of
// words, so no slot tracking is needed.
void RDP::replayBlock(const RDPTileDescriptor& tile, const RDPImage& image) {
    if (tile.lrs < tile.uls || tile.lrs >= 2048) {
        return;
    }
    bool split = tile.split();
    std::uint32_t words = ((static_cast<std::uint32_t>(tile.lrs) - tile.uls) >> (4 - tile.size)) + 1;
    std::uint32_t mask = split ? 0x7FFu : 0xFFFu;
    std::uint32_t p = (tile.tmem * 8u) & (mask & ~7u);
    std::uint32_t x = 0;
    std::uint32_t c = 0;
    std::uint32_t dxt = tile.lrt;
    std::uint64_t src = loadStart(image, tile.uls, tile.ult, true);
    for (std::uint32_t word = 0; word < words; word++) {
        copyTMEMWord(p, x, src, split, tile.yuv());
        // Each word adds dxt, and 2048 marks one finished row: with dxt 256 the swap flips after
        // every 8 words. Adding after the copy leaves the word that completes a row with the old
        // swap. A dxt of 0 never flips, and one above 2048 can pass several rows at once.
        c += dxt;
        while (c >= 2048) {
            p += tile.line * 8u;
            x ^= 4;
            c -= 2048;
        }
        src += 8;
        // Wrapping here also covers the line steps added above, so copyTMEMWord receives an
        // address inside TMEM.
        p = (p + (split ? 4u : 8u)) & mask;
    }
}

// Spreads each 16-bit palette entry over TMEM as four equal copies, taking two source bytes per
// entry. Rows run forward, so a later row wins where they overlap.
void RDP::replayTLUT(const RDPTileDescriptor& tile, const RDPImage& image) {
    if (tile.lrs / 4 < tile.uls / 4 || tile.lrt / 4 < tile.ult / 4) {
        return;
    }
    bool split = tile.split();
    std::uint32_t entries = tile.lrs / 4u - tile.uls / 4u + 1;
    std::uint32_t rows = tile.lrt / 4u - tile.ult / 4u + 1;
    std::uint32_t lineBytes = tile.line * 32u;
    std::uint32_t rowBytes = entries * (split ? 4u : 8u);
    std::uint32_t tmemSize = split ? 2048u : 4096u;
    std::uint32_t mask = tmemSize - 1;
    std::uint64_t stride = image.stride();
    RowPlan plan =
        limitRows(tile.tmem * 8u, loadStart(image, tile.uls, tile.ult, false), rows, rowBytes, lineBytes, tmemSize, stride);
    std::uint32_t a = plan.a, x = plan.x;
    std::uint64_t start = plan.start;
    for (std::uint32_t row = 0; row < plan.rows; row++) {
        std::uint32_t p = a & (mask & ~7u);
        std::uint64_t src = start;
        for (std::uint32_t entry = 0; entry < entries; entry++) {
            std::uint8_t e0 = guestByte(*state, src);
            std::uint8_t e1 = guestByte(*state, src + 1);
            // The four copies fill an aligned group of eight bytes, entry 3 taking bytes 24 to 31
            // of its row. The swap only trades equal halves here, so it leaves the result
            // unchanged.
            if (!split) {
                for (std::uint32_t k = 0; k < 4; k++) {
                    tmem[((p + 2 * k) ^ x) & 0xFFF] = e0;
                    tmem[((p + 2 * k + 1) ^ x) & 0xFFF] = e1;
                }
                p = (p + 8) & 0xFFF;
            } else {
                // A split tile gets two copies in each half and moves on by 4 bytes per entry. The
                // swap does matter here: it exchanges neighbouring entries on odd rows.
                for (std::uint32_t half : {0u, 0x800u}) {
                    tmem[(((p) ^ x) & 0x7FF) + half] = e0;
                    tmem[(((p + 1) ^ x) & 0x7FF) + half] = e1;
                    tmem[(((p + 2) ^ x) & 0x7FF) + half] = e0;
                    tmem[(((p + 3) ^ x) & 0x7FF) + half] = e1;
                }
                p = (p + 4) & 0x7FF;
            }
            src += 2;
        }
        a = (a + lineBytes) & mask;
        start += stride;
        x ^= 4;
    }
}

// Applies one recorded load to the TMEM copy. Loads must be replayed in the order they were
// recorded, since later ones overwrite earlier ones.
void RDP::replayLoad(const LoadOperation& op) {
    // Remembers the latest load for each TMEM start word, even if the replay below turns out to
    // write nothing.
    loadOperationTable[op.tile.tmem & 511] = op;
    switch (op.type) {
    case LoadOperation::Tile: replayTile(op.tile, op.image); break;
    case LoadOperation::Block: replayBlock(op.tile, op.image); break;
    case LoadOperation::TLUT: replayTLUT(op.tile, op.image); break;
    default: break;
    }
}

} // namespace Vosk
