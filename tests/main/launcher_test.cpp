// Launcher entries, the settings tabs, "--boot", and the texture-pack mod kind, through the
// narrow frontend interfaces (recording stand-ins in place of the UI and the menus).
#include "frontend.h"
#include "hosted_game.h"
#include "launcher.h"

#include "../N64FerrixRuntime/mods/mod_test_support.h"

#include "zephro/mods/mod_registry.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

// What the recording UI services were asked to do.
struct UiLog {
    std::vector<std::string> actions;
    fs::path app_folder;
};
// Shared by the recording callbacks, which capture nothing and write here. Launcher::SetUp
// replaces it with an empty log before each test, so expected action lists can be compared whole.
UiLog ui_log;

vare::UiServices recording_ui() {
    vare::UiServices s = vare::standin_ui_services();
    // Reads the path when called, not when installed, so a test can choose app_folder after SetUp
    // has run.
    s.get_app_folder_path = [] { return ui_log.app_folder; };
    s.hide_all_contexts = [] { ui_log.actions.push_back("hide_all_contexts"); };
    s.enable_texture_pack = [](zephro::mods::ModRegistry&, zephro::mods::OpenedMod& mod) {
        ui_log.actions.push_back("enable " + mod.manifest.mod_id);
    };
    s.disable_texture_pack = [](zephro::mods::OpenedMod& mod) { ui_log.actions.push_back("disable " + mod.manifest.mod_id); };
    s.trigger_texture_pack_update = [] { ui_log.actions.push_back("update"); };
    return s;
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        ui_log = UiLog{};
        vare::set_ui_services(recording_ui());
        vare::set_menu_services(vare::standin_menu_services());
        // The record is shared by reference across tests; tabs left by an earlier test would break
        // the exact list comparison.
        vare::standin_record() = vare::StandinRecord{};
        vare::reset_boot_state();
    }
    void TearDown() override {
        vare::set_ui_services(vare::standin_ui_services());
        vare::reset_boot_state();
        // The delayed boot test ends with a game running, so the runtime state is reset here along
        // with the boot state.
        zephro::reset_runtime_state_for_tests();
    }
};

struct RecordingOptionsMenu : vare::GameOptionsMenu {
    void add_start_game_or_load_rom_option(const std::string& start, const std::string& load) override {
        // Joins both labels into one entry, so one call stays one element: "Start Game" and "Load
        // ROM" become "Start Game/Load ROM".
        entries.push_back(start + "/" + load);
    }
    void add_setup_controls_option(const std::string& text) override { entries.push_back("controls:" + text); }
    void add_settings_option(const std::string& text) override { entries.push_back("settings:" + text); }
    void add_mods_option(const std::string& text) override { entries.push_back("mods:" + text); }
    void add_exit_option(const std::string& text) override { entries.push_back("exit:" + text); }
    std::vector<std::string> entries;
};

struct RecordingLauncher : vare::LauncherMenu {
    vare::GameOptionsMenu& init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                  const std::string& display_name,
                                                  const std::vector<std::vector<std::uint8_t>>& thumbnails) override {
        created = game_id + "|" + mod_game_id + "|" + display_name;
        thumbnail_count = thumbnails.size();
        // The empty check keeps thumbnails[0] from being read out of range. The size recorded is
        // that of the first thumbnail alone.
        thumbnail_bytes = thumbnails.empty() ? 0 : thumbnails[0].size();
        // Hands out a reference to a member, so the launcher object must outlive every use of the
        // menu.
        return menu;
    }
    std::string created;
    std::size_t thumbnail_count = 0;
    std::size_t thumbnail_bytes = 0;
    RecordingOptionsMenu menu;
};

TEST_F(Launcher, EntriesOfTheFirstGameInOrder) {
    RecordingLauncher launcher;
    vare::launcher_init(launcher);
    EXPECT_EQ(launcher.created, "varethwilds.n64.proto.2000-12|varethwilds|Vareth Wilds (prototype)");
    EXPECT_EQ(launcher.thumbnail_count, 1u);
    EXPECT_EQ(launcher.thumbnail_bytes, vare::supported_games()[0].thumbnail_size);
    EXPECT_EQ(launcher.menu.entries, (std::vector<std::string>{"Start Game/Load ROM", "controls:Controls", "settings:Settings",
                                                               "mods:Mods", "exit:Exit"}));
}

TEST_F(Launcher, ConfigTabsCreateTheAppFolderAndTheTabsInOrder) {
    const fs::path root = fs::path(ZEPHRO_BINARY_DIR) / "test_scratch" / "config_tabs";
    // Leftovers of an earlier run would let the directory check pass by themselves. With root
    // gone, create_config_tabs has to create several missing levels, not just the last one.
    fs::remove_all(root);
    ui_log.app_folder = root / "deep" / "app";
    vare::create_config_tabs();
    EXPECT_TRUE(fs::is_directory(ui_log.app_folder));
    EXPECT_EQ(vare::standin_record().tabs, (std::vector<std::string>{"General", "Controls", "Graphics", "Sound", "Mods"}));
}

