#include "zephromenus/config_registry.h"
#include "zephromenus/mod_installer.h"
#include "zephromenus/mod_menu.h"
#include "zephroui/layout_host.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/runtime.h"

#include <memory>
#include <mutex>

namespace zephroui {

namespace {

namespace mods = zephro::mods;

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

} // namespace

void show_install_errors(const std::vector<std::string>& messages) {
    open_info_prompt("Error Installing Mods", join_lines(messages), "OK", nullptr, ButtonStyle::Tertiary);
}

void drop_files(const std::list<std::filesystem::path>& paths) {
    if (zephro::game_running())
        return;
    config::set_tab("mods");
    hide_all_contexts();
    release_mod_config_page();
    config::open_modal();
    open_notification("Installing Mods", "Please Wait");

    ModInstallResult result;
    install_mods(paths, result);
    close_prompt();

    std::vector<std::string> errors;
    if (!result.messages.empty()) {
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
        errors = commit_and_refresh(result);
        if (!errors.empty())
            show_install_errors(errors);
        return;
    }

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

} // namespace zephroui
