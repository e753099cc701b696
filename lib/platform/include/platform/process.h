// Running a helper program and capturing its output.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;   // false when the program could not be run at all
    bool timed_out = false; // the program was killed after the time limit
    bool stopped = false;   // the program was ended on a ProcessStop's request
    int exit_code = -1;     // valid when it exited normally
    std::string output;     // everything it wrote to standard output
};

// A request that running programs end, made from another thread while run_process waits. It
// lasts: a run_process that is handed it afterwards starts nothing. Thread: any.
class ProcessStop {
public:
    ProcessStop();
    ~ProcessStop();
    ProcessStop(const ProcessStop&) = delete;
    ProcessStop& operator=(const ProcessStop&) = delete;

    void request();
    bool requested() const { return requested_.load(); }
    // Readable once requested (-1 when none could be made: then a waiting run_process notices
    // the request only when its program ends). For run_process.
    int wait_handle() const { return fd_; }

private:
    std::atomic<bool> requested_{false};
    int fd_ = -1;
};

// Runs argv[0] (searched on PATH) with the given arguments, no shell involved. Standard input
// and standard error are /dev/null. Kills the program after `timeout_ms` milliseconds. When
// `stop` is requested meanwhile, the program and its helpers (its process group) get SIGTERM,
// then SIGKILL if they have not ended after half a second; either way the program is reaped
// before this returns.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms, const ProcessStop* stop = nullptr);

} // namespace platform
