/*
 * Keeps two linked records: framebuffers keyed by their start address in console RAM, and the TMEM
 * regions loaded from RAM, some of them taken from those framebuffers. A framebuffer enters
 * through get(), and hashes of its RAM bytes later tell whether something else wrote there. On a
 * texture load, discardTMEMRange() clears the range that registerTMEMRange() can then fill,
 * computeTileRegion() turns a byte range into a pixel rectangle, and findTileCopies() looks for a
 * region able to serve a texture read. Ranges are half-open throughout. Tile copies are recycled
 * by generation, which clearTileCopies() advances.
 */
#include "vosk/core/framebuffer_tracker.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace Vosk {

// Returns 0 both for an empty range and for one reaching outside RAM. The bound is tested by
// subtraction because address + size could wrap in 32 bits and pass. Screen updates also read a
// stored hash of 0 as "never hashed".
std::uint64_t hashRDRAM(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t address, std::uint32_t size) {
    if (size == 0 || address > rdramSize || size > rdramSize - address) {
        return 0;
    }
    return XXH3_64bits(rdram + address, size);
}

std::uint64_t TileKey::hash() const { return XXH3_64bits(bytes, sizeof bytes); }

void Framebuffer::addCounters(const std::uint32_t counts[4]) {
    for (int i = 0; i < 4; i++) {
        ditherCounts[i] += counts[i];
    }
}

// The comparison is strict, so a tie goes to the lowest index, and counts that are all zero give
// 0.
std::uint32_t Framebuffer::mostUsedDitherPattern() const {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < 4; i++) {
        if (ditherCounts[i] > ditherCounts[best]) {
            best = i;
        }
    }
    return best;
}

// Framebuffers ------------------------------------------------------------------------------

Framebuffer& FramebufferTracker::get(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height) {
    Framebuffer& fb = framebuffers[address];
    // Both flags compare against the previous layout, so they must be set before the fields below
    // are overwritten.
    fb.widthChanged = width != fb.width;
    fb.sizChanged = siz != fb.siz;
    if (!fb.widthChanged && !fb.sizChanged) {
        height = std::max(height, fb.frameMaxHeight);
        fb.frameMaxHeight = height;
    } else {
        fb.frameMaxHeight = height;
        // Rows counted under the old width or pixel size mean nothing in the new layout, so the
        // count starts over.
        fb.ramRowsLoaded = 0;
    }
    fb.height = height;
    fb.siz = siz;
    fb.width = width;
    fb.addressStart = address;
    fb.addressEnd = address + framebufferByteCount(width, height, siz);
    return fb;
}

Framebuffer* FramebufferTracker::find(std::uint32_t address) {
    auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

Framebuffer* FramebufferTracker::findMostRecentInRange(std::uint32_t start, std::uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, fb] : framebuffers) {
        // With >= a tie in lastUseId goes to the record visited later, and a null result means
        // that nothing overlaps.
        if (fb.overlaps(start, end) && (best == nullptr || fb.lastUseId >= best->lastUseId)) {
            best = &fb;
        }
    }
    return best;
}

void FramebufferTracker::markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end) {
    for (auto& [address, fb] : framebuffers) {
        // The framebuffer is told apart by object identity, not by address. Pass the tracker's own
        // record: a copy of it would get the original marked as overwritten.
        if (&fb != &framebuffer && fb.overlaps(start, end)) {
            fb.overwritten = true;
        }
    }
}

void FramebufferTracker::resetFrameFlags() {
    for (auto& [address, fb] : framebuffers) {
        // A maximum of 0 also means "not requested this frame": updateRAMHashes() skips such
        // records until get() sets a height again.
        fb.frameMaxHeight = 0;
        std::fill(std::begin(fb.ditherCounts), std::end(fb.ditherCounts), 0u);
    }
}

// Lists the framebuffers whose RAM bytes no longer match the stored hash. Without update the old
// hash stays, so the same change is reported again by the next call. The pointers lead into the
// tracker's own records and must not be used after destroyFramebuffers() has erased them.
void FramebufferTracker::collectModifiedFramebuffers(const std::uint8_t* rdram, std::uint32_t ramSize,
                                                     std::vector<Framebuffer*>& list, bool update) {
    list.clear();
    for (auto& [address, fb] : framebuffers) {
        // A record with no RAM copy hashes to 0, so it stays off the list as long as its stored
        // hash is 0 too.
        std::uint64_t hash = hashRDRAM(rdram, ramSize, fb.addressStart, fb.ramCopyBytes);
        if (hash != fb.ramHash) {
            list.push_back(&fb);
            if (update) {
                fb.ramHash = hash;
            }
        }
    }
}

