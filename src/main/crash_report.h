// Crash reporting: when the process dies of a fault signal, an abort or std::terminate, one
// report goes to standard error: a "Crash:" line and the symbolised stack of the thread that
// died (at most 48 frames). After the report the signal's default action ends the process, so
// its exit status still names the signal.
//
// The handlers write from preallocated buffers with write(2) and take no lock or allocation
// the crashed thread may hold; a fault inside a handler ends the process at once. The symbol
// table of the program is read when the handlers are installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace vare::crash {

inline constexpr int kMaxFrames = 48;

// Lines written from a fixed buffer with write(2) to standard error: no allocation and no
// lock, so signal handlers may use it.
class Writer {
public:
    Writer& text(const char* s) {
        while (*s != '\0') {
            put(*s++);
        }
        return *this;
    }
    Writer& hex(std::uint64_t value, bool upper) {
        char digits[16];
        int n = 0;
        do {
            const unsigned d = static_cast<unsigned>(value & 0xF);
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
            value >>= 4;
        } while (value != 0);
        text("0x");
        while (n > 0) {
            put(digits[--n]);
        }
        return *this;
    }
    Writer& dec(long value, int width = 0) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        for (int pad = n + (negative ? 1 : 0); pad < width; pad++) {
            put(' ');
        }
        if (negative) {
            put('-');
        }
        while (n > 0) {
            put(digits[--n]);
        }
        return *this;
    }
    // Eight hexadecimal digits, upper case, after "0x".
    Writer& hex8(std::uint32_t value) {
        text("0x");
        for (int shift = 28; shift >= 0; shift -= 4) {
            const unsigned d = (value >> shift) & 0xF;
            put(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
        }
        return *this;
    }
    // A non-negative number with three decimals.
    Writer& fixed3(double value) {
        if (!(value >= 0) || value > 1e15) {
            value = 0;
        }
        const auto thousandths = static_cast<unsigned long long>(value * 1000.0 + 0.5);
        dec(static_cast<long>(thousandths / 1000)).text(".");
        const unsigned frac = static_cast<unsigned>(thousandths % 1000);
        put(static_cast<char>('0' + frac / 100));
        put(static_cast<char>('0' + frac / 10 % 10));
        put(static_cast<char>('0' + frac % 10));
        return *this;
    }
    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(STDERR_FILENO, buffer_ + done, used_ - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == sizeof(buffer_)) {
            flush();
        }
        buffer_[used_++] = c;
    }
    char buffer_[1024];
    std::size_t used_ = 0;
};

// The calling thread's writer.
Writer& thread_writer();

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, run on an alternate
// signal stack so that a stack overflow is reported too: the calling thread's, and one of its
// own for every thread started afterwards (the program's pthread_create, crash_report.cpp, sets
// it up in the new thread), and the terminate handler. Call first thing on the main thread,
// before any other thread starts.
void install_handlers();

// Writes "Crash: <text>" and the calling thread's stack.
void report(const char* text);
// Writes the calling thread's stack, starting `skip` frames above the caller.
void print_stack(int skip);

void on_terminate();

// From a signal handler: writes the stack the signal interrupted (`context` is the handler's
// ucontext_t), from the interrupted instruction on. Async-signal-safe once install_handlers
// has run; only the program's own functions are named (other frames are bare addresses).
void print_interrupted_stack(const void* context);

} // namespace vare::crash
