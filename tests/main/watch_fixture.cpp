// A program for the watchpoint and stack-dump tests: guest memory mapped as the runtime maps
// it, the crash handlers installed, then one of:
//   write <breakpoints|pages> <count>  a second thread writes the watched word <count> times
//                                      (and its unwatched neighbours as often)
//   crash-after-arming                  a null write once the pages are protected
//   stacks <rounds>                     dumps every other thread <rounds> times while three
//                                      threads allocate
//   stacks-option                       "--stacks 0" through the command line, then goes on
//   stacks-silent                       one dump beside two threads that never answer: one ends
//                                      300 ms in, the other lives on (prints its id)
#include "crash_report.h"
#include "testtools/test_options.h"
#include "testtools/watch.h"

#include "zephro/abi/guest_memory.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stop{false};

__attribute__((noinline)) void guest_thread_writes(std::uint8_t* rdram, int count) {
    for (int i = 1; i <= count; i++) {
        zephro::mem_write_u32(rdram, 0x80001000, static_cast<std::uint32_t>(i));
        zephro::mem_write_u32(rdram, 0x80001008, static_cast<std::uint32_t>(i)); // same page, unwatched
        zephro::mem_write_u8(rdram, 0x80001005, static_cast<std::uint8_t>(i));   // next word, unwatched
    }
}

__attribute__((noinline)) void allocating_thread_loops() {
    std::vector<std::string> kept;
    while (!stop.load()) {
        kept.emplace_back(std::string(1 + kept.size() % 200, 'x'));
        if (kept.size() > 64) {
            kept.clear();
        }
        void* p = std::malloc(1 + kept.size() * 37);
        std::free(p);
    }
}

__attribute__((noinline)) void idle_thread_waits() {
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::uint8_t* map_guest_memory() {
    void* block =
        mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        std::perror("mmap");
        std::exit(2);
    }
    return static_cast<std::uint8_t*>(block);
}

} // namespace

int main(int argc, char** argv) {
    vare::crash::install_handlers();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc > 3) {
        std::uint8_t* rdram = map_guest_memory();
        if (std::strcmp(argv[2], "pages") == 0) {
            vare::watch::prefer_pages_for_tests();
        }
        vare::watch::set_list("80001000");
        vare::watch::arm(rdram);
        vare::watch::arm(rdram); // once only
        const int count = std::atoi(argv[3]);
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the watch thread's next pass
            guest_thread_writes(rdram, count);
        });
        writer.join();
        const auto m = vare::watch::mechanism();
        std::printf("%s %u\n",
                    m == vare::watch::Mechanism::Breakpoints ? "breakpoints"
                    : m == vare::watch::Mechanism::Pages     ? "pages"
                                                             : "none",
                    zephro::mem_read_u32(rdram, 0x80001000));
        return 0;
    }
    if (mode == "crash-after-arming") {
        std::uint8_t* rdram = map_guest_memory();
        vare::watch::prefer_pages_for_tests();
        vare::watch::set_list("80001000");
        vare::watch::arm(rdram);
        volatile int* null = nullptr;
        *null = 1;
        return 0;
    }
    if (mode == "stacks" && argc > 2) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; i++) {
            threads.emplace_back(allocating_thread_loops);
        }
        threads.emplace_back(idle_thread_waits);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int rounds = std::atoi(argv[2]);
        for (int i = 0; i < rounds; i++) {
            vare::stacks::dump_all();
        }
        stop.store(true);
        for (std::thread& t : threads) {
            t.join();
        }
        std::printf("%d rounds\n", rounds);
        return 0;
    }
    if (mode == "stacks-silent") {
        // Both block every signal, so neither answers the dump.
        auto silence = [] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
        };
        std::atomic<long> lasting_id{0};
        std::thread ending([&] {
            silence();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        std::thread lasting([&] {
            silence();
            lasting_id.store(static_cast<long>(syscall(SYS_gettid)));
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        while (lasting_id.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        vare::stacks::dump_all();
        stop.store(true);
        ending.join();
        lasting.join();
        std::printf("silent %ld\n", lasting_id.load());
        return 0;
    }
    if (mode == "stacks-option") {
        std::thread idle(idle_thread_waits);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // inside its loop
        const char* args[] = {"fixture", "--stacks", "0"};
        vare::options::parse(3, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.store(true);
        idle.join();
        std::printf("went on\n");
        return 0;
    }
    std::fprintf(stderr, "usage: watch_fixture write|crash-after-arming|stacks|stacks-option ...\n");
    return 2;
}
