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

namespace vare::crash {

inline constexpr int kMaxFrames = 48;

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an alternate
// signal stack for the calling thread, so that its stack overflow is reported; other threads
// report on their own stacks) and the terminate handler. Call first thing on the main thread.
void install_handlers();

// Writes "Crash: <text>" and the calling thread's stack.
void report(const char* text);
// Writes the calling thread's stack, starting `skip` frames above the caller.
void print_stack(int skip);

void on_terminate();

} // namespace vare::crash
