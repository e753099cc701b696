// A program that installs the crash handlers, then overflows the stack of a guest thread (a host
// thread of the console-OS layer running guest work); the crash tests run it as a child process
// and read its report.
#include "crash_report.h"
#include "fixture_overflow.h"

#include "support/guest_harness.h"

#include "corvane/threads.h"

#include <cstdio>

int main() {
    vare::crash::install_handlers();
    corvane::start_thread_cleanup();
    harness::GuestServer::instance().in_guest([](std::uint8_t*) {
        std::fprintf(stderr, "on a guest thread: %s\n", corvane::is_game_thread() ? "yes" : "no");
        fixture::overflow(0);
    });
    std::fprintf(stderr, "the guest work came back\n");
    return 2;
}
