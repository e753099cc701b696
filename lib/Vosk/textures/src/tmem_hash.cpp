#include "vosk/textures/tmem_hash.h"

#include <xxhash.h>
// The library's run-time choice of the widest vector unit the processor has (the same hash).
#include <xxh_x86dispatch.h>

#include "vosk/textures/xxh3_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace Vosk {

namespace {

// The hashed stream as a list of entries of rows (a single run of bytes is one row). Runs of 64
// bytes or more are read where they lie when the hash is taken, so their bytes must stay
// unchanged until then; shorter ones are copied into a staging buffer. When the list or the
// buffer fills up, the entries so far go to a streaming state. Every path gives the one-shot
// XXH3-64 of the whole stream.
class HashStream {
public:
    static constexpr std::size_t InPlaceMin = 64;

    // Leaves the staging buffer and the list uninitialised: only what is appended is ever read,
    // and clearing them on every call would cost a good part of a typical hash.
    HashStream() {}
    HashStream(const HashStream&) = delete;
    HashStream& operator=(const HashStream&) = delete;
    ~HashStream() {
        if (state_ != nullptr) {
            XXH3_freeState(state_);
        }
    }

    void append(const std::uint8_t* data, std::size_t size) {
        if (size >= InPlaceMin) {
            appendRows({data, size, 0, 1});
            return;
        }
        std::uint8_t* to = reserve(size);
        if (to == nullptr) {
            spill();
            to = buffer_;
        }
        std::memcpy(to, data, size);
        commit(size);
    }

    // Rows read in place: their bytes must stay unchanged until the digest.
    void appendRows(const ByteRows& rows) {
        if (rows.size == 0 || rows.count == 0) {
            return;
        }
        if (count_ != 0) {
            ByteRows& before = entries_[count_ - 1];
            if (rows.count == 1 && before.count == 1 && before.first + before.size == rows.first) {
                before.size += rows.size;
                return;
            }
        }
        if (count_ == MaxEntries) {
            spill();
        }
        entries_[count_++] = rows;
    }

    // Room for `size` (at most the buffer's size) more bytes in the staging buffer, or null when
    // they or their entry would not fit. The caller writes them all, then calls `commit`.
    std::uint8_t* reserve(std::size_t size) {
        return staged_ + size <= sizeof(buffer_) && count_ < MaxEntries ? buffer_ + staged_ : nullptr;
    }
    void commit(std::size_t size) {
        appendRows({buffer_ + staged_, size, 0, 1});
        staged_ += size;
    }

    std::uint64_t digest() {
        if (state_ == nullptr) {
            return xxh3OfRows(entries_, count_);
        }
        spill();
        return XXH3_64bits_digest(state_);
    }

private:
    static constexpr std::size_t MaxEntries = 64;

    void spill() {
        if (state_ == nullptr) {
            state_ = XXH3_createState();
            XXH3_64bits_reset(state_);
        }
        for (std::size_t e = 0; e < count_; e++) {
            const ByteRows& rows = entries_[e];
            for (std::size_t r = 0; r < rows.count; r++) {
                XXH3_64bits_update(state_, rows.first + r * rows.stride, rows.size);
            }
        }
        count_ = 0;
        staged_ = 0;
    }

    alignas(64) std::uint8_t buffer_[8192]; // not initialised (see the constructor)
    ByteRows entries_[MaxEntries];          // not initialised
    std::size_t staged_ = 0;
    std::size_t count_ = 0;
    XXH3_state_t* state_ = nullptr;
};

struct Hasher {
    // A constructor, not brace initialisation: the latter would zero the index table and the
    // staging buffer on every call. The table is cleared on the first recorded byte.
    Hasher(const std::uint8_t* tmem, std::uint32_t span, std::uint32_t version, bool recordIndices)
        : tmem(tmem), span(span), version(version), recordIndices(recordIndices) {}

    const std::uint8_t* tmem;
    std::uint32_t span;
    std::uint32_t version;
    bool recordIndices;
    bool recorded = false;
    bool used[256]; // valid once `recorded` is set
    HashStream stream;

    void appendBytes(std::uint32_t base, std::uint32_t address, std::uint32_t length) {
        // The tail word of an odd row can reach past the span: such bytes wrap within it, so
        // nothing outside the 4 KB copy is ever read.
        if (address + length > span) {
            for (std::uint32_t i = 0; i < length; i++) {
                appendBytes(base, (address + i) & (span - 1), 1);
            }
            return;
        }
        const std::uint8_t* src = tmem + (base | address);
        stream.append(src, length);
        if (recordIndices && length > 0) {
            if (!recorded) {
                std::memset(used, 0, sizeof(used));
                recorded = true;
            }
            for (std::uint32_t i = 0; i < length; i++) {
                used[src[i]] = true;
            }
        }
    }

