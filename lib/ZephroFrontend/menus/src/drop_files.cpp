#include "zephromenus/config_registry.h"
#include "zephromenus/mod_installer.h"
#include "zephromenus/mod_menu.h"
#include "zephroui/layout_host.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

#include "platform/log.h"
#include "zephro/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zephroui {

namespace {

namespace mods = zephro::mods;

// The notification's texts while the worker has told no progress yet.
constexpr const char* kInstallingHeader = "Installing Mods";
constexpr const char* kPleaseWait = "Please Wait";

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); i++)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// Commits and asks the mod menu to rescan; the messages of swaps that failed are returned.
std::vector<std::string> commit_and_refresh(ModInstallResult& result) {
    std::vector<std::string> errors;
    result.commit(errors);
    request_mod_list_update(true); // closes and reopens this thread's context itself
    return errors;
}

struct OverwriteLine {
    std::string old_name;
    std::string new_name;
    zephro::Version old_version;
    zephro::Version new_version;
};

std::string overwrite_text(const std::vector<OverwriteLine>& lines) {
    std::vector<std::string> texts;
    for (const OverwriteLine& l : lines) {
        if (l.old_name == l.new_name)
            texts.push_back(l.old_name + " (" + l.old_version.to_string() + " -> " + l.new_version.to_string() + ")");
        else
            texts.push_back(l.old_name + " (" + l.old_version.to_string() + ") -> " + l.new_name + " (" +
                            l.new_version.to_string() + ")");
    }
    return join_lines(texts);
}

// The one installation that runs at a time. Its worker thread does the file work only and
// publishes how far it has come; the UI thread (update_mod_installs, once per frame) shows that
// in the "Installing Mods" notification and, once the worker is done, carries on with the
// dialogue around the result.
struct InstallJob {
    std::mutex mutex; // guards every field but `stop`
    std::thread worker;
    bool running = false;  // from drop_files until the UI thread took the result
    bool finished = false; // the worker is done and `result` is complete
    std::string progress;  // the notification's text; changed when `progress_changed`
    bool progress_changed = false;
    ModInstallResult result;
    std::atomic<bool> stop{false};
    // The UI thread's own: when the installation began and how long its frames took meanwhile,
    // against the frames just before the drop.
    std::chrono::steady_clock::time_point started, last_frame;
    std::chrono::steady_clock::duration longest_frame{}, notice_drawn{}, median_before{};
    std::vector<std::chrono::steady_clock::duration> frame_times;
    int frames = 0;
    // Once the packages are in place, a worker rescans the mods folder (`rescanning` until the
    // UI thread took its end) while the notice stays up; the commit's failures wait for it.
    bool rescanning = false;
    bool rescanned = false;
    std::vector<std::string> commit_errors;
    // The frames after the one that took the result are timed too: the rescan's, then those
    // after the refresh of the mod list (which is made in the first of them). `took` is the
    // installation's own time.
    std::chrono::steady_clock::duration took{}, longest_after{};
    int frames_after = 0;
};

// The frames counted after an installation ended, the mod list's refresh among them.
constexpr int kFramesAfterInstall = 3;

// The UI thread's frames before any drop: the times of the last few, for the comparison.
struct RecentFrames {
    static constexpr std::size_t count = 32;
    std::chrono::steady_clock::time_point times[count];
    std::size_t next = 0, filled = 0;
    void add(std::chrono::steady_clock::time_point t) {
        times[next] = t;
        next = (next + 1) % count;
        filled = std::min(filled + 1, count);
    }
    std::vector<std::chrono::steady_clock::duration> intervals() const {
        std::vector<std::chrono::steady_clock::duration> out;
        for (std::size_t i = 1; i < filled; i++)
            out.push_back(times[(next + count - i) % count] - times[(next + count - i - 1) % count]);
        return out;
    }
};
RecentFrames& recent_frames() {
    static RecentFrames frames;
    return frames;
}

