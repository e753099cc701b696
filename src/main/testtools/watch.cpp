// Contents: [list] reading the items; [report] the lines a hit writes; [breakpoints] the
// perf_event_open breakpoints and the watch thread; [pages] page protection and single steps;
// [arm] choosing between them; [stacks] the stack dump.
#include "testtools/watch.h"

#include "crash_report.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <map>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace vare {
namespace log = platform::log;
} // namespace vare

namespace vare::watch {

// The thread ids of this process.
std::vector<pid_t> task_ids() {
    // A snapshot: threads may start or end while the directory is read. "." and ".." convert to 0
    // and are left out, and a directory that cannot be opened gives an empty list.
    std::vector<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            const long id = std::strtol(entry->d_name, nullptr, 10);
            if (id > 0) {
                ids.push_back(static_cast<pid_t>(id));
            }
        }
        closedir(dir);
    }
    return ids;
}

namespace {

std::string stored_list;
// Set by the first arm() that finds a list, even if no item of it turns out usable, so the list is
// read and its pointers followed once.
bool armed = false;
Mechanism chosen = Mechanism::None;
bool pages_preferred = false;

// Plain arrays, filled by arm() before a handler is installed, so that the signal handlers can
// read them without allocating or locking.
Item items[kMaxItems];
int item_count = 0;
std::atomic<int> reports[kMaxItems];
std::uint8_t* guest_base = nullptr;
std::int64_t arm_ms = 0;

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Also called inside signal handlers, where clock_gettime() is allowed.
std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- [list] ----------------------------------------------------------------------------------

std::uint8_t* host_of(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    // Guest words lie in host byte order, so the smaller units inside a word are mirrored: the
    // byte at offset 0x101 is found at 0x102, the halfword at 0x102 at 0x100. Words and
    // doublewords keep their offset.
    const std::int64_t offset = zephro::guest_offset(address);
    return rdram + (size == 1 ? offset ^ 3 : size == 2 ? offset ^ 2 : offset);
}

// ---- [report] --------------------------------------------------------------------------------

// From a signal handler on the writing thread.
void report_write(int index, const void* context) {
    // fetch_add returns the count before this hit, so exactly the first kMaxReports hits of an
    // item are written, even when several threads hit it at once.
    if (reports[index].fetch_add(1) >= kMaxReports) {
        return;
    }
    const Item& item = items[index];
    // Shows the whole aligned word around the item: for a halfword at 0x80001002 that is the word
    // at 0x80001000. For an 8-byte item it is the first word only.
    std::uint32_t value;
    std::memcpy(&value, guest_base + zephro::guest_offset(item.address & ~3u), sizeof value);
    crash::Writer& w = crash::thread_writer();
    w.text("--watch: ")
        .hex8(item.address)
        .text(" now ")
        .hex8(value)
        .text(", ")
        .fixed3(static_cast<double>(monotonic_ms() - arm_ms) / 1000.0)
        .text(" s after arming, thread ")
        .dec(thread_id())
        .text(":\n");
    w.flush();
    crash::print_interrupted_stack(context);
}

struct sigaction previous_trap {};
struct sigaction previous_segv {};

// Hands a signal this code does not own to the handler that was there before.
void pass_on(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    // The flag tells which member of the union holds the handler; calling through the other one
    // would pass the wrong arguments.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        // SIG_IGN goes to the default action as well: returning from an ignored fault would run
        // the same instruction into the same fault forever.
        previous.sa_handler(signal);
    } else {
        // The default action: the faulting instruction runs again and ends the process.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        // A fault comes back by itself when its instruction runs again, but a trap is reported
        // after its instruction, so it has to be raised anew. It stays blocked until this handler
        // returns.
        if (signal == SIGTRAP) {
            raise(signal);
        }
    }
}

// ---- [breakpoints] -----------------------------------------------------------------------------

