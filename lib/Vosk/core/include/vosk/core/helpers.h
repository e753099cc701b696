// Small services shared by the whole renderer: thread names and priorities, sleeping,
// timestamps and frame-time histories, printf-style formatting, UTF-8 to UTF-16 conversion
// and the loading of optional run-time libraries.
//
// Everything acts on the calling thread or on the object it is given; a FrameTimeHistory
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vosk {

// Names the calling thread ("Vosk Workload", "Vosk Present", ...). A name that is not valid
// UTF-8 throws a std::runtime_error ("Invalid UTF-8 sequence found in input string.").
void setCurrentThreadName(const std::string& name);

// Priority levels 0..5 map to the priority values -15, -2, -1, 0, 1, 2; any other index is 0.
// Priorities are validated, not applied, on this platform; the mapped value is returned.
int threadPriorityForLevel(int level);
int setCurrentThreadPriority(int level);

void sleepMilliseconds(std::uint32_t milliseconds);

// Nanoseconds of the steady clock.
struct Timestamp {
    std::uint64_t value = 0;

    Timestamp();
    explicit Timestamp(std::uint64_t nanoseconds) : value(nanoseconds) {}
    void reset();
    std::uint64_t elapsedMicroseconds() const;
};

// A fixed ring of frame times in milliseconds.
struct FrameTimeHistory {
    std::vector<double> history;
    std::uint32_t historyIndex = 0;
    double accumulated = 0.0;
    Timestamp startTime{0}; // 0: not running

    // size must be at least 1.
    explicit FrameTimeHistory(std::uint32_t size);
    void clear() { accumulated = 0.0; }
    void start() { startTime.reset(); }
    double end();
    void log();
    void addCustomValue(double milliseconds);
    // One lap of an interval timer: records the time since the previous lap.
    void logAndRestart();

private:
    void advance();
};

// A FrameTimeHistory that one thread writes while others read it (the workload and present
// threads' histories, shown by the inspector on the Gfx Thread): every call takes its mutex.
class SharedFrameTimeHistory {
public:
    explicit SharedFrameTimeHistory(std::uint32_t size) : history(size) {}
    void addCustomValue(double milliseconds);
    void logAndRestart();
    // A copy of the ring as it is now.
    FrameTimeHistory snapshot() const;

private:
    mutable std::mutex mutex;
    FrameTimeHistory history;
};

// Replaces destination's text with the formatted text. An encoding error throws std::length_error.
void formatString(std::string& destination, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One optional run-time library of the renderer.
struct DynamicLibraryEntry {
    std::string fileName;
    bool required = false;
};

// The libraries the renderer loads from the program's folder before any graphics object
// exists. The shader-compiler libraries are Windows-only: on this platform the list is empty.
const std::vector<DynamicLibraryEntry>& dynamicLibraryList();
// Loads `libraries` from `folder` (a path ending in '/', or empty for a bare-name look-up).
// A required library that fails writes a message to standard error and returns false; later
// libraries are not attempted. Loaded libraries stay loaded for the life of the process.
bool loadDynamicLibraries(const std::vector<DynamicLibraryEntry>& libraries, const std::string& folder);
bool loadDynamicLibraries();
// The folder part of a program file name: up to and including its last slash or backslash.
std::string folderOfFileName(const std::string& fileName);

} // namespace Vosk
