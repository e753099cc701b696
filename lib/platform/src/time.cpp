/*
 * Reads the monotonic and per-thread CPU clocks in nanoseconds, and sleeps for a span or until a
 * deadline. Deadlines must come from monotonic_ns, which shares its clock with sleep_until_ns.
 */
#include "platform/time.h"

#include <cerrno>
#include <ctime>

namespace platform {

std::uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleep_ns(std::uint64_t ns) {
    timespec req{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
    timespec rem{};
    // A signal handler cuts the sleep short; resuming with the remainder avoids starting over.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

void sleep_until_ns(std::uint64_t deadline_ns) {
    timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000ull), static_cast<long>(deadline_ns % 1'000'000'000ull)};
    // The error is returned, not put in errno, and an absolute deadline can be retried unchanged.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void begin_timer_resolution(unsigned) {}
void end_timer_resolution(unsigned) {}

} // namespace platform