std::chrono::steady_clock::duration median(std::vector<std::chrono::steady_clock::duration> values) {
    if (values.empty())
        return {};
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

InstallJob& install_job() {
    static auto* job = new InstallJob; // never destroyed: the program's exit stops it first
    return *job;
}

std::string progress_text(const ModInstallProgress& p) {
    std::string text = std::string(kPleaseWait) + "\n" + p.name;
    if (p.candidates > 1)
        text += " (" + std::to_string(p.candidate) + " of " + std::to_string(p.candidates) + ")";
    const std::uint64_t percent = p.total == 0 ? 0 : std::min<std::uint64_t>(100, p.done * 100 / p.total);
    return text + ": " + std::to_string(percent) + "%";
}

// At exit: an installation still running is stopped, waited for, and what it staged removed.
void stop_mod_installs() {
    InstallJob& job = install_job();
    job.stop = true;
    std::thread worker;
    {
        std::lock_guard lock(job.mutex);
        worker = std::move(job.worker);
    }
    if (worker.joinable())
        worker.join();
    std::lock_guard lock(job.mutex);
    if (job.running) {
        std::vector<std::string> ignored;
        job.result.discard(ignored);
        job.running = false;
    }
}

void finish_installation(ModInstallResult& result);

// The rescan of the mods folder on a worker; update_mod_installs takes its end. The mod
// configuration page points into the registry that the rescan replaces: it goes first.
void start_rescan(std::vector<std::string> commit_errors) {
    release_mod_config_page();
    InstallJob& job = install_job();
    std::lock_guard lock(job.mutex);
    job.rescanning = true;
    job.rescanned = false;
    job.commit_errors = std::move(commit_errors);
    job.worker = std::thread([] {
        mods::rescan_mods();
        InstallJob& job = install_job();
        std::lock_guard lock(job.mutex);
        job.rescanned = true;
    });
}

} // namespace

void show_install_errors(const std::vector<std::string>& messages) {
    open_info_prompt("Error Installing Mods", join_lines(messages), "OK", nullptr, ButtonStyle::Tertiary);
}

void prepare_install_notice() { prepare_notification(kInstallingHeader, kPleaseWait); }

void drop_files(const std::list<std::filesystem::path>& paths) {
    if (zephro::game_running())
        return;
    InstallJob& job = install_job();
    std::thread finished_worker;
    {
        std::lock_guard lock(job.mutex);
        if (job.running || job.rescanning) {
            platform::log::output(platform::log::Category::Menus, platform::log::Level::Warning,
                                  "Mods are being installed: the %zu dropped file(s) are left alone\n", paths.size());
            return;
        }
        finished_worker = std::move(job.worker);
        job.running = true;
        job.finished = false;
        job.progress.clear();
        job.progress_changed = false;
        job.result = {};
        job.started = job.last_frame = std::chrono::steady_clock::now();
        job.longest_frame = job.notice_drawn = {};
        job.median_before = median(recent_frames().intervals());
        job.frame_times.clear();
        job.frames = 0;
        job.took = job.longest_after = {};
        job.frames_after = 0;
    }
    if (finished_worker.joinable())
        finished_worker.join();
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(stop_mod_installs); });

    config::set_tab("mods");
    // The settings already on screen (Install Mods was clicked there) stay: shown again they
    // would be styled and laid out anew, a long pause before the notice with many mods.
    hide_contexts_but(config::get_modal_context());
    release_mod_config_page();
    config::open_modal();
    open_notification(kInstallingHeader, kPleaseWait);

    std::thread worker([paths] {
        InstallJob& job = install_job();
        std::string last_text;
        auto progress = [&job, &last_text](const ModInstallProgress& p) {
            std::string text = progress_text(p);
            if (text != last_text) {
                last_text = text;
                std::lock_guard lock(job.mutex);
                job.progress = std::move(text);
                job.progress_changed = true;
            }
            return !job.stop.load();
        };
        ModInstallResult result;
        install_mods(paths, result, progress);
        std::lock_guard lock(job.mutex);
        job.result = std::move(result);
        job.finished = true;
    });
    std::lock_guard lock(job.mutex);
    job.worker = std::move(worker);
}

