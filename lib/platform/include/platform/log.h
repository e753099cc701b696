// The one way a component writes a line for the user: the program's diagnostics and the status
// lines it prints, each tagged with the component it comes from and how much it matters.
//
// A line keeps the text its caller gives it (the texts users and tests know, prefixes included);
// the category and level only decide where it goes. Diagnostics go to standard error; lines the
// program prints as its output (status lines, device information, the fault lines that end a
// run) go to standard output. A tool that keeps standard output for its own results sends the
// output channel to standard error; a test may take every line through a sink of its own.
//
// Thread: any. Each line is written whole, in one system write, under one lock. Not for
// signal handlers (the crash report writes with the system's own calls).
#pragma once

#include <cstdarg>
#include <string_view>

namespace platform::log {

enum class Category : unsigned char {
    Platform,   // the platform layer
    Console,    // the console-OS layer (corvane)
    Runtime,    // the runtime core: memory, function table, ROM, DMA, saves, heap, settings
    Translator, // the MIPS translator and the mod symbol files
    Mods,       // the mod system
    Graphics,   // the graphics API layer (glisk)
    Renderer,   // the renderer (Vosk): display lists, frames, textures, shaders, tools
    Layout,     // the layout library (Rml)
    UI,         // the UI framework
    Input,      // controllers, keyboard and mouse
    Menus,      // the frontend menus
    Game,       // the game application: start-up, hooks, restoration, test tools
};
inline constexpr int CategoryCount = 12;

enum class Level : unsigned char { Debug, Info, Warning, Error };

// Where a line goes when no sink takes it.
enum class Channel : unsigned char {
    Diagnostics, // standard error
    Output,      // standard output
};

// The record a sink is handed. `text` is the whole line, its newline included when the caller
// wrote one; it lives until the sink returns.
struct Line {
    Category category;
    Level level;
    Channel channel;
    std::string_view text;
};
// Takes every line instead of the standard streams; null restores them. Called under the log's
// lock: a sink must not write to the log itself.
using Sink = void (*)(void* user, const Line& line);

// Writes one line (the text as given: add the newline yourself, as with the C library's
// streams). Lines below the minimum level of their category are dropped.
void write(Category category, Level level, std::string_view text, Channel channel = Channel::Diagnostics);

// The same, with the text formatted as by the C library's printf: `printf` writes a diagnostic,
// `output` a line of the program's output.
[[gnu::format(printf, 3, 4)]] void printf(Category category, Level level, const char* format, ...);
[[gnu::format(printf, 3, 4)]] void output(Category category, Level level, const char* format, ...);
void vprintf(Category category, Level level, Channel channel, const char* format, std::va_list arguments);

// Lines of `category` below `level` are dropped (all categories start at Debug: nothing is
// dropped).
void set_minimum_level(Category category, Level level);
// Sends the output channel to standard error as well (for tools whose standard output is theirs).
void set_output_to_diagnostics(bool enabled);
// Installs a sink (see Sink); returns the one it replaces.
struct SinkBinding {
    Sink sink = nullptr;
    void* user = nullptr;
};
SinkBinding set_sink(SinkBinding binding);

const char* category_name(Category category);

} // namespace platform::log
