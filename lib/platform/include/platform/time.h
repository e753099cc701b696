// Monotonic time and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds on the monotonic clock (arbitrary origin, never goes back).
std::uint64_t monotonic_ns();
// Nanoseconds of CPU time the calling thread has used.
std::uint64_t thread_cpu_ns();
// Sleeps at least `ns` nanoseconds (restarts after signals).
void sleep_ns(std::uint64_t ns);
// Sleeps until the monotonic clock reaches `deadline_ns`.
void sleep_until_ns(std::uint64_t deadline_ns);
// Timer resolution requests: Linux timers are already fine-grained, so these do nothing.
void begin_timer_resolution(unsigned milliseconds);
void end_timer_resolution(unsigned milliseconds);

} // namespace platform
