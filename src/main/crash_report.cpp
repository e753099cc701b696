// Crash reports with sigaction on an alternate signal stack, the unwinder's backtrace and a
// symbol table of the program read once, on a thread of its own started at install time.
//
// Contents: [writer] a fixed buffer written out with write(2); [symbols] the program's
// function symbols, demangled after install; [walk] the stack walk; [handlers] the signal and
// terminate handlers; [threads] an alternate signal stack for every thread started later.
#include "crash_report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace vare::crash {

namespace {

// ---- [writer] ------------------------------------------------------------------------------

// One writer per thread: two threads that crash at once may interleave their lines, but never
// their bytes within a line buffer. Static TLS of the program: no allocation on first use.
thread_local Writer writer;

} // namespace

Writer& thread_writer() { return writer; }

namespace {

// ---- [symbols] -----------------------------------------------------------------------------

struct Symbol {
    std::uintptr_t start;
    std::uintptr_t end;
    std::size_t name; // offset in the name pool
};

struct SymbolTable {
    std::vector<Symbol> symbols; // by start address
    std::vector<char> name_pool;
};

// Published once by the loading thread and never freed: a report may need it until the process
// ends. `symbols_done` is set also when the table could not be read.
std::atomic<const SymbolTable*> program_symbols{nullptr};
std::atomic<bool> symbols_done{false};
thread_local bool loads_symbols = false;

std::uintptr_t program_load_bias() {
    std::uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1; // the first entry is the program itself
        },
        &bias);
    return bias;
}