TEST_F(Launcher, BootWithoutAStoredRomSaysSoOnceAndStaysInTheLauncher) {
    RecordingLauncher launcher;
    // With a delay of 0.0 the boot is due at once, and no ROM has been marked valid in this test.
    vare::set_boot(true, 0.0);
    testing::internal::CaptureStderr();
    // Five frames against one exact expected line: a message repeated on each frame would fail the
    // comparison.
    for (int frame = 0; frame < 5; frame++) {
        vare::launcher_update(launcher);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "--boot: no valid stored ROM, staying in the launcher\n");
    EXPECT_FALSE(zephro::game_running());
    EXPECT_TRUE(ui_log.actions.empty());
}

TEST_F(Launcher, WithoutBootTheLauncherFramesDoNothing) {
    RecordingLauncher launcher;
    testing::internal::CaptureStderr();
    vare::launcher_update(launcher);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Launcher, BootAfterADelayStartsAtTheFirstFrameThatLate) {
    const std::string game_id = vare::supported_games()[0].game_id;
    // Sets the validity flag directly; the test stores no ROM file.
    zephro::set_rom_valid(game_id, true);
    RecordingLauncher launcher;
    vare::set_boot(true, 2.5);
    // Taken before the first update, so a delay counted from that update cannot make waited come
    // out below 2.5.
    const auto first = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point started;
    // Bounds the wait: 400 frames of at least 20 ms are 8 seconds or more, far beyond the 2.5
    // second delay, so a boot that fails to start ends the loop instead of hanging the test.
    for (int frame = 0; frame < 400 && !zephro::game_running(); frame++) {
        vare::launcher_update(launcher);
        if (zephro::game_running()) {
            // Read right after the update that started the game, before another sleep could add to
            // the measured time.
            started = std::chrono::steady_clock::now();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Cleared before the ASSERT, because a failing ASSERT leaves the test at once and the flag
    // would stay set for later tests.
    zephro::set_rom_valid(game_id, false);
    ASSERT_TRUE(zephro::game_running());
    const double waited = std::chrono::duration<double>(started - first).count();
    EXPECT_GE(waited, 2.5);
    // Half a second of slack covers the 20 ms frame step and scheduling delays.
    EXPECT_LT(waited, 2.5 + 0.5);
    EXPECT_EQ(zephro::current_game_id(), game_id);
    EXPECT_EQ(ui_log.actions, (std::vector<std::string>{"hide_all_contexts"}));
}

// The process-wide registry over a temporary app folder, with the texture-pack kind.
class TexturePacks : public Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        // SetUp runs for each test, but these registrations are process-wide, so the static flag
        // lets them run a single time.
        static std::once_flag registered;
        std::call_once(registered, [] {
            zephro::mods::install_runtime_services();
            zephro::register_game(vare::supported_games()[0]);
            vare::register_texture_pack_kind();
        });
        temp = std::make_unique<modtest::TempApp>("texture_packs");
        // The registry's app folder must point at the temporary one before the mod folders are
        // prepared.
        zephro::set_app_folder_path(temp->app);
        zephro::mods::prepare_mod_folders();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the mod list is emptied while the temporary folder's owner
        // still exists, and the base fixture is torn down last.
        zephro::mods::clear_mod_list();
        temp.reset();
        Launcher::TearDown();
    }
    std::unique_ptr<modtest::TempApp> temp;
};

TEST_F(TexturePacks, VszZipWithoutManifestIsATexturePackAndItsCallbacksOnlyQueue) {
    temp->zip_mod("lush.vsz", {{"vosk.json", "{}"}, {"textures/a.png", "x"}});
    zephro::mods::rescan_mods();
    // The archive has no manifest to state an id, so the test looks the id up by path.
    const std::string id = zephro::mods::fetch_mod_id_for_path(temp->mods / "lush.vsz");
    ASSERT_FALSE(id.empty());
    // The kind's callbacks run while a game's mods are loaded, with the registry's mutex held:
    // a callback that took it would never return.
    zephro::mods::set_mod_enabled(id, false); // a new mod starts enabled; no game runs yet
    {
        // The inner block releases the mutex before the calls below, which run the callbacks with
        // it held.
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->set_loaded_mods(0, {});
    }
    zephro::mods::set_mod_enabled(id, true);
    EXPECT_TRUE(zephro::mods::query_mod_enabled(id));
    zephro::mods::move_mod_in_order("varethwilds", id, 0);
    zephro::mods::set_mod_enabled(id, false);
    {
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->set_loaded_mods(-1, {});
    }
    // Four changes were made but three entries are expected: the first disable came before
    // set_loaded_mods(0, {}) and must leave no trace. The order matters too.
    EXPECT_EQ(ui_log.actions, (std::vector<std::string>{"enable " + id, "update", "disable " + id}));
}

} // namespace
