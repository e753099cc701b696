/*
 * Keeps the settings stores and the list of settings tabs, and builds the modal that shows them.
 * Startup has a fixed order: the create and add functions register stores and tabs, finalize loads
 * the saved values once, and init_modal turns the registered tabs into the modal; calling
 * init_modal before finalize throws. The tab callbacks hold a store's ID rather than a pointer and
 * look the store up when they run. Later calls that open, close or switch the modal go through
 * in_modal_context, which swaps the UI contexts around the change.
 */
#include "zephromenus/config_registry.h"

#include "zephromenus/config_options.h"
#include "zephromenus/mod_menu.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/game.h"
#include "zephro/runtime.h"

#include "zephroinput/controls_file.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <utility>

namespace zephroui::config {

using zephro::config::Config;

namespace {

// A deque never moves its elements when it grows at the end, so every store keeps its address.
std::deque<std::pair<std::string, Config>> config_entries;
// Registration order is tab order. init_modal reads the list once, so a tab added after it does
// not appear in the modal.
std::vector<ConfigTabEntry> config_tabs;
bool configs_loaded = false;
TabbedModal* config_modal = nullptr;
bool sound_tab_created = false;

// Linear search that returns null when no entry matches. With a repeated ID the earliest entry
// wins, so IDs have to be unique for every store to be reachable by its ID.
Config* find_config(const std::string& id) {
    for (auto& [entry_id, store] : config_entries)
        if (entry_id == id)
            return &store;
    return nullptr;
}

TabbedModal* require_modal() {
    if (!config_modal)
        throw std::runtime_error("Config modal has not been initialized.");
    return config_modal;
}

// Runs `change` on the modal with the modal's context open, whatever context (if any) the caller
// has open (a prompt's action runs in the prompt's context, the hot key in none); the caller's
// context is open again afterwards.
template <typename F>
void in_modal_context(F&& change) {
    // Fetched first, so that a missing modal throws while the caller's context is still open.
    TabbedModal* modal = require_modal();
    ContextId caller = try_close_current_context();
    modal->get_context().open();
    change(modal);
    modal->get_context().close();
    if (caller != ContextId::null())
        caller.open();
}

void close_modal() {
    in_modal_context([](TabbedModal* modal) { modal->close(); });
}

// Returns true when there is nothing to settle. Otherwise it opens a prompt and returns false,
// which refuses the close for now; the answer saves or reverts the store and, if the whole modal
// was closing, closes it again. On a tab change the answer only settles the values.
bool apply_or_discard(const std::string& id, const std::string& name, TabCloseContext reason) {
    Config& store = get_config(id);
    if (!store.requires_confirmation() || !store.has_unapplied_changes())
        return true;
    const bool closing = reason == TabCloseContext::ModalClose;
    open_choice_prompt(
        name + " options have unapplied changes.", "Would you like to apply or discard the changes?", "Apply", "Discard",
        [id, closing] {
            {
                // The inner block releases the lock before close_modal runs, so the modal's close
                // callbacks do not run under it.
                std::lock_guard lock(option_updates_mutex());
                get_config(id).save_config();
            }
            if (closing)
                close_modal();
        },
        [id, closing] {
            {
                std::lock_guard lock(option_updates_mutex());
                get_config(id).revert_changes();
            }
            if (closing)
                close_modal();
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
    return false;
}

} // namespace

Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation) {
    // Piecewise construction builds the store inside the deque, so it is neither copied nor moved,
    // and the returned reference stays valid as further tabs are added.
    config_entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                                std::forward_as_tuple(name, id, requires_confirmation));
    Config& store = config_entries.back().second;
    add_config_tab(
        name, id,
        [id](ContextId context, Element* parent) {
            Config* found = find_config(id);
            if (!found)
                throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
            context.create_element<ConfigPageOptionsMenu>(parent, found, true);
        },
        [id, name](TabCloseContext reason) { return apply_or_discard(id, name, reason); },
        [id](TabCloseContext) {
            // Stores with confirmation are settled by apply_or_discard; the others have no apply
            // step and are saved here.
            Config& found = get_config(id);
            if (!found.requires_confirmation())
                found.save_config();
        });
    return store;
}

Config& get_config(const std::string& id) {
    if (Config* found = find_config(id))
        return *found;
    throw std::runtime_error("Could not find config with ID '" + id + "'.");
}

void add_config_tab(const std::string& name, const std::string& id, std::function<void(ContextId, Element*)> create_contents,
                    std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close) {
    config_tabs.push_back(ConfigTabEntry{name, id, std::move(create_contents), std::move(can_close), std::move(on_close)});
}

Config& create_sound_tab(const std::string& name) {
    sound_tab_created = true;
    Config& store = create_config_tab(name, "sound", false);
    store.add_percent_number_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100.0, false);
    return store;
}

