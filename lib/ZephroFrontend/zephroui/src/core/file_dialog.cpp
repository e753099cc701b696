#include "zephroui/file_dialog.h"

#include "platform/process.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zephroui::dialogs {
namespace {

// The first executable called `name` in a folder of PATH, or empty.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string join_patterns(const Filter& filter) {
    std::string out;
    for (const std::string& p : filter.patterns)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

std::string folder_with_slash(const std::filesystem::path& folder) {
    std::string s = folder.string();
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::vector<std::string> zenity_argv(const Request& r) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (!r.title.empty())
        argv.push_back("--title=" + r.title);
    if (r.mode == Mode::OpenFiles) {
        argv.push_back("--multiple");
        argv.push_back("--separator=\n");
    }
    if (r.mode == Mode::SaveFile) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    if (r.mode == Mode::PickFolder)
        argv.push_back("--directory");
    std::string start = r.default_folder.empty() ? std::string() : folder_with_slash(r.default_folder);
    if (r.mode == Mode::SaveFile && !r.default_name.empty())
        start += r.default_name;
    if (!start.empty())
        argv.push_back("--filename=" + start);
    if (r.mode != Mode::PickFolder)
        for (const Filter& f : r.filters)
            argv.push_back("--file-filter=" + f.name + " | " + join_patterns(f));
    return argv;
}

std::vector<std::string> kdialog_argv(const Request& r) {
    std::vector<std::string> argv = {"kdialog"};
    if (!r.title.empty()) {
        argv.push_back("--title");
        argv.push_back(r.title);
    }
    switch (r.mode) {
    case Mode::OpenFile: argv.push_back("--getopenfilename"); break;
    case Mode::OpenFiles: argv.push_back("--getopenfilename"); break;
    case Mode::SaveFile: argv.push_back("--getsavefilename"); break;
    case Mode::PickFolder: argv.push_back("--getexistingdirectory"); break;
    }
    std::string start = r.default_folder.empty() ? std::string() : folder_with_slash(r.default_folder);
    if (r.mode == Mode::SaveFile && !r.default_name.empty())
        start += r.default_name;
    // The start folder is positional: "--" keeps a name beginning with "-" from being an option.
    argv.push_back("--");
    argv.push_back(start.empty() ? std::string(".") : start);
    if (r.mode != Mode::PickFolder && !r.filters.empty()) {
        std::string filter;
        for (const Filter& f : r.filters)
            filter += (filter.empty() ? "" : "\n") + join_patterns(f) + "|" + f.name;
        argv.push_back(filter);
    }
    if (r.mode == Mode::OpenFiles) {
        argv.insert(argv.begin() + 1, "--separate-output");
        argv.insert(argv.begin() + 1, "--multiple");
    }
    return argv;
}

} // namespace

std::vector<std::string> build_argv(const std::string& program, const Request& request) {
    return program == "kdialog" ? kdialog_argv(request) : zenity_argv(request);
}

namespace {

// A dialog ready to run: the program found on PATH and its argument vector.
struct Launch {
    std::string program; // "zenity" or "kdialog"
    std::vector<std::string> argv;
    Mode mode = Mode::OpenFile;
};

// Finds the program and builds its arguments; nothing when no dialog program exists.
std::optional<Launch> prepare(const Request& request) {
    Launch launch;
    launch.program = "zenity";
    std::string exe = find_on_path(launch.program);
    if (exe.empty()) {
        launch.program = "kdialog";
        exe = find_on_path(launch.program);
    }
    if (exe.empty())
        return std::nullopt;
    launch.argv = build_argv(launch.program, request);
    launch.argv[0] = exe;
    launch.mode = request.mode;
    return launch;
}

Result no_dialog_available() { return Result{Outcome::NoDialogAvailable, {}, "no dialog available"}; }

// Runs the dialog until it closes, or until `stop` ends it, and reads its answer.
Result wait_for(const Launch& launch, const platform::ProcessStop* stop = nullptr) {
    Result result;
    platform::ProcessResult run = platform::run_process(launch.argv, INT_MAX, stop);
    if (run.stopped) {
        result.outcome = Outcome::Cancelled;
        result.reason = launch.program + " was ended with the program";
        return result;
    }
    if (!run.started) {
        result.outcome = Outcome::Failed;
        result.reason = launch.program + " could not be started";
        return result;
    }
    if (run.exit_code == 1) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (run.exit_code != 0) {
        result.outcome = Outcome::Failed;
        result.reason = launch.program + " ended with status " + std::to_string(run.exit_code);
        return result;
    }
    std::string out = run.output;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (out.empty()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (launch.mode == Mode::OpenFiles) {
        std::size_t start = 0;
        while (start <= out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos)
                end = out.size();
            if (end > start)
                result.paths.emplace_back(out.substr(start, end - start));
            start = end + 1;
        }
    } else {
        result.paths.emplace_back(out);
    }
    result.outcome = result.paths.empty() ? Outcome::Cancelled : Outcome::Chosen;
    return result;
}

// The started dialog. The worker writes `done` once; the starter takes it.
struct Worker {
    std::mutex mutex; // guards every field but `stop`
    std::thread thread;
    bool busy = false; // started and not taken yet
    std::optional<Result> done;
    platform::ProcessStop stop; // requested by shutdown; then nothing starts again
};

Worker& worker() {
    // Never destroyed: the worker may still be waiting for a dialog when static objects go
    // (shutdown ends it; a program that never called shutdown leaves it be).
    static auto* w = new Worker;
    return *w;
}

} // namespace

Result run(const Request& request, std::string* program) {
    std::optional<Launch> launch = prepare(request);
    if (!launch)
        return no_dialog_available();
    if (program)
        *program = launch->program;
    return wait_for(*launch);
}

bool start(const Request& request) {
    Worker& w = worker();
    {
        std::lock_guard lock(w.mutex);
        if (w.busy || w.stop.requested())
            return false;
        w.busy = true;
    }
    std::optional<Launch> launch = prepare(request);
    std::lock_guard lock(w.mutex);
    if (w.stop.requested()) { // shut down meanwhile: no worker is joined after this
        w.busy = false;
        return false;
    }
    if (!launch) {
        w.done = no_dialog_available();
        return true;
    }
    // Made under the lock, so that the thread is stored before its result can be taken.
    w.thread = std::thread([launch = std::move(*launch), stop = &w.stop] {
        Result answer = wait_for(launch, stop);
        Worker& w = worker();
        std::lock_guard lock(w.mutex);
        w.done = std::move(answer);
    });
    return true;
}

bool busy() {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    return w.busy;
}

std::optional<Result> take() {
    Worker& w = worker();
    std::optional<Result> result;
    std::thread finished;
    {
        std::lock_guard lock(w.mutex);
        if (!w.done)
            return std::nullopt;
        result = std::move(w.done);
        w.done.reset();
        finished = std::move(w.thread);
        w.busy = false;
    }
    if (finished.joinable())
        finished.join(); // it has published its result: it is ending
    return result;
}

void shutdown() {
    Worker& w = worker();
    std::thread running;
    {
        std::lock_guard lock(w.mutex);
        w.stop.request();
        running = std::move(w.thread);
    }
    if (running.joinable())
        running.join(); // its dialog program has been ended and reaped
    std::lock_guard lock(w.mutex);
    w.done.reset();
    w.busy = false;
}

} // namespace zephroui::dialogs
