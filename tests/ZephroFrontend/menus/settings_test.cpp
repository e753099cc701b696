// The settings registry, its tabbed modal and the General, Graphics and Sound tabs, created as
// the program creates them (with stand-ins for the Controls and Mods tabs) over a scratch app
// folder. The first test runs before anything is created; the rest share one start-up.
#include "menus_test_support.h"

#include "zephromenus/config_options.h"
#include "zephromenus/config_registry.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

#include "corvane/renderer_context.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using namespace zephroui;
using namespace menustest;
namespace cfg = zephroui::config;
using zephro::config::Config;
using zephro::config::ConfigValue;
using zephro::config::OptionChangeContext;

// Runs the settings stores, their JSON files, the tabbed modal and the renderer's copy of the
// graphics values as one system. The first test needs nothing to exist; after it, the fixture
// builds the tabs and modal once, and the later tests share them, so a test that changes a store
// puts its values back. Edits go through a shown page with pick() or straight into a store.
// Graphics edits stay temporary until they are applied or saved, and then reach both the file and
// the renderer. frame() runs between an action and the checks on what is shown.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns. Old content is replaced, and binary mode keeps the bytes as given, a byte-order mark
// included.
void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns a marker text when the call does not throw, so a missing exception shows up as a plain
// mismatch. An exception that is not a runtime_error passes through and fails the test.
std::string thrown_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// It has a suite name of its own because the Settings fixture would create everything before its
// first test. It also has to stand first in the file, as the errors exist only until that start-up
// has run.
TEST(SettingsBeforeStartUp, EveryMisuseThrowsItsText) {
    const std::string graphics = "Graphics config has not been created yet. Call create_graphics_tab() first.";
    const std::string general = "General config has not been created yet. Call create_general_tab() first.";
    const std::string modal = "Config modal has not been initialized.";
    // The calls are stored as functions so that one loop can run them, and each text is compared
    // as a whole.
    const struct {
        const char* call;
        std::function<void()> run;
        std::string text;
    } cases[] = {
        {"get_config", [] { cfg::get_config("nope"); }, "Could not find config with ID 'nope'."},
        {"init_modal", [] { cfg::init_modal(); },
         "Configurations have not been loaded. Call zephroui::config::finalize() first."},
        {"get_modal_context", [] { cfg::get_modal_context(); }, modal},
        {"open_modal", [] { cfg::open_modal(); }, modal},
        {"get_modal", [] { cfg::get_modal(); }, modal},
        {"set_tab", [] { cfg::set_tab("mods"); }, "No tab with ID 'mods' has been added to the config modal."},
        {"get_main_volume", [] { cfg::get_main_volume(); },
         "sound config has not been created yet. Call create_sound_tab() first."},
        {"get_joystick_deadzone", [] { cfg::get_joystick_deadzone(); }, general},
        {"is_background_input_enabled", [] { cfg::is_background_input_enabled(); }, general},
        {"apply_graphics_config", [] { cfg::apply_graphics_config(); }, graphics},
        {"toggle_fullscreen", [] { cfg::toggle_fullscreen(); }, graphics},
        {"set_msaa_availability", [] { cfg::set_msaa_availability(true); }, graphics},
        {"update_framerate_description", [] { cfg::update_framerate_description(60); }, graphics},
        {"get_graphics_option_value", [] { cfg::get_graphics_option_value("res_option", OptionChangeContext::Load); }, graphics},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown_text(c.run), c.text) << c.call;
}

// The program's start-up: tabs in order, stand-ins for Controls and Mods, then finalize; the UI
// builds the prompt and the modal.
struct StartUp {
    std::filesystem::path folder;
    // Address of the General store as taken before the later tabs were added. A test compares it
    // with a new lookup to show that adding tabs does not move the store.
    Config* early_general = nullptr;
    // Counts the calls of the Controls tab's close callback. It runs on across tests, so a test
    // compares it before and after.
    int controls_closed = 0;
};
// Set once by the first suite set-up and kept until the process ends, because the registry and
// modal can be created only once.
StartUp* start_up = nullptr;