int open_breakpoint(pid_t tid, const void* address, std::uint32_t size, std::uint64_t data, bool signal) {
    // Opens a write breakpoint on one thread (tid 0: the caller), on whichever CPU it runs. With
    // `signal` set, each hit sends that thread a SIGTRAP carrying `data`; without it the hits are
    // only counted, for read(). Returns the descriptor, or a negative number with errno set.
    perf_event_attr attr{};
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.size = sizeof attr;
    attr.bp_type = HW_BREAKPOINT_W;
    attr.bp_addr = reinterpret_cast<std::uintptr_t>(address);
    attr.bp_len = size == 1   ? HW_BREAKPOINT_LEN_1
                  : size == 2 ? HW_BREAKPOINT_LEN_2
                  : size == 8 ? HW_BREAKPOINT_LEN_8
                              : HW_BREAKPOINT_LEN_4;
    // One event per write; a larger period would signal only every n-th hit.
    attr.sample_period = 1;
    // Writes the kernel makes for the program, such as read() filling a buffer, are therefore not
    // seen.
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    if (signal) {
        attr.sigtrap = 1;
        // The kernel refuses sigtrap with EINVAL unless remove_on_exec is set too.
        attr.remove_on_exec = 1;
        attr.sig_data = data;
    }
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

// Volatile, so that the compiler keeps all four test writes in breakpoints_fire() instead of
// merging them into the last.
volatile std::uint32_t probe_word = 0;

// Whether a write breakpoint on a host variable counts a write. `why` says what failed.
bool breakpoints_fire(std::string& why) {
    // Opening alone proves too little, since an event can open and yet never count. So the calling
    // thread writes to a word of its own, and a count above 0 is accepted.
    const int fd = open_breakpoint(0, const_cast<std::uint32_t*>(&probe_word), 4, 0, false);
    if (fd < 0) {
        why = std::string("refused: ") + std::strerror(errno);
        return false;
    }
    for (std::uint32_t i = 1; i <= 4; i++) {
        probe_word = i;
    }
    std::uint64_t count = 0;
    // With no read_format set, read() returns just the 64-bit count.
    const bool read_ok = ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    ::close(fd);
    if (!read_ok || count == 0) {
        why = "open but never fire";
        return false;
    }
    return true;
}

// The perf data a TRAP_PERF signal carries (the kernel puts it right after si_addr).
std::uint64_t perf_data(const siginfo_t* info) {
    std::uint64_t data;
    std::memcpy(&data, reinterpret_cast<const char*>(&info->si_addr) + sizeof(void*), sizeof data);
    return data;
}

// Every 10 ms: arms the threads it has not seen, and closes the events of threads that ended.
[[noreturn]] void watch_thread() {
    const pid_t self = thread_id();
    std::map<pid_t, std::vector<int>> armed_threads;
    while (true) {
        // Taken before the work, so that the 10 ms run from start to start of a pass and not from
        // its end.
        const auto pass = std::chrono::steady_clock::now();
        const std::vector<pid_t> ids = task_ids();
        // Ended threads go first: their descriptors would otherwise pile up, and a new thread
        // given the same id in a later pass would be taken for one already armed.
        for (auto it = armed_threads.begin(); it != armed_threads.end();) {
            if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
                for (const int fd : it->second) {
                    ::close(fd);
                }
                it = armed_threads.erase(it);
            } else {
                ++it;
            }
        }
        for (const pid_t id : ids) {
            if (id == self || armed_threads.count(id) != 0) {
                continue;
            }
            // Creates the entry even if no breakpoint opens below, so a thread that refuses them
            // is not tried again on every pass. A breakpoint covers only the thread it was opened
            // on, which is why new threads have to be looked for.
            std::vector<int>& fds = armed_threads[id];
            for (int i = 0; i < item_count; i++) {
                // The item's index travels as the signal's data; on_trap() uses it to find the
                // item again.
                const int fd = open_breakpoint(id, items[i].host, items[i].size, static_cast<std::uint64_t>(i), true);
                if (fd >= 0) {
                    fds.push_back(fd);
                }
            }
        }
        std::this_thread::sleep_until(pass + std::chrono::milliseconds(10));
    }
}

// ---- [pages] -----------------------------------------------------------------------------------

std::uintptr_t page_size = 4096;
// The distinct pages that hold items. Each item adds at most one, so kMaxItems entries are enough.
std::uintptr_t pages[kMaxItems];
int page_count = 0;
// How many threads are stepping over each page right now; the page stays writable until the last
// of them is done.
std::atomic<int> stepping[kMaxItems];

