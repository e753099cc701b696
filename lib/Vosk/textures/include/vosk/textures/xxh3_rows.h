// XXH3-64 (seed 0) of bytes that lie apart, read where they lie: the result equals the
// library's one-shot hash of the same bytes copied one after another, without the copy.
//
// Pure functions: any thread, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vosk {

// `count` rows of `size` bytes each, the first at `first`, each next one `stride` bytes after
// the one before. A single run of bytes is one row.
struct ByteRows {
    const std::uint8_t* first;
    std::size_t size;
    std::size_t stride;
    std::size_t count;
};

// The hash of every row of `entries[0]`, then every row of `entries[1]`, and so on. Rows and
// entries may be empty. Runs on the widest vector unit the processor has, as the library does.
std::uint64_t xxh3OfRows(const ByteRows* entries, std::size_t count);

// The same on a given unit, which the processor must have (`xxh3UnitAvailable`): each unit's
// hashing is compiled apart, so that tests can check every one the processor has.
enum class XXH3Unit { SSE2, AVX2, AVX512 };
bool xxh3UnitAvailable(XXH3Unit unit);
std::uint64_t xxh3OfRows(const ByteRows* entries, std::size_t count, XXH3Unit unit);

} // namespace Vosk