    void appendRun(std::uint32_t address, std::uint32_t base, std::uint32_t length, bool odd) {
        if (static_cast<std::uint64_t>(address) + length > span) {
            const std::uint32_t first = span - address;
            appendBytes(base, address, first);
            length = std::min(address, length - first);
            address = 0;
        }
        if (!odd || version < 4) {
            appendBytes(base, address, length);
            return;
        }
        const std::uint32_t whole = length & ~7u;
        appendBytes(base, address, whole);
        const std::uint32_t rest = length & 7u;
        const std::uint32_t tail = address + whole;
        if (rest > 4) {
            appendBytes(base, tail, rest - 4);
            appendBytes(base, tail + 4, 4);
        } else if (rest >= 1) {
            appendBytes(base, tail + 4, rest);
        }
    }
};

// Copies `count` rows of `rowBytes` bytes (a multiple of the vector width), `stride` bytes
// apart in a span of `span` bytes starting at `start`, to `dst`. Returns false at the first row
// that would run past the end of the span. One version per vector width, the widest the
// processor has that divides the row. The loop is stamped out per width so that each is
// compiled for its own unit.
#define VOSK_COPY_ROWS(NAME, TARGET, VECTOR, LOAD, STORE)                                                                        \
    TARGET bool NAME(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t start, std::uint32_t stride,                      \
                     std::uint32_t rowBytes, std::uint32_t count, std::uint32_t span) {                                          \
        const std::uint32_t mask = span - 1;                                                                                     \
        for (std::uint32_t row = 0; row < count; row++) {                                                                        \
            const std::uint32_t address = (start + row * stride) & mask;                                                         \
            if (address + rowBytes > span) {                                                                                     \
                return false;                                                                                                    \
            }                                                                                                                    \
            const std::uint8_t* from = src + address;                                                                            \
            for (std::uint32_t k = 0; k < rowBytes; k += sizeof(VECTOR)) {                                                       \
                STORE(reinterpret_cast<VECTOR*>(dst + k), LOAD(reinterpret_cast<const VECTOR*>(from + k)));                      \
            }                                                                                                                    \
            dst += rowBytes;                                                                                                     \
        }                                                                                                                        \
        return true;                                                                                                             \
    }

VOSK_COPY_ROWS(copyRows32, __attribute__((target("avx"))), __m256i, _mm256_loadu_si256, _mm256_storeu_si256)
VOSK_COPY_ROWS(copyRows16, , __m128i, _mm_loadu_si128, _mm_storeu_si128)
#undef VOSK_COPY_ROWS

// Rows of any length, one library copy each.
bool copyRowsAny(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t start, std::uint32_t stride, std::uint32_t rowBytes,
                 std::uint32_t count, std::uint32_t span) {
    const std::uint32_t mask = span - 1;
    for (std::uint32_t row = 0; row < count; row++) {
        const std::uint32_t address = (start + row * stride) & mask;
        if (address + rowBytes > span) {
            return false;
        }
        std::memcpy(dst, src + address, rowBytes);
        dst += rowBytes;
    }
    return true;
}

using CopyRows = bool (*)(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t);

CopyRows pickCopyRows(std::uint32_t rowBytes) {
    static const bool wide256 = __builtin_cpu_supports("avx");
    if (wide256 && rowBytes % 32 == 0) {
        return copyRows32;
    }
    if (rowBytes % 16 == 0) {
        return copyRows16;
    }
    return copyRowsAny;
}

// Rows of a multiple of 64 bytes (whole stripes of the hash) are hashed where they lie, where
// none runs past the end of the span nor wraps to its start. Returns false, having appended nothing, where that does not hold.
bool rowsInPlace(Hasher& h, std::uint32_t start, std::uint32_t stride, std::uint32_t rowBytes, std::uint32_t height,
                 unsigned halves) {
    if (height == 0 || rowBytes % HashStream::InPlaceMin != 0 ||
        start + static_cast<std::uint64_t>(stride) * (height - 1) + rowBytes > h.span) {
        return false;
    }
    for (unsigned half = 0; half < halves; half++) {
        h.stream.appendRows({h.tmem + half * 2048u + start, rowBytes, stride, height});
    }
    return true;
}

// The common case of separate rows: each row lies inside the span and is hashed whole and in
// order (even rows, or odd rows whose words need no swapping), and no palette indices are
// recorded. Rows of whole stripes of the hash are read in place, others gathered straight into the staging
// buffer. Returns false, having appended nothing, where that does not hold.
bool gatherRows(Hasher& h, std::uint32_t start, std::uint32_t stride, std::uint32_t rowBytes, std::uint32_t height,
                unsigned halves) {
    if (h.recordIndices || (h.version >= 4 && height > 1 && (rowBytes & 7u) != 0)) {
        return false;
    }
    if (rowsInPlace(h, start, stride, rowBytes, height, halves)) {
        return true;
    }
    const std::size_t rows = static_cast<std::size_t>(rowBytes) * height;
    std::uint8_t* out = h.stream.reserve(rows * halves);
    if (out == nullptr) {
        return false;
    }
    const CopyRows copy = pickCopyRows(rowBytes);
    for (unsigned half = 0; half < halves; half++) {
        if (!copy(out + half * rows, h.tmem + half * 2048u, start, stride, rowBytes, height, h.span)) {
            return false;
        }
    }
    h.stream.commit(rows * halves);
    return true;
}

} // namespace