class Settings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A repeated run in the same process calls this again, and a second finalize() or
        // init_modal() would throw.
        if (start_up)
            return;
        start_up = new StartUp;
        start_up->folder = make_app_folder("settings");
        // With these flags the General tab has the rumble and gyro options but no mouse
        // sensitivity, as the defaults test confirms.
        start_up->early_general = &cfg::create_general_tab({true, true, false}, "General");
        auto stand_in = [](ContextId context, Element* parent) {
            context.create_element<Label>(parent, std::string("stand-in"), LabelStyle::Normal);
        };
        // The callback has no captures and reaches the counter through the global pointer.
        cfg::add_config_tab("Controls", "controls", stand_in, nullptr, [](TabCloseContext) { ++start_up->controls_closed; });
        cfg::create_graphics_tab("Graphics");
        cfg::create_sound_tab("Sound");
        cfg::add_config_tab("Mods", "mods", stand_in);
        // finalize() has to follow the last tab and come before init_modal(), which throws while
        // the configurations are not loaded.
        cfg::finalize();
        init_prompt();
        cfg::init_modal();
    }
    void TearDown() override {
        if (is_context_shown(get_prompt_context()))
            hide_context(get_prompt_context());
        TabbedModal* modal = cfg::get_modal();
        if (modal->is_open_now()) {
            Config& graphics = cfg::get_config("graphics");
            // Reverting comes before closing: with unapplied graphics edits, close() would refuse
            // and show the prompt, and the modal would stay open for the next test.
            graphics.revert_changes();
            uitest::Open open(modal->get_context());
            modal->close();
        }
        frame();
    }
    static std::filesystem::path file(const char* name) { return start_up->folder / name; }
    static void frame() {
        uitest::process(cfg::get_modal_context());
        uitest::process(get_prompt_context());
        uitest::update();
    }
    static ConfigPageOptionsMenu* shown_page() {
        Element* body = cfg::get_modal()->get_body();
        if (body->get_children().empty())
            return nullptr;
        return dynamic_cast<ConfigPageOptionsMenu*>(body->get_children()[0]);
    }
    // Needs an options page on screen, since shown_page() is not checked. The result is null for
    // an unknown id and for a row that is not an enum.
    static ConfigOptionEnum* enum_row(const std::string& id) {
        for (ConfigOptionElement* row : shown_page()->get_rows())
            if (row->get_option_id() == id)
                return dynamic_cast<ConfigOptionEnum*>(row);
        return nullptr;
    }
    // Picks a choice on the shown page as a click would.
    static void pick(const std::string& id, uint32_t index) {
        uitest::Open open(cfg::get_modal_context());
        // The row is used unchecked, so the tab that holds this option has to be the shown one.
        enum_row(id)->get_radio()->set_index_internal(index, false, true);
    }
    // Only asks for the tab. An unknown id or unapplied graphics edits leave the old one active,
    // so tests check active_id() afterwards.
    static void switch_to(const std::string& id) {
        {
            uitest::Open open(cfg::get_modal_context());
            cfg::set_tab(id);
        }
        frame();
    }
    static std::string active_id() {
        // The modal gives an index, so this list has to keep the order in which SetUpTestSuite
        // adds the tabs.
        const char* ids[] = {"general", "controls", "graphics", "sound", "mods"};
        return ids[cfg::get_modal()->get_active_tab()];
    }
    static void open() {
        {
            uitest::Open open(cfg::get_modal_context());
            cfg::open_modal();
        }
        frame();
    }
};

