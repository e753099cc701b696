/*
 * Supplies a tiny game for the mod tests, both as MIPS words and as host functions that stand in
 * for its translated code. register_test_game() hands the section tables, the patch bytes and one
 * export to the runtime. Calls then leave their traces in the shared counters and in records,
 * which reset_counts() clears between checks.
 */
#include "test_game.h"

#include <algorithm>
#include <iterator>

namespace testgame {

// Four words, then two, matching the sizes 0x10 and 0x8 in game_functions.
const std::vector<std::uint32_t> kGameWords = {0x00054040, 0x01054021, 0x03E00008, 0x00881021, 0x03E00008, 0x00851023};
const std::vector<std::uint32_t> kPatchWords = {0x03E00008, 0x00851021};

int host_calls[3] = {};
std::vector<std::int64_t> records;

void host_add3(std::uint8_t*, GuestContext* ctx) {
    host_calls[0]++;
    // The sum is cut to 32 bits and widened with its sign, as a MIPS register holds it.
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 + ctx->r5 * 3));
}
void host_sub(std::uint8_t*, GuestContext* ctx) {
    host_calls[1]++;
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 - ctx->r5));
}
void host_patched(std::uint8_t*, GuestContext* ctx) {
    host_calls[2]++;
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 + ctx->r5));
}
GuestFunction* const kEntries[3] = {&host_add3, &host_sub, &host_patched};

namespace {

// Offsets and sizes must tile the section: 0x10 + 0x8 + 0x8 = 0x20.
SectionFunctionRecord game_functions[] = {{&host_add3, 0x0, 0x10}, {&host_sub, 0x10, 0x8}, {&host_patched, 0x18, 0x8}};
CodeSectionRecord game_sections[1] = {{kSectionRom, kSectionRam, 0x20, game_functions, 3, nullptr, 0, 0}};
// host_patched is listed here and in the game's table, so both addresses lead to one counter.
SectionFunctionRecord patch_functions[] = {{&host_patched, 0x0, 0x8}};
CodeSectionRecord patch_sections[1] = {{0x0, 0x80801000, 0x8, patch_functions, 1, nullptr, 0, 0}};
// Kept at namespace scope so the bytes outlive register_test_game().
std::vector<std::uint8_t> patch_image;

void record(std::uint8_t*, GuestContext* ctx) { records.push_back(static_cast<std::int32_t>(ctx->r4)); }

} // namespace

std::vector<std::uint8_t> be_bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words) {
        // Highest byte first, the N64's order: 0x03E00008 becomes 03 E0 00 08.
        out.insert(out.end(), {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)});
    }
    return out;
}

void register_test_game() {
    patch_image = be_bytes(kPatchWords);
    zephro::overlays::register_overlays({game_sections, 1, 1}, {nullptr, 0});
    zephro::overlays::register_patches(reinterpret_cast<const char*>(patch_image.data()), patch_image.size(), patch_sections, 1);
    zephro::overlays::register_base_export("record", &record);
}

void reset_counts() {
    records.clear();
    std::fill(std::begin(host_calls), std::end(host_calls), 0);
}

} // namespace testgame
