// Loading mods at game start: the statuses of a load with their texts, and ROM patches in the
// BPS format.
//
// Thread: apply_bps_patch is a pure function; the load itself runs on the Game Start Thread
// with mod_registry_mutex held (see ModRegistry::load_mods_for_game).
#pragma once

#include <platform/result.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zephro::mods {

using ModLoadStatus = std::int32_t;
namespace load_status {
#define MOD_LOAD_STATUS(name, number, text) constexpr ModLoadStatus name = number;
#include "zephro/mods/mod_load_statuses.def"
#undef MOD_LOAD_STATUS
} // namespace load_status

// Why one mod cannot load: the status and its detail (a version, a dependency, a conflict).
struct ModLoadError {
    ModLoadStatus status = load_status::Good;
    std::string detail;
    bool operator==(const ModLoadError&) const = default;
};

// One mod that failed to load (for status 1 the mod id is the game's mod game id).
struct ModLoadResult {
    std::string mod_id;
    ModLoadStatus status = load_status::Good;
    std::string detail;
    bool operator==(const ModLoadResult&) const = default;
};

// The text shown for a status; unknown values give "Unknown mod loading error " and the value.
std::string describe_load_status(ModLoadStatus status);

// Results of apply_bps_patch.
namespace bps_result {
constexpr int Good = 0;
constexpr int Invalid = 1;         // malformed patch, a failed checksum, or an output of the wrong size
constexpr int WrongSourceSize = 2; // the source is not the size the patch was made for
} // namespace bps_result

// Applies a BPS patch to `source`. On success `target` receives the patched image; on any
// failure `target` is left as it was and `failure` (when given) says what was wrong. The target
// size that the patch declares is capped at the largest ROM, and output is never produced past
// it, so a hostile patch cannot make it allocate or loop without bound. All three CRC-32s of
// the trailer (source, target, patch) and the output length are checked.
int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch, std::vector<std::uint8_t>& target,
                    std::string* failure = nullptr);

} // namespace zephro::mods
