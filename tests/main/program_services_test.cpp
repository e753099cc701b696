// The program's wiring (install_program_services, as main runs it) of the game application to
// the UI framework, the renderer context and the menus: texture-pack mods reach the renderer
// context's drain, and the renderer context created as the program creates it reports the
// device's multisampling and the display's refresh rate to the Graphics tab (lavapipe in a
// window under Xvfb, validation layer on).
#include "app_main.h"
#include "frontend.h"
#include "hosted_game.h"
#include "launcher.h"
#include "program_services.h"
#include "sdl_output.h"

#include "../N64FerrixRuntime/mods/mod_test_support.h"
#include "../support/guest_memory.h"

#include "zephromenus/config_registry.h"
#include "zephroui_renderer/texture_packs.h"

#include "corvane/renderer_context.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/mods/mod_queries.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/mods/runtime_wiring.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sys/mman.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace renderer = zephroui::renderer;

// What the texture cache hears from one drain of the renderer context's texture-pack queue.
struct RecordingCache : renderer::TexturePackCache {
    void clear_replacements() override { calls.push_back("clear"); }
    void load_replacement_packs(const std::vector<renderer::ReplacementSource>& sources) override {
        std::string line = "load";
        for (const renderer::ReplacementSource& source : sources) {
            line += " " + source.path.filename().string();
        }
        calls.push_back(line);
    }
    std::vector<std::string> calls;
};

std::vector<std::string> drain(renderer::TexturePackSets& sets) {
    RecordingCache cache;
    renderer::drain_texture_pack_actions(sets, cache);
    return cache.calls;
}

void set_game_loaded(bool loaded) {
    std::lock_guard lock(zephro::mods::mod_registry_mutex);
    zephro::mods::mod_registry->set_loaded_mods(loaded ? 0 : -1, {});
}

class ProgramServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vare::install_program_services();
        zephro::mods::install_runtime_services();
        zephro::register_game(vare::supported_games()[0]);
        vare::register_texture_pack_kind();
    }
};

TEST_F(ProgramServices, TexturePackModsSwitchedWhileTheGameRunsReachTheRenderersQueue) {
    modtest::TempApp temp("program_texture_packs");
    zephro::set_app_folder_path(temp.app);
    zephro::mods::prepare_mod_folders();
    temp.zip_mod("lush.vsz", {{"vosk.json", "{}"}, {"textures/a.png", "x"}});
    // A pack whose own switch ("_zephro_texture_pack_enabled") is off.
    temp.folder_mod("quiet", {{"vosk.json", "{}"},
                              {"mod.json", modtest::manifest("quiet", {{"game_id", "varethwilds"},
                                                                       {"config_schema",
                                                                        {{"options",
                                                                          {{{"id", "_zephro_texture_pack_enabled"},
                                                                            {"name", "HD textures"},
                                                                            {"type", "Bool"},
                                                                            {"default", false}}}}}}})}});
    zephro::mods::rescan_mods();
    const std::string lush = zephro::mods::fetch_mod_id_for_path(temp.mods / "lush.vsz");
    ASSERT_FALSE(lush.empty());
    for (const std::string& id : {lush, std::string("quiet")}) {
        zephro::mods::set_mod_enabled(id, false);
    }
    renderer::TexturePackSets sets;
    EXPECT_EQ(drain(sets), std::vector<std::string>{});

    set_game_loaded(true);
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> told;
    };
    const Step steps[] = {
        {"a pack switched on while the game runs is loaded",
         [&] { zephro::mods::set_mod_enabled(lush, true); },
         {"load lush.vsz"}},
        {"a pack whose own switch is off is no layer", [] { zephro::mods::set_mod_enabled("quiet", true); }, {"load lush.vsz"}},
        {"a reorder reloads", [&] { zephro::mods::move_mod_in_order("varethwilds", lush, 1); }, {"load lush.vsz"}},
        {"switched off, it is gone", [&] { zephro::mods::set_mod_enabled(lush, false); }, {"clear"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(drain(sets), step.told);
    }
    set_game_loaded(false);
    zephro::mods::clear_mod_list();
}

TEST_F(ProgramServices, TheRendererContextReportsMultisamplingAndTheDisplayRateToTheGraphicsTab) {
    // The program's folder: its "assets" lie beside the test's build folder.
    fs::current_path(ZEPHRO_PROGRAM_DIR);
    const fs::path data = fs::path(ZEPHRO_BINARY_DIR) / "test_scratch" / ("program_graphics_" + std::to_string(getpid()));
    fs::remove_all(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    vare::ui().set_program_id("VarethWildsPrototype");
    vare::ui().set_program_name("Vareth Wilds: Brisa Zephro");
    vare::ui().register_primary_font("ChiaroNormal.otf", "Chiaro");
    vare::create_config_tabs();
    zephro::config::Config& graphics = zephroui::config::get_config("graphics");
    const std::size_t msaa = graphics.get_config_schema().options_by_id.at("msaa_option");
    ASSERT_FALSE(graphics.is_option_disabled(msaa));

    vare::set_window_size(640, 480);
    vare::create_gfx();
    const corvane::WindowHandle window = vare::create_window(nullptr);
    SDL_DisplayMode mode{};
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0) << SDL_GetError();
    testtools::GuestMemory memory;
    ASSERT_NE(memory.base, MAP_FAILED);
    std::thread([&] {
        std::unique_ptr<corvane::renderer::RendererContext> context;
        vare::create_render_context(context, memory.base, window, false);
        ASSERT_TRUE(context && context->valid());
        context->update_screen();
        context->shutdown();
    }).join();

    // lavapipe has no programmable sample locations: the choice is not available.
    EXPECT_TRUE(graphics.is_option_disabled(msaa));
    EXPECT_EQ(graphics.get_option_value_description(msaa), "Not available (missing sample positions support)");
    // The display's rate as SDL reports it (Xvfb reports none: the description then keeps 60).
    const int rate = mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    EXPECT_EQ(graphics.get_option("rr_option").description, zephroui::config::make_framerate_description(rate))
        << "SDL reports " << mode.refresh_rate << " Hz";
    fs::remove_all(data);
}

} // namespace
