/*
 * Provides the runtime-core functions that the layer calls, and lets tests act as guest programs.
 * Host functions are registered under guest addresses; when the layer starts a guest thread, the
 * entry address is looked up in those tables and the match runs on the calling host thread. The
 * running, quit and exit states are process-wide values that tests set. GuestServer builds on
 * this: it boots one lasting guest thread, passes it work through a shared slot and a queue
 * message, and waits for a semaphore.
 */
#include "guest_harness.h"

#include "corvane/guest_records.h"
#include "corvane/message_queues.h"
#include "corvane/runtime_hooks.h"
#include "corvane/threads.h"

#include "platform/memory.h"

#include <atomic>
#include <cstring>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace {

std::atomic<bool> game_running_flag{false};
std::atomic<bool> quit_flag{false};
// A semaphore keeps its count, so a signal given before the wait begins isn't lost.
std::counting_semaphore<> exit_signal{0};

// Guards both tables and the next free address.
std::mutex functions_mutex;
std::unordered_map<std::uint32_t, GuestFunction*> functions;
std::unordered_map<std::uint32_t, std::function<void(std::uint8_t*, GuestContext*)>> bodies;
std::uint32_t next_body_address = 0x80010000u;

} // namespace

// ---- the runtime core as the layer calls it ------------------------------------------------

void zephro::run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_pointer, std::uint32_t argument) {
    GuestContext context;
    init_guest_context(&context);
    // Sign-extended as the guest's 64-bit registers hold 32-bit addresses: 0x80400000 becomes
    // 0xFFFFFFFF80400000.
    context.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(stack_pointer)));
    context.r4 = argument;
    GuestFunction* function = nullptr;
    std::function<void(std::uint8_t*, GuestContext*)> body;
    {
        // Held only for the lookup, with the callable copied out. A guest body may run for the
        // whole test or register further functions, which would block on this mutex if it were
        // still held.
        std::lock_guard lock(functions_mutex);
        if (auto it = functions.find(entry); it != functions.end()) {
            function = it->second;
        } else if (auto b = bodies.find(entry); b != bodies.end()) {
            body = b->second;
        }
    }
    if (function != nullptr) {
        function(rdram, &context);
    } else if (body) {
        body(rdram, &context);
    } else {
        throw std::runtime_error("no guest function at the entry address");
    }
}

bool zephro::game_running() { return game_running_flag.load(); }

bool zephro::quit_requested() { return quit_flag.load(); }

void zephro::wait_for_exit_signal() { exit_signal.acquire(); }

// ---- harness ------------------------------------------------------------------------------

namespace harness {

std::uint8_t* rdram() {
    // Reserved at the first call and then kept, so the base address stays the same for the whole
    // process.
    static platform::Reservation memory(zephro::kGuestMemoryReserve, zephro::kGuestMemoryCommit);
    return memory.base();
}

void clear_console_ram() { std::memset(rdram(), 0, zephro::kConsoleRamSize); }

void set_game_running(bool running) { game_running_flag.store(running); }
void set_quit(bool quit) { quit_flag.store(quit); }
void signal_exit() { exit_signal.release(); }

void register_guest_function(std::uint32_t address, GuestFunction* function) {
    std::lock_guard lock(functions_mutex);
    functions[address] = function;
}

std::uint32_t guest_function(std::function<void(std::uint8_t*, GuestContext*)> body) {
    std::lock_guard lock(functions_mutex);
    std::uint32_t address = next_body_address;
    next_body_address += 0x10;
    bodies[address] = std::move(body);
    return address;
}

// The address counter isn't reset, so a new callable doesn't get the address of a forgotten one.
// Functions added with register_guest_function stay.
void clear_guest_functions() {
    std::lock_guard lock(functions_mutex);
    bodies.clear();
}

void make_queue(std::uint32_t queue, std::uint32_t array, std::int32_t capacity) {
    using namespace corvane::os_mesg_queue;
    std::uint8_t* m = rdram();
    zephro::mem_write_u32(m, queue + receivers, 0);
    zephro::mem_write_u32(m, queue + senders, 0);
    zephro::mem_write_u32(m, queue + valid_count, 0);
    zephro::mem_write_u32(m, queue + first, 0);
    // Fully qualified because the parameter of the same name hides the field offset.
    zephro::mem_write_u32(m, queue + corvane::os_mesg_queue::capacity, static_cast<std::uint32_t>(capacity));
    zephro::mem_write_u32(m, queue + corvane::os_mesg_queue::array, array);
}

std::int32_t queue_count(std::uint32_t queue) {
    return static_cast<std::int32_t>(zephro::mem_read_u32(rdram(), queue + corvane::os_mesg_queue::valid_count));
}
std::int32_t queue_first(std::uint32_t queue) {
    return static_cast<std::int32_t>(zephro::mem_read_u32(rdram(), queue + corvane::os_mesg_queue::first));
}

bool boot(std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::int32_t priority, std::uint32_t argument) {
    bool went_on = false;
    // osStartThread is expected to leave this host thread by throwing thread_terminated, which
    // skips the assignment to went_on. The join makes it safe to read the flag and to capture
    // locals by reference.
    std::thread boot_thread([&] {
        corvane::mark_game_thread();
        try {
            corvane::osCreateThread(rdram(), thread, id, entry, argument, stack_top(0), priority);
            corvane::osStartThread(rdram(), thread);
            went_on = true;
        } catch (const corvane::thread_terminated&) {
        }
    });
    boot_thread.join();
    return went_on;
}

GuestServer& GuestServer::instance() {
    static auto* server = new GuestServer; // its guest thread may outlive static destruction
    return *server;
}

bool GuestServer::in_guest(const std::function<void(std::uint8_t*)>& work, std::chrono::milliseconds limit) {
    ensure_started();
    {
        std::lock_guard lock(mutex_);
        // Stored before the message is sent, because the guest thread reads the slot as soon as it
        // wakes. The message value 1 carries no meaning.
        work_ = work;
    }
    corvane::osSendMesg(rdram(), queue_record(31), 1, corvane::OS_MESG_BLOCK);
    return finished_.try_acquire_for(limit);
}

void GuestServer::ensure_started() {
    if (started_) {
        return;
    }
    started_ = true;
    const std::uint32_t commands = queue_record(31);
    // The queue must be ready before the boot, since the serving thread receives from it.
    make_queue(commands, queue_array(31), 8);
    std::uint32_t idle = guest_function([](std::uint8_t* memory, GuestContext*) { corvane::run_idle_loop(memory); });
    std::uint32_t serve = guest_function([this, idle, commands](std::uint8_t* memory, GuestContext*) {
        // Priority 0 is below the server's 10, so the idle thread gets its turn while the server
        // waits for a command.
        corvane::osCreateThread(memory, thread_record(1), 99, idle, 0, stack_top(1), 0);
        corvane::osStartThread(memory, thread_record(1));
        for (;;) {
            corvane::osRecvMesg(memory, commands, 0, corvane::OS_MESG_BLOCK);
            std::function<void(std::uint8_t*)> work;
            {
                std::lock_guard lock(mutex_);
                // Copied so that the work runs without the mutex held.
                work = work_;
            }
            work(memory);
            finished_.release();
        }
    });
    boot(thread_record(0), 1, serve, 10);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it is evaluated at least once even with a
    // limit of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace harness
