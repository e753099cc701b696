// Test stand-ins for the runtime core around the console-OS layer, and helpers that build
// synthetic guest programs: host functions that follow the translated-code contract
// (rdram, GuestContext), registered at guest addresses.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/abi/guest_memory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace harness {

// Guest memory for the whole test process (4 GiB reserved, 512 MiB committed).
std::uint8_t* rdram();
// Zeroes the console's 8 MiB.
void clear_console_ram();

// The runtime core's state as the layer sees it.
void set_game_running(bool running);
void set_quit(bool quit);
void signal_exit(); // the go-ahead the Gfx Thread waits for at quit

// Guest functions by guest address (used by zephro::run_thread_entry).
void register_guest_function(std::uint32_t address, GuestFunction* function);
// Registers a host callable as a guest function at a fresh address and returns the address.
std::uint32_t guest_function(std::function<void(std::uint8_t*, GuestContext*)> body);
// Forgets the callables registered with guest_function.
void clear_guest_functions();

// Record builders.
void make_queue(std::uint32_t queue, std::uint32_t array, std::int32_t capacity);
std::int32_t queue_count(std::uint32_t queue);
std::int32_t queue_first(std::uint32_t queue);

// A log that only the running guest thread appends to; read after a scenario has finished.
class Log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Starts a guest thread from "boot code" on a fresh host thread marked as a game thread, as the
// runtime core's Game Start Thread does, and waits until that host thread has left guest code.
// Returns whether the boot code went on after the start (it must not).
bool boot(std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::int32_t priority, std::uint32_t argument = 0);

// Runs guest work on one long-lived guest thread (booted at first use, priority 10, with an
// idle thread of priority 0 beside it): the thread waits for commands on a message queue that
// the caller fills through the external-message path, then runs the work it was handed.
// Uses the guest records thread_record(0..1) and queue_record(31).
class GuestServer {
public:
    static GuestServer& instance();
    // Runs `work` on the guest thread and waits for it; false when it did not finish in time.
    bool in_guest(const std::function<void(std::uint8_t*)>& work, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    GuestServer() = default;
    void ensure_started();

    bool started_ = false;
    std::mutex mutex_;
    std::function<void(std::uint8_t*)> work_;
    std::binary_semaphore finished_{0};
};

// Polls `condition` until it holds or the time limit passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Guest addresses for tests.
inline constexpr std::uint32_t thread_record(unsigned i) { return 0x80100000u + i * 0x200u; }
inline constexpr std::uint32_t queue_record(unsigned i) { return 0x80110000u + i * 0x20u; }
inline constexpr std::uint32_t queue_array(unsigned i) { return 0x80120000u + i * 0x100u; }
inline constexpr std::uint32_t scratch(unsigned i) { return 0x80130000u + i * 4u; }
inline constexpr std::uint32_t stack_top(unsigned i) { return 0x80400000u - i * 0x4000u; }

} // namespace harness
