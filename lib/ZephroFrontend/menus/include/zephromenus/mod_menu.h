// The settings modal's "mods" tab: the mod list in load order with the selected mod's details
// panel beside it (enable toggle, lock note, "Configure"), drag reordering, and a footer with
// "Install Mods", refresh and "Open Mods Folder"; and drop_files, the dialogue around the mod
// installer for dropped or chosen files.
//
// Thread: the menu's elements are touched only with their context open on the thread that
// processes the UI. request_mod_list_update, refresh_mod_menu and drop_files may be called from
// the main thread's event pump: they open the settings modal's context only around what they
// touch and leave the rebuild to the menu's next Update.
#pragma once

#include "zephroui/element.h"
#include "zephroui/widgets/basic.h"
#include "zephroui/widgets/containers.h"
#include "zephroui/widgets/modal.h"
#include "zephroui/widgets/toggle.h"

#include "zephro/config/config.h"
#include "zephro/mods/mod_queries.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

namespace zephroui {

class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    ~ModDetailsPanel() override;
    std::string_view get_type_name() override { return "ModDetailsPanel"; }

    void set_details(const zephro::mods::ModSummary& summary, const std::string& thumbnail_source, bool enabled,
                     bool toggle_allowed, bool locked, bool configurable, int known_issue_reason);
    // A package or folder that did not open: its name, the reason in the body and in the note
    // beside a switched-off, locked toggle; nothing to configure.
    void set_failure(const std::string& name, const std::string& reason);
    void disable_toggle();
    void set_mod_toggled_callback(std::function<void(bool)> callback) { on_mod_toggled = std::move(callback); }
    void set_mod_configure_pressed_callback(std::function<void()> callback) { on_configure_pressed = std::move(callback); }

    const zephro::mods::ModSummary& get_summary() const { return summary; }
    Image* get_thumbnail() const { return thumbnail; }
    Label* get_title_label() const { return title_label; }
    Label* get_version_label() const { return version_label; }
    Label* get_authors_label() const { return authors_label; }
    Label* get_description_label() const { return description_label; }
    Label* get_note_label() const { return note_label; }
    Toggle* get_enable_toggle() const { return enable_toggle; }
    Button* get_configure_button() const { return configure_button; }

private:
    zephro::mods::ModSummary summary;
    Element* thumbnail_container = nullptr;
    Image* thumbnail = nullptr;
    Element* header = nullptr;
    Element* header_text = nullptr;
    Label* title_label = nullptr;
    Label* version_label = nullptr;
    Element* body = nullptr;
    Label* description_label = nullptr;
    Label* authors_label = nullptr;
    Element* footer = nullptr;
    Element* toggle_group = nullptr;
    Toggle* enable_toggle = nullptr;
    Label* note_label = nullptr;
    Button* configure_button = nullptr;
    std::function<void(bool)> on_mod_toggled;
    std::function<void()> on_configure_pressed;
};

class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntryView"; }
    // Name, short description, thumbnail source and opacity of a mod.
    void fill(const zephro::mods::ModSummary& summary, const std::string& thumbnail_source, float opacity);
    // A package that did not open: its name and, in the danger colour, why.
    void fill_failure(const zephro::mods::ModOpenFailureSummary& failure);

    Image* get_thumbnail() const { return thumbnail; }
    Label* get_name_label() const { return name_label; }
    Label* get_description_label() const { return description_label; }
    float get_opacity_value() const { return opacity; }

private:
    Image* thumbnail = nullptr;
    Element* text_column = nullptr;
    Label* name_label = nullptr;
    Label* description_label = nullptr;
    Style checked_style{ResourceId{kInvalidHandle}};
    Style hover_style{ResourceId{kInvalidHandle}};
    Style checked_hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    float opacity = 1.0f;
};

class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, uint32_t mod_index);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntryButton"; }

    uint32_t get_mod_index() const { return mod_index; }
    ModEntryView* get_view() const { return view; }
    std::function<void(uint32_t)> on_selected;
    std::function<void(uint32_t, const EventDrag&)> on_dragged;

private:
    uint32_t mod_index;
    ModEntryView* view = nullptr;
};

class ModEntrySpacer : public Element {
public:
    ModEntrySpacer(ResourceId id, Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntrySpacer"; }
    void set_target_height(float target);
    void set_highlighted(bool highlighted);
    // Sets both heights at once.
    void snap_height(float value);

    float get_height_value() const { return height; }
    float get_target_height() const { return target_height; }
    bool is_highlighted() const { return highlighted; }

private:
    float height = 0.0f;
    float target_height = 0.0f;
    int64_t last_update_ns = 0;
    bool highlighted = false;
};

class ModMenu : public Element {
public:
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModMenu"; }

