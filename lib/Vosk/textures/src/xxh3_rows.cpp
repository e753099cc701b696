#include "vosk/textures/xxh3_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

// The hash library's own steps, compiled here once per vector unit the way its run-time dispatch
// compiles them, then driven over the rows. The intrinsics header trips GCC's uninitialised-use
// checks on the vector units' "undefined" values once inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define XXH_INLINE_ALL
#define XXH_X86DISPATCH
#define XXH_DISPATCH_AVX2 1
#define XXH_DISPATCH_AVX512 1
#define XXH_TARGET_SSE2 __attribute__((__target__("sse2")))
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_TARGET_AVX512 __attribute__((__target__("avx512f")))
#include <xxhash.h>

namespace Vosk {

namespace {

constexpr std::size_t Stripe = XXH_STRIPE_LEN;
constexpr std::size_t SecretSize = sizeof(XXH3_kSecret);
constexpr std::size_t KeyStep = XXH_SECRET_CONSUME_RATE;
constexpr std::size_t StripesPerBlock = (SecretSize - Stripe) / KeyStep;

// The steps for each vector unit. Plain inline functions for the unit: the code that drives them
// is compiled for no unit in particular and inlined into a function for the unit, where these
// are inlined in turn. Each reads its stripe into registers once and hands the step that copy:
// left to itself, the compiler reads the stripe twice from memory, and a row's stripes often
// straddle cache lines, so that every read costs two. The empty statement keeps the registers
// from being read again from the row.
struct UnitAVX512 {
    __attribute__((target("avx512f"))) static void accumulate(void* acc, const void* stripe, const void* key) {
        __m512i data = _mm512_loadu_si512(stripe);
        asm("" : "+v"(data));
        XXH3_accumulate_512_avx512(acc, &data, key);
    }
    __attribute__((target("avx512f"))) static void scramble(void* acc, const void* key) { XXH3_scrambleAcc_avx512(acc, key); }
    // Clears the upper register halves before the scalar merge: the compiler does not always do
    // so itself, and code without the wide units runs much slower until they are cleared.
    __attribute__((target("avx512f"))) static void finish() { _mm256_zeroupper(); }
};

struct UnitAVX2 {
    __attribute__((target("avx2"))) static void accumulate(void* acc, const void* stripe, const void* key) {
        const auto* in = static_cast<const __m256i*>(stripe);
        __m256i data[2] = {_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1)};
        asm("" : "+x"(data[0]), "+x"(data[1]));
        XXH3_accumulate_512_avx2(acc, data, key);
    }
    __attribute__((target("avx2"))) static void scramble(void* acc, const void* key) { XXH3_scrambleAcc_avx2(acc, key); }
    __attribute__((target("avx2"))) static void finish() { _mm256_zeroupper(); }
};

struct UnitSSE2 {
    static void accumulate(void* acc, const void* stripe, const void* key) {
        const auto* in = static_cast<const __m128i*>(stripe);
        __m128i data[4] = {_mm_loadu_si128(in), _mm_loadu_si128(in + 1), _mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)};
        asm("" : "+x"(data[0]), "+x"(data[1]), "+x"(data[2]), "+x"(data[3]));
        XXH3_accumulate_512_sse2(acc, data, key);
    }
    static void scramble(void* acc, const void* key) { XXH3_scrambleAcc_sse2(acc, key); }
    static void finish() {}
};

