// Input scripts ("--input"): a chain of sync parts (a game bit set, an object near a point, an
// object in an act or a state, an hour of the day) and timed events that press buttons, move
// the sticks, steer the player to a point or an object, or put the player at a position, each
// a given time after the part before it completed. The events are laid over controller 1's
// real input in the input callback; the parts, the steering and the other per-frame test tools
// run once per game frame from run_frame. Also the test clock every test tool times by.
//
// Threads: overlay() runs on the thread that polls controllers; run_frame(), on_game_bit() and
// steer() on the game thread. What crosses between them is atomic: the completion times, the
// current steering event, the pending place, the steering stick, the sampled menu id and the
// clock's start. The script itself is read once, before either runs, and never changes.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vare::input_script {

inline constexpr int kMaxParts = 96;

enum PartKind : std::int32_t { kBit = 0, kNextBit = 1, kNear = 2, kAct = 3, kState = 4, kHour = 5 };

struct Part {
    std::int32_t kind = kBit;
    std::int32_t id = 0;
    float f1 = 0, f2 = 0, f3 = 0; // near, state: x, z, radius; hour: from, to
    std::int32_t act = 0;
    std::int32_t offset = 0, mask = 0, value = 0;
    std::int32_t predecessors[4] = {};
    std::int32_t predecessor_count = 0;
    std::int32_t choose = 0; // the choose block this part opens an alternative of; 0: none
};

struct Event {
    double time = 0; // seconds after its part completed
    std::uint32_t buttons = 0;
    float x = 0, y = 0, rx = 0, ry = 0;
    std::int32_t part = 0;
    bool steer = false;
    bool ride = false;
    std::int32_t target = -1; // object type; -1: the point (px, pz)
    std::int32_t point = -1;  // the target's model point; -1: its position
    float px = 0, pz = 0, py = 0;
    float stop = 0;
    float speed = 1.0f;
    std::int32_t match[3] = {-1, -1, -1};
    bool place = false;
};

struct Script {
    std::vector<Part> parts; // part 0 needs nothing
    std::vector<Event> events;
    std::int32_t menu_id = -1;
    std::uint32_t menu_mask = 0;
};

// Reads the script file (whole lines, however long); a file that cannot be opened prints
// "--input: can't open <path>" and leaves the script empty.
void read_file(const char* path);
// Reads a script from text (replacing the current one).
void read(std::istream& in);
const Script& script();

// The test clock in seconds: -1 until the first controller read.
double clock_seconds();
// Tests: the host clock behind the test clock (seconds; null: the steady clock).
void set_clock_for_tests(double (*now)());

// The input callback's part: starts the clock, then lays the due events over port 0's input
// (`real` is the real read's result). Returns whether the input is valid.
bool overlay(int port, std::uint16_t* buttons, float* x, float* y, bool real);

// Once per game frame (the frame hook): watchpoints, the parts, the steering, the per-frame
// test tools, the heap check, the story start or the report.
void run_frame(std::uint8_t* rdram, GuestContext* ctx);
// From the set-bit hook: completes the bit parts of `bit` (a nonzero value only).
void on_game_bit(std::uint32_t bit, std::int32_t value);
// The stick that steers the player for `event` at `now` (before its speed); (0, 0) at rest.
void steer(std::uint8_t* rdram, GuestContext* ctx, const Event& event, double now, float& x, float& y);

// When part `index` completed on the test clock; -1 while it has not.
double completion_time(int index);

// Back to no script, a stopped clock and fresh steering.
void reset();

} // namespace vare::input_script
