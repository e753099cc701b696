// A readable trace of a display list: the walk runs under the given family and every
// command becomes one line "ADDRESS: W0 W1 NAME", indented by the call depth.
#pragma once

#include <cstdint>
#include <string>

#include "vosk/gbi.h"

namespace Vosk {

// rdram holds guest memory in the renderer's layout (32-bit words in host order).
std::string traceDisplayList(std::uint8_t* rdram, std::uint32_t rdramSize, GBIFamily family, std::uint32_t address,
                             std::uint64_t maxCommands);
// Parses a family name as familyName() prints it; false when unknown.
bool parseFamilyName(const std::string& name, GBIFamily& family);

} // namespace Vosk