// Copies `size` bytes, at most a stripe, without a library call: the accumulators can then stay
// in vector registers across it.
__attribute__((always_inline)) inline void copyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    if (size >= 32) {
        std::memcpy(to, from, 32);
        std::memcpy(to + size - 32, from + size - 32, 32);
    } else if (size >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size != 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// The long-input hash: 64-byte stripes into eight accumulators, each stripe with the next 8
// bytes of key, the accumulators scrambled after every block of stripes; the last 64 bytes of
// the input are accumulated apart, even where they also end the stripes before them. Stripes
// that lie inside one row are read in place; a stripe split between rows is put together first.
// Leaves the accumulators in `acc`.
template <class Unit>
__attribute__((always_inline)) inline void accumulateLong(std::uint64_t* acc, const ByteRows* entries, std::size_t count,
                                                          std::size_t total) {
    const std::uint8_t* const key = XXH3_kSecret;
    const std::uint8_t* const scrambleKey = key + SecretSize - Stripe;
    std::size_t inBlock = 0; // stripes of the current block done

    // The last 64 bytes: in place where the last non-empty row holds them all. Put together
    // first, so that the copies are long done when the stripe is read.
    alignas(64) std::uint8_t lastJoined[Stripe];
    const std::uint8_t* last = lastJoined;
    std::size_t need = Stripe;
    for (std::size_t e = count; need != 0 && e-- > 0;) {
        const ByteRows& rows = entries[e];
        for (std::size_t r = rows.count; need != 0 && r-- > 0;) {
            const std::uint8_t* end = rows.first + r * rows.stride + rows.size;
            if (need == Stripe && rows.size >= Stripe) {
                last = end - Stripe;
                need = 0;
            } else {
                const std::size_t take = std::min(need, rows.size);
                need -= take;
                copyShort(lastJoined + need, end - take, take);
            }
        }
    }

    // `n` stripes one after another from `p`: to the end of the block, whole blocks, the rest.
    auto stripes = [&](const std::uint8_t* p, std::size_t n) __attribute__((always_inline)) {
        for (; n != 0 && inBlock != 0; n--, p += Stripe) {
            Unit::accumulate(acc, p, key + inBlock * KeyStep);
            if (++inBlock == StripesPerBlock) {
                Unit::scramble(acc, scrambleKey);
                inBlock = 0;
            }
        }
        if (n == 0) {
            return;
        }
        for (; n >= StripesPerBlock; n -= StripesPerBlock) {
            for (std::size_t k = 0; k < StripesPerBlock; k++, p += Stripe) {
                Unit::accumulate(acc, p, key + k * KeyStep);
            }
            Unit::scramble(acc, scrambleKey);
        }
        for (inBlock = n; n != 0; n--, p += Stripe) {
            Unit::accumulate(acc, p, key + (inBlock - n) * KeyStep);
        }
    };

    // `rows` rows of `PerRow` stripes each (a number that divides a block) from `row`, `stride`
    // bytes apart: one by one to the start of a block, then whole blocks of rows with the stripes
    // unrolled, then the rows left.
    auto rowsOfStripes = [&](auto perRow, const std::uint8_t* row, std::size_t stride, std::size_t rows)
        __attribute__((always_inline)) {
        constexpr std::size_t PerRow = decltype(perRow)::value;
        constexpr std::size_t RowsPerBlock = StripesPerBlock / PerRow;
        for (; rows != 0 && inBlock != 0; rows--, row += stride) {
            stripes(row, PerRow);
        }
        if (rows == 0) {
            return;
        }
        for (; rows >= RowsPerBlock; rows -= RowsPerBlock) {
#pragma GCC unroll 16
            for (std::size_t r = 0; r < RowsPerBlock; r++, row += stride) {
#pragma GCC unroll 4
                for (std::size_t k = 0; k < PerRow; k++) {
                    Unit::accumulate(acc, row + k * Stripe, key + (r * PerRow + k) * KeyStep);
                }
            }
            Unit::scramble(acc, scrambleKey);
        }
        inBlock = rows * PerRow;
        for (const std::uint8_t* rowKey = key; rows != 0; rows--, row += stride, rowKey += PerRow * KeyStep) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < PerRow; k++) {
                Unit::accumulate(acc, row + k * Stripe, rowKey + k * KeyStep);
            }
        }
    };

    std::size_t left = (total - 1) / Stripe; // the stripes before the last 64 bytes
    alignas(64) std::uint8_t split[Stripe];
    std::size_t splitSize = 0;
    for (std::size_t e = 0; e < count && left != 0; e++) {
        const ByteRows& rows = entries[e];
        const std::uint8_t* row = rows.first;
        std::size_t r = 0;
        if (splitSize == 0 && rows.size % Stripe == 0 && rows.size != 0) {
            // Rows of whole stripes, starting on a stripe: the common case.
            const std::size_t perRow = rows.size / Stripe;
            const std::size_t whole = rows.count * perRow <= left ? rows.count : left / perRow;
            left -= whole * perRow;
            if (rows.count == 1 || rows.stride == rows.size) {
                stripes(row, whole * perRow);
            } else if (perRow == 1) {
                rowsOfStripes(std::integral_constant<std::size_t, 1>{}, row, rows.stride, whole);
            } else if (perRow == 2) {
                rowsOfStripes(std::integral_constant<std::size_t, 2>{}, row, rows.stride, whole);
            } else if (perRow == 4) {
                rowsOfStripes(std::integral_constant<std::size_t, 4>{}, row, rows.stride, whole);
            } else {
                for (std::size_t k = 0; k < whole; k++) {
                    stripes(row + k * rows.stride, perRow);
                }
            }
            r = whole;
            row += whole * rows.stride;
        }
        // Anything else: a stripe split between rows put together, the stripes inside a row read
        // in place.
        for (; r < rows.count && left != 0; r++, row += rows.stride) {
            const std::uint8_t* p = row;
            std::size_t n = rows.size;
            if (splitSize != 0) {
                const std::size_t take = std::min(Stripe - splitSize, n);
                copyShort(split + splitSize, p, take);
                splitSize += take;
                p += take;
                n -= take;
                if (splitSize < Stripe) {
                    continue;
                }
                stripes(split, 1);
                splitSize = 0;
                if (--left == 0) {
                    break;
                }
            }
            const std::size_t whole = std::min(n / Stripe, left);
            stripes(p, whole);
            left -= whole;
            p += whole * Stripe;
            n -= whole * Stripe;
            if (left != 0) {
                copyShort(split, p, n);
                splitSize = n;
            }
        }
    }

    Unit::accumulate(acc, last, key + SecretSize - Stripe - XXH_SECRET_LASTACC_START);
}