// Has to be the first Settings test, because the later ones rewrite and delete these files.
TEST_F(Settings, AFreshFolderGetsTheDefaultsInEveryFile) {
    // Python parses the file and prints it with sorted keys, so the check covers names and values
    // and does not depend on the order or spacing the program writes.
    const char* dump = "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(json.dumps(d, sort_keys=True))\n";
    EXPECT_EQ(python(dump, file("general.json")),
              "{\"background_input_mode\": \"On\", \"debug_mode\": false, \"gyro_sensitivity\": 25, "
              "\"joystick_deadzone\": 5, \"rumble_strength\": 25}\n");
    EXPECT_EQ(python(dump, file("graphics.json")),
              "{\"api_option\": \"Auto\", \"ar_option\": \"Expand\", \"developer_mode\": false, \"ds_option\": 0, "
              "\"hpfb_option\": \"Off\", \"hr_option\": \"Clamp16x9\", \"msaa_option\": \"MSAA2X\", \"res_option\": "
              "\"Auto\", \"rr_manual_value\": 60, \"rr_option\": \"Display\", \"wm_option\": \"Windowed\"}\n");
    EXPECT_EQ(python(dump, file("sound.json")), "{\"main_volume\": 100}\n");
    EXPECT_EQ(cfg::get_main_volume(), 100.0);
    EXPECT_TRUE(cfg::has_rumble_strength_option());
    EXPECT_FALSE(cfg::has_mouse_sensitivity_option());
    EXPECT_EQ(cfg::get_rumble_strength(), 25.0);
    EXPECT_EQ(cfg::get_joystick_deadzone(), 5.0);
    EXPECT_TRUE(cfg::is_background_input_enabled());
    EXPECT_FALSE(cfg::get_debug_mode());
    // The store handed out before the later tabs existed is still the General store.
    EXPECT_EQ(start_up->early_general, &cfg::get_config("general"));
    EXPECT_EQ(start_up->early_general, &cfg::get_general_config());

    // The renderer got the loaded values, and the downsampling text shows without an edit.
    const corvane::renderer::GraphicsConfig sent = corvane::renderer::get_graphics_config();
    EXPECT_EQ(sent.res_option, 2);
    EXPECT_EQ(sent.wm_option, 0);
    EXPECT_EQ(sent.hr_option, 1);
    EXPECT_EQ(sent.api_option, corvane::renderer::GraphicsApi::Auto);
    EXPECT_EQ(sent.ar_option, 1);
    EXPECT_EQ(sent.msaa_option, 1);
    EXPECT_EQ(sent.rr_option, 1);
    EXPECT_EQ(sent.hpfb_option, 2);
    EXPECT_EQ(sent.rr_manual_value, 60);
    EXPECT_EQ(sent.ds_option, 0);
    Config& graphics = cfg::get_config("graphics");
    // The description and disabled checks take an option's index, so the id is looked up in the
    // schema first.
    const std::size_t ds = graphics.get_config_schema().options_by_id.at("ds_option");
    EXPECT_EQ(graphics.get_option_value_description(ds), "Downsampling is not available at auto resolution");
    EXPECT_TRUE(graphics.is_option_disabled(ds));
    EXPECT_TRUE(graphics.is_option_hidden(graphics.get_config_schema().options_by_id.at("rr_manual_value")));

    // Both start-up steps refuse a second call.
    EXPECT_EQ(thrown_text([] { cfg::finalize(); }), "Configurations have already been loaded.");
    EXPECT_EQ(thrown_text([] { cfg::init_modal(); }), "Config modal has already been initialized.");
}

