#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

ProcessStop::ProcessStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessStop::~ProcessStop() {
    if (fd_ >= 0)
        close(fd_);
}

void ProcessStop::request() {
    requested_.store(true);
    if (fd_ < 0)
        return;
    // Never read: the handle stays readable for every later wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopGraceMs = 500;

// A handle that becomes readable when the child ends; -1 on kernels without one. Called
// through syscall: this glibc's header declares it without C linkage.
int open_process_handle(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : int(left);
}

bool stop_requested(const ProcessStop* stop) { return stop != nullptr && stop->requested(); }

// The child when it has ended within `ms` milliseconds (reaped, its status in `status`).
// Without a process handle it looks every 10 ms.
bool reap_within(pid_t pid, int pidfd, int ms, int& status) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return true; // not our child any more: nothing left to reap
        const int left = ms_until(deadline);
        if (left == 0)
            return false;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, left);
        } else {
            usleep(useconds_t(std::min(left, 10)) * 1000);
        }
    }
}

// How the wait for the child's end after its output closed ended.
enum class Wait { Exited, Stopped, TimedOut };

// Waits for the child to end (reaping it), for the stop or for the deadline. Without a process
// handle only the child's end is waited for.
Wait wait_for_exit(pid_t pid, int pidfd, const ProcessStop* stop, Clock::time_point deadline, int& status) {
    if (pidfd < 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Wait::Exited;
    }
    while (true) {
        if (stop_requested(stop))
            return Wait::Stopped;
        const int left = ms_until(deadline);
        if (left == 0)
            return Wait::TimedOut;
        pollfd p[2] = {{pidfd, POLLIN, 0}, {stop ? stop->wait_handle() : -1, POLLIN, 0}};
        poll(p, 2, left);
        if (p[0].revents != 0 && reap_within(pid, pidfd, 0, status))
            return Wait::Exited;
    }
}

// Ends the child's process group: SIGTERM, then SIGKILL after the grace. True when the child was
// reaped meanwhile.
bool end_group(pid_t pid, int pidfd, int& status) {
    kill(-pid, SIGTERM);
    if (reap_within(pid, pidfd, kStopGraceMs, status))
        return true;
    kill(-pid, SIGKILL);
    return false;
}

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms, const ProcessStop* stop) {
    ProcessResult result;
    if (argv.empty())
        return result;
    if (stop_requested(stop)) {
        result.stopped = true;
        return result;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Spawned, not forked: a fork of this process (gigabytes mapped, many threads) copies its page
    // tables and makes every page copy-on-write, so that each thread's next write to each page
    // faults, a stall of whole frames of the window while a file dialog opens. The child reads
    // nothing (standard input and error on /dev/null), writes to the pipe and leads its own
    // process group, so that a timeout or a stop can end the program's helpers too.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (spawned != 0) {
        // No such program (or it could not be run): as a child that could not exec it.
        close(fds[0]);
        return result;
    }
    result.started = true;
    const int pidfd = open_process_handle(pid);
    const int stop_fd = stop ? stop->wait_handle() : -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    while (true) {
        if (stop_requested(stop)) {
            result.stopped = true;
            break;
        }
        const int left = ms_until(deadline);
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int r = poll(p, 2, left);
        if (r <= 0 || p[0].revents == 0)
            continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    bool reaped = false;
    if (!result.stopped && !result.timed_out) {
        switch (wait_for_exit(pid, pidfd, stop, deadline, status)) {
        case Wait::Exited: reaped = true; break;
        case Wait::Stopped: result.stopped = true; break;
        case Wait::TimedOut: result.timed_out = true; break;
        }
    }
    if (result.stopped)
        reaped = end_group(pid, pidfd, status);
    if (result.timed_out) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (!reaped) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    if (!result.timed_out && !result.stopped && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (result.exit_code == 127)
        result.started = false;
    return result;
}

} // namespace platform
