/*
 * Sends error text to the log first and then to the host's message box if one is installed, and
 * ends the process on fatal errors after logging the place and status.
 */
#include "corvane/error_handling.h"

#include "platform/log.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

namespace log = platform::log;

namespace {
ErrorCallbacks error_callbacks{};
}

void set_error_callbacks(const ErrorCallbacks& callbacks) { error_callbacks = callbacks; }

void show_error_message(const char* text) {
    log::printf(log::Category::Console, log::Level::Error, "%s\n", text);
    if (error_callbacks.message_box != nullptr) {
        error_callbacks.message_box(text);
    }
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    log::printf(log::Category::Console, log::Level::Error, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status,
                function, file, line);
    std::fflush(stdout); // lines printed without the log are not lost to quick_exit
    // Runs no static destructors, so layer threads still running don't lose globals under them.
    std::quick_exit(status);
}

} // namespace corvane