// The single step a thread is taking over a write to a protected page.
struct Step {
    // Carries the state of one write from on_segv() to finish_step(). Both run on the writing
    // thread, so one Step per thread is enough. `before` has 8 bytes per item, the largest size
    // parse() lets through.
    bool active = false;
    int page = 0;
    std::uintptr_t fault = 0;
    std::uint8_t before[kMaxItems][8] = {};
};
thread_local Step step;

int page_of(std::uintptr_t address) {
    for (int i = 0; i < page_count; i++) {
        // One unsigned comparison checks both ends: for a page at 0x5000, 0x5FFF gives 0xFFF and
        // matches, while 0x4FFF wraps to a huge number and does not.
        if (address - pages[i] < page_size) {
            return i;
        }
    }
    return -1;
}

void protect(int page, bool writable) {
    // Reads stay allowed, so only writes fault.
    mprotect(reinterpret_cast<void*>(pages[page]), page_size, writable ? PROT_READ | PROT_WRITE : PROT_READ);
}

constexpr greg_t kTrapFlag = 0x100;
constexpr int kTrapPerf = 6; // si_code of a perf event with sigtrap set (glibc lacks the name)

// Lets one write through: the page is opened, the trap flag is set in the saved registers, and
// returning runs the faulting instruction again. The CPU then traps after that single instruction,
// and on_trap() calls finish_step().
void on_segv(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // SEGV_ACCERR means the page is mapped but refused the access. Faults on unmapped memory go to
    // the earlier handler.
    const int page = info->si_code == SEGV_ACCERR ? page_of(address) : -1;
    if (page < 0) {
        pass_on(previous_segv, signal, info, context);
        return;
    }
    // A thread can fault again within its step, when another thread finishes and protects the page
    // just before the write is repeated. It is counted once all the same, to match the single
    // fetch_sub in finish_step().
    if (!step.active) {
        step.active = true;
        step.page = page;
        stepping[page].fetch_add(1);
    }
    step.fault = address;
    // Copied while the write is still held back, so finish_step() can tell which items it changed.
    for (int i = 0; i < item_count; i++) {
        std::memcpy(step.before[i], items[i].host, items[i].size);
    }
    protect(page, true);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

// The step after a faulting write: protect again and report a write that touched watched bytes.
bool finish_step(void* context) {
    if (!step.active) {
        return false;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    // Left set, the flag would trap after every following instruction too.
    uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    step.active = false;
    // fetch_sub returns the old count, so 1 means that no other thread is still stepping over this
    // page.
    if (stepping[step.page].fetch_sub(1) == 1) {
        protect(step.page, false);
    }
    for (int i = 0; i < item_count; i++) {
        const auto host = reinterpret_cast<std::uintptr_t>(items[i].host);
        // Two tests, as either can miss a write. The address finds a write that stores the value
        // already there; the comparison finds one that starts before the item, such as an 8-byte
        // write at 0x1000 that changes an item at 0x1004.
        const bool at = step.fault - host < items[i].size;
        if (at || std::memcmp(step.before[i], items[i].host, items[i].size) != 0) {
            report_write(i, context);
        }
    }
    return true;
}

void on_trap(int signal, siginfo_t* info, void* context) {
    // Two sources share SIGTRAP: breakpoint events, told by their si_code, and the single steps of
    // the page method. A trap that is neither goes to the earlier handler.
    if (info->si_code == kTrapPerf) {
        const std::uint64_t index = perf_data(info);
        if (index < static_cast<std::uint64_t>(item_count)) {
            report_write(static_cast<int>(index), context);
        }
        return;
    }
    if (!finish_step(context)) {
        pass_on(previous_trap, signal, info, context);
    }
}

void install(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    // SA_SIGINFO supplies the address and registers the handlers need; SA_RESTART lets interrupted
    // system calls carry on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, previous);
}

bool protect_pages() {
    // Has to be known before the masking below and before page_of() is used.
    page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < item_count; i++) {
        const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(items[i].host) & ~(page_size - 1);
        if (page_of(page) < 0) {
            pages[page_count++] = page;
        }
    }
    // The handlers come before the protection: another thread may write to a page the moment it
    // turns read-only.
    install(SIGSEGV, on_segv, &previous_segv);
    install(SIGTRAP, on_trap, &previous_trap);
    for (int i = 0; i < page_count; i++) {
        // All pages or none: on a failure the ones already protected are opened again.
        if (mprotect(reinterpret_cast<void*>(pages[i]), page_size, PROT_READ) != 0) {
            for (int j = 0; j < i; j++) {
                protect(j, true);
            }
            return false;
        }
    }
    return true;
}

} // namespace

