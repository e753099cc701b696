#include "corvane/error_handling.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

namespace {
ErrorCallbacks error_callbacks{};
}

void set_error_callbacks(const ErrorCallbacks& callbacks) {
    error_callbacks = callbacks;
}

void show_error_message(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (error_callbacks.message_box != nullptr) {
        error_callbacks.message_box(text);
    }
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    std::fflush(stderr);
    std::fflush(stdout);
    std::quick_exit(status);
}

} // namespace corvane
