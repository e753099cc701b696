// A readable trace of a display list: the walk runs under the given family and every
// command becomes one line "ADDRESS: W0 W1 NAME", indented by the call depth.
#pragma once

#include <cstdint>
#include <string>

#include "vosk/core/gbi.h"

namespace Vosk {
class State;
}

namespace Vosk {

// rdram holds guest memory in the renderer's layout (32-bit words in host order).
std::string traceDisplayList(std::uint8_t* rdram, std::uint32_t rdramSize, GBIFamily family, std::uint32_t address,
                             std::uint64_t maxCommands, bool withState = false);
// The state a walk leaves behind, one "name: value" line each: segments in use, stack
// depths, geometry and other modes, images, tiles in use and colours.
std::string describeState(const State& state);
// Parses a family name as familyName() prints it; false when unknown.
bool parseFamilyName(const std::string& name, GBIFamily& family);

} // namespace Vosk
