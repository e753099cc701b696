/*
 * Turns SIGTERM and SIGINT into a flag, which poll passes on to the runtime as a request to quit.
 */
#include "termination.h"

#include "zephro/runtime.h"

#include <atomic>
#include <csignal>

namespace vare::termination {

namespace {

std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

void on_signal(int) { signalled.store(true, std::memory_order_relaxed); }

} // namespace

void install_handler() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets restartable system calls carry on after the handler returns, instead of
    // failing with EINTR in code unaware of the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool requested() { return signalled.load(std::memory_order_relaxed); }

void poll() {
    if (requested() && !zephro::quit_requested()) {
        zephro::request_exit();
    }
}

} // namespace vare::termination
