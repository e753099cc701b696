/*
 * Sets up and opens the launcher with one registered test game. prepare_launcher comes first,
 * since it registers the game, prepares the settings and installs the frame neighbours;
 * open_launcher then shows the context and, for "game-modes", opens that menu on top. Both use the
 * same id, name and thumbnail, so the menu refers to the registered game.
 */
#include "launcher_screens.h"

#include "screens.h"
#include "settings_screens.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/launcher.h"
#include "zephromenus/player_assignment.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/game.h"

#include <vector>

namespace uishot {

namespace {

const char* const kGameId = "varethwilds.n64.proto.2000-12";
const char* const kDisplayName = "Vareth Wilds (prototype)";

// The thumbnail lives for the whole run: the registry and the launcher keep views of it.
const std::vector<uint8_t>& thumbnail() {
    static const std::vector<uint8_t> png = test_png();
    return png;
}

} // namespace

bool is_launcher_screen(const std::string& name) { return name == "launcher" || name == "game-modes"; }

void register_test_game(uint64_t rom_hash) {
    // Does nothing once a game is registered, so repeated calls are harmless, but the rom_hash of
    // a later call is ignored.
    if (!zephro::registered_games().empty())
        return;
    zephro::GameDescription game;
    game.rom_hash = rom_hash;
    game.internal_name = "VARETH WILDS";
    game.display_name = kDisplayName;
    game.game_id = kGameId;
    game.mod_game_id = "varethwilds";
    game.thumbnail = thumbnail().data();
    game.thumbnail_size = thumbnail().size();
    zephro::register_game(game);
    zephroui::update_game_mod_id(game.mod_game_id);
}

void prepare_launcher() {
    register_test_game(0);
    // The launcher shows the project version, which the runtime's start would set.
    zephro::Version version;
    if (zephro::Version::from_string("0.1.0", version))
        zephro::set_project_version(version);
    prepare_settings();
    // The three fill calls add to the same record, which is handed over only when all have run.
    zephroui::FrameNeighbours neighbours;
    zephroui::fill_launcher_frame_neighbours(neighbours);
    zephroui::fill_controls_frame_neighbours(neighbours);
    zephroui::config::fill_frame_neighbours(neighbours);
    zephroui::set_frame_neighbours(neighbours);
}

zephroui::ContextId open_launcher(const std::string& name) {
    zephroui::ContextId context = zephroui::get_launcher_context();
    zephroui::show_context(context);
    if (name == "game-modes") {
        // The menu is changed only while the context is open, and after it has been shown.
        context.open();
        zephroui::get_launcher_menu()->open_game_mode_menu(kGameId, kDisplayName,
                                                           zephroui::ImageBytes(thumbnail().data(), thumbnail().size()));
        context.close();
    }
    return context;
}

} // namespace uishot
