// The Controls tab in single-player mode, as the program builds it: the settings modal with the
// General and Controls tabs over a scratch app folder, the real input layer with an SDL virtual
// controller, and key and button events through the input layer's own event pump.
#include "input_test_util.h"
#include "menus_test_support.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/controls_page.h"
#include "zephromenus/player_assignment.h"
#include "zephroui/ui_frame.h"

#include "zephroinput/binding_scan.h"
#include "zephroinput/profiles.h"

#include "rml/Property.h"

#include <cmath>

namespace {

using namespace zephroui;
using namespace menustest;
namespace cfg = zephroui::config;
using zephroinput::GameInput;
using zephroinput::InputBinding;

// Drives the controls page with clicks, hovers, pad buttons and keys, and checks that three places
// agree: the binding stored in the input layer, the text on the binding button and the recording
// state of the page. The modal and its tabs are built once for the suite and shared through the
// menu library's globals, while SetUp reloads the controls and builds a new page before each test.
// A captured press or key changes the input layer first; the tests then run frame(), which carries
// out the queued updates, before they look at the page.
std::filesystem::path app_folder;
// One second in nanoseconds, handed out by the time_since_start hook. No test here changes it, so
// the time that hook reports stands still.
int64_t input_clock_ns = 1'000'000'000;

class Controls : public input_test::InputTest {
protected:
    static void SetUpTestSuite() {
        InputTest::SetUpTestSuite();
        zephroinput::testing::reset_state();
        app_folder = make_app_folder("controls");
        cfg::create_general_tab({true, true, false}, "General");
        cfg::create_controls_tab("Controls");
        cfg::finalize();
        start_shown_contexts_for_tests();
        cfg::init_modal();
    }

    void SetUp() override {
        InputTest::SetUp();
        zephroinput::HostHooks hooks = input_test::recording_hooks();
        hooks.time_since_start = [] { return input_clock_ns; };
        hooks.queue_event = nullptr;
        // These two hooks lead to the real menu functions instead of recorders, so an update the
        // input layer asks for is queued on the live page and runs in the next frame().
        hooks.close_assign_players_modal = close_assign_players_modal;
        hooks.queue_controls_page_update = queue_live_controls_page_update;
        zephroinput::set_host_hooks(hooks);
        zephroinput::set_single_player_mode(true);
        zephroinput::load_controls(app_folder / "controls.json");
        // The recording dot test leaves the widget clock at 3000 ms, so it is put back before each
        // test.
        widgettest::set_clock_ms(0);
        // A fresh page on the Controls tab, in an open modal.
        cfg::set_tab("general");
        // The previous test may have ended on Controls. This frame lets the move to General take
        // effect before the tab is set back.
        frame();
        cfg::set_tab("controls");
        cfg::open_modal();
        frame();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use page()
        // without a null check.
        ASSERT_NE(page(), nullptr);
    }

    void TearDown() override {
        // A test can end with a capture still running, as the recording dot test does. Without the
        // cancel, the next test's first key or button could be taken as a binding.
        zephroinput::cancel_binding_scan();
        InputTest::TearDown();
    }

    // Read anew on each call, because a tab change builds another page and a pointer kept across
    // it would be stale.
    static ConfigPageControls* page() { return live_controls_page; }

    // One UI frame of the modal: its queued updates, then layout.
    static void frame() {
        uitest::process(cfg::get_modal_context());
        uitest::update();
    }

    static GameInputRow* row(GameInput input) {
        for (GameInputRow* r : page()->get_rows())
            if (r->get_input() == input)
                return r;
        return nullptr;
    }

    // The input must have a row on the page: row() gives null for one that has none, and the
    // result is used here unchecked. Slots are 0 and 1.
    static BindingButton* binding(GameInput input, int slot) { return row(input)->get_binding_buttons().at(slot); }

    // Scrolls the element into the mappings' view, then clicks or hovers its centre.
    static void reveal(Element* e) {
        {
            // The guard's scope ends before the update below, so the context is closed again when
            // the layout runs with the new scroll position.
            uitest::Open open(cfg::get_modal_context());
            e->scroll_into_view(false);
        }
        uitest::update();
    }
    static void click(Element* e) {
        reveal(e);
        widgettest::click(e);
    }

    // Hovers the row itself (its left padding), not one of its children.
    static void hover_edge(Element* e) {
        reveal(e);
        int x, y;
        {
            uitest::Open open(cfg::get_modal_context());
            x = int(e->get_absolute_left()) + 4;
            y = int(e->get_absolute_top() + e->get_client_height() / 2);
        }
        uitest::move_mouse(x, y);
    }

