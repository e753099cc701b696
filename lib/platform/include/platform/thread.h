// Host thread naming and the counting semaphore every component waits on.
#pragma once

#include <chrono>
#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

namespace platform {

// Names the calling thread for debuggers. Linux keeps at most 15 bytes; longer names are cut.
void set_current_thread_name(std::string_view name);
// The calling thread's name as the system keeps it.
std::string get_current_thread_name();
// A process-unique id of the calling thread (the kernel thread id).
std::uint32_t current_thread_id();

// The hardware threads this process may run on, which sizes worker pools: the environment's
// "ZEPHRO_THREADS" when it holds a number from 1 to 1024 (a cap a user sets to leave cores to
// other programs, or a test run that starts a program on every core), else the processors of the
// process's affinity mask (a container's or taskset's share of the machine), else the machine's
// hardware threads; at least 1.
unsigned hardware_thread_count();

// How far raise_current_thread_for_timing got.
enum class TimingPriority {
    Unchanged, // the system allows neither (the thread keeps its normal priority)
    Nice,      // a higher priority among normal threads (a negative nice value)
    RealTime,  // the lowest real-time priority: it runs before every normal thread
};

// For a thread that sleeps until deadlines and must wake on time (a pacing clock): raises its
// priority as far as the system allows, trying a real-time priority, then a negative nice value,
// and sets its timer slack to the minimum so that the kernel does not defer its wake-ups. Falls
// back silently where a step is not allowed.
TimingPriority raise_current_thread_for_timing();

// For a thread whose work may wait while others run (background compiles): lowers the calling
// thread's priority among normal threads to the given nice value (1 to 19; higher is lower).
// Never raises it. False where the system refuses.
bool lower_current_thread_priority(int nice_value);

// Counting semaphore. Thread: any.
class Semaphore {
public:
    explicit Semaphore(int initial_count = 0) : sem_(initial_count) {}
    void signal(int count = 1) { sem_.release(count); }
    void wait() { sem_.acquire(); }
    bool try_wait() { return sem_.try_acquire(); }
    // Returns true when a count was taken before the timeout.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        return sem_.try_acquire_for(timeout);
    }

private:
    std::counting_semaphore<> sem_;
};

} // namespace platform
