// Thread CPU time for the UI benchmarks: the machine may be shared, and both sides of a ratio
// are timed alike.
#pragma once

#include <ctime>

namespace uibench {

inline double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace uibench
