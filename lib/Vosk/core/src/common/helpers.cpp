#include "vosk/core/helpers.h"

#include "platform/log.h"
#include "utf16.h"

#include <chrono>
#include <cstdarg>
#include <memory>

#include <platform/dynamic_library.h>
#include <platform/thread.h>
#include <platform/time.h>

namespace Vosk {

namespace log = platform::log;

void setCurrentThreadName(const std::string& name) {
    // Checked like the wide-string conversion the description needs on other systems.
    (void)utf8ToUtf16(name);
    platform::set_current_thread_name(name);
}

int threadPriorityForLevel(int level) {
    static constexpr int priorities[6] = {-15, -2, -1, 0, 1, 2};
    return (level >= 0 && level < 6) ? priorities[level] : 0;
}

int setCurrentThreadPriority(int level) {
    // The levels below normal lower the thread among normal threads (idle the most); normal and
    // above leave it as it is (raising a priority needs rights a program does not have).
    const int priority = threadPriorityForLevel(level);
    if (priority < 0) {
        platform::lower_current_thread_priority(priority == -15 ? 19 : priority == -2 ? 10 : 5);
    }
    return priority;
}

void sleepMilliseconds(std::uint32_t milliseconds) { platform::sleep_ns(static_cast<std::uint64_t>(milliseconds) * 1000000ull); }

namespace {
std::uint64_t nowNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
double millisecondsSince(const Timestamp& t) { return static_cast<double>(t.elapsedMicroseconds()) / 1000.0; }
} // namespace

Timestamp::Timestamp() : value(nowNanoseconds()) {}
void Timestamp::reset() { value = nowNanoseconds(); }
std::uint64_t Timestamp::elapsedMicroseconds() const { return (nowNanoseconds() - value) / 1000; }

FrameTimeHistory::FrameTimeHistory(std::uint32_t size) : history(size == 0 ? 1 : size, 0.0) {}

void FrameTimeHistory::advance() {
    historyIndex++;
    if (historyIndex >= history.size()) {
        historyIndex %= static_cast<std::uint32_t>(history.size());
    }
}

double FrameTimeHistory::end() {
    // A timer that was never started (the first interval of a lap timer) adds nothing: the time
    // since the clock's epoch is no frame time.
    if (startTime.value != 0) {
        accumulated += millisecondsSince(startTime);
    }
    startTime = Timestamp(0);
    return accumulated;
}

void FrameTimeHistory::log() {
    history[historyIndex] = accumulated;
    advance();
}

void FrameTimeHistory::addCustomValue(double milliseconds) {
    history[historyIndex] = milliseconds;
    advance();
}

void FrameTimeHistory::logAndRestart() {
    if (startTime.value == 0) {
        accumulated = 0.0;
        start();
    }
    history[historyIndex] = millisecondsSince(startTime) + accumulated;
    advance();
    accumulated = 0.0;
    start();
}

void SharedFrameTimeHistory::addCustomValue(double milliseconds) {
    std::lock_guard<std::mutex> lock(mutex);
    history.addCustomValue(milliseconds);
}

void SharedFrameTimeHistory::logAndRestart() {
    std::lock_guard<std::mutex> lock(mutex);
    history.logAndRestart();
}

FrameTimeHistory SharedFrameTimeHistory::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return history;
}

void formatString(std::string& destination, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int count = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (count < 0) {
        va_end(args);
        throw std::length_error("formatString: encoding error");
    }
    destination.assign(static_cast<std::size_t>(count), '\0');
    if (count > 0) {
        std::vsnprintf(destination.data(), static_cast<std::size_t>(count) + 1, format, args);
    }
    va_end(args);
}

const std::vector<DynamicLibraryEntry>& dynamicLibraryList() {
    static const std::vector<DynamicLibraryEntry> libraries;
    return libraries;
}

std::string folderOfFileName(const std::string& fileName) {
    auto slash = fileName.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

bool loadDynamicLibraries(const std::vector<DynamicLibraryEntry>& libraries, const std::string& folder) {
    // Kept open for the life of the process.
    static std::vector<std::unique_ptr<platform::DynamicLibrary>> loaded;
    for (const auto& entry : libraries) {
        auto library = std::make_unique<platform::DynamicLibrary>();
        std::string path = folder + entry.fileName;
        if (library->open(path)) {
            loaded.push_back(std::move(library));
        } else if (entry.required) {
            log::printf(log::Category::Renderer, log::Level::Error, "Loading library with path %s failed: %s\n", path.c_str(),
                        library->error().c_str());
            return false;
        }
    }
    return true;
}

bool loadDynamicLibraries() {
    // Nothing to look up when the list is empty (always so on this platform).
    if (dynamicLibraryList().empty()) {
        return true;
    }
    return loadDynamicLibraries(dynamicLibraryList(), folderOfFileName(std::string()));
}

} // namespace Vosk