TEST_F(Settings, TheModalHasEveryTabAndItsHeaderButtons) {
    TabbedModal* modal = cfg::get_modal();
    std::vector<std::string> names;
    {
        // The layout lock is held while the tab elements and their text are read, and it is
        // released at the end of this block.
        LayoutLock lock(layout_mutex());
        for (Tab* tab : modal->get_tab_set()->get_tabs())
            names.push_back(tab->get_children().empty() ? "" : inner(tab->get_children()[0]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"General", "Controls", "Graphics", "Sound", "Mods"}));
    // The buttons are counted from the end, so others may stand before them: Quit is second to
    // last and the X is last.
    const auto& right = modal->get_header()->get_right()->get_children();
    ASSERT_GE(right.size(), 2u);
    // Quitting is named beside its icon; closing is the X icon alone.
    auto* quit = dynamic_cast<PillButton*>(right[right.size() - 2]);
    auto* close = dynamic_cast<IconButton*>(right.back());
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(close, nullptr);
    // Icon sources resolve against the assets folder, the base of every context's document:
    // each names one of the icons kept there, as it stands.
    const std::string assets = ZEPHRO_SOURCE_DIR "/lib/ZephroFrontend/zephroui/assets/";
    const std::pair<Svg*, const char*> icons[] = {{quit->get_icon(), "icons/Quit.svg"}, {close->get_icon(), "icons/X.svg"}};
    for (const auto& [icon, expected] : icons) {
        LayoutLock lock(layout_mutex());
        // Reads the attribute as it was set, before any path is resolved, so the same text can be
        // joined to the assets folder and looked up on disk.
        const std::string src = icon->get_base_element()->GetAttribute<std::string>("src", "");
        EXPECT_EQ(src, expected);
        EXPECT_TRUE(std::filesystem::is_regular_file(assets + src)) << src;
    }
    bool named = false;
    // The children are searched for the label, so its place beside the icon does not matter.
    for (Element* child : quit->get_children())
        named = named || (child->get_type_name() == "Label" && inner(child) == "Quit");
    EXPECT_TRUE(named);
    // The first tab is the active one; an unknown id leaves it alone.
    open();
    // The two icons sit at the bar's end.
    EXPECT_GT(right.back()->get_absolute_left(), right[right.size() - 2]->get_absolute_left());
    EXPECT_GT(right.back()->get_absolute_left() + right.back()->get_client_width(), 1100.0f);
    EXPECT_EQ(active_id(), "general");
    // With the tabs in place an unknown id is ignored, whereas set_tab() threw in the test before
    // start-up.
    switch_to("nothing");
    EXPECT_EQ(active_id(), "general");
    // Quit asks first, also with no game running; Cancel keeps everything as it was.
    widgettest::click(quit);
    frame();
    ASSERT_TRUE(is_context_shown(get_prompt_context()));
    {
        uitest::Open open(get_prompt_context());
        // Cancel is sent its click inside the prompt's own context, which is separate from the
        // modal's.
        get_prompt_cancel_button()->process_event(Event::click_event(0, 0));
    }
    frame();
    EXPECT_FALSE(is_context_shown(get_prompt_context()));
    EXPECT_TRUE(modal->is_open_now());
    // The X icon closes the modal.
    widgettest::click(right.back());
    frame();
    EXPECT_FALSE(modal->is_open_now());
    EXPECT_FALSE(is_context_shown(modal->get_context()));
}

TEST_F(Settings, LeavingGeneralSoundOrControlsWritesAtOnce) {
    open();
    ASSERT_NE(shown_page(), nullptr);
    for (const char* leave : {"general", "controls", "sound"}) {
        SCOPED_TRACE(leave);
        switch_to(leave);
        // The files are deleted only after the tab is reached, because leaving the tab before it
        // may have written one. What exists after the next switch was written by leaving this tab:
        // for "sound", sound.json alone.
        std::filesystem::remove(file("general.json"));
        std::filesystem::remove(file("sound.json"));
        const int controls_before = start_up->controls_closed;
        switch_to("mods");
        EXPECT_EQ(active_id(), "mods");
        EXPECT_EQ(std::filesystem::exists(file("general.json")), std::string(leave) == "general");
        EXPECT_EQ(std::filesystem::exists(file("sound.json")), std::string(leave) == "sound");
        EXPECT_EQ(start_up->controls_closed - controls_before, std::string(leave) == "controls" ? 1 : 0);
    }
    // Off for background input holds at once, without an Apply step.
    switch_to("general");
    // Index 0 is Off and 1 is On. The getter is read right after the pick, with no frame or save
    // between.
    pick("background_input_mode", 0);
    EXPECT_FALSE(cfg::is_background_input_enabled());
    pick("background_input_mode", 1);
    EXPECT_TRUE(cfg::is_background_input_enabled());
}