void read_program_symbols(SymbolTable& table) {
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        map = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (map == MAP_FAILED) {
        return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto* base = static_cast<const std::uint8_t*>(map);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    const bool usable = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
                        header->e_shentsize == sizeof(Elf64_Shdr) &&
                        header->e_shoff + std::uint64_t{header->e_shnum} * sizeof(Elf64_Shdr) <= size;
    const std::uintptr_t bias = program_load_bias();
    std::vector<std::pair<Symbol, const char*>> found;
    if (usable) {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
        for (int pass = 0; pass < 2 && found.empty(); pass++) {
            const std::uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
            for (std::size_t s = 0; s < header->e_shnum; s++) {
                const Elf64_Shdr& table = sections[s];
                if (table.sh_type != wanted || table.sh_link >= header->e_shnum || table.sh_offset + table.sh_size > size) {
                    continue;
                }
                const Elf64_Shdr& strings = sections[table.sh_link];
                if (strings.sh_offset + strings.sh_size > size) {
                    continue;
                }
                const auto* entries = reinterpret_cast<const Elf64_Sym*>(base + table.sh_offset);
                const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
                for (std::size_t i = 0; i < count; i++) {
                    const Elf64_Sym& sym = entries[i];
                    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size) {
                        continue;
                    }
                    const char* name = reinterpret_cast<const char*>(base + strings.sh_offset + sym.st_name);
                    const std::uintptr_t start = bias + sym.st_value;
                    found.push_back({Symbol{start, start + std::max<std::uint64_t>(sym.st_size, 1), 0}, name});
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    table.symbols.reserve(found.size());
    for (auto& [symbol, name] : found) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        const char* text = status == 0 && demangled != nullptr ? demangled : name;
        symbol.name = table.name_pool.size();
        table.name_pool.insert(table.name_pool.end(), text, text + std::strlen(text) + 1);
        std::free(demangled);
        table.symbols.push_back(symbol);
    }
    ::munmap(map, size);
}

void load_symbols(bool own_thread) {
    loads_symbols = own_thread;
    auto* table = new SymbolTable;
    read_program_symbols(*table);
    program_symbols.store(table, std::memory_order_release);
    symbols_done.store(true, std::memory_order_release);
}

// Reading and demangling the table takes tens of milliseconds: it runs beside the rest of
// start-up instead of before it. When no thread can be started it is read here.
void start_loading_symbols() {
    try {
        std::thread([] { load_symbols(true); }).detach();
    } catch (const std::system_error&) {
        load_symbols(false);
    }
}

// Set once a report waited for the table in vain: a loading thread that cannot go on (it
// waits for a lock that a crashed thread holds) costs one wait, not one for every frame.
std::atomic<bool> symbols_given_up{false};

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The table, once the loading thread is done; a report that comes earlier waits for it (up to
// two seconds in all, and never on the loading thread itself). Null when the table could not
// be read or did not come in time.
const SymbolTable* loaded_symbols() {
    if (!loads_symbols && !symbols_done.load(std::memory_order_acquire) && !symbols_given_up.load()) {
        const std::int64_t deadline = monotonic_ns() + 2000000000;
        while (!symbols_done.load(std::memory_order_acquire)) {
            if (monotonic_ns() >= deadline) {
                symbols_given_up.store(true);
                break;
            }
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    return program_symbols.load(std::memory_order_acquire);
}

// Name and start of the function holding `address`, or false.
bool find_symbol(std::uintptr_t address, const char*& name, std::uintptr_t& start, bool program_only = false) {
    const SymbolTable* table = loaded_symbols();
    const std::vector<Symbol>* symbols = table != nullptr ? &table->symbols : nullptr;
    auto it = symbols != nullptr ? std::upper_bound(symbols->begin(), symbols->end(), address,
                                                    [](std::uintptr_t a, const Symbol& s) { return a < s.start; })
                                 : std::vector<Symbol>::const_iterator{};
    if (symbols != nullptr && it != symbols->begin()) {
        --it;
        if (address < it->end) {
            name = table->name_pool.data() + it->name;
            start = it->start;
            return true;
        }
    }
    // Outside the program (a shared library): its dynamic symbols. The loader's lookup takes
    // its lock, so walks that may interrupt any code leave it out.
    if (program_only) {
        return false;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        name = info.dli_sname;
        start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        return true;
    }
    return false;
}

// ---- [walk] --------------------------------------------------------------------------------

void write_frames(void* const* frames, int count, bool program_only = false) {
    for (int i = 0; i < count && i < kMaxFrames; i++) {
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (pc == 0) {
            break;
        }
        // A return address may lie just past the end of its caller (a call of a function that
        // does not return): look up the call instruction's byte instead.
        const std::uintptr_t lookup = i == 0 ? pc : pc - 1;
        const char* name = nullptr;
        std::uintptr_t start = 0;
        writer.text("  ").dec(i, 2).text(" ");
        if (find_symbol(lookup, name, start, program_only)) {
            writer.text(name).text("+").hex(pc - start, true);
        } else {
            writer.hex(pc, false);
        }
        writer.text("\n");
    }
    writer.flush();
}

constexpr int kCaptureFrames = kMaxFrames + 16;

// The stack of a thread interrupted by a signal, from the interrupted program counter on: the
// walk passes through the handler and the signal trampoline first. A signal raised by a call
// (abort) has its caller as the frame after the trampoline.
__attribute__((noinline)) void write_stack_from(std::uintptr_t pc, bool program_only) {
    void* frames[kCaptureFrames];
    const int count = backtrace(frames, kCaptureFrames);
    int first = -1;
    for (int i = 0; i < count; i++) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        first = std::min(count, 2);
    }
    write_frames(frames + first, count - first, program_only);
}

// ---- [handlers] ----------------------------------------------------------------------------

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kAltStackSize = 256 * 1024;
alignas(16) char main_alt_stack[kAltStackSize];
std::atomic<bool> terminating{false};
// Set once the handlers are installed: from then on every new thread gets a stack of its own.
std::atomic<bool> handlers_installed{false};

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void on_signal(int signal, siginfo_t* info, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (signal == SIGABRT) {
        writer.text("Crash: abort()\n");
    } else {
        writer.text("Crash: signal ").dec(signal).text(" (").text(signal_name(signal)).text(") at ").hex(pc, false);
        if (signal == SIGSEGV || signal == SIGBUS) {
            // Bit 1 of the page-fault error code: the access was a write.
            const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
            writer.text(write ? " (writing " : " (reading ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr), true).text(")");
        }
        writer.text("\n");
    }
    writer.flush();
    write_stack_from(pc, false);

    // The default action ends the process once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

void install_handlers() {
    // The unwinder loads its support library on first use: do that now, not in a handler.
    void* warm[4];
    backtrace(warm, 4);
    start_loading_symbols();

    stack_t stack{};
    stack.ss_sp = main_alt_stack;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // While one report runs, a further fault of any of these kinds ends the process at once.
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
    std::set_terminate(on_terminate);
    handlers_installed.store(true);
}

__attribute__((noinline)) void print_stack(int skip) {
    void* frames[kCaptureFrames];
    const int count = backtrace(frames, kCaptureFrames);
    // The walk starts after this function's own frame, found by its symbol (a sanitizer's
    // wrapper of the unwinder may add frames before it), then leaves out `skip` more.
    int own = -1;
    for (int i = 0; i < count && own < 0; i++) {
        const char* name = nullptr;
        std::uintptr_t start = 0;
        if (find_symbol(reinterpret_cast<std::uintptr_t>(frames[i]) - 1, name, start) &&
            start == reinterpret_cast<std::uintptr_t>(&print_stack)) {
            own = i;
        }
    }
    const int first = std::min(count, own + 1 + skip);
    write_frames(frames + first, count - first);
}

void print_interrupted_stack(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    write_stack_from(static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]), true);
}

__attribute__((noinline)) void report(const char* text) {
    writer.text("Crash: ").text(text).text("\n");
    writer.flush();
    print_stack(0);
}

void on_terminate() {
    if (!terminating.exchange(true)) {
        report("std::terminate");
    }
    std::abort();
}

} // namespace vare::crash

// ---- [threads] -----------------------------------------------------------------------------

// A thread that overflows its stack can only be reported from another stack: the signal is
// delivered on the thread's alternate signal stack, which exists only where the thread set one
// up. Every thread of the program, whoever starts it (the runtime, the renderer, SDL, the
// libraries), is started through pthread_create, so the program's own pthread_create wraps the
// C library's: the new thread first sets up a stack of its own, then runs its start routine, and
// gives the stack back when the routine returns or the thread is cancelled or exits. Before the
// handlers are installed (tests that never install them) threads start unchanged.
namespace {

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The pthread_create this one wraps: the C library's, or, in a build whose sanitizer runtime is
// linked into the program (clang's), that runtime's interceptor, which would otherwise be
// passed over by the search after this object and never see the program's threads start.
PthreadCreate next_pthread_create() {
    static const PthreadCreate next = [] {
        for (const char* name : {"__interceptor_pthread_create", "___interceptor_pthread_create"}) {
            if (void* interceptor = dlsym(RTLD_DEFAULT, name)) {
                return reinterpret_cast<PthreadCreate>(interceptor);
            }
        }
        return reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return next;
}

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

constexpr std::size_t kThreadAltStackSize = 64 * 1024;

// The calling thread's alternate signal stack, with a guard page below it; none (and no report
// of an overflow on this thread) when the memory cannot be had.
class ThreadAltStack {
public:
    ThreadAltStack() {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* block =
            ::mmap(nullptr, kThreadAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (block == MAP_FAILED) {
            return;
        }
        ::mprotect(block, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(block) + page;
        stack.ss_size = kThreadAltStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(block, kThreadAltStackSize + page);
            return;
        }
        block_ = block;
        size_ = kThreadAltStackSize + page;
    }
    ~ThreadAltStack() {
        if (block_ == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(block_, size_);
    }
    ThreadAltStack(const ThreadAltStack&) = delete;
    ThreadAltStack& operator=(const ThreadAltStack&) = delete;

private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
};

void* start_with_alt_stack(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    // Destroyed as the routine returns, and by the unwinding of pthread_exit and cancellation.
    ThreadAltStack stack;
    return start.routine(start.argument);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
    const PthreadCreate next = next_pthread_create();
    if (next == nullptr) {
        return EAGAIN;
    }
    if (!vare::crash::handlers_installed.load(std::memory_order_relaxed)) {
        return next(thread, attributes, routine, argument);
    }
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr) {
        return next(thread, attributes, routine, argument);
    }
    const int result = next(thread, attributes, start_with_alt_stack, start);
    if (result != 0) {
        delete start;
    }
    return result;
}
