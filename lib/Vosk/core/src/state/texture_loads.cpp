// Texture loads of the display-list side: hash, queue once per hash, mark used afterwards.
#include "vosk/core/texture_loads.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

#include "vosk/textures/tmem_hash.h"

// The hash version is part of what identifies a texture, so a new TMEMHashVersionCurrent stops the
// build here until the default of hashTile is looked at too.
static_assert(Vosk::TMEMHashVersionCurrent == 5, "the default version of hashTile");

namespace Vosk {

// Copies field by field under the shorter names. tileDescriptorOf is its inverse, so a field added
// to one has to be added to the other or it is lost on a round trip.
LoadTile loadTileOf(const RDPTileDescriptor& d) {
    LoadTile t;
    t.fmt = d.format;
    t.siz = d.size;
    t.line = d.line;
    t.tmem = d.tmem;
    t.palette = d.palette;
    t.cms = d.cms;
    t.cmt = d.cmt;
    t.masks = d.masks;
    t.maskt = d.maskt;
    t.shifts = d.shifts;
    t.shiftt = d.shiftt;
    t.uls = d.uls;
    t.ult = d.ult;
    t.lrs = d.lrs;
    t.lrt = d.lrt;
    return t;
}

RDPTileDescriptor tileDescriptorOf(const LoadTile& t) {
    RDPTileDescriptor d;
    d.format = t.fmt;
    d.size = t.siz;
    d.line = t.line;
    d.tmem = t.tmem;
    d.palette = t.palette;
    d.cms = t.cms;
    d.cmt = t.cmt;
    d.masks = t.masks;
    d.maskt = t.maskt;
    d.shifts = t.shifts;
    d.shiftt = t.shiftt;
    d.uls = t.uls;
    d.ult = t.ult;
    d.lrs = t.lrs;
    d.lrt = t.lrt;
    return d;
}

// Writes nothing, yet dump still records the hash as dumped.
void TextureDumpWriter::writeDumpFiles(std::uint64_t, const std::uint8_t*, const LoadTile&, std::uint32_t, std::uint32_t,
                                       std::uint32_t) {}

// Hashes the clamped bytes followed by the low 16 bits of the requested offset and length, low
// byte first. Offset 0x0800 and length 0x0100 add the bytes 00 08 00 01, so equal bytes at
// different offsets get different hashes.
std::uint64_t TextureDumper::hashRange(const std::uint8_t* tmem, std::uint32_t offset, std::uint32_t length) {
    // The offset is clamped first so that the unsigned subtraction below cannot wrap. An offset
    // past the end leaves count at 0, and only the trailer is hashed.
    const std::uint32_t start = std::min(offset, TMEMCopyBytes);
    const std::uint32_t count = std::min(length, TMEMCopyBytes - start);
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, tmem + start, count);
    XXH3_64bits_update(&state, trailer, sizeof trailer);
    return XXH3_64bits_digest(&state);
}

// Shared end of the three load functions. A known hash is only looked up for this frame, with the
// returned index dropped; a new one is remembered and queued, so its bytes are passed on once
// until forgetHashes removes it.
void TextureDumper::registerLoad(std::uint64_t hash, TextureLoadTarget& cache, std::uint64_t frame, const std::uint8_t* bytes,
                                 std::uint32_t byteCount, std::uint16_t width, std::uint16_t height, std::uint32_t tlut,
                                 const LoadTile& tile, bool decodeTMEM) {
    if (knownHashes.contains(hash)) {
        std::uint32_t index = 0;
        cache.getTextureInfo(hash, frame, index);
        return;
    }
    knownHashes.insert(hash);
    cache.queueUpload(hash, frame, bytes, byteCount, width, height, tlut, tile, decodeTMEM);
}

// Only these five tile fields enter the hash, besides size, tlut and version. Tiles that differ
// just in clamp, mask, shift or corner fields therefore share one hash.
std::uint64_t TextureDumper::hashTile(const std::uint8_t* tmem, const LoadTile& tile, std::uint16_t width, std::uint16_t height,
                                      std::uint32_t tlut, std::uint32_t version) {
    TMEMHashTile hashTile;
    hashTile.fmt = tile.fmt;
    hashTile.siz = tile.siz;
    hashTile.line = tile.line;
    hashTile.tmem = tile.tmem;
    hashTile.palette = tile.palette;
    return hashTMEM(tmem, hashTile, width, height, tlut, version);
}

std::uint64_t TextureDumper::loadTile(const std::uint8_t* tmem, bool dumping, const LoadTile& tile, TextureLoadTarget& cache,
                                      std::uint64_t frame, std::uint16_t width, std::uint16_t height, std::uint32_t tlut) {
    const std::uint64_t hash = hashTile(tmem, tile, width, height, tlut);
    // The whole TMEM copy goes along, because the upload still has to be decoded from it with this
    // tile (decodeTMEM is true).
    registerLoad(hash, cache, frame, tmem, TMEMCopyBytes, width, height, tlut, tile, true);
    if (dumping) {
        dump(hash, tmem, tile, width, height, tlut);
    }
    return hash;
}

std::uint64_t TextureDumper::loadRange(const std::uint8_t* tmem, bool dumping, TextureLoadTarget& cache, std::uint64_t frame,
                                       std::uint32_t offset, std::uint32_t length, std::uint16_t width, std::uint16_t height,
                                       std::uint32_t tlut) {
    const std::uint64_t hash = hashRange(tmem, offset, length);
    // A range is queued undecoded, with a default tile and tlut 0; the real tlut reaches only the
    // dump.
    registerLoad(hash, cache, frame, tmem, TMEMCopyBytes, width, height, 0, LoadTile(), false);
    if (dumping && width != 0 && height != 0 && width <= 4096 && height <= 4096) {
        dump(hash, tmem, LoadTile(), width, height, tlut);
    }
    return hash;
}

// For a caller that has the hash but no bytes: if the hash is new, the upload is queued with a
// null pointer and a count of 0.
void TextureDumper::loadKnownHash(TextureLoadTarget& cache, std::uint64_t frame, std::uint16_t width, std::uint16_t height,
                                  std::uint64_t hash) {
    registerLoad(hash, cache, frame, nullptr, 0, width, height, 0, LoadTile(), false);
}

void TextureDumper::dump(std::uint64_t hash, const std::uint8_t* tmem, const LoadTile& tile, std::uint32_t width,
                         std::uint32_t height, std::uint32_t tlut) {
    // insert reports true only for a hash not yet in the set, so each texture is dumped once. This
    // set is apart from knownHashes, and forgetHashes leaves it alone, so a texture that is loaded
    // again is not dumped again.
    if (dumpedHashes.insert(hash).second) {
        dumpWriter->writeDumpFiles(hash, tmem, tile, width, height, tlut);
    }
}

// After this, the next load of such a hash queues its upload again instead of just looking it up.
// Hashes that are not known are ignored.
void TextureDumper::forgetHashes(const std::vector<std::uint64_t>& hashes) {
    for (std::uint64_t hash : hashes) {
        knownHashes.erase(hash);
    }
}

} // namespace Vosk