// ---- [arm] ---------------------------------------------------------------------------------------

void set_list(const char* list) { stored_list = list; }

// Reads items of the form "*address+offset:size", where all but the address may be left out.
// Address and offset are hexadecimal, the size decimal. If the word at 0x80001000 holds
// 0x80200000, "*80001000+10:2" watches 2 bytes at 0x80200010. Items that cannot be used are
// skipped and take none of the kMaxItems places.
std::vector<Item> parse(std::uint8_t* rdram, const char* list) {
    std::vector<Item> read;
    const std::string text(list);
    std::size_t begin = 0;
    // For the last item `end` is the text's length, so `begin` passes it by one and the loop ends.
    // With "<=", the empty item after a trailing comma is still visited, and dropped for having no
    // address.
    while (read.size() < kMaxItems && begin <= text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(begin, end - begin);
        begin = end + 1;

        const char* p = item.c_str();
        int stars = 0;
        while (*p == '*') {
            stars++;
            p++;
        }
        char* after = nullptr;
        auto address = static_cast<std::uint32_t>(std::strtoul(p, &after, 16));
        if (after == p) {
            continue; // no address: nothing was read
        }
        p = after;
        std::int64_t offset = 0;
        if (*p == '+' || *p == '-') {
            const bool minus = *p == '-';
            const auto value = static_cast<std::int64_t>(std::strtoul(p + 1, &after, 16));
            offset = minus ? -value : value;
            p = after;
        }
        std::uint32_t size = 4;
        if (*p == ':') {
            const long wanted = std::strtol(p + 1, nullptr, 10);
            size = wanted == 1 || wanted == 2 || wanted == 8 ? static_cast<std::uint32_t>(wanted) : 4;
        }
        bool refused = false;
        // One star is one pointer read, and the offset is added after the last. The pointers are
        // followed once, here: if one changes later, the item stays at the old target.
        for (int i = 0; i < stars && !refused; i++) {
            if (!zephro::guest_range_valid(address, 4)) {
                log::printf(log::Category::Game, log::Level::Warning,
                            "--watch: %s reads 0x%08X, outside guest memory; not watched\n", item.c_str(), address);
                refused = true;
            } else {
                address = zephro::mem_read_u32(rdram, address);
            }
        }
        if (refused) {
            continue;
        }
        // The sum wraps at 32 bits and is rounded down to a multiple of the size, which
        // breakpoints and host_of() rely on: 0x80001003 with size 2 becomes 0x80001002.
        address = static_cast<std::uint32_t>(address + offset) & ~(size - 1);
        if (!zephro::guest_range_valid(address, size)) {
            log::printf(log::Category::Game, log::Level::Warning, "--watch: %s names 0x%08X, outside guest memory; not watched\n",
                        item.c_str(), address);
            continue;
        }
        log::printf(log::Category::Game, log::Level::Info, "--watch: %u bytes at 0x%08X\n", size, address);
        read.push_back({address, size, host_of(rdram, address, size)});
    }
    return read;
}

// Takes effect only if called before arm().
void prefer_pages_for_tests() { pages_preferred = true; }

Mechanism mechanism() { return chosen; }

