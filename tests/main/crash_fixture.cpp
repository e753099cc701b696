// A program that installs the crash handlers and then dies the way its argument says; the
// crash tests run it as a child process and read its report.
#include "crash_report.h"
#include "fixture_overflow.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <link.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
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

// Whether a thread other than the main one exists, and whether it waits on a futex.
void other_thread(bool& exists, bool& waits) {
    exists = waits = false;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    const std::string own = std::to_string(getpid());
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || own == task->d_name) {
            continue;
        }
        exists = true;
        char call[32] = {};
        if (FILE* file = std::fopen(("/proc/self/task/" + std::string(task->d_name) + "/syscall").c_str(), "r")) {
            waits = std::fgets(call, sizeof call, file) != nullptr && std::strncmp(call, "202 ", 4) == 0; // futex
            std::fclose(file);
        }
    }
    closedir(tasks);
}

// A deep crash while this thread holds the loader's lock (in a dl_iterate_phdr callback), once
// the symbol table's thread waits for that lock (it looks up the program's load address): the
// table never comes.
__attribute__((noinline)) void crash_holding_loader_lock() {
    dl_iterate_phdr(
        [](dl_phdr_info*, std::size_t, void*) {
            bool exists = true, waits = false;
            for (int i = 0; i < 5000 && exists && !waits; i++) {
                other_thread(exists, waits);
                usleep(1000);
            }
            return recurse(100);
        },
        nullptr);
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
    if (mode == "symbols_blocked")
        fixture::crash_holding_loader_lock();
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
