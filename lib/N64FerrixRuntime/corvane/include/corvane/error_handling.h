// How every part of the system reports an error to the user and ends the process.
// Thread: any; no locks are taken.
#pragma once

namespace corvane {

// Shows an error text to the user (one of the error callbacks).
struct ErrorCallbacks {
    void (*message_box)(const char* text);
};

// Installs the error callbacks (copied). Call before any other thread uses the layer.
void set_error_callbacks(const ErrorCallbacks& callbacks);

// Writes "text\n" to standard error, then passes the text to the message box when one is
// registered. Returns normally.
void show_error_message(const char* text);

// Writes "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to standard error and ends the process at once with that status, without running static
// destructors. Buffered standard output is flushed first, and the handlers registered with
// std::at_quick_exit run (where a component that holds unwritten data, such as pending save
// data, writes it).
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);

} // namespace corvane

// Fatal exit naming the calling source position.
#define CORVANE_FATAL_EXIT(status) ::corvane::fatal_exit(__FILE__, __LINE__, __func__, (status))
