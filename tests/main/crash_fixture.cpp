// A program that installs the crash handlers and then dies the way its argument says; the
// crash tests run it as a child process and read its report.
#include "crash_report.h"
#include "fixture_overflow.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fixture {

volatile int* volatile null_pointer = nullptr;

__attribute__((noinline)) int read_null() { return *null_pointer; }

__attribute__((noinline)) void write_bad() { *reinterpret_cast<volatile int*>(0x1234) = 5; }

__attribute__((noinline)) int recurse(int depth) {
    if (depth == 0) {
        return read_null();
    }
    const int result = recurse(depth - 1);
    sink = sink + 1; // keeps the call from becoming a jump
    return result;
}

__attribute__((noinline)) void escape_from_thread() {
    std::thread([] { throw std::runtime_error("escaped"); }).join();
}

__attribute__((noinline)) void crash_among_allocating_threads() {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&stop] {
            while (!stop.load()) {
                std::vector<std::string> junk;
                for (int k = 0; k < 64; k++) {
                    junk.emplace_back(100 + k, 'x');
                }
                sink = sink + static_cast<int>(junk.size());
            }
        });
    }
    std::thread([] { read_null(); }).join();
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
}

} // namespace fixture

int main(int argc, char** argv) {
    vare::crash::install_handlers();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "null_read")
        return fixture::read_null();
    if (mode == "bad_write")
        fixture::write_bad();
    if (mode == "abort")
        std::abort();
    if (mode == "terminate")
        fixture::escape_from_thread();
    if (mode == "overflow")
        return fixture::overflow(0);
    if (mode == "deep")
        return fixture::recurse(100);
    if (mode == "threads")
        fixture::crash_among_allocating_threads();
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
