/*
 * Filters log lines by category and level, then hands each to the installed sink or, without one,
 * writes it to standard output or standard error. The printf-style calls format their text and end
 * in write, which does the delivery under one mutex, so lines from several threads do not mix. The
 * minimum levels are atomics outside that mutex, so a dropped line costs neither the lock nor the
 * formatting.
 */
#include "platform/log.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform::log {

namespace {

struct State {
    std::mutex mutex;
    SinkBinding sink;
    bool outputToDiagnostics = false;
};

// Never destroyed: threads and static destructors may still log while the program ends.
State& state() {
    static State* s = new State;
    return *s;
}

// Read without the lock on every line; written rarely.
std::array<std::atomic<unsigned char>, CategoryCount> minimumLevels{};

// A level equal to the minimum passes: with a minimum of 2, levels 0 and 1 are dropped. The
// minimums start at zero, which drops nothing, and a category outside the table is not filtered.
bool dropped(Category category, Level level) {
    const auto index = static_cast<unsigned>(category);
    if (index >= minimumLevels.size()) {
        return false;
    }
    return static_cast<unsigned char>(level) < minimumLevels[index].load(std::memory_order_relaxed);
}

} // namespace

void write(Category category, Level level, std::string_view text, Channel channel) {
    if (dropped(category, level)) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink.sink != nullptr) {
        // The sink runs with the mutex held, so it must not log through write or call set_sink
        // itself. The line's text is a view that callers such as vprintf keep alive only for this
        // call.
        s.sink.sink(s.sink.user, Line{category, level, channel, text});
        return;
    }
    std::FILE* stream = (channel == Channel::Output && !s.outputToDiagnostics) ? stdout : stderr;
    // What the program wrote to the stream through the C library goes first; then the line in one
    // system write (a reader of a pipe sees it whole, however long), retried only where cut short.
    std::fflush(stream);
    const int fd = fileno(stream);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void vprintf(Category category, Level level, Channel channel, const char* format, std::va_list arguments) {
    if (dropped(category, level)) {
        return;
    }
    char small[512];
    // Formatting uses up a va_list, and a long line is formatted twice, so the first pass works on
    // a copy.
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    // vsnprintf returns the length without the terminator: 511 characters still fit in the array,
    // 512 do not and take the exact-size path.
    if (static_cast<std::size_t>(length) < sizeof small) {
        write(category, level, std::string_view(small, static_cast<std::size_t>(length)), channel);
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, arguments);
    // The extra byte only gave vsnprintf room for its terminator; it must not reach the log as
    // text.
    large.pop_back();
    write(category, level, large, channel);
}

void printf(Category category, Level level, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vprintf(category, level, Channel::Diagnostics, format, arguments);
    va_end(arguments);
}

void output(Category category, Level level, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vprintf(category, level, Channel::Output, format, arguments);
    va_end(arguments);
}

void set_minimum_level(Category category, Level level) {
    const auto index = static_cast<unsigned>(category);
    if (index < minimumLevels.size()) {
        minimumLevels[index].store(static_cast<unsigned char>(level), std::memory_order_relaxed);
    }
}

void set_output_to_diagnostics(bool enabled) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.outputToDiagnostics = enabled;
}

SinkBinding set_sink(SinkBinding binding) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Handed back so that a caller can put the earlier sink back later.
    SinkBinding previous = s.sink;
    s.sink = binding;
    return previous;
}

const char* category_name(Category category) {
    static constexpr const char* names[CategoryCount] = {"platform", "console", "runtime", "translator", "mods",  "graphics",
                                                         "renderer", "layout",  "ui",      "input",      "menus", "game"};
    const auto index = static_cast<unsigned>(category);
    return index < CategoryCount ? names[index] : "unknown";
}

} // namespace platform::log
