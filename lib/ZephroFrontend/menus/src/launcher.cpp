/*
 * Builds the launcher screen and carries out its entries: picking a ROM, starting the game,
 * opening a settings tab or exiting. init_launcher creates the UI context and the LauncherMenu,
 * then lets a registered callback or default_init fill it, so the init callback has to be
 * registered beforehand. LauncherMenu holds one GameOptionsMenu column at a time, and the
 * GameOption buttons in it run their callbacks on click. These parts share the launcher_menu
 * pointer and the current mod game id. Columns and options are created through the current
 * context, which must therefore be open.
 */
#include "zephromenus/launcher.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/game_mode_menu.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/widgets/containers.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/game.h"
#include "zephro/mods/mod_queries.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"

#include <map>
#include <stdexcept>

namespace zephroui {

namespace {

using TC = theme::Color;

// The game whose mods are current. It is set when a column is built and again when its start or
// tab entries are clicked.
std::string game_mod_id;
LauncherCallback launcher_init_callback;
LauncherCallback launcher_update_callback;
// Null until init_launcher has created the menu. Code that runs later, such as the answer of the
// file dialog, tests it before use.
LauncherMenu* launcher_menu = nullptr;

// Update is not in this set although GameOption handles it: those events are requested with
// queue_update.
constexpr uint32_t kLauncherOptionEvents =
    event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) | event_bit(EventType::Enable);

// Left leaves the switch and shares the final return with values that are not listed.
JustifyContent justify_for(GameOptionsMenuLayout layout) {
    switch (layout) {
    case GameOptionsMenuLayout::Center: return JustifyContent::Center;
    case GameOptionsMenuLayout::Right: return JustifyContent::FlexEnd;
    case GameOptionsMenuLayout::Left: break;
    }
    return JustifyContent::FlexStart;
}

// The first registered game's entry column with the program's five entries.
void default_init(LauncherMenu* launcher) {
    // The first entry decides which game the launcher shows; further registered games are not used
    // here. An empty list is an error because there would be nothing to start.
    const std::vector<zephro::GameDescription> games = zephro::registered_games();
    if (games.empty())
        throw std::runtime_error("The launcher needs a registered game.");
    const zephro::GameDescription& game = games.front();
    // A null thumbnail is paired with size 0, whatever size the description carries, so the image
    // bytes never claim data behind a null pointer.
    GameOptionsMenu* menu = launcher->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                             ImageBytes(game.thumbnail, game.thumbnail ? game.thumbnail_size : 0),
                                                             GameOptionsMenuLayout::Center);
    menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
    menu->add_setup_controls_option("Controls");
    menu->add_settings_option("Settings");
    menu->add_mods_option("Mods");
    menu->add_exit_option("Exit");
}

} // namespace

void update_game_mod_id(const std::string& mod_game_id) { game_mod_id = mod_game_id; }
const std::string& get_game_mod_id() { return game_mod_id; }

// The init callback replaces default_init entirely, so it has to add its own entries. It is read
// when init_launcher runs; registering it later does not refill an existing menu.
void register_launcher_init_callback(LauncherCallback callback) { launcher_init_callback = std::move(callback); }
void register_launcher_update_callback(LauncherCallback callback) { launcher_update_callback = std::move(callback); }

void init_launcher() {
    ContextId context = create_context();
    // Published before the menu is built, so an init callback can already find the context through
    // get_launcher_context.
    set_launcher_context_id(context);
    // The context stays open while the callback runs, because the option and column code creates
    // its elements through get_current_context.
    context.open();
    try {
        launcher_menu = context.create_element<LauncherMenu>(context.get_root_element(), context);
        if (launcher_init_callback)
            launcher_init_callback(launcher_menu);
        else
            default_init(launcher_menu);
    } catch (...) {
        // Closed on the failure path too, so that an exception from the menu, the callback or
        // default_init does not leave the context open.
        context.close();
        throw;
    }
    context.close();
}

// Does nothing before init_launcher has published a context or when no update callback is
// registered, so it can be called regardless of the launcher's state.
void update_launcher() {
    ContextId context = get_launcher_context();
    if (context == ContextId::null() || !launcher_update_callback)
        return;
    context.open();
    launcher_update_callback(launcher_menu);
    context.close();
}

ContextId get_launcher_context() { return get_launcher_context_id(); }
LauncherMenu* get_launcher_menu() { return launcher_menu; }

