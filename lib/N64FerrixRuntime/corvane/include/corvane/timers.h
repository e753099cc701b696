// The console clock (46.875 MHz counts from the host's steady clock) and timers that post a
// message when they expire, run by the Timer Thread.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

namespace corvane {

// Counts per second of the console's count register.
inline constexpr std::uint64_t kCountsPerSecond = 46'875'000;

std::uint64_t osGetCount();
std::uint64_t osGetTime();
void osSetTime(std::uint64_t time);
// Arms a timer: value = count + countdown (or + interval when countdown is 0). Arming a timer
// that is still armed replaces its earlier arming.
std::int32_t osSetTimer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                        std::uint32_t queue, std::uint32_t message);
// Disarms a timer (no message is posted for it afterwards). Returns 0.
std::int32_t osStopTimer(std::uint8_t* rdram, std::uint32_t timer);

// Count <-> nanoseconds since the start time.
std::uint64_t count_from_ns(std::uint64_t ns);
std::uint64_t ns_from_count(std::uint64_t count);

// The start time (steady clock, nanoseconds) and the time since it.
std::uint64_t get_start_time();
std::uint64_t time_since_start();
void sleep_milliseconds(std::uint32_t ms);

// A timer as armed: the record's values when it was armed.
struct ArmedTimer {
    std::uint32_t timer; // guest address of the OSTimer
    std::uint64_t value;
    std::uint64_t interval;
    std::uint32_t queue;
    std::uint32_t message;
};

// The Timer Thread's set of armed timers, earliest value first, ties by the lower guest
// address. Ordered by the value taken when the timer was armed, so nothing written to a
// record later moves an element inside the set. Thread: the Timer Thread.
class ArmedTimers {
public:
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    const ArmedTimer& earliest() const;
    // Arming an armed timer replaces its earlier arming.
    void add(const ArmedTimer& timer);
    void remove(std::uint32_t timer);

private:
    std::set<std::pair<std::uint64_t, std::uint32_t>> order_; // (value, guest address)
    std::unordered_map<std::uint32_t, ArmedTimer> armed_;
};

void start_timer_thread(std::uint8_t* rdram);
// Stops and joins the Timer Thread (when it was started).
void join_timer_thread();

} // namespace corvane
