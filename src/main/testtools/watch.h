// Data watchpoints ("--watch") and stack dumps ("--stacks").
//
// The watch reports every write of the game to up to four places of guest memory: one
// "--watch:" line with the value and the writing thread, then its stack, at most 20 times per
// place. It arms hardware write breakpoints through perf_event_open on every thread of the
// process (re-scanned every 10 ms by a watch thread), after probing that a breakpoint on a
// host variable really fires; where breakpoints are refused or never fire, it write-protects
// the pages of the watched bytes instead and single-steps each faulting write, reporting the
// writes that touch watched bytes. Faults it does not own go on to the crash reporting.
//
// The stack dump signals each other thread with a real-time signal; each thread writes its own
// stack from its handler (async-signal-safe: no allocation, no lock, no loader lookups), one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vare::watch {

inline constexpr int kMaxItems = 4;
inline constexpr int kMaxReports = 20;

struct Item {
    std::uint32_t address; // guest address, a multiple of the size
    std::uint32_t size;    // 1, 2, 4 or 8
    std::uint8_t* host;    // the watched bytes in guest memory
};

// From the command line: the watch list, armed on the first game frame.
void set_list(const char* list);

// The items of a watch list read against guest memory: "*"s follow guest words, then the offset is
// added; each item read prints "--watch: <size> bytes at <address>". A "*" through an address
// outside guest memory refuses that item with a line saying so.
std::vector<Item> parse(std::uint8_t* rdram, const char* list);

enum class Mechanism { None, Breakpoints, Pages };

// Once, with the stored list (nothing without one): parses, chooses the mechanism and arms.
void arm(std::uint8_t* rdram);
// What arm() chose.
Mechanism mechanism();
// Tests: skip the breakpoint probe and use page protection.
void prefer_pages_for_tests();

} // namespace vare::watch

namespace vare::stacks {

// Starts the one-shot dump thread (detached): it dumps every other thread `seconds` after it
// starts (at once for 0 or less).
void start_thread(double seconds);
// Prints "Thread <id>:" and the stack of every other thread of the process, one at a time. A
// thread that does not answer within two seconds (it blocks the signal) gets "no answer".
void dump_all();

} // namespace vare::stacks