TEST_F(Settings, LeavingGraphicsWithUnappliedEditsAsksToApplyOrDiscard) {
    open();
    switch_to("graphics");
    ASSERT_NE(shown_page(), nullptr);
    Config& graphics = cfg::get_config("graphics");
    const std::string before = read_file(file("graphics.json"));

    struct Case {
        const char* what;
        bool apply;
        bool closing;
        uint32_t resolution; // picked on the page
    };
    // The resolution indexes are 0 for Original, 1 for Original2x and 2 for Auto. Each case picks
    // one that differs from the value applied at that point, since otherwise there would be
    // nothing to ask about.
    const Case cases[] = {
        {"switch, discard", false, false, 0},
        {"switch, apply", true, false, 1},
        {"close, discard", false, true, 0},
        {"close, apply", true, true, 2},
    };
    // Follows the value that should hold after each case: it starts at 2, a discard keeps 2, an
    // apply makes it 1, a discard keeps 1, and the last apply brings back 2, the value the other
    // tests expect.
    uint32_t applied = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A closing case ends with the modal closed, so the next one opens it again and returns to
        // Graphics.
        if (!cfg::get_modal()->is_open_now()) {
            open();
            switch_to("graphics");
        }
        const std::string file_before = read_file(file("graphics.json"));
        pick("res_option", c.resolution);
        frame();
        EXPECT_TRUE(shown_page()->get_apply_button()->is_enabled());
        if (c.closing) {
            uitest::Open open(cfg::get_modal_context());
            // A false result means that the close was held back and the prompt is asking first.
            EXPECT_FALSE(cfg::get_modal()->close());
        } else {
            switch_to("sound");
        }
        frame();
        // The tab switch is held back too: Graphics stays active behind the prompt.
        EXPECT_EQ(active_id(), "graphics");
        ASSERT_TRUE(is_context_shown(get_prompt_context()));
        const std::string prompt = inner(get_prompt_context().get_root_element());
        EXPECT_NE(prompt.find("Graphics options have unapplied changes."), std::string::npos);
        EXPECT_NE(prompt.find("Would you like to apply or discard the changes?"), std::string::npos);
        EXPECT_EQ(inner(get_prompt_confirm_button()->get_label()), "Apply");
        EXPECT_EQ(inner(get_prompt_cancel_button()->get_label()), "Discard");
        // Discard has the initial focus, so applying takes a deliberate move.
        EXPECT_EQ(get_prompt_context().get_autofocus_element(), get_prompt_cancel_button());

        widgettest::click(c.apply ? get_prompt_confirm_button() : get_prompt_cancel_button());
        frame();
        if (c.apply)
            applied = c.resolution;
        EXPECT_FALSE(graphics.has_unapplied_changes());
        // The applied value, the temporary value and the renderer's copy have to agree after
        // either answer. A discard has to undo the temporary value as well as leave the applied
        // one alone.
        EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("res_option")), applied);
        EXPECT_EQ(std::get<uint32_t>(graphics.get_temp_option_value("res_option")), applied);
        EXPECT_EQ(corvane::renderer::get_graphics_config().res_option, int32_t(applied));
        if (c.apply)
            EXPECT_NE(read_file(file("graphics.json")).find(applied == 1 ? "\"Original2x\"" : "\"Auto\""), std::string::npos);
        else
            EXPECT_EQ(read_file(file("graphics.json")), file_before);
        // A close ends by itself once the prompt is answered; a switch stays and then goes through.
        EXPECT_EQ(cfg::get_modal()->is_open_now(), !c.closing);
        // The first switch is not carried out once the prompt is answered, so it is asked for
        // again, and with nothing unapplied it goes through. Going back to Graphics prepares the
        // next case.
        if (!c.closing) {
            EXPECT_EQ(active_id(), "graphics");
            switch_to("sound");
            EXPECT_EQ(active_id(), "sound");
            switch_to("graphics");
        }
    }
    (void)before;
}

