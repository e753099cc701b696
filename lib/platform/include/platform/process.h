// Running a helper program and capturing its output.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;   // false when the program could not be run at all
    bool timed_out = false; // the program was killed after the time limit
    int exit_code = -1;     // valid when it exited normally
    std::string output;     // everything it wrote to standard output
};

// Runs argv[0] (searched on PATH) with the given arguments, no shell involved. Standard input
// and standard error are /dev/null. Kills the program after `timeout_ms` milliseconds.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms);

} // namespace platform
