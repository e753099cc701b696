// XXH3 of rows read in place against xxhsum over the same bytes written out one after another,
// on every vector unit the processor has.
#include "vosk/textures/xxh3_rows.h"

#include "tool_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks xxh3OfRows, which hashes rows scattered over a buffer as if they were one stream. Each
// case lists groups of rows by offset into one random buffer; the test passes them as pointers and
// also copies the same bytes, in order, into a file for xxhsum. That one expected value is
// compared with the call that names no unit and with a call for each available vector unit.
constexpr std::size_t BufferSize = 64 * 1024;

// Rows at an offset into a shared buffer of random bytes.
struct Rows {
    // Row r starts at offset + r * stride, so a stride equal to size means contiguous rows, and a
    // count or size of 0 adds no bytes.
    std::size_t offset, size, stride, count;
};

struct RowsCase {
    std::string label;
    std::vector<Rows> entries;
};

// A single run of bytes.
Rows run(std::size_t offset, std::size_t size) { return {offset, size, 0, 1}; }

// Sizes sit around XXH3's limits: input up to 240 bytes takes the short path, stripes are 64 bytes
// and a block is 16 stripes. So 8 rows of 128 bytes make exactly one block of 1024, and 10 rows of
// 24 plus 1 byte make 241.
std::vector<RowsCase> cases() {
    return {
        {"nothing", {}},
        {"short, three pieces", {run(5, 17), run(100, 40), run(3, 9)}},
        {"240 bytes, the longest short input", {{7, 24, 30, 10}}},
        {"241 bytes, the shortest long input", {{7, 24, 30, 10}, run(1, 1)}},
        {"gapped rows of one, two and four stripes",
         {{3, 64, 72, 40}, {1000, 128, 136, 30}, run(9000, 12), {20000, 256, 264, 9}}},
        {"16-bit texture: 30 rows of 128 bytes, then a trailer", {{0, 128, 136, 30}, run(60000, 12)}},
        {"one block exactly, a multiple of the stripe", {{64, 128, 192, 8}}},
        {"a multiple of the stripe after whole blocks", {{64, 128, 136, 16}, run(7, 64)}},
        {"contiguous rows", {{11, 128, 128, 20}}},
        {"rows of three stripes", {{5, 192, 200, 12}}},
        {"rows of five stripes after a stripe", {run(40000, 64), {5, 320, 330, 7}}},
        {"rows that split stripes", {{3, 136, 140, 25}}},
        {"small rows", {{2, 13, 29, 300}}},
        {"a split stripe pending when whole-stripe rows start", {run(9, 12), {100, 128, 136, 20}}},
        {"rows starting part way through a block", {run(0, 64 * 6), {400, 128, 130, 20}}},
        {"two stripes a row from an odd stripe", {run(50000, 64), {3, 128, 200, 33}}},
        {"empty rows and entries in between", {{0, 0, 8, 5}, {300, 100, 0, 0}, {17, 128, 140, 10}, run(9, 0), run(4, 30)}},
        {"last stripe spread over several entries", {{8, 256, 260, 4}, run(3, 10), run(50, 20), run(90, 5), run(200, 1)}},
        {"many blocks", {{1, 256, 300, 100}}},
        {"rows and a short run ending where the buffer ends",
         {{BufferSize - 9 * 136 - 228, 128, 136, 10}, run(BufferSize - 12, 12)}},
    };
}

TEST(XXH3Rows, EveryUnitMatchesXxhsumOverTheJoinedBytes) {
    const fs::path dir = fs::temp_directory_path() / ("vosk-xxh3-rows-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::uint8_t> buffer(BufferSize);
    std::mt19937 rng(7);
    for (auto& b : buffer) {
        b = static_cast<std::uint8_t>(rng());
    }
    std::vector<Vosk::XXH3Unit> units;
    for (auto unit : {Vosk::XXH3Unit::SSE2, Vosk::XXH3Unit::AVX2, Vosk::XXH3Unit::AVX512}) {
        if (Vosk::xxh3UnitAvailable(unit)) {
            units.push_back(unit);
        }
    }
    // Without a unit the inner loop would check nothing and still pass.
    ASSERT_FALSE(units.empty());

    int index = 0;
    for (const RowsCase& c : cases()) {
        std::vector<Vosk::ByteRows> entries;
        std::vector<std::uint8_t> joined;
        for (const Rows& rows : c.entries) {
            // A count of 0 is handled apart because count - 1 would wrap around. For 30 rows of
            // 128 bytes at stride 136 from offset 0, the last row ends at 29 * 136 + 128 = 4072.
            ASSERT_LE(rows.offset + (rows.count == 0 ? 0 : (rows.count - 1) * rows.stride + rows.size), buffer.size()) << c.label;
            // The entry points into buffer instead of copying, so buffer must not be resized while
            // entries are in use.
            entries.push_back({buffer.data() + rows.offset, rows.size, rows.stride, rows.count});
            for (std::size_t r = 0; r < rows.count; r++) {
                const auto* row = buffer.data() + rows.offset + r * rows.stride;
                joined.insert(joined.end(), row, row + rows.size);
            }
        }
        const fs::path file = dir / ("case" + std::to_string(index++));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(joined.data()), static_cast<std::streamsize>(joined.size()));
        const std::uint64_t expected = testtools::xxhsum_h3(file);
        // Zero stands for a failed xxhsum. The empty case still passes, since XXH3 of no bytes is
        // not zero.
        ASSERT_NE(expected, 0u) << c.label << ": xxhsum gave no hash";
        EXPECT_EQ(Vosk::xxh3OfRows(entries.data(), entries.size()), expected) << c.label;
        for (auto unit : units) {
            EXPECT_EQ(Vosk::xxh3OfRows(entries.data(), entries.size(), unit), expected)
                << c.label << " on unit " << static_cast<int>(unit);
        }
    }
    fs::remove_all(dir);
}

} // namespace