    static void push(const SDL_Event& event) {
        // SDL_PushEvent takes a non-const pointer, hence the copy. It returns 1 when the event was
        // queued, 0 when a filter dropped it and a negative value on error. A failed assertion
        // leaves only this helper; the calling test goes on.
        SDL_Event copy = event;
        ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
        zephroinput::handle_events();
    }

    // The resource id of the hint bar's first hint: a new one after every rebuild.
    static uint32_t first_hint_id() {
        const auto& hints = cfg::get_modal()->get_hint_bar()->get_children();
        return hints.empty() ? 0 : hints.front()->get_resource_id().id;
    }

    static void press_pad_button(input_test::VirtualPad& pad, int button) {
        pad.set_button(button, true);
        // Pumping after the press and again after the release lets the input layer see both
        // states, and the pad is left with the button up for the next press.
        pump();
        pad.set_button(button, false);
        pump();
    }
};

TEST_F(Controls, SinglePlayerPageShowsTheControllerProfileWithoutHeader) {
    EXPECT_FALSE(displayed(page()->get_header()));
    EXPECT_TRUE(displayed(page()->get_footer()));
    EXPECT_EQ(page()->get_edited_profile(), zephroinput::get_sp_controller_profile());
    ASSERT_EQ(page()->get_rows().size(), 24u);
    ASSERT_EQ(page()->get_row_wrappers().size(), 2u);
    EXPECT_TRUE(displayed(page()->get_row_wrappers()[1]));
    // Every glyph shows the profile's binding; a slot without one is an empty button.
    for (GameInputRow* r : page()->get_rows())
        for (int slot = 0; slot < 2; ++slot) {
            const InputBinding b = zephroinput::get_input_binding(page()->get_edited_profile(), r->get_input(), slot);
            BindingButton* button = r->get_binding_buttons()[slot];
            EXPECT_EQ(button->get_binding_text(), b.to_string()) << int(r->get_input()) << " " << slot;
            // The question icon belongs to a binding whose text is UNKNOWN. An empty slot gives an
            // empty text instead and must show no icon.
            EXPECT_EQ(displayed(button->get_question_icon()), b.to_string() == "UNKNOWN");
        }
    // Toggle Menu and Accept (Menu) reset; every other row clears.
    for (GameInputRow* r : page()->get_rows()) {
        const bool reset = r->get_input() == GameInput::TOGGLE_MENU || r->get_input() == GameInput::ACCEPT_MENU;
        // The style tells the two actions apart: Warning on rows that go back to their defaults,
        // Danger on rows that lose their bindings.
        // RowButtonsClearOrResetTheInputAndRefreshTheGlyphs clicks one of each.
        EXPECT_EQ(r->get_reset_or_clear_button()->get_button_style(), reset ? ButtonStyle::Warning : ButtonStyle::Danger);
    }
}

TEST_F(Controls, ClickedBindingCapturesTheNextControllerButtonEndToEnd) {
    input_test::VirtualPad& pad = attach();
    BindingButton* button = binding(GameInput::A, 1);
    click(button);
    EXPECT_TRUE(zephroinput::is_binding_scan_active());
    EXPECT_TRUE(page()->is_recording());
    EXPECT_TRUE(button->is_recording());
    frame();

    press_pad_button(pad, SDL_CONTROLLER_BUTTON_Y);
    EXPECT_FALSE(zephroinput::is_binding_scan_active());
    const InputBinding stored = zephroinput::get_input_binding(zephroinput::get_sp_controller_profile(), GameInput::A, 1);
    // The expected value pairs 3 with an SDL controller button; the keyboard capture test pairs 1
    // with a scancode.
    EXPECT_EQ(stored, (InputBinding{3, SDL_CONTROLLER_BUTTON_Y}));

    // The scan is already over and the binding stored, but the page and its button are checked
    // only after a frame has run the queued update.
    frame();
    EXPECT_FALSE(page()->is_recording());
    EXPECT_FALSE(button->is_recording());
    EXPECT_EQ(button->get_binding_text(), stored.to_string());
    // inner() returns markup, so the binding's text has to be escaped before the two can be
    // compared.
    EXPECT_EQ(inner(button->get_glyph()), escape_text(stored.to_string()));
}

TEST_F(Controls, EscapeThroughThePumpCancelsTheCaptureAndKeepsTheBinding) {
    const int32_t profile = zephroinput::get_sp_controller_profile();
    const InputBinding before = zephroinput::get_input_binding(profile, GameInput::B, 0);
    click(binding(GameInput::B, 0));
    ASSERT_TRUE(zephroinput::is_binding_scan_active());
    // The profile being edited is the controller's, yet a key from the keyboard ends the capture,
    // and the slot must keep the value read before the click.
    push(input_test::key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(zephroinput::is_binding_scan_active());
    frame();
    EXPECT_FALSE(page()->is_recording());
    EXPECT_FALSE(binding(GameInput::B, 0)->is_recording());
    EXPECT_EQ(zephroinput::get_input_binding(profile, GameInput::B, 0), before);
}

TEST_F(Controls, OnlyAMenuInputCaptureRebuildsTheModalHintsOnce) {
    // Keyboard bindings: the hint bar shows the keyboard's menu keys.
    input_test::VirtualPad& pad = attach();
    const struct {
        const char* label;
        GameInput input;
        // How many of the counted frames may show a new first hint. A new binding for a menu input
        // changes what the hints show, one for a game input does not.
        int rebuilds;
    } cases[] = {{"game input", GameInput::Z, 0}, {"menu input", GameInput::APPLY_MENU, 1}};
    for (const auto& c : cases) {
        frame();
        click(binding(c.input, 1));
        ASSERT_TRUE(zephroinput::is_binding_scan_active()) << c.label;
        uint32_t last = first_hint_id();
        ASSERT_NE(last, 0u);
        int rebuilds = 0;
        auto count_frame = [&] {
            frame();
            if (first_hint_id() != last)
                ++rebuilds;
            // Moving the reference along counts changes, not frames that differ from the start:
            // ids 7, 9, 9, 9 give one rebuild, not three.
            last = first_hint_id();
        };
        // Counted before the press as well, so a rebuild caused by merely starting the capture
        // would show up. The four frames after the press would likewise catch a second, late
        // rebuild.
        count_frame();
        press_pad_button(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
        for (int i = 0; i < 4; ++i)
            count_frame();
        EXPECT_FALSE(page()->is_recording()) << c.label;
        EXPECT_EQ(rebuilds, c.rebuilds) << c.label;
        EXPECT_EQ(zephroinput::get_input_binding(page()->get_edited_profile(), c.input, 1),
                  (InputBinding{3, SDL_CONTROLLER_BUTTON_RIGHTSTICK}))
            << c.label;
    }
}

TEST_F(Controls, RowButtonsClearOrResetTheInputAndRefreshTheGlyphs) {
    const int32_t profile = zephroinput::get_sp_controller_profile();
    ASSERT_FALSE(zephroinput::get_input_binding(profile, GameInput::C_UP, 0).is_empty());
    click(row(GameInput::C_UP)->get_reset_or_clear_button());
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_TRUE(zephroinput::get_input_binding(profile, GameInput::C_UP, slot).is_empty());
        EXPECT_EQ(binding(GameInput::C_UP, slot)->get_binding_text(), "");
    }

    zephroinput::set_input_binding(profile, GameInput::TOGGLE_MENU, 0, InputBinding{3, SDL_CONTROLLER_BUTTON_X});
    zephroinput::set_input_binding(profile, GameInput::TOGGLE_MENU, 1, InputBinding{3, SDL_CONTROLLER_BUTTON_Y});
    click(row(GameInput::TOGGLE_MENU)->get_reset_or_clear_button());
    const auto& defaults = zephroinput::get_default_mapping(zephroinput::InputDevice::Controller, GameInput::TOGGLE_MENU);
    for (int slot = 0; slot < 2; ++slot) {
        // The default list may hold fewer than two bindings. With one default, slot 0 must get it
        // and slot 1 must become empty, so the Y button stored above may not survive the reset.
        const InputBinding expected = size_t(slot) < defaults.size() ? defaults[slot] : InputBinding{};
        EXPECT_EQ(zephroinput::get_input_binding(profile, GameInput::TOGGLE_MENU, slot), expected);
        EXPECT_EQ(binding(GameInput::TOGGLE_MENU, slot)->get_binding_text(), expected.to_string());
    }
}

TEST_F(Controls, KeyboardToggleSwitchesProfilesAndHidesMenuInputsWithoutARerender) {
    const uint32_t renders = page()->get_render_count();
    IconToggle* toggle = page()->get_device_toggle();
    ASSERT_NE(toggle, nullptr);
    click(toggle);
    EXPECT_TRUE(toggle->is_checked());
    EXPECT_EQ(page()->get_edited_profile(), zephroinput::get_sp_keyboard_profile());
    EXPECT_FALSE(displayed(page()->get_row_wrappers()[1]));
    EXPECT_EQ(binding(GameInput::A, 0)->get_binding_text(),
              zephroinput::get_input_binding(zephroinput::get_sp_keyboard_profile(), GameInput::A, 0).to_string());
    frame();
    click(toggle);
    EXPECT_FALSE(toggle->is_checked());
    EXPECT_EQ(page()->get_edited_profile(), zephroinput::get_sp_controller_profile());
    EXPECT_TRUE(displayed(page()->get_row_wrappers()[1]));
    // A rerender still queued by the second click would run in this frame, so the count is
    // compared only afterwards.
    frame();
    EXPECT_EQ(page()->get_render_count(), renders);
}

TEST_F(Controls, KeyboardCaptureTakesTheNextKeyFromThePump) {
    // The capture listens to the device of the profile being edited, so the page is switched to
    // the keyboard profile before the binding is clicked.
    click(page()->get_device_toggle());
    click(binding(GameInput::START, 1));
    ASSERT_EQ(zephroinput::get_binding_scan_device(), zephroinput::InputDevice::Keyboard);
    push(input_test::key_event(SDL_SCANCODE_K));
    frame();
    const InputBinding stored = zephroinput::get_input_binding(zephroinput::get_sp_keyboard_profile(), GameInput::START, 1);
    EXPECT_EQ(stored, (InputBinding{1, SDL_SCANCODE_K}));
    EXPECT_EQ(binding(GameInput::START, 1)->get_binding_text(), stored.to_string());
}

TEST_F(Controls, ControlsFileIsWrittenOnLeavingTheTabAndOnOpeningTheModalOnIt) {
    const std::filesystem::path file = app_folder / "controls.json";
    const std::string check = "import json, sys\n"
                              "d = json.load(open(sys.argv[1]))\n"
                              "print('ok' if isinstance(d, dict) else 'bad')\n";
    // Set directly in the input layer, not through the page. The 19 is looked for in the file's
    // text further down to show that the change was written.
    zephroinput::set_input_binding(zephroinput::get_sp_keyboard_profile(), GameInput::L, 1, InputBinding{1, 19});

    // With the old file gone, finding one after the tab change proves that leaving Controls wrote
    // it.
    std::filesystem::remove(file);
    cfg::set_tab("general");
    frame();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(python(check, file), "ok\n");
    EXPECT_NE(python("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n", file).find("19"), std::string::npos);

    // Closing the modal on Controls writes it; opening it on Controls writes it again.
    cfg::set_tab("controls");
    frame();
    {
        uitest::Open open(cfg::get_modal_context());
        ASSERT_TRUE(cfg::get_modal()->close());
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    cfg::open_modal();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(python(check, file), "ok\n");
}

TEST_F(Controls, RecordingDotBreathesWithinItsRangeUnderTheWidgetClock) {
    BindingButton* button = binding(GameInput::Y_AXIS_POS, 1);
    click(button);
    ASSERT_TRUE(button->is_recording());
    constexpr int scale = Rml::TransformPrimitive::SCALE2D;
    float low = 10, high = 0;
    // One period is 1500 ms, so this covers two. Steps of 25 ms land exactly on the extremes at
    // 375 (step 15) and 1125 (step 45), which lets the checks below expect both ends to be
    // reached.
    for (uint64_t ms = 0; ms <= 3000; ms += 25) {
        widgettest::set_clock_ms(ms);
        frame();
        const float s = transform_value(button->get_recording_dot(), scale);
        ASSERT_FALSE(std::isnan(s)) << ms;
        // The second value of the 2D scale is the vertical one; it must equal the first so that
        // the dot stays round.
        EXPECT_FLOAT_EQ(transform_value(button->get_recording_dot(), scale, 1), s);
        EXPECT_NEAR(s, BindingButton::recording_dot_scale(ms), 1e-6) << ms;
        low = std::min(low, s);
        high = std::max(high, s);
    }
    EXPECT_GE(low, 0.775f - 1e-6f);
    EXPECT_LE(high, 0.925f + 1e-6f);
    // The quarter and three-quarter points of the period reach the ends.
    EXPECT_NEAR(BindingButton::recording_dot_scale(375), 0.925f, 1e-5);
    EXPECT_NEAR(BindingButton::recording_dot_scale(1125), 0.775f, 1e-5);
    EXPECT_NEAR(high, 0.925f, 1e-3);
    EXPECT_NEAR(low, 0.775f, 1e-3);
}

TEST_F(Controls, HoveringARowShowsItsDescription) {
    hover_edge(row(GameInput::ACCEPT_MENU));
    frame();
    EXPECT_EQ(inner(page()->get_description_paragraph()),
              escape_text(zephroinput::get_input_description(GameInput::ACCEPT_MENU)));
    // This input has no description. Hovering it after a row that has one shows that the old text
    // is removed, not just left unset.
    hover_edge(row(GameInput::A));
    frame();
    EXPECT_EQ(inner(page()->get_description_paragraph()), "");
}

} // namespace