void FramebufferTracker::updateRAMHashes(const std::uint8_t* rdram, std::uint32_t ramSize) {
    for (auto& [address, fb] : framebuffers) {
        // Limited to framebuffers requested this frame that have bytes in RAM. The others keep
        // their old hash, so a write to them can still be noticed.
        if (fb.frameMaxHeight != 0 && fb.ramCopyBytes != 0) {
            fb.ramHash = hashRDRAM(rdram, ramSize, fb.addressStart, fb.ramCopyBytes);
        }
    }
}

void FramebufferTracker::storeRAMCopies(RdramCopyStore& store, const std::uint8_t* rdram, std::uint32_t ramSize,
                                        std::uint32_t listIndex) {
    for (auto& [address, fb] : framebuffers) {
        std::uint32_t size = fb.ramCopyBytes;
        if (size == 0 || fb.addressStart > ramSize || size > ramSize - fb.addressStart) {
            continue; // nothing stored, or a record reaching past the console's RAM
        }
        store.add(listIndex, fb.addressStart, rdram + fb.addressStart, size);
    }
}

void FramebufferTracker::destroyFramebuffers(const std::vector<std::uint32_t>& addresses) {
    for (std::uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

// TMEM regions ----------------------------------------------------------------------------------

void FramebufferTracker::registerTMEMRange(std::uint32_t address, std::uint32_t tmemStart, std::uint32_t words,
                                           std::uint32_t mask, bool split, bool inFramebuffer,
                                           std::vector<std::size_t>* collected) {
    if (collected != nullptr) {
        collected->clear();
    }
    auto add = [&](std::uint32_t start) {
        TMEMRegion region;
        region.start = start;
        region.end = start + words;
        region.tileRegion.address = address;
        region.inFramebuffer = inFramebuffer ? 1 : 0;
        tmemRegions.push_back(region);
        if (collected != nullptr) {
            collected->push_back(tmemRegions.size() - 1);
        }
    };
    // Only the first start is wrapped by the mask; the split half is placed relative to the
    // wrapped value.
    std::uint32_t start = tmemStart & mask;
    add(start);
    if (split) {
        add(start + 256);
    }
}

// Frees a range that may run past the end of TMEM and continue at 0. The mask must be a power of
// two minus one. With mask 511, start 500 and size 20, the end is 520, so 500 to 512 is discarded
// first and then 0 to 8.
void FramebufferTracker::discardTMEMRange(std::uint32_t start, std::uint32_t size, std::uint32_t mask) {
    std::uint32_t tmemSize = mask + 1;
    start &= mask;
    // Summed in 64 bits so that a large size cannot wrap and look like a short range.
    std::uint64_t end = static_cast<std::uint64_t>(start) + size;
    if (end > tmemSize) {
        discardWithin(start, tmemSize);
        // The wrapped rest never reaches back past its own start.
        auto rest = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - tmemSize, start));
        discardWithin(0, rest);
        return;
    }
    discardWithin(start, static_cast<std::uint32_t>(end));
}

// Cuts start to end out of the regions that overlap it: one fully inside vanishes, one reaching
// past both sides splits, and the others lose one end. Discarding 40 to 60 from a region 0 to 100
// leaves 0 to 40 and 60 to 100. What remains loses its tileRegion, whose rectangle described the
// whole load, but keeps tileCopyId, so findTileCopyId() does not reuse that copy.
void FramebufferTracker::discardWithin(std::uint32_t start, std::uint32_t end) {
    if (start >= end) {
        return;
    }
    std::size_t count = tmemRegions.size();
    // Tails are gathered here and added after the loop, because growing tmemRegions inside it
    // could invalidate the reference r.
    std::vector<TMEMRegion> appended;
    for (std::size_t i = 0; i < count; i++) {
        TMEMRegion& r = tmemRegions[i];
        if (!(r.start < end && start < r.end)) {
            continue;
        }
        if (r.start >= start && r.end <= end) {
            r.end = r.start; // inside: removed below
        } else if (r.start <= start && r.end >= end) {
            TMEMRegion tail;
            tail.start = end;
            tail.end = r.end;
            tail.tileCopyId = r.tileCopyId;
            tail.inFramebuffer = r.inFramebuffer;
            appended.push_back(tail);
            r.end = start;
            r.tileRegion = TileRegion();
        } else if (r.start < start) {
            r.end = start;
            r.tileRegion = TileRegion();
        } else {
            r.start = end;
            r.tileRegion = TileRegion();
        }
    }
    for (const TMEMRegion& r : appended) {
        tmemRegions.push_back(r);
    }
    // Besides regions emptied on purpose, this drops the empty pieces left when a region shared
    // its start or end with the discarded range.
    std::erase_if(tmemRegions, [](const TMEMRegion& r) { return r.start >= r.end; });
}

