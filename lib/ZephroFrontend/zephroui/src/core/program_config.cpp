/*
 * Keeps the program's name, id and fonts in one process-wide record, works out from them where its
 * data lives, and connects file dialogs to callbacks on the UI thread. The name and id must be set
 * before they are read, since their getters throw while they are empty. A dialog request goes
 * through ask(), which starts the dialog and parks the callback. update_file_dialogs(), called
 * once a frame, polls for the answer and hands it over. shutdown_file_dialogs() drops a parked
 * callback and turns later requests into no-ops.
 */
#include "zephroui/program_config.h"

#include "zephroui/file_dialog.h"
#include "zephroui/widgets/prompt.h"

#include "platform/log.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace zephroui {

namespace log = platform::log;

namespace {

struct Identity {
    std::string name;
    std::string id;
    std::string primary_font_file;
    std::string primary_font_family;
    std::vector<std::string> extra_fonts;
};

// Built on the first call, so a setter that runs during static initialisation of another source
// file still finds a constructed record.
Identity& identity() {
    static Identity value;
    return value;
}

// Only "not found" counts as absence; any other failure of the query is raised.
bool portable_marker_exists(const std::filesystem::path& program_folder) {
    const std::filesystem::path marker = program_folder / "portable.txt";
    struct stat st;
    if (::stat(marker.c_str(), &st) == 0)
        return true;
    // errno is copied at once, because a later library call may overwrite it.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        return false;
    // An error such as a denied permission must not read as "not portable": the program would then
    // quietly use the user data folder and its portable data would seem to be gone.
    throw std::filesystem::filesystem_error("exists", marker, std::error_code(err, std::generic_category()));
}

// A dialog that could not be shown is said on screen (the shared prompt, once the UI has built
// it), so that choosing a file never silently does nothing, and in the log.
void report_dialog_failure(const dialogs::Result& result) {
    // A cancel or a choice is a normal answer and needs no report.
    if (result.outcome != dialogs::Outcome::Failed && result.outcome != dialogs::Outcome::NoDialogAvailable)
        return;
    log::printf(log::Category::UI, log::Level::Warning, "File dialog: %s\n", result.reason.c_str());
    // The log line above is already written, so a failure before the prompt exists still leaves a
    // trace.
    if (get_prompt_context() == ContextId::null())
        return;
    const std::string text = result.outcome == dialogs::Outcome::NoDialogAvailable
                                 ? "Choosing a file needs a file dialog program, and neither zenity nor kdialog is "
                                   "installed. Install zenity (or kdialog) and try again."
                                 : "The file dialog could not be shown: " + result.reason + ".";
    open_info_prompt("No File Dialog", text, "OK", nullptr, ButtonStyle::Tertiary);
}

} // namespace

namespace programconfig {
void set_program_name(const std::string& name) { identity().name = name; }
void set_program_id(const std::string& id) { identity().id = id; }

const std::string& get_program_name() {
    // Empty stands for "not set", so setting an empty name is the same as setting none.
    // message_box() catches this exception and shows its box without a title.
    if (identity().name.empty())
        throw std::runtime_error("Program name has not been set. Run zephroui::programconfig::set_program_name(...) first.");
    return identity().name;
}

const std::string& get_program_id() {
    if (identity().id.empty())
        throw std::runtime_error("Program ID has not been set. Run zephroui::programconfig::set_program_id(...) first.");
    return identity().id;
}
} // namespace programconfig

std::filesystem::path get_app_folder_path() { return get_app_folder_path_beside(platform::program_folder()); }

// A portable.txt beside the program keeps the data in the program folder; otherwise it goes to the
// user data folder, and only that branch needs the program id. An empty folder skips the check,
// since the marker would become a relative path looked up in the working directory.
std::filesystem::path get_app_folder_path_beside(const std::filesystem::path& program_folder) {
    if (!program_folder.empty() && portable_marker_exists(program_folder))
        return program_folder;
    return platform::user_data_folder(programconfig::get_program_id());
}

std::filesystem::path get_program_path() { return {}; }

// The result is relative, so it depends on the working directory. The name is read as UTF-8, and
// null gives the assets folder itself.
std::filesystem::path get_asset_path(const char* relative_name) {
    return std::filesystem::path("assets") / std::filesystem::u8path(relative_name ? relative_name : "");
}

