/*
 * Names, identifies and reprioritises the calling thread, and reports how many threads the process
 * can usefully run. Priority changes go to the kernel thread id, because Linux keeps nice values
 * per thread. Refusals come back as return values, so a caller without privileges can carry on.
 */
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

void set_current_thread_name(std::string_view name) {
    // The kernel keeps 16 bytes including the terminator.
    char buffer[16] = {};
    // pthread_setname_np rejects longer names outright, so a 20-byte name is cut to its first 15.
    std::size_t length = name.size() < 15 ? name.size() : 15;
    name.copy(buffer, length);
    pthread_setname_np(pthread_self(), buffer);
}

std::string get_current_thread_name() {
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

TimingPriority raise_current_thread_for_timing() {
    // 1 ns: the smallest slack the kernel takes (0 would mean "the process default").
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Usually needs a privilege or a raised limit; when refused, the nice value is tried next.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        return TimingPriority::RealTime;
    }
    // The nice value of one thread (its kernel id), not of the whole process.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, -10) == 0) {
        return TimingPriority::Nice;
    }
    return TimingPriority::Unchanged;
}

unsigned hardware_thread_count() {
    if (const char* text = std::getenv("ZEPHRO_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // The whole text must be a number in range: "8" is taken, while "8x" and "0" fall through
        // to the affinity count.
        if (end != text && *end == '\0' && value >= 1 && value <= 1024) {
            return static_cast<unsigned>(value);
        }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the CPUs this thread may run on, so pinning to 4 of 16 gives 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

bool lower_current_thread_priority(int nice_value) {
    if (nice_value < 1 || nice_value > 19) {
        return false;
    }
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority can return -1 as a valid nice value, so only errno tells a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) {
        return false;
    }
    // Never raises the priority: a thread at 10 asked for 5 stays at 10 and reports success.
    return current >= nice_value || setpriority(PRIO_PROCESS, tid, nice_value) == 0;
}

} // namespace platform
