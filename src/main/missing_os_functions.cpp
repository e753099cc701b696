/*
 * Ends the program with a named error when the game reaches an unsupported console-library
 * routine. The header's list drives both the declarations and the stubs generated here, so a name
 * added there gets both.
 */
#include "missing_os_functions.h"

#include "corvane/error_handling.h"
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vare {

namespace log = platform::log;

void report_missing_os_function(const char* name) {
    const std::string text = std::string("The game called libultra's ") + name + ", which this build doesn't have.";
    log::printf(log::Category::Game, log::Level::Error, "%s\n", text.c_str());
    corvane::show_error_message(text.c_str());
    std::fflush(stdout); // lines printed without the log are not lost to quick_exit
    // quick_exit runs no static destructors, which other threads could still depend on.
    std::quick_exit(1);
}

void empty_os_call(std::uint8_t*, GuestContext*) {}

} // namespace vare

// For osEPiWriteIo this defines osEPiWriteIo_zephro, which reports "osEPiWriteIo".
#define VARE_DEFINE_MISSING_OS_FUNCTION(name)                                                                                    \
    void name##_zephro(std::uint8_t*, GuestContext*) { vare::report_missing_os_function(#name); }
extern "C" {
VARE_MISSING_OS_FUNCTIONS(VARE_DEFINE_MISSING_OS_FUNCTION)
}
