// The command line's test options: putting the game at a story point, setting and watching its
// game bits, its time of day, a sidekick, warps, an input script, watchpoints and stack dumps,
// and the periodic "story:" report. Parsed once at start-up, before anything else; the game
// thread reads (and uses up) what was parsed afterwards.
//
// Threads: parse() runs on the main thread before the runtime starts; everything else here is
// read and written by the game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vare::options {

struct Warp {
    std::int32_t point;
    double time; // seconds of the test clock
};

struct TimedBit {
    std::uint32_t bit;
    std::int32_t value;
    double time; // seconds of the test clock; -1: start list, or done
};

struct Place {
    float x = 0, y = 0, z = 0;
    std::int32_t layer = 0, arg = 0;
    bool set = false;
};

struct TimeOfDay {
    float hours = 0;
    double at = 0;
    bool pending = false;
};

inline constexpr std::int32_t kSidekickPembo = 36;
inline constexpr std::int32_t kSidekickOswa = 37;

struct State {
    std::vector<Warp> warps;
    std::size_t next_warp = 0;
    bool story_pending = false;
    std::size_t story_row = 0; // index into the story point table; row 0 is "new-game"
    double story_time = 2.0;
    std::int32_t story_warp = -1;
    Place place;
    double report_time = -1.0; // negative: no report
    double report_period = 1.0;
    std::int32_t report_object = -1; // VARE_REPORT_OBJECT; -1: none
    std::vector<TimedBit> start_bits;
    std::vector<TimedBit> timed_bits;
    std::vector<std::uint32_t> watched_bits;
    bool watch_all = false;
    TimeOfDay time_of_day;
    std::int32_t sidekick = 0;
    bool boot = false;
    double boot_delay = 0;
    std::int32_t window_width = 1600, window_height = 1200;
    std::string watch_spec;
};

State& state();

// What parse() does besides filling the state, so that tests can see the calls.
struct Actions {
    void (*read_script)(const char* path) = nullptr;    // "--input"
    void (*start_stacks)(double seconds) = nullptr;     // "--stacks"
    void (*set_watch_list)(const char* list) = nullptr; // "--watch"
};
// The program's own actions (the script reader, the stack dump thread, the watch).
Actions program_actions();

// Reads the options from argv[1] on; unknown arguments are skipped, and an option that needs
// an argument is ignored when it comes last. Reads VARE_REPORT_EVERY and VARE_REPORT_OBJECT.
void parse(int argc, const char* const* argv, const Actions& actions = program_actions());

// Back to the defaults.
void reset();

} // namespace vare::options
