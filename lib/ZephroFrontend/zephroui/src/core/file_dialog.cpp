#include "zephroui/file_dialog.h"

#include "platform/process.h"

#include <climits>
#include <cstdlib>
#include <sstream>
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

Result run(const Request& request, std::string* program) {
    Result result;
    std::string chosen = "zenity";
    std::string exe = find_on_path(chosen);
    if (exe.empty()) {
        chosen = "kdialog";
        exe = find_on_path(chosen);
    }
    if (exe.empty()) {
        result.outcome = Outcome::NoDialogAvailable;
        result.reason = "no dialog available";
        return result;
    }
    if (program)
        *program = chosen;
    std::vector<std::string> argv = build_argv(chosen, request);
    argv[0] = exe;
    platform::ProcessResult run = platform::run_process(argv, INT_MAX);
    if (!run.started) {
        result.outcome = Outcome::Failed;
        result.reason = chosen + " could not be started";
        return result;
    }
    if (run.exit_code == 1) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (run.exit_code != 0) {
        result.outcome = Outcome::Failed;
        result.reason = chosen + " ended with status " + std::to_string(run.exit_code);
        return result;
    }
    std::string out = run.output;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (out.empty()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (request.mode == Mode::OpenFiles) {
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

} // namespace zephroui::dialogs