// Only the framebuffer mark is cleared. The regions and their tile copies stay and can still be
// matched.
void FramebufferTracker::resetTMEMRegions() {
    for (TMEMRegion& r : tmemRegions) {
        r.inFramebuffer = 0;
    }
}

// Translates the bytes from start to end into a rectangle of pixels inside fb. A lineWidth or rows
// of 0 means "work it out from the range". It returns false when the range does not line up with
// fb's pixels or rows, and out is written only on success.
bool FramebufferTracker::computeTileRegion(const Framebuffer& fb, std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth,
                                           std::uint32_t rows, TileRegion& out) const {
    std::uint32_t r = fb.rowBytes(fb.width);
    if (r == 0) {
        return false; // a row of 0 bytes (4-bit, width 1): no pixel can be addressed
    }
    if (start < fb.addressStart) {
        // A range that begins before the framebuffer is moved forward by whole rows, which keeps
        // its column. With 640-byte rows and a start 100 bytes early, one step lands at offset 540
        // of row 0.
        std::uint64_t steps = (static_cast<std::uint64_t>(fb.addressStart - start) + r - 1) / r;
        std::uint64_t moved = static_cast<std::uint64_t>(start) + steps * r;
        if (moved > 0xFFFFFFFFull) {
            return false;
        }
        start = static_cast<std::uint32_t>(moved);
    }
    if (start >= fb.addressEnd || start >= end) {
        return false;
    }
    std::uint32_t offset = start - fb.addressStart;
    // Bytes per pixel: 1 for sizes 0 and 1, 2 for size 2 and 4 for size 3. At size 0 a byte holds
    // two pixels, hence the doubled columns below.
    std::uint32_t b = std::max<std::uint32_t>(1, (1u << fb.siz) / 2);
    if (offset % b != 0) {
        return false;
    }
    bool fourBit = fb.siz == 0;
    // For 16-bit pixels and a width of 320 a row is 640 bytes, so offset 1300 gives v = 20, column
    // 10 and row 2.
    std::uint32_t v = offset % r;
    std::uint32_t firstColumn = (v / b) << (fourBit ? 1 : 0);
    std::uint32_t firstRow = offset / r;
    std::uint64_t endColumn = lineWidth != 0 ? static_cast<std::uint64_t>(firstColumn) + lineWidth
                                             : static_cast<std::uint64_t>(v / b + (r - v) / b) << (fourBit ? 1 : 0);
    endColumn = std::min<std::uint64_t>(endColumn, fb.width);
    std::uint32_t touched = (std::min(end, fb.addressEnd) - fb.addressStart);
    // Rows reached by the end of the range, with a partly covered row counted as a full one. It
    // caps endRow, so a large rows value cannot claim rows the range never touches.
    std::uint32_t t = touched / r + (touched % r != 0 ? 1 : 0);
    std::uint64_t endRow;
    if (rows != 0) {
        endRow = static_cast<std::uint64_t>(firstRow) + rows;
    } else {
        std::uint32_t count = std::max<std::uint32_t>(1, (end - start) / r);
        // Several rows starting in mid-row would wrap from one row into the next, which is no
        // rectangle.
        if (v != 0 && count > 1) {
            return false;
        }
        endRow = static_cast<std::uint64_t>(firstRow) + count;
    }
    endRow = std::min<std::uint64_t>({endRow, fb.height, t});
    if (firstRow >= endRow || firstColumn >= endColumn) {
        return false;
    }
    out = TileRegion();
    out.address = fb.addressStart;
    out.pixelSize = fb.siz;
    out.format = fb.fmt;
    out.firstColumn = firstColumn;
    out.firstRow = firstRow;
    out.endColumn = static_cast<std::uint32_t>(endColumn);
    out.endRow = static_cast<std::uint32_t>(endRow);
    out.lineWidth = lineWidth != 0 ? lineWidth : out.endColumn - firstColumn;
    out.changeIndex = fb.changeIndex;
    return true;
}

namespace {
// Formats 0 and 5 count as equal; the only caller asks this when both pixel sizes are 2.
bool sameFormat(std::uint32_t a, std::uint32_t b) { return a == b || (a == 0 && b == 5) || (a == 5 && b == 0); }
bool overlapsRange(const TMEMRegion& r, std::uint32_t a, std::uint32_t b) { return r.start < b && a < r.end; }
} // namespace