TEST_F(Settings, FullScreenToggleSendsOnlyTheWindowModeAndWritesNothing) {
    open();
    switch_to("graphics");
    Config& graphics = cfg::get_config("graphics");
    const std::string bytes = read_file(file("graphics.json"));
    // Leaves an unapplied resolution in the store, to show that the toggle does not carry it
    // along.
    pick("res_option", 0);
    cfg::toggle_fullscreen();
    corvane::renderer::GraphicsConfig sent = corvane::renderer::get_graphics_config();
    EXPECT_EQ(sent.wm_option, 1);
    // The renderer still has the applied Auto (2) and not the picked 0, although the window mode
    // went out at once.
    EXPECT_EQ(sent.res_option, 2);
    EXPECT_TRUE(graphics.has_unapplied_changes());
    EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("res_option")), 2u);
    // A second toggle returns to windowed mode, so the shared store ends where it began.
    cfg::toggle_fullscreen();
    EXPECT_EQ(corvane::renderer::get_graphics_config().wm_option, 0);
    EXPECT_EQ(read_file(file("graphics.json")), bytes);
    graphics.revert_changes();
}

TEST_F(Settings, DownsamplingTextFollowsTemporaryAndAppliedValues) {
    Config& graphics = cfg::get_config("graphics");
    const std::size_t ds = graphics.get_config_schema().options_by_id.at("ds_option");
    // The text multiplies the base height by the factor: 240p times 2 is 480p, and 480p times 4 is
    // named 4K. Factor 0 gives no text, and resolution 2 gives the same notice whatever the
    // factor.
    const struct {
        uint32_t resolution;
        uint32_t factor;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {0, 2, "Rendered in 480p and scaled to 240p"},
        {0, 4, "Rendered in 960p and scaled to 240p"},
        {1, 0, ""},
        {1, 2, "Rendered in 960p and scaled to 480p"},
        {1, 4, "Rendered in 4K and scaled to 480p"},
        {2, 0, "Downsampling is not available at auto resolution"},
        {2, 2, "Downsampling is not available at auto resolution"},
        {2, 4, "Downsampling is not available at auto resolution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " " << c.factor);
        graphics.set_option_value("res_option", c.resolution);
        graphics.set_option_value("ds_option", c.factor);
        // Checked before the save, when both values are still temporary, and again after it, so
        // the text has to be right at both stages.
        EXPECT_EQ(graphics.get_option_value_description(ds), c.text);
        EXPECT_EQ(graphics.is_option_disabled(ds), c.resolution == 2);
        graphics.save_config();
        EXPECT_EQ(graphics.get_option_value_description(ds), c.text);
        // The factor is passed on even at auto resolution, where the option is disabled: the case
        // {2, 4} still sends 4.
        EXPECT_EQ(corvane::renderer::get_graphics_config().ds_option, int32_t(c.factor));
        // repr would show a floating-point number as 2.0, so this also checks that the file holds
        // the factor as an integer.
        EXPECT_EQ(python("import json,sys; print(repr(json.load(open(sys.argv[1]))['ds_option']))", file("graphics.json")),
                  std::to_string(c.factor) + "\n");
    }
    // Back to the defaults, Auto resolution and no downsampling, for the tests that follow.
    graphics.set_option_value("res_option", uint32_t(2));
    graphics.set_option_value("ds_option", uint32_t(0));
    graphics.save_config();
}

TEST_F(Settings, MsaaChoicesAndTheFramerateText) {
    Config& graphics = cfg::get_config("graphics");
    const std::size_t msaa = graphics.get_config_schema().options_by_id.at("msaa_option");
    // The level is the highest choice allowed: 0 disables both 2x and 4x, 1 leaves 2x, and 2 or
    // more leaves both. Without support the whole option is disabled and its single choices are
    // left as they were.
    const struct {
        bool supported;
        int32_t level;
        bool option_disabled;
        bool two_disabled;
        bool four_disabled;
    } cases[] = {
        {true, 0, false, true, true},   {true, 1, false, false, true},  {true, 2, false, false, false},
        {true, 3, false, false, false}, {false, 2, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.supported << " " << c.level);
        // Clears what the previous case disabled, so that each case shows the effect of its own
        // call alone.
        graphics.set_option_disabled("msaa_option", false);
        graphics.set_option_value_description("msaa_option", "");
        graphics.set_enum_value_disabled("msaa_option", 1, false);
        graphics.set_enum_value_disabled("msaa_option", 2, false);
        cfg::set_msaa_choices(c.supported, c.level);
        EXPECT_EQ(graphics.is_option_disabled(msaa), c.option_disabled);
        EXPECT_FALSE(graphics.is_enum_value_disabled(msaa, 0));
        EXPECT_EQ(graphics.is_enum_value_disabled(msaa, 1), c.two_disabled);
        EXPECT_EQ(graphics.is_enum_value_disabled(msaa, 2), c.four_disabled);
        EXPECT_EQ(graphics.get_option_value_description(msaa),
                  c.supported ? "" : "Not available (missing sample positions support)");
    }
    // The last case leaves the option disabled with its notice, so both are cleared for later
    // tests.
    graphics.set_option_disabled("msaa_option", false);
    graphics.set_option_value_description("msaa_option", "");

    const std::string start = graphics.get_option("rr_option").description;
    EXPECT_EQ(start, cfg::make_framerate_description(60));
    cfg::update_framerate_description(144);
    const std::string end = "<zephro-color primary>Detected display refresh rate: 144hz</zephro-color>";
    for (const char* id : {"rr_option", "rr_manual_value"}) {
        const std::string text = graphics.get_option(id).description;
        // Guards the subtraction below: with a shorter text the unsigned difference would wrap
        // round and substr would throw.
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << id;
        // The first sentence has 34 characters including its closing space. Only the start and end
        // are compared, which leaves the middle free to differ between the two options.
        EXPECT_EQ(text.substr(0, 34), "Sets the game's output framerate. ");
    }
    cfg::update_framerate_description(60);
}

TEST_F(Settings, HostileSettingsFilesLoadAndFallBack) {
    Config& graphics = cfg::get_config("graphics");
    Config& sound = cfg::get_config("sound");
    // Loaded before each case. Its values 0, 2 and 100 differ from the defaults 2, 0 and 60, so
    // keeping the old values can be told from falling back.
    const std::string known = R"({"res_option":"Original","ds_option":2,"rr_manual_value":100,"rr_option":"Manual"})";
    const std::string bom = "\xEF\xBB\xBF";
    // A number beyond double makes the whole file unreadable, so nothing changes. 1e308 still fits
    // a double and is held to 240, and as a factor it means off. A member left out takes its
    // default, which is why the factor cases give 60, and 2.7 is cut to 2.
    const struct {
        const char* what;
        std::string text;
        int32_t res;
        int32_t ds;
        int32_t manual;
    } cases[] = {
        // Unreadable files: the store keeps what it held.
        {"empty", "", 0, 2, 100},
        {"only a brace", "{", 0, 2, 100},
        {"NaN", R"({"rr_manual_value": NaN})", 0, 2, 100},
        {"beyond double", R"({"res_option":"Original","rr_manual_value": 1e999, "ds_option": 1e999})", 0, 2, 100},
        // Members of the wrong type take their defaults.
        {"wrong types", R"({"res_option": 5, "ds_option": "x", "rr_manual_value": "fast", "rr_option": [1]})", 2, 0, 60},
        // Numbers outside the range are held to it; factors other than 0, 2 and 4 are off.
        {"huge numbers", R"({"res_option":"Original","rr_manual_value": 1e308, "ds_option": 1e308})", 0, 0, 240},
        {"below the range", R"({"res_option":"Original","rr_manual_value": -500, "ds_option": -2})", 0, 0, 20},
        {"byte-order mark", bom + R"({"res_option":"Original2x","ds_option":4,"rr_manual_value":30})", 1, 4, 30},
        {"factor 3", R"({"res_option":"Original","ds_option":3})", 0, 0, 60},
        {"factor 2.7", R"({"res_option":"Original","ds_option":2.7})", 0, 2, 60},
        {"factor true", R"({"res_option":"Original","ds_option":true})", 0, 0, 60},
        {"factor null", R"({"res_option":"Original","ds_option":null})", 0, 0, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file("graphics.json"), known);
        // The backup is removed along with each rewrite, so that only the text written here can
        // supply the values.
        std::filesystem::remove(file("graphics.json.bak"));
        {
            // The load runs under the lock for option updates, in its own block so that the lock
            // is gone before the file is rewritten.
            std::lock_guard lock(cfg::option_updates_mutex());
            ASSERT_TRUE(graphics.load_config());
        }
        write_file(file("graphics.json"), c.text);
        std::filesystem::remove(file("graphics.json.bak"));
        {
            std::lock_guard lock(cfg::option_updates_mutex());
            // The result is not checked, because the table mixes files that load with files that
            // do not.
            graphics.load_config();
        }
        // Nothing is saved after the load, so loading alone has to leave the right values with the
        // renderer.
        const corvane::renderer::GraphicsConfig sent = corvane::renderer::get_graphics_config();
        EXPECT_EQ(sent.res_option, c.res);
        EXPECT_EQ(sent.ds_option, c.ds);
        EXPECT_EQ(sent.rr_manual_value, c.manual);
    }
    // A value that never came from a file still reaches the renderer converted safely.
    graphics.set_option_value("rr_manual_value", std::numeric_limits<double>::quiet_NaN());
    graphics.save_config();
    // NaN cannot become an integer, so the renderer is given the default of 60.
    EXPECT_EQ(corvane::renderer::get_graphics_config().rr_manual_value, 60);
    graphics.set_option_value("rr_manual_value", 60.0);
    // Starts the file afresh and saves the defaults. The frame rate choice is reset too, because
    // the known text set it to Manual.
    std::filesystem::remove(file("graphics.json"));
    std::filesystem::remove(file("graphics.json.bak"));
    graphics.set_option_value("res_option", uint32_t(2));
    graphics.set_option_value("ds_option", uint32_t(0));
    graphics.set_option_value("rr_option", uint32_t(1));
    graphics.save_config();

    // The volume is held between 0 and 100 and keeps its fraction, as 42.5 shows. Text in place of
    // a number gives the default of 100.
    const struct {
        std::string text;
        double volume;
    } volumes[] = {{R"({"main_volume": 1e308})", 100},
                   {R"({"main_volume": -5})", 0},
                   {R"({"main_volume": 42.5})", 42.5},
                   {bom + R"({"main_volume": 7})", 7},
                   {R"({"main_volume": "loud"})", 100}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.text);
        write_file(file("sound.json"), v.text);
        sound.load_config();
        EXPECT_EQ(cfg::get_main_volume(), v.volume);
    }
    // Set directly without a load or save, so the getter has to hold the value within the range by
    // itself.
    sound.set_option_value("main_volume", std::numeric_limits<double>::infinity());
    EXPECT_EQ(cfg::get_main_volume(), 100.0);
    sound.set_option_value("main_volume", 100.0);
    sound.save_config();
}

