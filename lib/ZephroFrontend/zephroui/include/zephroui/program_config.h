// Who the program is and where its files are: program name and id, the app folder, the program
// and asset folders, the fonts the UI loads, and the native file-open dialogs.
// Thread: the identity and fonts are set once early in start-up, then read from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace zephroui {

namespace programconfig {
void set_program_name(const std::string& name);
void set_program_id(const std::string& id);
// Throw std::runtime_error naming the setter to call when the value is empty.
const std::string& get_program_name();
const std::string& get_program_id();
} // namespace programconfig

// The folder below which saves, settings and mods live: the program's own folder when
// "portable.txt" lies beside the program, else $XDG_DATA_HOME/<program id> (default
// ~/.local/share/<program id>); the empty path when no per-user folder can be found. Nothing is
// created. The marker is looked for beside the program whatever the working folder is.
std::filesystem::path get_app_folder_path();
// The same choice for a program that lies in `program_folder` (an empty one has no marker).
std::filesystem::path get_app_folder_path_beside(const std::filesystem::path& program_folder);
// The empty path: files beside the program are opened relative to the working folder.
std::filesystem::path get_program_path();
// "assets" / relative_name.
std::filesystem::path get_asset_path(const char* relative_name);

void register_primary_font(const std::string& file_name, const std::string& family_name);
void register_extra_font(const std::string& file_name);
const std::string& get_primary_font_file();
const std::string& get_primary_font_family();
const std::vector<std::string>& get_extra_fonts();

// Native dialogs (see file_dialog.h), asked for on the UI thread. The dialog runs on a worker
// while the UI goes on drawing; the callback runs once, on the UI thread, from the
// update_file_dialogs of the first frame after the dialog closed. Success is false on cancel,
// error or when no dialog program exists (which is also said on screen). While one dialog is
// open another is not started: its callback gets false at once.
void open_file_dialog(const std::function<void(bool success, const std::filesystem::path& path)>& callback);
void open_file_dialog_multiple(const std::function<void(bool success, const std::list<std::filesystem::path>& paths)>& callback);
// The UI thread, once per frame with no context open: hands a closed dialog's answer to its
// callback. Until then counts the frames, for the line it logs about how the window fared.
void update_file_dialogs();
// With the UI, after its last frame: ends a dialog still open (its program does not outlive the
// program) and drops its callback unrun; later requests open nothing and are not answered.
void shutdown_file_dialogs();

} // namespace zephroui
