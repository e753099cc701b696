// A program that installs the crash handlers, then overflows the stack of a guest thread (a host
// thread of the console-OS layer running guest work); the crash tests run it as a child process
// and read its report.
#include "crash_report.h"

#include "support/guest_harness.h"

#include "corvane/threads.h"

#include <cstdio>

namespace guest_fixture {

volatile int sink = 0;

__attribute__((noinline)) int overflow(int depth) {
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    const int result = overflow(depth + 1) + block[0];
    sink = sink + 1;
    return result;
}

} // namespace guest_fixture

int main() {
    vare::crash::install_handlers();
    corvane::start_thread_cleanup();
    harness::GuestServer::instance().in_guest([](std::uint8_t*) {
        std::fprintf(stderr, "on a guest thread: %s\n", corvane::is_game_thread() ? "yes" : "no");
        guest_fixture::overflow(0);
    });
    std::fprintf(stderr, "the guest work came back\n");
    return 2;
}
