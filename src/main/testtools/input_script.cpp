/*
 * Plays a text script of pad input against the running game. The reader turns lines into parts,
 * which are sync points chained by their predecessors, and events, each timed from the completion
 * of the part it follows. overlay answers a pad poll with the last event that is due, while
 * run_frame works on guest memory: it moves the player for place events, computes the stick for
 * steering events and completes parts whose condition holds. The two exchange event pointers and
 * stick values through atomics. The first overlay call starts the clock that all script times are
 * measured on.
 */
#include "testtools/input_script.h"

#include "hooks/free_camera.h"
#include "hooks/guest_access.h"
#include "hooks/heap_check.h"
#include "testtools/debug_bits.h"
#include "testtools/game_view.h"
#include "testtools/story.h"
#include "testtools/test_options.h"
#include "testtools/watch.h"

#include "platform/log.h"
#include "platform/read_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <istream>
#include <sstream>

namespace vare::input_script {

namespace log = platform::log;

using namespace vare::testtools;

namespace {

// ---- The script and what crosses threads ------------------------------------------------

Script current;
// The script-clock time at which each part completed; a negative value means the part is still
// open.
std::array<std::atomic<double>, kMaxParts> completed;

// These three point into current.events, so that vector must not change while one of them is in
// use.
std::atomic<const Event*> steering_event{nullptr};
std::atomic<const Event*> pending_place{nullptr};
std::atomic<const Event*> last_placed{nullptr};
std::atomic<std::uint32_t> stick_x{0}, stick_y{0}; // float bits
// The menu word as run_frame last read it, for overlay to compare with the script's menu line.
std::atomic<std::int32_t> game_menu{-1};

std::atomic<bool> clock_claimed{false};
std::atomic<bool> clock_started{false};
std::atomic<double> clock_start{0};
double (*clock_source)() = nullptr;

double host_seconds() {
    if (clock_source != nullptr) {
        return clock_source();
    }
    // A steady clock, so a change of the system's date cannot move the script.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The exchange lets a single caller set the start. The release store on clock_started then
// publishes clock_start to the acquire load in clock_seconds; with the two stores swapped, a
// reader could subtract a start time of 0.
void start_clock() {
    if (clock_started.load(std::memory_order_acquire) || clock_claimed.exchange(true)) {
        return;
    }
    clock_start.store(host_seconds(), std::memory_order_relaxed);
    clock_started.store(true, std::memory_order_release);
}

void clear_completions() {
    for (auto& time : completed) {
        time.store(-1.0);
    }
    // Part 0 stands for the beginning of the script and is complete at 0 s, so events before the
    // first sync line are timed from the start of the clock.
    completed[0].store(0.0);
}

// Before any script is read only part 0 counts as complete.
[[maybe_unused]] const bool completions_cleared = (clear_completions(), true);

void reset_script() {
    current = Script{};
    // Part 0 must exist even in an empty script.
    current.parts.push_back(Part{});
    clear_completions();
}

constexpr std::uint64_t kMaxScriptBytes = 16u << 20;

// ---- Reading ----------------------------------------------------------------------------

struct Reader {
    Script script;
    // The parts that lead to the next one read; completing any one of them is enough.
    std::vector<std::int32_t> predecessors{0};
    // The choose block being read.
    std::int32_t blocks = 0;
    bool in_block = false;
    bool first_of_alternative = false;
    // The predecessors in force at the choose line. There is one slot, so blocks do not nest.
    std::vector<std::int32_t> saved;
    std::vector<std::int32_t> ends;
    std::size_t alternative_start = 0; // the part count when the alternative began

    // Records the last part of the alternative as one way out of the block. An alternative without
    // a sync line adds none. add_part copies the list without a check of its own, so the limit of
    // four here bounds it.
    void end_alternative() {
        if (script.parts.size() > alternative_start && ends.size() < 4) {
            ends.push_back(static_cast<std::int32_t>(script.parts.size() - 1));
        }
    }

    // Chains the part to the current predecessors and then becomes the only predecessor itself.
    // For "choose, sync A, or, sync B, end, sync C", parts 1 and 2 both follow part 0, and part 3
    // follows 1 or 2.
    void add_part(Part part) {
        part.predecessor_count = static_cast<std::int32_t>(predecessors.size());
        std::copy(predecessors.begin(), predecessors.end(), part.predecessors);
        // Only the first part of an alternative carries the block number; the later ones are held
        // back through their predecessors.
        if (first_of_alternative) {
            part.choose = blocks;
            first_of_alternative = false;
        }
        script.parts.push_back(part);
        predecessors = {static_cast<std::int32_t>(script.parts.size() - 1)};
    }

    // Tries the forms in turn. The plain "sync %x" has to come last: it would read the "ac" of
    // "sync act" as the hexadecimal number 0xAC.
    bool sync_line(const char* l) {
        Part p;
        unsigned id = 0, offset = 0, mask = 0, value = 0;
        if (std::sscanf(l, "sync next %x", &id) == 1) {
            p.kind = kNextBit;
        } else if (std::sscanf(l, "sync near %x %f %f %f", &id, &p.f1, &p.f2, &p.f3) == 4) {
            p.kind = kNear;
        } else if (std::sscanf(l, "sync act %x %d", &id, &p.act) == 2) {
            p.kind = kAct;
        } else if (std::sscanf(l, "sync hour %f %f", &p.f1, &p.f2) == 2) {
            p.kind = kHour;
            id = 0;
        } else if (std::sscanf(l, "sync state %x %f %f %f %x %x %x", &id, &p.f1, &p.f2, &p.f3, &offset, &mask, &value) == 7) {
            p.kind = kState;
        } else if (std::sscanf(l, "sync %x", &id) == 1) {
            p.kind = kBit;
        } else {
            return false;
        }
        p.id = static_cast<std::int32_t>(id);
        p.offset = static_cast<std::int32_t>(offset);
        p.mask = static_cast<std::int32_t>(mask);
        p.value = static_cast<std::int32_t>(value);
        add_part(p);
        return true;
    }

    // Tries the most specific forms first. The plain stick form needs only a time and buttons, so
    // it would accept every other form too and must stay last.
    bool event_line(const char* l) {
        Event e;
        // The event belongs to the latest part read, and its time counts from that part's
        // completion.
        e.part = static_cast<std::int32_t>(script.parts.size() - 1);
        unsigned buttons = 0, target = 0;
        int point = -1;
        float stop = 0;
        unsigned match[3] = {};
        if (std::sscanf(l, "%lf %x to %f %f", &e.time, &buttons, &e.px, &e.pz) == 4) {
            e.steer = true;
            e.stop = 20.0f;
            // Suppressed fields are not counted, so a result of 1 means that the optional speed is
            // there: "0 0 to 100 -50 0.5" gives 0.5.
            if (std::sscanf(l, "%*f %*x to %*f %*f %f", &e.speed) != 1) {
                e.speed = 1.0f;
            }
        } else if (const int n = std::sscanf(l, "%lf %x chase %x %f %d", &e.time, &buttons, &target, &stop, &point); n >= 3) {
            e.steer = true;
            e.target = static_cast<std::int32_t>(target);
            // A stop distance that is missing, zero or negative becomes 30, which also keeps steer
            // from dividing by a zero distance.
            e.stop = n >= 4 && stop > 0 ? stop : 30.0f;
            if (std::sscanf(l, "%*f %*x chase %*x %*f %d", &point) != 1) {
                point = -1;
            }
            e.point = point;
            // The three numbers are an offset in the chased object's state record, the type of a
            // reference object, and an offset in that object's state record. chased_object
            // compares the two bytes found there.
            if (std::sscanf(l, "%*f %*x chase %*x %*f match %x %x %x", &match[0], &match[1], &match[2]) == 3) {
                for (int i = 0; i < 3; i++) {
                    e.match[i] = static_cast<std::int32_t>(match[i]);
                }
            }
        } else if (std::sscanf(l, "%lf %x place %f %f %f", &e.time, &buttons, &e.px, &e.py, &e.pz) == 5) {
            e.place = true;
        } else if (std::sscanf(l, "%lf %x ride to %f %f %f", &e.time, &buttons, &e.px, &e.pz, &e.stop) >= 4) {
            e.steer = e.ride = true;
        } else if (std::sscanf(l, "%lf %x ride %x %f", &e.time, &buttons, &target, &e.stop) >= 3) {
            e.steer = e.ride = true;
            e.target = static_cast<std::int32_t>(target);
        } else if (std::sscanf(l, "%lf %x %f %f %f %f", &e.time, &buttons, &e.x, &e.y, &e.rx, &e.ry) < 2) {
            return false;
        }
        // The pad's button word has 16 bits.
        e.buttons = buttons & 0xFFFF;
        script.events.push_back(e);
        return true;
    }

    void line(std::string& text) {
        // Line ends are stripped first because "or" is compared as a whole; a script with CRLF
        // endings would otherwise never match it.
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
            text.pop_back();
        }
        const char* l = text.c_str();
        if (text.rfind("choose", 0) == 0) {
            blocks++;
            in_block = true;
            saved = predecessors;
            ends.clear();
            first_of_alternative = true;
            alternative_start = script.parts.size();
            return;
        }
        if (text == "or") {
            end_alternative();
            // Each alternative starts from the state before the block, not from the end of the
            // previous alternative.
            predecessors = saved;
            first_of_alternative = true;
            alternative_start = script.parts.size();
            return;
        }
        if (text.rfind("end", 0) == 0) {
            end_alternative();
            // A block without any sync line leaves the chain as it was.
            predecessors = ends.empty() ? saved : ends;
            in_block = false;
            first_of_alternative = false;
            return;
        }
        // Part numbers index the completed array, so no part is added beyond kMaxParts. A further
        // sync line matches none of the forms below and is dropped, and the events after it stay
        // with the last part.
        if (script.parts.size() < kMaxParts && sync_line(l)) {
            return;
        }
        int menu = 0;
        unsigned mask = 0;
        if (std::sscanf(l, "menu %d %x", &menu, &mask) == 2) {
            script.menu_id = menu;
            script.menu_mask = mask;
            return;
        }
        if (l[0] == '#') {
            return;
        }
        // A line that is no event either, such as a blank one, is ignored.
        event_line(l);
    }
};

// ---- Completion -------------------------------------------------------------------------

const char* kind_word(std::int32_t kind) {
    // The table is indexed by kind, so its order must follow the kind constants.
    static const char* const kWords[] = {"", "next ", "near ", "act ", "state ", "hour "};
    return kind >= 0 && kind <= kHour ? kWords[kind] : "";
}

bool is_complete(int index) { return completed[static_cast<std::size_t>(index)].load() >= 0; }

// The time stored here is the origin for all events of the part. Before the clock starts it is -1,
// and the part still counts as open.
void complete_part(int index) {
    const double now = clock_seconds();
    completed[static_cast<std::size_t>(index)].store(now);
    const Part& p = current.parts[static_cast<std::size_t>(index)];
    log::printf(log::Category::Game, log::Level::Info, "--input: part %d (sync %s0x%X) at %.1f s\n", index, kind_word(p.kind),
                static_cast<unsigned>(p.id), now);
}

// Whether part `index` may complete now: (a) not complete, (b) no other alternative of its
// choose block complete, (c) one of its predecessors complete.
bool may_complete(int index) {
    const Part& p = current.parts[static_cast<std::size_t>(index)];
    if (is_complete(index)) {
        return false;
    }
    // A choose number of 0 means that the part does not open an alternative.
    if (p.choose != 0) {
        for (std::size_t i = 0; i < current.parts.size(); i++) {
            if (current.parts[i].choose == p.choose && is_complete(static_cast<int>(i))) {
                return false;
            }
        }
    }
    for (std::int32_t i = 0; i < p.predecessor_count; i++) {
        if (is_complete(p.predecessors[i])) {
            return true;
        }
    }
    return false;
}

struct Position {
    float x, z;
};
// The position is three floats from + 0x18; the height at + 0x1C is left out, as distances here
// are measured on the ground plane.
Position position_of(const std::uint8_t* rdram, std::uint32_t object) {
    return {zephro::mem_read_f32(rdram, object + 0x18), zephro::mem_read_f32(rdram, object + 0x20)};
}
// Compares squares to avoid the root; a point exactly on the circle counts as inside.
bool within(const Position& at, float x, float z, float radius) {
    const float dx = at.x - x, dz = at.z - z;
    return dx * dx + dz * dz <= radius * radius;
}
std::int16_t type_of(const std::uint8_t* rdram, std::uint32_t object) {
    return static_cast<std::int16_t>(zephro::mem_read_u16(rdram, object + 0x46));
}
bool seen(const std::uint8_t* rdram, std::uint32_t object) { return zephro::mem_read_u8(rdram, object + 0x36) != 0; }

// Tests the condition of the kinds that are polled each frame. The bit kinds end in the default
// branch, because on_game_bit completes them.
bool part_holds(std::uint8_t* rdram, GuestContext* ctx, const Part& p) {
    const auto type = static_cast<std::int16_t>(p.id);
    switch (p.kind) {
    case kNear:
        // Id 0 stands for the player, who is found through the game's own function and not by
        // type.
        if (p.id == 0) {
            const std::uint32_t hero = player(rdram, ctx);
            return hero != 0 && valid(hero, 0x24) && within(position_of(rdram, hero), p.f1, p.f2, p.f3);
        }
        for (const std::uint32_t object : objects(rdram)) {
            if (type_of(rdram, object) == type && seen(rdram, object) && within(position_of(rdram, object), p.f1, p.f2, p.f3)) {
                return true;
            }
        }
        return false;
    case kAct:
        for (const std::uint32_t object : objects(rdram)) {
            if (type_of(rdram, object) == type && seen(rdram, object) && word(rdram, object + 0xB8) != 0 &&
                act_of(rdram, object) == p.act) {
                return true;
            }
        }
        return false;
    case kState:
        for (const std::uint32_t object : objects(rdram)) {
            const std::uint32_t state = word(rdram, object + 0xB8);
            if (type_of(rdram, object) != type || state == 0 || !within(position_of(rdram, object), p.f1, p.f2, p.f3)) {
                continue;
            }
            const std::uint32_t at = state + static_cast<std::uint32_t>(p.offset);
            // With mask 0x0F and value 0x03, a byte of 0x53 matches; the bits outside the mask do
            // not count.
            if (valid(at, 1) && (zephro::mem_read_u8(rdram, at) & (p.mask & 0xFF)) == p.value) {
                return true;
            }
        }
        return false;
    case kHour: {
        const float h = hours(rdram, ctx);
        if (h < 0) {
            return false;
        }
        // The end is excluded, and a range may pass midnight: from 22 to 4, both 23 and 2 match
        // while 12 does not.
        return p.f1 <= p.f2 ? (p.f1 <= h && h < p.f2) : (h >= p.f1 || h < p.f2);
    }
    default: return false;
    }
}

void check_parts(std::uint8_t* rdram, GuestContext* ctx) {
    // Going upwards lets a chain advance several parts in one frame when their conditions already
    // hold.
    for (int i = 1; i < static_cast<int>(current.parts.size()); i++) {
        const Part& p = current.parts[static_cast<std::size_t>(i)];
        // part_holds comes last because it may search the object list or call into the game.
        if (p.kind >= kNear && may_complete(i) && part_holds(rdram, ctx, p)) {
            complete_part(i);
        }
    }
}

// ---- Steering ---------------------------------------------------------------------------

constexpr float kUnitsPerRadian = 10430.378f;

// What ride remembers between frames; nothing else but reset touches it.
struct Steering {
    // The motion estimate.
    bool sampled = false;
    double sample_time = 0;
    float sample_x = 0, sample_z = 0;
    float vx = 0, vz = 0;
    // Progress towards the goal.
    bool checked = false;
    double check_time = 0;
    double progress_time = 0;
    // The distance when progress was last noted, from which the next 10 units are counted.
    float best = 0;
    std::int32_t goal_target = 0;
    float goal_px = 0, goal_pz = 0;
    // The back-off.
    double backoff_until = -1;
    // Flipped before each use, so the first back-off pushes to -1 and the next one to the other
    // side.
    float backoff_x = 1.0f;
} steering;

// The nearest object the event chases, or 0.
std::uint32_t chased_object(const std::uint8_t* rdram, const Event& e, std::uint32_t hero, Position from) {
    const std::vector<std::uint32_t> list = objects(rdram);
    bool filtered = e.match[0] != -1;
    std::uint8_t reference = 0;
    // With a filter, the first object of the reference type that has a state record supplies the
    // byte a candidate must match. Without such an object nothing is chased.
    if (filtered) {
        bool found = false;
        for (const std::uint32_t object : list) {
            const std::uint32_t state = word(rdram, object + 0xB8);
            if (type_of(rdram, object) == static_cast<std::int16_t>(e.match[1]) && state != 0) {
                const std::uint32_t at = state + static_cast<std::uint32_t>(e.match[2]);
                if (!valid(at, 1)) {
                    return 0;
                }
                reference = zephro::mem_read_u8(rdram, at);
                found = true;
                break;
            }
        }
        if (!found) {
            return 0;
        }
    }
    std::uint32_t best = 0;
    float best_distance = 0;
    for (const std::uint32_t object : list) {
        if (object == hero || type_of(rdram, object) != static_cast<std::int16_t>(e.target) || !seen(rdram, object) ||
            (zephro::mem_read_u8(rdram, object + 0x06) & 0x40) != 0) {
            continue;
        }
        if (filtered) {
            const std::uint32_t state = word(rdram, object + 0xB8);
            const std::uint32_t at = state + static_cast<std::uint32_t>(e.match[0]);
            if (state == 0 || !valid(at, 1) || zephro::mem_read_u8(rdram, at) != reference) {
                continue;
            }
        }
        const Position p = position_of(rdram, object);
        const float d = (p.x - from.x) * (p.x - from.x) + (p.z - from.z) * (p.z - from.z);
        // Squared distances are enough to find the nearest; on a tie the earlier object in the
        // list stays.
        if (best == 0 || d < best_distance) {
            best = object;
            best_distance = d;
        }
    }
    return best;
}

// Where the event steers to; false when there is no goal.
bool goal_of(const std::uint8_t* rdram, const Event& e, std::uint32_t hero, Position from, Position& goal) {
    if (e.target == -1) {
        goal = {e.px, e.pz};
        return true;
    }
    const std::uint32_t object = chased_object(rdram, e, hero, from);
    if (object == 0) {
        return false;
    }
    goal = position_of(rdram, object);
    // Steers to one of the object's points instead of its origin. Points are 16 bytes apart, so
    // point 3 has its x at t + 52 and z at t + 60, and the world offset is added to both. If a
    // link is missing, the object's own position stays the goal.
    if (e.point >= 0) {
        const std::uint32_t w = word(rdram, object + 0x7C);
        const auto model = static_cast<std::int8_t>(zephro::mem_read_u8(rdram, object + 0xAD));
        const std::uint32_t v = w != 0 ? word(rdram, w + static_cast<std::uint32_t>(4 * model)) : 0;
        const std::uint32_t t = v != 0 ? word(rdram, v + 0x24) : 0;
        const std::uint32_t at = t + 16 * static_cast<std::uint32_t>(e.point);
        if (t != 0 && valid(at, 16)) {
            goal = {zephro::mem_read_f32(rdram, at + 4) + zephro::mem_read_f32(rdram, kWorldOffset),
                    zephro::mem_read_f32(rdram, at + 12) + zephro::mem_read_f32(rdram, kWorldOffset + 4)};
        }
    }
    return true;
}

// Gives the shorter way round, where 65536 is a full turn: 40000 to one side becomes -25536.
std::int32_t wrap_turn(std::int32_t turn) {
    while (turn > 32768) {
        turn -= 65536;
    }
    while (turn < -32768) {
        turn += 65536;
    }
    return turn;
}

// Steers by the turn between the direction of travel and the direction of the goal, not by the
// camera as steer does on foot. It needs regular calls, since travel and progress are both
// estimated from earlier ones.
void ride(std::uint8_t* rdram, GuestContext* ctx, const Event& e, double now, std::uint32_t hero, Position at, float dx, float dz,
          float distance, float& x, float& y) {
    Steering& s = steering;
    // Motion estimate from samples at least 0.2 s apart.
    if (!s.sampled || now - s.sample_time > 0.5) {
        // After a gap the old sample says nothing about the present motion, so the estimate starts
        // again from zero.
        s.vx = s.vz = 0;
        s.sampled = true;
        s.sample_time = now;
        s.sample_x = at.x;
        s.sample_z = at.z;
    } else if (now - s.sample_time >= 0.2) {
        const auto elapsed = static_cast<float>(now - s.sample_time);
        s.vx = (at.x - s.sample_x) / elapsed;
        s.vz = (at.z - s.sample_z) / elapsed;
        s.sample_time = now;
        s.sample_x = at.x;
        s.sample_z = at.z;
    }
    // Travel counts from 20 units a second (400 is its square). Below that its direction is mostly
    // noise, and the player's own heading is used.
    const std::int32_t travel =
        s.vx * s.vx + s.vz * s.vz > 400.0f ? angle_of(rdram, ctx, -s.vx, -s.vz) : zephro::mem_read_u16(rdram, hero + 0x00);
    const std::int32_t turn = wrap_turn(angle_of(rdram, ctx, -dx, -dz) - travel);

    // Progress: 10 units closer to the same goal at least every 3 s, else a back-off.
    const bool same_goal = s.goal_target == e.target && (e.target != -1 || (s.goal_px == e.px && s.goal_pz == e.pz));
    const bool backing_off = now < s.backoff_until;
    // A new goal, a gap of more than 0.5 s or a running back-off starts the count afresh, so the 3
    // s without progress are counted only while the same goal is being pursued.
    if (!s.checked || now - s.check_time > 0.5 || backing_off || !same_goal || distance < s.best - 10.0f) {
        s.best = distance;
        s.progress_time = now;
    } else if (now - s.progress_time >= 3.0) {
        s.backoff_x = -s.backoff_x;
        s.backoff_until = now + 1.2;
        s.best = distance;
        s.progress_time = now;
    }
    s.checked = true;
    s.check_time = now;
    s.goal_target = e.target;
    s.goal_px = e.px;
    s.goal_pz = e.pz;

    if (now < s.backoff_until) {
        // Full stick to one side and forward for 1.2 s, to get round whatever blocks the way.
        x = s.backoff_x;
        y = 1.0f;
        return;
    }
    // The stick is fully over from a turn of 8192 (45 degrees); a turn of 4096 gives -0.5.
    x = std::clamp(static_cast<float>(turn) * (-1.0f / 8192.0f), -1.0f, 1.0f);
    const std::int32_t size = std::abs(turn);
    const bool to_point = e.target == -1;
    // Slows down for turns above 45 degrees, and close to a fixed point already above 15 (2730),
    // as a wide curve would miss it.
    if (size > 8192 || (to_point && distance < 300.0f && size > 2730)) {
        y = 0.3f;
    } else if (!to_point) {
        y = 1.0f;
    } else {
        // A fixed point is approached slowly over the last 150 units; a chased object is followed
        // at full stick.
        y = distance < 150.0f ? 0.4f : 1.0f;
    }
}

} // namespace

// ---- Public -------------------------------------------------------------------------------

void read(std::istream& in) {
    Reader reader;
    // Event lines ahead of any sync line need a part to refer to, so part 0 is there before the
    // first line is read.
    reader.script.parts.push_back(Part{});
    reader.script.parts[0].predecessor_count = 0;
    for (std::string text; std::getline(in, text);) {
        reader.line(text);
    }
    current = std::move(reader.script);
    clear_completions();
}

void read_file(const char* path) {
    // Only a regular file of a sane size: a folder, a FIFO or a device cannot hold a script.
    const platform::ReadFileResult file = platform::read_regular_file(path, kMaxScriptBytes);
    if (file.error != platform::ReadFileError::None) {
        log::printf(log::Category::Game, log::Level::Error, "--input: can't open %s\n", path);
        // A script that cannot be read leaves an empty one in force, not the one before it.
        reset_script();
        return;
    }
    std::istringstream in(std::string(file.bytes.begin(), file.bytes.end()));
    read(in);
}

const Script& script() { return current; }

// Gives -1 until overlay has started the clock, so an entry timed at 0 s or later cannot be due
// yet.
double clock_seconds() {
    if (!clock_started.load(std::memory_order_acquire)) {
        return -1.0;
    }
    return host_seconds() - clock_start.load(std::memory_order_relaxed);
}

void set_clock_for_tests(double (*now)()) { clock_source = now; }

double completion_time(int index) {
    return index >= 0 && index < kMaxParts ? completed[static_cast<std::size_t>(index)].load() : -1.0;
}

bool overlay(int port, std::uint16_t* buttons, float* x, float* y, bool real) {
    // The first poll of any port starts the clock, even without a script, because the timed test
    // options use it too.
    start_clock();
    if (port != 0 || current.events.empty()) {
        return real;
    }
    const double now = clock_seconds();
    bool result = real;
    const Event* applied = nullptr;
    // Events have no end: each stays in force until a later line is due. The loop runs through
    // them all, and the last due one in file order wins.
    for (const Event& e : current.events) {
        const double done = completed[static_cast<std::size_t>(e.part)].load();
        if (done < 0 || done + e.time > now) {
            continue;
        }
        *buttons = static_cast<std::uint16_t>(e.buttons);
        // A steering event takes the stick that run_frame computed last, since the goal can only
        // be found in guest memory.
        if (e.steer) {
            *x = std::bit_cast<float>(stick_x.load());
            *y = std::bit_cast<float>(stick_y.load());
        } else {
            *x = e.x;
            *y = e.y;
        }
        camera::set_script_stick(e.rx, e.ry);
        result = true;
        applied = &e;
    }
    if (applied != nullptr) {
        steering_event.store(applied->steer ? applied : nullptr);
        // A due event is met again at every poll; last_placed makes it move the player once and
        // not hold them in place.
        if (applied->place && last_placed.load() != applied) {
            last_placed.store(applied);
            pending_place.store(applied);
        }
    } else {
        steering_event.store(nullptr);
    }
    // In the chosen menu the mask replaces the event's buttons, pressed for the first 0.2 s of
    // each half second: down at 1.1 s, up at 1.3 s. The releases let the game see repeated
    // presses.
    if (current.menu_id >= 0 && current.menu_id == game_menu.load()) {
        *buttons = std::fmod(now, 0.5) < 0.2 ? static_cast<std::uint16_t>(current.menu_mask) : 0;
        *x = *y = 0;
        result = true;
    }
    return result;
}

void steer(std::uint8_t* rdram, GuestContext* ctx, const Event& e, double now, float& x, float& y) {
    // Centred first, so every early return below lets go of the stick.
    x = y = 0;
    std::uint16_t yaw = 0;
    if (game_state(rdram) == 0 || !camera::heading(yaw)) {
        return;
    }
    const std::uint32_t hero = player(rdram, ctx);
    if (hero == 0 || !valid(hero, 0x100)) {
        return;
    }
    const Position at = position_of(rdram, hero);
    Position goal{};
    if (!goal_of(rdram, e, hero, at, goal)) {
        return;
    }
    const float dx = goal.x - at.x, dz = goal.z - at.z;
    const float distance = std::sqrt(dx * dx + dz * dz);
    // On foot the stop distance is above zero, so the divisions below never meet a distance of 0.
    if (distance <= e.stop) {
        return;
    }
    if (!e.ride) {
        const float heading = static_cast<float>(yaw) / kUnitsPerRadian;
        const float s = std::sin(heading), c = std::cos(heading);
        // Turns the direction to the goal into the camera's frame, at unit length. With heading 0
        // and a goal at dx 30, dz 40, the distance is 50 and the stick is x -0.6, y 0.8.
        x = -(dz * s + dx * c) / distance;
        y = (dz * c - dx * s) / distance;
        return;
    }
    ride(rdram, ctx, e, now, hero, at, dx, dz, distance, x, y);
}

void on_game_bit(std::uint32_t bit, std::int32_t value) {
    if (value == 0 || current.parts.size() <= 1) {
        return;
    }
    // Goes backwards so that one event moves a chain of "sync next" lines on by one part: the
    // later part is looked at while its predecessor is still open. Upwards, two such lines for the
    // same bit would both complete at once.
    for (int i = static_cast<int>(current.parts.size()) - 1; i >= 1; i--) {
        const Part& p = current.parts[static_cast<std::size_t>(i)];
        if (static_cast<std::uint32_t>(p.id) != bit) {
            continue;
        }
        // A plain bit part completes at any time, whatever its predecessors; a "next" part only
        // counts a bit set once its turn has come.
        if ((p.kind == kBit && !is_complete(i)) || (p.kind == kNextBit && may_complete(i))) {
            complete_part(i);
        }
    }
}

// The game's side of the script, called with the guest's context. Placing comes before steering
// and the part checks, so both see the new position in the same frame.
void run_frame(std::uint8_t* rdram, GuestContext* ctx) {
    watch::arm(rdram);
    const double now = clock_seconds();
    if (current.menu_id >= 0) {
        game_menu.store(static_cast<std::int32_t>(word(rdram, kMenuWord)));
    }
    // The exchange takes the request, so it is carried out at most once.
    if (const Event* place = pending_place.exchange(nullptr)) {
        const std::uint32_t hero = player(rdram, ctx);
        if (hero != 0 && valid(hero, 0x98)) {
            // The position is written to all four places in the player's record; the last triple
            // ends at 0x98, the size checked above. position_of reads the one at 0x18.
            for (const std::uint32_t at : {0x0Cu, 0x18u, 0x80u, 0x8Cu}) {
                zephro::mem_write_f32(rdram, hero + at, place->px);
                zephro::mem_write_f32(rdram, hero + at + 4, place->py);
                zephro::mem_write_f32(rdram, hero + at + 8, place->pz);
            }
        }
    }
    if (const Event* e = steering_event.load()) {
        float x = 0, y = 0;
        steer(rdram, ctx, *e, now, x, y);
        stick_x.store(std::bit_cast<std::uint32_t>(x * e->speed));
        stick_y.store(std::bit_cast<std::uint32_t>(y * e->speed));
    }
    check_parts(rdram, ctx);
    debug_bits::apply_timed_bits(rdram, ctx, now);
    debug_bits::apply_time(rdram, ctx, now);
    debug_bits::apply_sidekick(rdram, ctx, now);
    if (log_switches().check_heap) {
        heap_check::run(rdram, now);
    }
    options::State& o = options::state();
    if (o.story_pending && now >= o.story_time) {
        // The story point is applied once; the first report follows one report_period later, and
        // then one every period.
        o.story_pending = false;
        o.report_time = now;
        apply_story_point(rdram, ctx);
    } else if (o.report_time >= 0 && now >= o.report_time + o.report_period) {
        o.report_time = now;
        story::report(rdram, ctx, now);
    }
}

// Returns to an empty script with a stopped clock, which the next overlay call starts again. A
// clock given to set_clock_for_tests stays in place.
void reset() {
    reset_script();
    steering_event.store(nullptr);
    pending_place.store(nullptr);
    last_placed.store(nullptr);
    stick_x.store(0);
    stick_y.store(0);
    game_menu.store(-1);
    clock_claimed.store(false);
    clock_started.store(false);
    steering = Steering{};
}

} // namespace vare::input_script
