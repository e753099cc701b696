// Function names of the console SDK's system library, of its public operating-system interface,
// and of standard-library, math and decompression routines. Sets of exact (case-sensitive) names,
// filled by static initialisation and never changed afterwards.
#pragma once

#include <string>
#include <unordered_set>

namespace N64Zephro {

extern const std::unordered_set<std::string> sdk_api_names;
extern const std::unordered_set<std::string> sdk_library_names;
extern const std::unordered_set<std::string> standard_library_names;

} // namespace N64Zephro
