// A debugging aid (VARE_CHECK_HEAP): the guard words at the end of every block in use of the
// game's three heaps are checked once per frame, and a block written past its end is reported
// once.
//
// Thread: the game thread.
#pragma once

#include <cstdint>
#include <string>

namespace vare::heap_check {

// Checks every heap; `seconds` is the test clock the report line gives. Returns the lines
// printed on stderr (each also printed).
std::string run(const std::uint8_t* rdram, double seconds);
void reset_for_tests();

} // namespace vare::heap_check