double get_main_volume() {
    if (!sound_tab_created)
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    const double volume = std::get<double>(get_config("sound").get_option_value("main_volume"));
    // The audio output turns this into a gain; a value from outside the range never reaches it.
    if (!std::isfinite(volume))
        return 100.0;
    // 130 gives 100 and -5 gives 0. NaN needs the separate check above, because std::clamp would
    // return it unchanged.
    return std::clamp(volume, 0.0, 100.0);
}

// Runs once, after the stores have got their options: a store created later is not loaded here.
// The flag is set last, so if a load throws, init_modal still refuses to run.
void finalize() {
    if (configs_loaded)
        throw std::runtime_error("Configurations have already been loaded.");
    for (auto& entry : config_entries) {
        std::lock_guard lock(option_updates_mutex());
        entry.second.load_config();
    }
    zephroinput::load_controls(zephro::get_app_folder_path() / "controls.json");
    configs_loaded = true;
}

void init_modal() {
    if (!configs_loaded)
        throw std::runtime_error("Configurations have not been loaded. Call zephroui::config::finalize() first.");
    if (config_modal)
        throw std::runtime_error("Config modal has already been initialized.");
    config_modal = TabbedModal::create_modal(ModalType::Standard);
    ContextId context = config_modal->get_context();
    // The tabs and buttons are created inside the modal's own context, so it stays open until the
    // last of them exists.
    context.open();
    for (const ConfigTabEntry& tab : config_tabs)
        config_modal->add_tab(tab.name, tab.id, tab.create_contents, tab.can_close, tab.on_close);
    config_modal->set_active_tab(0);
    Element* right = config_modal->get_header()->get_right();
    // Icon sources are relative to the assets folder, which every context's document takes as its base.
    // Quitting is named beside its icon and asked about first, also in the launcher (where
    // unapplied settings would go with it).
    PillButton* quit = context.create_element<PillButton>(right, "Quit", "icons/Quit.svg", ButtonStyle::Basic, 56);
    quit->add_pressed_callback([] {
        if (zephro::game_running()) {
            open_quit_game_prompt();
            return;
        }
        open_choice_prompt(
            "Are you sure you want to quit?", "The program will close.", "Quit", "Cancel", [] { zephro::request_exit(); }, [] {},
            ButtonStyle::Danger, ButtonStyle::Tertiary, true);
    });
    IconButton* close = context.create_element<IconButton>(right, "icons/X.svg", ButtonStyle::Basic, 56);
    close->add_pressed_callback([] { close_modal(); });
    context.close();
}

ContextId get_modal_context() { return require_modal()->get_context(); }

void open_modal() {
    in_modal_context([](TabbedModal* modal) { modal->open(); });
}

TabbedModal* get_modal() { return require_modal(); }

void fill_frame_neighbours(FrameNeighbours& neighbours) {
    neighbours.is_background_input_enabled = is_background_input_enabled;
    neighbours.get_debug_mode = get_debug_mode;
    neighbours.init_config_modal = init_modal;
    // Gives the null context before init_modal has run, where get_modal_context would throw, so
    // this hook can be called at any time.
    neighbours.get_config_modal_context = [] { return config_modal ? config_modal->get_context() : ContextId::null(); };
    neighbours.open_config_modal = open_modal;
    neighbours.update_menus = [] { update_mod_installs(); };
}

zephroui::renderer::GraphicsSettingsHooks graphics_settings_hooks() {
    zephroui::renderer::GraphicsSettingsHooks hooks;
    hooks.set_msaa_availability = set_msaa_availability;
    hooks.update_framerate_description = update_framerate_description;
    return hooks;
}

void set_tab(const std::string& id) {
    // Checked here although in_modal_context checks too, so that the error names the requested
    // tab.
    if (!config_modal)
        throw std::runtime_error("No tab with ID '" + id + "' has been added to the config modal.");
    in_modal_context([&id](TabbedModal* modal) { modal->set_active_tab_by_id(id); });
}

} // namespace zephroui::config