// Looks for a tile copy able to serve TMEM words a to b, read with line width c, pixel size d and
// format e. The first region that has a valid tileRegion and contains the whole range decides the
// outcome: if its layout does not fit, the search ends without a match. fromFramebuffer is
// reported either way.
TileCopyMatch FramebufferTracker::findTileCopies(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e, std::uint32_t, bool checkPalette, std::uint32_t palette) const {
    TileCopyMatch result;
    bool rgba32 = e == 0 && d == 3;
    bool fromFramebuffer = false;
    for (const TMEMRegion& region : tmemRegions) {
        if (region.inFramebuffer && overlapsRange(region, a, b)) {
            fromFramebuffer = true;
        }
        if (!region.tileRegion.valid() || !(region.start <= a && region.end >= b)) {
            continue;
        }
        const TileRegion& t = region.tileRegion;
        std::uint32_t w = t.endColumn - t.firstColumn;
        std::uint32_t u = t.pixelSize, v = t.format, L = t.lineWidth;
        bool reinterpret;
        if (d == 2 && u == 2) {
            reinterpret = !sameFormat(e, v);
        } else {
            reinterpret = u == 1 || e != v;
        }
        if (c != L || d != u) {
            // A different pixel size is accepted only if both lines hold the same number of bytes.
            // A line of 320 pixels at size 2 can be read as 640 at size 1, and the width is then
            // doubled to match; the branch below does the reverse.
            if (L < c && d < u) {
                if (c != (L << (u - d))) {
                    result.fromFramebuffer = fromFramebuffer;
                    return result;
                }
                reinterpret = true;
                w <<= (u - d);
            } else if (u < d && c < L) {
                if (L != (c << (d - u))) {
                    result.fromFramebuffer = fromFramebuffer;
                    return result;
                }
                reinterpret = true;
                w >>= (d - u);
            } else {
                result.fromFramebuffer = fromFramebuffer;
                return result;
            }
        }
        if (rgba32) {
            bool upper = false;
            // 32-bit texels occupy two halves of TMEM, so the half 256 words higher must still
            // carry the same copy. If it has been discarded or reloaded, there is no match.
            for (const TMEMRegion& other : tmemRegions) {
                if (other.tileCopyId == region.tileCopyId && other.start == region.start + 256 && other.end == region.end + 256) {
                    upper = true;
                    break;
                }
            }
            if (!upper) {
                result.fromFramebuffer = fromFramebuffer;
                return result;
            }
        }
        result.id = region.tileCopyId;
        result.width = w;
        result.line = c;
        result.height = t.endRow - t.firstRow;
        // Format and size are those of the copy, not the ones asked for, while width and line are
        // in the requested texels.
        result.fmt = static_cast<std::uint8_t>(v);
        result.siz = static_cast<std::uint8_t>(u);
        result.reinterpret = reinterpret;
        result.fromFramebuffer = fromFramebuffer;
        return result;
    }
    // Reached when no region decided the search. Palette data taken from a framebuffer counts as
    // well: size 0 checks the 16 words of its own palette, so palette 3 covers 304 to 320, and
    // larger sizes check the whole upper half. 32-bit texels check their own second half instead.
    if (checkPalette && !fromFramebuffer) {
        std::uint32_t pa, pb;
        if (rgba32) {
            pa = a + 256;
            pb = b + 256;
        } else if (d != 0) {
            pa = 256;
            pb = 512;
        } else {
            pa = 256 + 16 * palette;
            pb = pa + 16;
        }
        for (const TMEMRegion& region : tmemRegions) {
            if (region.inFramebuffer && overlapsRange(region, pa, pb)) {
                fromFramebuffer = true;
                break;
            }
        }
    }
    result.fromFramebuffer = fromFramebuffer;
    return result;
}

// Hands out a copy whose texture size is the request rounded up to multiples of 32, so 33 becomes
// 64 and 32 stays 32. An existing copy is reused only if it was not handed out in this generation,
// has the same rounded size and is no longer named by a TMEM region; otherwise its contents could
// still be needed.
std::uint64_t FramebufferTracker::findTileCopyId(std::uint32_t width, std::uint32_t height) {
    std::uint32_t w = (width + 31) & ~31u;
    std::uint32_t h = (height + 31) & ~31u;
    for (auto& [id, copy] : tileCopies) {
        if (copy.generation == tileCopyGeneration || copy.textureWidth != w || copy.textureHeight != h) {
            continue;
        }
        const auto copyId = id; // a structured binding cannot be captured before C++20's later rules
        bool carried =
            std::any_of(tmemRegions.begin(), tmemRegions.end(), [&](const TMEMRegion& r) { return r.tileCopyId == copyId; });
        if (carried) {
            continue;
        }
        copy.left = copy.top = 0;
        copy.right = width;
        copy.bottom = height;
        copy.generation = tileCopyGeneration;
        return id;
    }
    std::uint64_t id = ++tileCopyIdCounter;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.textureWidth = w;
    copy.textureHeight = h;
    copy.right = width;
    copy.bottom = height;
    copy.generation = tileCopyGeneration;
    return id;
}

void FramebufferTracker::clearTileCopies() {
    tileCopyKeys.clear();
    // The copies themselves survive. The new generation merely makes them candidates for reuse in
    // findTileCopyId().
    tileCopyGeneration++;
}

} // namespace Vosk