    void refresh_mods(bool rescan);
    void create_mod_list();
    void mod_selected(uint32_t index);
    void mod_dragged(uint32_t index, const EventDrag& drag);
    void mod_configure_requested();
    void open_install_dialog();
    bool apply_texture_pack_option(const zephro::config::ConfigOption& option, const zephro::config::ConfigValue& value);
    void set_pending(bool rescan) {
        update_pending = true;
        rescan_pending = rescan;
    }

    int32_t get_selected_index() const { return selected_index; }
    const std::vector<zephro::mods::ModSummary>& get_mods() const { return mods; }
    const std::vector<ModEntryButton*>& get_entry_buttons() const { return entry_buttons; }
    // The packages the last scan could not open, listed after the mods (row index = number of
    // mods + position here); they can be selected but not switched on, configured or dragged.
    const std::vector<zephro::mods::ModOpenFailureSummary>& get_open_failures() const { return failures; }
    const std::vector<ModEntryButton*>& get_failure_buttons() const { return failure_buttons; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers; }
    ModDetailsPanel* get_details() const { return details; }
    Element* get_body() const { return body; }
    Element* get_list() const { return list; }
    Element* get_empty_state() const { return empty_state; }
    Button* get_install_button() const { return install_button; }
    IconButton* get_refresh_button() const { return refresh_button; }
    Button* get_open_folder_button() const { return open_folder_button; }
    ModEntryView* get_drag_view() const { return drag_view; }
    uint32_t get_drop_index() const { return drop_index; }
    const std::unordered_set<std::string>& get_thumbnail_sources() const { return thumbnail_sources; }

private:
    float row_opacity(const std::string& mod_id) const;
    void set_row_opacities();
    ModEntrySpacer* drop_spacer(uint32_t position, uint32_t dragged) const;
    ModEntryButton* row_button(int32_t index) const;
    void on_mod_toggled(bool enabled);
    void on_configure_closed();

    Element* body = nullptr;
    Element* list_container = nullptr;
    Element* list = nullptr;
    ModDetailsPanel* details = nullptr;
    Element* empty_state = nullptr;
    Element* footer = nullptr;
    Button* install_button = nullptr;
    IconButton* refresh_button = nullptr;
    Button* open_folder_button = nullptr;
    int32_t selected_index = -1;
    std::vector<ModEntryButton*> entry_buttons;
    std::vector<ModEntrySpacer*> spacers;
    std::vector<float> entry_offsets;
    ModEntryView* drag_view = nullptr;
    float drag_start_y = 0.0f;
    float drag_entry_top = 0.0f;
    uint32_t drop_index = 0;
    std::vector<zephro::mods::ModSummary> mods;
    std::vector<zephro::mods::ModOpenFailureSummary> failures;
    std::vector<ModEntryButton*> failure_buttons;
    std::unordered_set<std::string> thumbnail_sources;
    std::string game_mod_id;
    bool update_pending = false;
    bool rescan_pending = false;
};

namespace config {
// Registers the settings tab "mods", whose page is a ModMenu.
void create_mods_tab(const std::string& name);
} // namespace config

void request_mod_list_update(bool rescan);
void refresh_mod_menu();
// The live mod menu, or null; and the shared modal a mod's configuration is edited in.
ModMenu* get_current_mod_menu();
Modal* get_mod_config_modal();
// Destroys the configuration page of the shared modal (it points into the mod registry); before
// anything rescans or clears the mods.
void release_mod_config_page();

// Opens the mods folder in the file manager: `xdg-open` with the folder as its one argument,
// run without a shell on a thread of its own; its result is ignored.
void open_mods_folder();

// Brings the settings modal up on its Mods tab with the "Installing Mods" notification and
// installs the files on a worker thread of its own; returns at once. A drop while an installation
// runs is left alone (one line in the log).
void drop_files(const std::list<std::filesystem::path>& paths);
// Makes the glyphs of that notification ready ahead of a drop (see prepare_notification).
void prepare_install_notice();
// The UI thread's part of a running installation, once per frame (the frame loop's menu hook):
// the notification follows the worker's progress; once the worker is done, the messages, the
// overwrite question or the commit follow, and after a commit without a question the rescan of
// the mods folder on a worker, under the notice. True while an installation or that rescan is
// still running.
bool update_mod_installs();
bool is_mod_install_running();

// Failed swaps of an installation that was confirmed in a prompt: shown under "Error Installing
// Mods" by the mod menu's next Update, once the prompt that ran the installation has closed.
void post_install_errors(const std::vector<std::string>& errors);
// Opens the info prompt "Error Installing Mods" with the messages, one per line.
void show_install_errors(const std::vector<std::string>& messages);

} // namespace zephroui