template <class Unit>
__attribute__((always_inline)) inline std::uint64_t hashLong(const ByteRows* entries, std::size_t count, std::size_t total) {
    alignas(64) std::uint64_t acc[XXH_ACC_NB] = XXH3_INIT_ACC;
    accumulateLong<Unit>(acc, entries, count, total);
    Unit::finish();
    return XXH3_mergeAccs(acc, XXH3_kSecret + XXH_SECRET_MERGEACCS_START, static_cast<std::uint64_t>(total) * XXH_PRIME64_1);
}

__attribute__((target("avx512f"))) std::uint64_t hashLongAVX512(const ByteRows* entries, std::size_t count, std::size_t total) {
    return hashLong<UnitAVX512>(entries, count, total);
}

__attribute__((target("avx2"))) std::uint64_t hashLongAVX2(const ByteRows* entries, std::size_t count, std::size_t total) {
    return hashLong<UnitAVX2>(entries, count, total);
}

std::uint64_t hashLongSSE2(const ByteRows* entries, std::size_t count, std::size_t total) {
    return hashLong<UnitSSE2>(entries, count, total);
}

using HashLong = std::uint64_t (*)(const ByteRows*, std::size_t, std::size_t);

std::uint64_t hashRows(const ByteRows* entries, std::size_t count, HashLong hashLong) {
    std::size_t total = 0;
    for (std::size_t e = 0; e < count; e++) {
        total += entries[e].size * entries[e].count;
    }
    if (total > XXH3_MIDSIZE_MAX) {
        return hashLong(entries, count, total);
    }
    // Short inputs are hashed by their length's own formula over the whole input.
    std::uint8_t joined[XXH3_MIDSIZE_MAX];
    std::uint8_t* to = joined;
    for (std::size_t e = 0; e < count; e++) {
        const ByteRows& rows = entries[e];
        for (std::size_t r = 0; r < rows.count && rows.size != 0; r++, to += rows.size) {
            std::memcpy(to, rows.first + r * rows.stride, rows.size);
        }
    }
    return XXH3_64bits(joined, total);
}

HashLong unitHashLong(XXH3Unit unit) {
    switch (unit) {
    case XXH3Unit::AVX512: return hashLongAVX512;
    case XXH3Unit::AVX2: return hashLongAVX2;
    default: return hashLongSSE2;
    }
}

} // namespace

bool xxh3UnitAvailable(XXH3Unit unit) {
    __builtin_cpu_init();
    switch (unit) {
    case XXH3Unit::AVX512: return __builtin_cpu_supports("avx512f");
    case XXH3Unit::AVX2: return __builtin_cpu_supports("avx2");
    default: return true;
    }
}

std::uint64_t xxh3OfRows(const ByteRows* entries, std::size_t count) {
    // The library's dispatch makes the same choice, so that both read with the same unit.
    static const HashLong widest = unitHashLong(xxh3UnitAvailable(XXH3Unit::AVX512) ? XXH3Unit::AVX512
                                                : xxh3UnitAvailable(XXH3Unit::AVX2) ? XXH3Unit::AVX2
                                                                                    : XXH3Unit::SSE2);
    return hashRows(entries, count, widest);
}

std::uint64_t xxh3OfRows(const ByteRows* entries, std::size_t count, XXH3Unit unit) {
    return hashRows(entries, count, unitHashLong(unit));
}

} // namespace Vosk
