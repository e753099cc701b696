// The launcher: the first screen, where the ROM image is handed over, a game mode is picked and
// the game starts. A full-window page in a context of its own with the program name, the
// project version and a column of entries; the game application adapts it through an init and
// an update callback registered before the UI starts.
//
// Thread: registration on the main thread before the UI starts; everything else on the UI
// thread with the launcher's context open (init_launcher and update_launcher open it).
#pragma once

#include "zephroui/element.h"
#include "zephroui/ui_context.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/basic.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zephroui {

class GameModeMenu;
class LauncherMenu;

enum class GameOptionsMenuLayout : uint32_t { Left = 0, Center = 1, Right = 2 };

// PNG bytes that live as long as the program (not owned).
using ImageBytes = std::span<const uint8_t>;

using LauncherCallback = std::function<void(LauncherMenu*)>;

// The game's mod id, which the mod menu and the game mode menu key their queries by.
void update_game_mod_id(const std::string& mod_game_id);
const std::string& get_game_mod_id();

void register_launcher_init_callback(LauncherCallback callback);
void register_launcher_update_callback(LauncherCallback callback);

// UI thread: builds the launcher's context and page (once), and the per-frame step.
void init_launcher();
void update_launcher();
ContextId get_launcher_context();
LauncherMenu* get_launcher_menu();
// Puts the launcher, the shared prompt and the launcher's per-frame step into the record.
void fill_launcher_frame_neighbours(FrameNeighbours& neighbours);

// The text shown for a ROM check's result (empty: none), by the runtime's numbering.
const char* rom_error_message(int result);
// Replaces the text shown for one result (an empty text restores the runtime's own): a program
// says there what a result means for it. Call before the UI starts.
void set_rom_error_message(int result, const std::string& text);

class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
               GameOptionsMenuLayout layout);
    ~GameOption() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "GameOption"; }
    void set_text(std::string_view text) override;
    void set_callback(std::function<void()> callback) { this->callback = std::move(callback); }
    const std::string& get_text() const { return text; }
    Label* get_label() const { return label; }
    Style* get_focus_style() { return &focus_style; }

private:
    std::string text;
    std::function<void()> callback;
    Label* label = nullptr;
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    Style disabled_style{ResourceId{kInvalidHandle}};
    Style hover_disabled_style{ResourceId{kInvalidHandle}};
};

class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id, const std::string& mod_game_id,
                    const std::string& display_name, ImageBytes thumbnail, GameOptionsMenuLayout layout);
    ~GameOptionsMenu() override;
    std::string_view get_type_name() override { return "GameOptionsMenu"; }

    GameOption* add_option(const std::string& text, std::function<void()> callback);
    GameOption* add_start_game_or_load_rom_option(const std::string& load_rom_text, const std::string& start_game_text);
    GameOption* add_setup_controls_option(const std::string& text);
    GameOption* add_settings_option(const std::string& text);
    GameOption* add_mods_option(const std::string& text);
    GameOption* add_exit_option(const std::string& text);

    const std::vector<GameOption*>& get_options() const { return options; }
    GameOption* get_start_option() const { return start_option; }
    bool is_rom_valid() const { return rom_valid; }

private:
    void select_rom(const std::function<void(bool)>& on_done);
    GameOption* add_tab_option(const std::string& text, const char* tab);

    std::vector<GameOption*> options;
    GameOption* start_option = nullptr;
    std::string game_id;
    std::string mod_game_id;
    std::string display_name;
    ImageBytes thumbnail;
    bool rom_valid = false;
    GameOptionsMenuLayout layout;
};

class LauncherMenu : public Element {
public:
    LauncherMenu(ResourceId id, Element* parent, ContextId context);
    ~LauncherMenu() override;
    std::string_view get_type_name() override { return "LauncherMenu"; }

    GameOptionsMenu* init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                            const std::string& display_name, ImageBytes thumbnail, GameOptionsMenuLayout layout);
    void open_game_mode_menu(const std::string& game_id, const std::string& display_name, ImageBytes thumbnail);

    Element* get_backdrop() const { return backdrop; }
    Element* get_menu_container() const { return menu_container; }
    Label* get_version_label() const { return version_label; }
    Element* get_title_container() const { return title_container; }
    GameOptionsMenu* get_game_options_menu() const { return game_options_menu; }
    GameModeMenu* get_game_mode_menu() const { return game_mode_menu; }

private:
    Element* backdrop = nullptr;
    Element* menu_container = nullptr;
    Label* version_label = nullptr;
    Element* title_container = nullptr;
    GameOptionsMenu* game_options_menu = nullptr;
    GameModeMenu* game_mode_menu = nullptr;
};

namespace testing {
// Forgets the launcher (its context is left to the caller) and both callbacks.
void reset_launcher();
} // namespace testing

} // namespace zephroui