// A thread standing in for the Gfx Thread reports device facts while the UI thread runs the
// Graphics page's frames.
TEST_F(Settings, GfxThreadHelpersMeetThePageSafely) {
    open();
    switch_to("graphics");
    ASSERT_NE(shown_page(), nullptr);
    // Atomic because the test thread sets it while the other thread polls it.
    std::atomic<bool> stop{false};
    // Captures by reference, so the thread has to be joined before this function's locals go. The
    // ASSERT that could end the test early stands before the thread starts.
    std::thread gfx([&] {
        uint32_t rate = 60;
        while (!stop.load()) {
            cfg::set_msaa_availability(true);
            cfg::update_framerate_description(rate);
            // Switching between 60 and 144 makes each call bring a different text.
            rate = rate == 60 ? 144 : 60;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Every twentieth frame picks a choice, alternating between 0 and 1: ten picks in 200
        // frames, made while the other thread changes the same option's availability.
        if (i % 20 == 0)
            pick("msaa_option", uint32_t(i / 20 % 2));
        frame();
    }
    stop = true;
    gfx.join();
    // Runs once more after the join, so updates queued since the last frame are taken in before
    // the queue is checked for being empty.
    frame();
    EXPECT_TRUE(cfg::get_config("graphics").pending_updates.empty());
    // The thread may have stopped after reporting 144, so the text for 60 is put back.
    cfg::update_framerate_description(60);
    frame();
}

} // namespace