// A second call replaces both values, whereas register_extra_font() appends and keeps duplicates.
void register_primary_font(const std::string& file_name, const std::string& family_name) {
    identity().primary_font_file = file_name;
    identity().primary_font_family = family_name;
}
void register_extra_font(const std::string& file_name) { identity().extra_fonts.push_back(file_name); }
const std::string& get_primary_font_file() { return identity().primary_font_file; }
const std::string& get_primary_font_family() { return identity().primary_font_family; }
const std::vector<std::string>& get_extra_fonts() { return identity().extra_fonts; }

namespace {

// The dialog the UI thread waits for: what it does with the answer, and its frames meanwhile.
// UI thread only.
struct PendingDialog {
    std::function<void(const dialogs::Result&)> finish; // empty: none
    bool ended = false;                                 // shut down: nothing is asked or answered
    std::chrono::steady_clock::time_point started, last_frame;
    // Longest gap between two polls that found no answer.
    std::chrono::steady_clock::duration longest_frame{};
    int frames = 0;
};

PendingDialog& pending_dialog() {
    static PendingDialog pending;
    return pending;
}

// After shutdown the callback is dropped without being called. If a dialog is already open, the
// callback gets Cancelled before this function returns, and the parked callback of the open dialog
// is left as it was.
void ask(dialogs::Mode mode, std::function<void(const dialogs::Result&)> finish) {
    if (pending_dialog().ended)
        return;
    dialogs::Request request;
    request.mode = mode;
    if (!dialogs::start(request)) {
        log::printf(log::Category::UI, log::Level::Info, "File dialog: one is open already; this request is left alone\n");
        finish(dialogs::Result{dialogs::Outcome::Cancelled, {}, {}});
        return;
    }
    PendingDialog& pending = pending_dialog();
    pending.finish = std::move(finish);
    pending.started = pending.last_frame = std::chrono::steady_clock::now();
    pending.longest_frame = {};
    pending.frames = 0;
}

} // namespace

void update_file_dialogs() {
    PendingDialog& pending = pending_dialog();
    if (!pending.finish)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::optional<dialogs::Result> result = dialogs::take();
    if (!result) {
        pending.frames++;
        // Polls at 0, 16 and 66 ms after the start give gaps of 0, 16 and 50, so 50 is kept. The
        // gap before the poll that finds the answer is not counted.
        pending.longest_frame = std::max(pending.longest_frame, now - pending.last_frame);
        pending.last_frame = now;
        return;
    }
    // With no dialog program nothing was open, so there is no time to log.
    if (result->outcome != dialogs::Outcome::NoDialogAvailable) {
        using ms = std::chrono::duration<double, std::milli>;
        log::printf(log::Category::UI, log::Level::Info,
                    "File dialog: open for %.0f ms, over %d frames, the longest of them %.0f ms\n",
                    ms(now - pending.started).count(), pending.frames, ms(pending.longest_frame).count());
    }
    // The slot is emptied before the callback runs, because the callback may open another dialog
    // and park a new one there; clearing it afterwards would lose that one. The explicit null is
    // needed since a moved-from std::function has an unspecified state.
    std::function<void(const dialogs::Result&)> finish = std::move(pending.finish);
    pending.finish = nullptr;
    report_dialog_failure(*result);
    finish(*result);
}

void shutdown_file_dialogs() {
    PendingDialog& pending = pending_dialog();
    pending.ended = true;
    pending.finish = nullptr;
    dialogs::shutdown();
}

// The callback is copied into the lambda because the answer comes in a later frame, when the
// caller's object may be gone. Anything but exactly one chosen path is reported as false with an
// empty path.
void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& callback) {
    ask(dialogs::Mode::OpenFile, [callback](const dialogs::Result& result) {
        if (result.chosen() && result.paths.size() == 1)
            callback(true, result.paths.front());
        else
            callback(false, {});
    });
}

// The flag follows the outcome alone; when it is false the list is empty.
void open_file_dialog_multiple(const std::function<void(bool, const std::list<std::filesystem::path>&)>& callback) {
    ask(dialogs::Mode::OpenFiles, [callback](const dialogs::Result& result) {
        std::list<std::filesystem::path> paths;
        if (result.chosen())
            paths.assign(result.paths.begin(), result.paths.end());
        callback(result.chosen(), paths);
    });
}

} // namespace zephroui