void arm(std::uint8_t* rdram) {
    // With no list stored yet, `armed` stays false and a later call can still arm.
    if (armed || stored_list.empty()) {
        return;
    }
    armed = true;
    const std::vector<Item> read = parse(rdram, stored_list.c_str());
    item_count = static_cast<int>(read.size());
    // Fits because parse() stops at kMaxItems.
    std::copy(read.begin(), read.end(), items);
    guest_base = rdram;
    if (item_count == 0) {
        return;
    }
    arm_ms = monotonic_ms();
    std::string why = "not tried";
    // When pages are preferred the test is skipped and `why` keeps "not tried" for the log line
    // below.
    if (!pages_preferred && breakpoints_fire(why)) {
        // The handler goes in before the thread opens its first breakpoint; a hit without it would
        // end the process by SIGTRAP's default action.
        install(SIGTRAP, on_trap, &previous_trap);
        std::thread(watch_thread).detach();
        chosen = Mechanism::Breakpoints;
        log::printf(log::Category::Game, log::Level::Info, "--watch: hardware breakpoints on every thread\n");
        return;
    }
    if (protect_pages()) {
        chosen = Mechanism::Pages;
        log::printf(log::Category::Game, log::Level::Info, "--watch: hardware breakpoints %s; watching by page protection\n",
                    why.c_str());
        return;
    }
    log::printf(log::Category::Game, log::Level::Error,
                "--watch: hardware breakpoints %s and the pages cannot be protected (%s); nothing is watched\n", why.c_str(),
                std::strerror(errno));
}

} // namespace vare::watch

// ---- [stacks] --------------------------------------------------------------------------------------

namespace vare::stacks {

namespace {

std::once_flag installed;
int dump_signal = 0;
// A semaphore, because sem_post() is one of the few ways to wake another thread that is allowed in
// a signal handler.
sem_t answered;
// The one thread that may answer now; 0 for none.
std::atomic<pid_t> asked{0};
std::mutex dumping;

void on_dump_signal(int, siginfo_t*, void* context) {
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    // The signal arrived after dump_all() gave up on this thread, so it stays silent and posts
    // nothing.
    if (asked.load() != self) {
        return;
    }
    crash::Writer& w = crash::thread_writer();
    w.text("Thread ").dec(self).text(":\n");
    w.flush();
    crash::print_interrupted_stack(context);
    // Posted last: dump_all() moves to the next thread only when this stack is written, which
    // keeps the dumps from mixing.
    sem_post(&answered);
}

void install() {
    sem_init(&answered, 0, 0);
    dump_signal = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_sigaction = on_dump_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(dump_signal, &action, nullptr);
}

} // namespace

// Asks the other threads one after another for their stacks; the caller's own is left out. The
// lock lets one dump run at a time, as `asked` and `answered` are shared.
void dump_all() {
    std::call_once(installed, install);
    std::lock_guard lock(dumping);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (const pid_t id : watch::task_ids()) {
        if (id == self) {
            continue;
        }
        while (sem_trywait(&answered) == 0) {
            // a late answer of an earlier thread
        }
        // Stored before the signal is sent, or the handler could run first and take itself for a
        // late one.
        asked.store(id);
        if (syscall(SYS_tgkill, getpid(), id, dump_signal) != 0) {
            continue; // the thread has ended
        }
        // Up to 2 s, in slices: a thread that ends before its handler runs (a short-lived
        // worker) never answers, and is passed over once it is gone rather than reported.
        bool answer = false;
        bool ended = false;
        for (int slice = 0; slice < 40 && !answer && !ended; slice++) {
            timespec deadline{};
            // sem_timedwait() measures its deadline on this clock.
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 50'000'000;
            // Carries into the seconds: 0.97 s plus 50 ms becomes 1 s and 20 ms. sem_timedwait()
            // rejects a nanosecond field of a full second or more.
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1'000'000'000;
            }
            int waited;
            // The deadline is absolute, so retrying after an interruption does not lengthen the
            // slice.
            while ((waited = sem_timedwait(&answered, &deadline)) != 0 && errno == EINTR) {
            }
            answer = waited == 0;
            // Signal 0 delivers nothing and only asks whether the thread still exists.
            ended = !answer && syscall(SYS_tgkill, getpid(), id, 0) != 0 && errno == ESRCH;
        }
        asked.store(0);
        if (!answer && !ended) {
            log::printf(log::Category::Game, log::Level::Warning, "Thread %ld: no answer\n", static_cast<long>(id));
        }
    }
}

void start_thread(double seconds) {
    // The detached thread outlives this call, hence the copy of `seconds`. Zero or less dumps at
    // once.
    std::thread([seconds] {
        auto deadline = std::chrono::steady_clock::now();
        if (seconds > 0) {
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        }
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                                                      std::chrono::hours(24)));
        }
        dump_all();
    }).detach();
}

} // namespace vare::stacks
