// Native file dialogs through a dialog program: `zenity`, else `kdialog`, found on PATH and run
// with an argument vector (never through a shell). `run` blocks the calling thread until the
// dialog closes; `start` and `take` run it on a worker instead, for a thread that must go on
// working meanwhile (the UI thread, which keeps drawing its frames). Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephroui::dialogs {

enum class Mode { OpenFile, OpenFiles, SaveFile, PickFolder };

// A filter: a display name and the patterns it allows, such as {"ROM images", {"*.z64", "*.n64"}}.
struct Filter {
    std::string name;
    std::vector<std::string> patterns;
};

struct Request {
    Mode mode = Mode::OpenFile;
    std::string title;
    std::vector<Filter> filters;
    std::filesystem::path default_folder; // empty: the program's choice
    std::string default_name;             // save mode: suggested file name
};

enum class Outcome { Chosen, Cancelled, Failed, NoDialogAvailable };

struct Result {
    Outcome outcome = Outcome::Failed;
    std::vector<std::filesystem::path> paths; // in the order the dialog gave them
    std::string reason;                       // why it failed; "no dialog available" when none exists
    bool chosen() const { return outcome == Outcome::Chosen; }
};

// Runs the dialog. Which program ran is reported in `program` when not null.
Result run(const Request& request, std::string* program = nullptr);

// One dialog at a time on a worker thread. The program is looked for and its arguments built on
// the calling thread; the worker only waits for the dialog to close.
// Starts the dialog; false, and nothing started, while a started one has not been taken yet.
// When no dialog program exists the result is ready at once.
bool start(const Request& request);
// Whether a started dialog has not been taken yet (it may be open or closed).
bool busy();
// The started dialog's result once it has closed, which lets the next one start; nothing while
// it is still open or when none was started. Whoever started it takes it.
std::optional<Result> take();
// Ends a started dialog that is still open, with the program: its dialog program is asked to end
// (SIGTERM), killed after half a second if it has not, and reaped, and the worker is joined. Its
// result is dropped. From then on `start` starts nothing and returns false.
void shutdown();

// The argument vector for one program ("zenity" or "kdialog"); exposed for tests.
std::vector<std::string> build_argv(const std::string& program, const Request& request);

} // namespace zephroui::dialogs
