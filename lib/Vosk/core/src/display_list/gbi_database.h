/*
 * Declares the lookup of known microcode releases and the size and hash rows that recognise their
 * segments.
 */
#pragma once

#include <string_view>
#include <vector>

#include "vosk/core/gbi.h"

namespace Vosk::database {

const std::vector<GBIRelease>& releases();
const GBIRelease* release(const char* name);
std::vector<GBISegmentHash> textRows();
std::vector<GBISegmentHash> dataRows();
std::vector<GBISegmentHash> extraDataRows();

} // namespace Vosk::database