bool update_mod_installs() {
    InstallJob& job = install_job();
    std::string progress;
    bool finished = false, rescanned = false;
    ModInstallResult result;
    std::vector<std::string> errors;
    std::thread worker;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(job.mutex);
        const bool after = !job.running && (job.rescanning || job.frames_after > 0);
        if (!job.running && !after) {
            recent_frames().add(now);
            return false;
        }
        if (after) {
            job.longest_after = std::max(job.longest_after, now - job.last_frame);
            job.last_frame = now;
            if (job.frames == 1) {
                // Done within the drop's own frame: this is the first call after it was presented.
                job.notice_drawn = now - job.started;
                ++job.frames;
            }
            if (job.rescanning) {
                if (!job.rescanned)
                    return true;
                // The registry holds the rescanned folder: the list is made from it this frame.
                job.rescanning = false;
                job.frames_after = kFramesAfterInstall;
                rescanned = true;
                errors = std::move(job.commit_errors);
                job.commit_errors.clear();
                worker = std::move(job.worker);
            } else if (--job.frames_after == 0) {
                using ms = std::chrono::duration<double, std::milli>;
                platform::log::printf(platform::log::Category::Menus, platform::log::Level::Info,
                                      "Installing Mods: the notice was drawn %.0f ms after the drop; done in %.0f ms over %d "
                                      "frames, the longest of them %.0f ms, their median %.0f ms (%.0f ms before the "
                                      "drop); with the %d frames after, which refresh the mod list, the longest %.0f ms\n",
                                      ms(job.notice_drawn).count(), ms(job.took).count(), job.frames,
                                      ms(job.longest_frame).count(), ms(median(job.frame_times)).count(),
                                      ms(job.median_before).count(), kFramesAfterInstall,
                                      ms(std::max(job.longest_frame, job.longest_after)).count());
            }
            if (!rescanned)
                return false;
        } else {
            // drop_files ran earlier in this call's frame (from the frame's events or a file
            // dialog's answer), which draws the notice it opened: the next call comes once that
            // frame was presented, and is when the notice is on screen.
            const int frame = job.frames++;
            if (frame == 1)
                job.notice_drawn = now - job.started;
            if (frame >= 1) {
                job.longest_frame = std::max(job.longest_frame, now - job.last_frame);
                job.frame_times.push_back(now - job.last_frame);
            }
            job.last_frame = now;
            if (job.progress_changed) {
                progress = job.progress;
                job.progress_changed = false;
            }
            if (job.finished) {
                job.took = now - job.started;
                job.frames_after = kFramesAfterInstall;
                finished = true;
                result = std::move(job.result);
                job.result = {};
                job.running = false;
                worker = std::move(job.worker);
            }
        }
    }
    if (worker.joinable())
        worker.join(); // it has published its result: it is ending
    if (rescanned) {
        close_prompt();
        request_mod_list_update(false);
        if (!errors.empty())
            show_install_errors(errors);
        return false;
    }
    if (finished) {
        finish_installation(result);
        return is_mod_install_running(); // a rescan on its way
    }
    if (!progress.empty())
        open_notification(kInstallingHeader, progress);
    return true;
}

bool is_mod_install_running() {
    InstallJob& job = install_job();
    std::lock_guard lock(job.mutex);
    return job.running || job.rescanning;
}

namespace {

// What follows a finished installation: the messages, or the overwrite question, or the commit.
void finish_installation(ModInstallResult& result) {
    std::vector<std::string> errors;
    if (!result.messages.empty()) {
        close_prompt();
        show_install_errors(result.messages);
        result.discard(errors);
        return;
    }

    std::vector<OverwriteLine> lines;
    for (const ModInstallRecord& record : result.records) {
        if (!record.replaces_existing)
            continue;
        OverwriteLine line{"?", record.display_name, zephro::Version{0, 0, 0, {}}, record.version};
        // The registry knows its mods by their whole path in the mods folder.
        const std::string old_id = mods::fetch_mod_id_for_path(record.path);
        if (!old_id.empty()) {
            if (std::optional<mods::ModSummary> summary = mods::fetch_mod_summary(old_id)) {
                line.old_name = summary->display_name;
                line.old_version = summary->version;
            }
        }
        lines.push_back(std::move(line));
    }

    if (lines.empty()) {
        // The packages put in place here, and the folder rescanned by a worker under the
        // notice, which stays until the list can be made from the registry again.
        result.commit(errors);
        start_rescan(std::move(errors));
        return;
    }

    close_prompt();

    auto overwrite_copy = std::make_shared<ModInstallResult>(result);
    auto cancel_copy = std::make_shared<ModInstallResult>(result);
    open_choice_prompt(
        "Overwrite Mods?", overwrite_text(lines), "Overwrite", "Cancel",
        [overwrite_copy] {
            mods::clear_mod_list();
            std::vector<std::string> failures = commit_and_refresh(*overwrite_copy);
            // The prompt hides itself once this action returns, so the failures wait for the
            // mod menu's next update, which the refresh above has queued.
            if (!failures.empty())
                post_install_errors(failures);
        },
        [cancel_copy] {
            std::vector<std::string> ignored;
            cancel_copy->discard(ignored);
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
}

} // namespace

} // namespace zephroui
