// The completed workload as JSON, under the names of its records: for the dl-frame tool, the
// golden workload tests and the developer tools. Gfx Thread (or any thread that owns the
// workload and TMEM copy).
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "vosk/core/workload.h"

namespace Vosk {

// `tmem`: the TMEM copy after the frame's replay (4096 bytes), printed as hex; may be null.
nlohmann::json workloadToJson(const Workload& workload, const std::uint8_t* tmem);
nlohmann::json drawCallToJson(const DrawCall& call);
nlohmann::json rectToJson(const FixedPointRect& rect);

} // namespace Vosk