// Stores these entry points as values, so the code that uses the struct does not have to name the
// launcher functions. Other fields are left as they are.
void fill_launcher_frame_neighbours(FrameNeighbours& neighbours) {
    neighbours.init_launcher = init_launcher;
    neighbours.init_prompt = init_prompt;
    neighbours.update_launcher = update_launcher;
}

namespace {
std::map<int, std::string>& rom_message_overrides() {
    // A function-local static is built on first use, so the map exists even if a message is set
    // during another file's static initialisation.
    static std::map<int, std::string> overrides;
    return overrides;
}
} // namespace

// Looks for an override first and falls back to the library's text. A code outside FailedToOpen to
// OtherError gives an empty string, which the caller takes as "show nothing".
const char* rom_error_message(int result) {
    if (result < int(zephro::RomValidationError::FailedToOpen) || result > int(zephro::RomValidationError::OtherError))
        return "";
    // The returned pointer belongs to the string in the map, so it must not be kept beyond the
    // next change of that override.
    const auto found = rom_message_overrides().find(result);
    if (found != rom_message_overrides().end())
        return found->second.c_str();
    return zephro::rom_validation_error_text(zephro::RomValidationError(result));
}

// Empty text removes the override, which brings the library's own message back. An override for a
// code outside the error range is stored but not returned by rom_error_message.
void set_rom_error_message(int result, const std::string& text) {
    if (text.empty())
        rom_message_overrides().erase(result);
    else
        rom_message_overrides()[result] = text;
}

// ============================================================================================
// GameOption
// ============================================================================================

GameOption::GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
                       GameOptionsMenuLayout layout)
    : Element(id, parent, kLauncherOptionEvents, "button", false), text(text), callback(std::move(callback)) {
    set_opacity(1.0f);
    set_cursor(Cursor::Pointer);
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(justify_for(layout));
    set_height_auto();
    // Together with set_focusable in the Enable handler this takes a disabled option out of
    // keyboard and controller navigation.
    disabled_style.set_tab_index_none();
    disabled_style.set_cursor(Cursor::None);
    // Created in the current context, so a GameOption can only be constructed while one is open.
    label = get_current_context().create_element<Label>(this, text, theme::Typography::LabelLarge);
    set_width(100, Unit::Percent);
    set_padding(16, Unit::Dp);
    set_border_radius(8, Unit::Dp);
    set_background_color_theme(TC::Transparent);
    set_color_theme(TC::TextDim);
    hover_style.set_background_color_theme(TC::Elevated);
    hover_style.set_color_theme(TC::TextActive);
    focus_style.set_background_color_theme(TC::Elevated);
    focus_style.set_color_theme(TC::TextActive);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_background_color_theme(TC::Transparent);
    // Repeats the disabled look for hover and disabled together. An option disabled under the
    // pointer keeps its hover style on, and this combination stops the hover background from
    // showing through.
    hover_disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_background_color_theme(TC::Transparent);
    // The styles are registered by address, so they have to be members that live as long as the
    // element.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

GameOption::~GameOption() = default;

// The member and the visible label are changed together; setting the label alone would leave the
// stored text behind.
void GameOption::set_text(std::string_view new_text) {
    text = std::string(new_text);
    label->set_text(text);
}

void GameOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // The callback can be empty: the start entry is created without one and gets it
        // afterwards.
        if (is_enabled() && callback)
            callback();
        break;
    // Gaining focus queues the first update, which starts the pulse handled under Update. Losing
    // it just drops the style.
    case EventType::Focus: {
        const bool on = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", on);
        if (on)
            queue_update();
        break;
    }
    // A disabled option does not light up, but the end of a hover clears the style in either
    // state.
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled()); break;
    case EventType::Enable: {
        const bool on = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !on);
        set_cursor(on ? Cursor::Pointer : Cursor::None);
        set_focusable(on);
        break;
    }
    case EventType::Update: pulse_focus_style(*this, focus_style); break;
    default: break;
    }
}

// ============================================================================================
// GameOptionsMenu
// ============================================================================================

GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id, const std::string& mod_game_id,
                                 const std::string& display_name, ImageBytes thumbnail, GameOptionsMenuLayout layout)
    : Element(id, parent, 0, "div", false), game_id(game_id), mod_game_id(mod_game_id), display_name(display_name),
      thumbnail(thumbnail), rom_valid(zephro::is_rom_valid(game_id)), layout(layout) {
    // rom_valid was read once, in the initialiser list. After that it changes only when select_rom
    // succeeds, so the column does not notice a ROM that becomes valid by another route.
    set_position(Position::Absolute);
    set_display(Display::Flex);
    set_height_auto();
    set_width(50, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_gap(8, Unit::Dp);
    set_align_items(AlignItems::Center);
    set_as_navigation_container(NavigationType::Vertical);
    // Moving past the last entry continues at the first, and the other way round.
    set_nav_wrapping(true);
    switch (layout) {
    case GameOptionsMenuLayout::Left:
        set_left(24, Unit::Dp);
        set_bottom(24, Unit::Dp);
        break;
    case GameOptionsMenuLayout::Center:
        set_left(50, Unit::Percent);
        set_bottom(25, Unit::Percent);
        // The column is 50% wide and starts at 50%; shifting it left by half its own width makes
        // it span 25% to 75% of the container.
        set_translate_2d(-50, 0, Unit::Percent);
        break;
    case GameOptionsMenuLayout::Right:
        set_right(24, Unit::Dp);
        set_bottom(24, Unit::Dp);
        break;
    }
}

GameOptionsMenu::~GameOptionsMenu() = default;

// Passes on the column's layout so that the text alignment matches its position. The vector keeps
// plain pointers to the children in the order they were added.
GameOption* GameOptionsMenu::add_option(const std::string& text, std::function<void()> callback) {
    GameOption* option = get_current_context().create_element<GameOption>(this, text, std::move(callback), layout);
    options.push_back(option);
    return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& load_rom_text,
                                                               const std::string& start_game_text) {
    // Added with an empty callback because the real one needs the option's own pointer, to change
    // its text after a ROM has been loaded.
    GameOption* option = add_option(rom_valid ? start_game_text : load_rom_text, {});
    option->set_as_primary_focus(true);
    get_current_context().set_autofocus_element(option);
    // rom_valid is tested at click time, so one entry serves both purposes: the first click may
    // load a ROM and the next one starts the game.
    option->set_callback([this, option, start_game_text] {
        if (rom_valid) {
            update_game_mod_id(mod_game_id);
            // If the game has game modes, the choice is left to the mode menu and the game is not
            // started from here.
            if (zephro::mods::count_game_modes(mod_game_id, false) != 0) {
                if (launcher_menu)
                    launcher_menu->open_game_mode_menu(game_id, display_name, thumbnail);
                return;
            }
            zephro::start_game(game_id, "");
            hide_all_contexts();
            return;
        }
        select_rom([this, option, start_game_text](bool success) {
            if (!success)
                return;
            // A successful load relabels the entry and leaves the launcher open; starting takes
            // another click. After a failed or cancelled pick the entry keeps its load text.
            rom_valid = true;
            ContextId context = get_launcher_context();
            // The dialog answers outside the click that opened it, so the context may or may not
            // be open by now. It is closed again only if this call opened it, which leaves an
            // outer user's context alone.
            const bool opened = context.open_if_not_already();
            option->set_text(start_game_text);
            if (opened)
                context.close();
        });
    });
    start_option = option;
    return option;
}

// Runs on_done with true only after the chosen file was accepted. If the column is no longer the
// current one, on_done is not called at all.
void GameOptionsMenu::select_rom(const std::function<void(bool)>& on_done) {
    // The answer comes in a later frame: by then this column may have been replaced.
    open_file_dialog([this, on_done](bool picked, const std::filesystem::path& chosen) {
        // Compares this as an address before a member is read, since the column may be gone by
        // now.
        if (launcher_menu == nullptr || launcher_menu->get_game_options_menu() != this)
            return;
        if (!picked) {
            on_done(false);
            return;
        }
        const int result = int(zephro::select_rom(chosen, game_id));
        if (result == int(zephro::RomValidationError::Good)) {
            on_done(true);
            return;
        }
        const char* text = rom_error_message(result);
        // Codes without a text open no message box, yet the caller is still told about the
        // failure.
        if (*text)
            message_box(text);
        on_done(false);
    });
}

// The lambda keeps the tab pointer, not a copy of the text, so callers must pass strings that
// outlive the option; the ones below pass literals.
GameOption* GameOptionsMenu::add_tab_option(const std::string& text, const char* tab) {
    return add_option(text, [this, tab] {
        // The mod id and the tab are set before the modal opens, so it comes up for this game on
        // the right page. Hiding comes before opening, so that it does not act on the modal just
        // opened.
        update_game_mod_id(mod_game_id);
        config::set_tab(tab);
        hide_all_contexts();
        config::open_modal();
    });
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& text) { return add_tab_option(text, "controls"); }
GameOption* GameOptionsMenu::add_settings_option(const std::string& text) { return add_tab_option(text, "general"); }
GameOption* GameOptionsMenu::add_mods_option(const std::string& text) { return add_tab_option(text, "mods"); }
GameOption* GameOptionsMenu::add_exit_option(const std::string& text) {
    return add_option(text, [] { zephro::request_exit(); });
}

// ============================================================================================
// LauncherMenu
// ============================================================================================

LauncherMenu::LauncherMenu(ResourceId id, Element* parent, ContextId context) : Element(id, parent, 0, "div", false) {
    set_position(Position::Relative);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_background_color_theme(TC::Background1);

    // Created first and stretched over the whole menu, so the title, the entries and the version
    // label, which follow it, are drawn above it.
    backdrop = context.create_element<Element>(this, 0u, std::string("div"), false);
    backdrop->set_position(Position::Absolute);
    backdrop->set_top(0, Unit::Dp);
    backdrop->set_left(0, Unit::Dp);
    backdrop->set_width(100, Unit::Percent);
    backdrop->set_height(100, Unit::Percent);

    title_container = context.create_element<Element>(this, 0u, std::string("div"), false);
    title_container->set_position(Position::Absolute);
    title_container->set_top(25, Unit::Percent);
    title_container->set_left(50, Unit::Percent);
    // Moves the title by half its own size, so its centre, not its corner, sits at 50% across and
    // 25% down.
    title_container->set_translate_2d(-50, -50, Unit::Percent);
    title_container->set_width_auto();
    title_container->set_height_auto();
    Label* title = context.create_element<Label>(title_container, programconfig::get_program_name(), theme::Typography::Header1);
    title->set_color_theme(TC::Primary);

    // Leaves a 24dp margin on all four sides. The option column is positioned inside this box, so
    // its own offsets and percentages count from here and not from the screen edge.
    menu_container = context.create_element<Element>(this, 0u, std::string("div"), false);
    menu_container->set_position(Position::Absolute);
    menu_container->set_top(24, Unit::Dp);
    menu_container->set_right(24, Unit::Dp);
    menu_container->set_bottom(24, Unit::Dp);
    menu_container->set_left(24, Unit::Dp);

    version_label = context.create_element<Label>(this, "v" + zephro::get_project_version().to_string(), LabelStyle::Normal);
    version_label->set_position(Position::Absolute);
    version_label->set_bottom(4, Unit::Dp);
    version_label->set_left(4, Unit::Dp);
}

LauncherMenu::~LauncherMenu() = default;

GameOptionsMenu* LauncherMenu::init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                      const std::string& display_name, ImageBytes thumbnail,
                                                      GameOptionsMenuLayout layout) {
    // Replaces an existing column, so pointers to the old one or its options must not be used
    // afterwards. The member is cleared before the new column is created, so a failing constructor
    // does not leave it pointing at a removed element.
    if (game_options_menu) {
        menu_container->remove_child(game_options_menu->get_resource_id(), true);
        game_options_menu = nullptr;
    }
    game_options_menu = get_current_context().create_element<GameOptionsMenu>(menu_container, game_id, mod_game_id, display_name,
                                                                              thumbnail, layout);
    // Makes the shown game's mods current right away, without waiting for a click.
    update_game_mod_id(mod_game_id);
    return game_options_menu;
}

void LauncherMenu::open_game_mode_menu(const std::string& game_id, const std::string& display_name, ImageBytes thumbnail) {
    // The column is hidden, not removed, so its options and its ROM state survive while the mode
    // menu is shown.
    if (game_options_menu)
        game_options_menu->set_display(Display::None);
    // Created on first use and reused afterwards; open_for_game gives it the game to show.
    if (!game_mode_menu)
        game_mode_menu = get_current_context().create_element<GameModeMenu>(this);
    game_mode_menu->open_for_game(game_id, display_name, thumbnail);
}

namespace testing {
// Drops the pointers, callbacks and ids so that a test starts as if init_launcher had not run. It
// destroys no elements and no context itself.
void reset_launcher() {
    launcher_menu = nullptr;
    launcher_init_callback = nullptr;
    launcher_update_callback = nullptr;
    game_mod_id.clear();
    set_launcher_context_id(ContextId::null());
}
} // namespace testing

} // namespace zephroui