std::uint64_t hashTMEM(const std::uint8_t* tmem, const TMEMHashTile& tile, std::uint16_t width, std::uint16_t height,
                       std::uint32_t tlut, std::uint32_t version) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool halfTLUT = tlut != 0 && version >= 3;
    Hasher h{tmem, (rgba32 || halfTLUT) ? 2048u : 4096u, version, version >= 5 && tlut != 0};
    const std::uint32_t mask = h.span - 1;
    const std::uint32_t pixelShift = rgba32 ? 2u : tile.siz;
    std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) << pixelShift) >> 1;
    if (rowBytes == 0) {
        rowBytes = 1;
    }
    const std::uint32_t stride = static_cast<std::uint32_t>(tile.line) * 8;
    const std::uint32_t start = (static_cast<std::uint32_t>(tile.tmem) * 8) & mask;
    const unsigned halves = rgba32 ? 2 : 1;

    if (version <= 1 || stride <= rowBytes) {
        // One run over every row, the gaps between rows included.
        const std::uint32_t length = height == 0 ? rowBytes - stride : stride * (height - 1u) + rowBytes;
        for (unsigned half = 0; half < halves; half++) {
            h.appendRun(start, half * 2048u, length, false);
        }
    } else if (!gatherRows(h, start, stride, rowBytes, height, halves)) {
        for (unsigned half = 0; half < halves; half++) {
            for (std::uint32_t row = 0; row < height; row++) {
                h.appendRun((start + row * stride) & mask, half * 2048u, rowBytes, (row & 1) != 0);
            }
        }
    }

    if (tlut != 0) {
        const std::uint32_t paletteBase = tile.siz == 0 ? 2048u + (tile.palette & 15u) * 128u : 2048u;
        if (version < 5) {
            h.stream.append(tmem + paletteBase, tile.siz == 0 ? 128 : 2048);
        } else if (h.recorded) {
            bool slots[256] = {};
            for (unsigned value = 0; value < 256; value++) {
                if (!h.used[value]) {
                    continue;
                }
                if (tile.siz == 0) {
                    slots[value >> 4] = true;
                    slots[value & 15] = true;
                } else {
                    slots[value] = true;
                }
            }
            const unsigned count = tile.siz == 0 ? 16 : 256;
            for (unsigned k = 0; k < count; k++) {
                if (slots[k]) {
                    h.stream.append(tmem + paletteBase + 8 * k, 8);
                }
            }
        }
    }

    std::uint8_t trailer[12];
    trailer[0] = static_cast<std::uint8_t>(width);
    trailer[1] = static_cast<std::uint8_t>(width >> 8);
    trailer[2] = static_cast<std::uint8_t>(height);
    trailer[3] = static_cast<std::uint8_t>(height >> 8);
    for (int i = 0; i < 4; i++) {
        trailer[4 + i] = static_cast<std::uint8_t>(tlut >> (8 * i));
    }
    trailer[8] = static_cast<std::uint8_t>(tile.line);
    trailer[9] = static_cast<std::uint8_t>(tile.line >> 8);
    trailer[10] = tile.siz;
    trailer[11] = tile.fmt;
    h.stream.appendRows({trailer, sizeof trailer, 0, 1}); // lives until the digest below
    return h.stream.digest();
}

} // namespace Vosk
