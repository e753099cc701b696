// Modals: key hints from the input layer's profiles, menu actions, closing and tabs.
#include "widgets_test_support.h"

#include "zephroui/ui_frame.h"
#include "zephroui/widgets/modal.h"

#include "zephroinput/devices.h"
#include "zephroinput/event_pump.h"
#include "zephroinput/players.h"

#include "rml/Input.h"

#include <SDL2/SDL.h>

namespace zephroinput::detail {
void set_sp_profiles(int32_t keyboard, int32_t controller);
}

namespace {

using namespace zephroui;
using namespace widgettest;
using zephroinput::GameInput;
using zephroinput::InputBinding;
using zephroinput::InputDevice;

// The hint labels in bar order, as "label:" or glyph texts joined by spaces per hint.
std::vector<std::string> hints(Modal* modal) {
    // An empty result means either that there is no bar or that the bar has no hints. A hint
    // without parts still adds an empty string, so the size equals the number of children in the
    // bar.
    std::vector<std::string> out;
    Element* bar = modal->get_hint_bar();
    if (!bar)
        return out;
    LayoutLock lock(layout_mutex());
    for (Element* hint : bar->get_children()) {
        std::string text;
        for (Element* part : hint->get_children())
            text += (text.empty() ? "" : " ") + part->get_base_element()->GetInnerRML();
        out.push_back(text);
    }
    return out;
}

class ModalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static keeps the profile across repeated set-ups of the suite, so it is added once,
        // while the bindings below are written again each time.
        static int32_t profile = -1;
        if (profile < 0) {
            profile = zephroinput::add_profile("modal_test_kb", "Keyboard", InputDevice::Keyboard, false);
            // One keyboard profile fills both the keyboard and the controller place.
            zephroinput::detail::set_sp_profiles(profile, profile);
        }
        keyboard = profile;
        zephroinput::set_single_player_mode(true);
        auto bind = [](GameInput input, int slot, int scancode) {
            zephroinput::set_input_binding(keyboard, input, slot,
                                           InputBinding{uint32_t(zephroinput::InputType::Keyboard), scancode});
        };
        // Start from no bindings at all: the tests compare whole hint texts and counts, so a
        // leftover binding could add a glyph or a hint.
        for (int i = 0; i < zephroinput::game_input_count; ++i)
            zephroinput::clear_input_bindings(keyboard, GameInput(i));
        bind(GameInput::ACCEPT_MENU, 0, SDL_SCANCODE_RETURN);
        bind(GameInput::APPLY_MENU, 0, SDL_SCANCODE_F);
        bind(GameInput::TOGGLE_MENU, 0, SDL_SCANCODE_ESCAPE);
        // F15 is a second key for the toggle action, yet the tests expect "Close: " with the
        // Escape glyph alone. F16, the sole Back key, likewise must not show up in a hint.
        bind(GameInput::TOGGLE_MENU, 1, SDL_SCANCODE_F15);
        bind(GameInput::BACK_MENU, 0, SDL_SCANCODE_F16);
        bind(GameInput::TAB_LEFT_MENU, 0, SDL_SCANCODE_Q);
        bind(GameInput::TAB_RIGHT_MENU, 0, SDL_SCANCODE_E);
    }
    void TearDown() override {
        // Hides whatever a test left shown, also after a failed assertion, so the next test does
        // not start with this modal on the stack of shown contexts.
        for (Modal* m : opened)
            if (is_context_shown(m->get_context()))
                hide_context(m->get_context());
    }
    template <typename M>
    M* make() {
        M* m = M::create_modal(ModalType::Standard);
        opened.push_back(m);
        return m;
    }
    static int32_t keyboard;
    std::vector<Modal*> opened;
};
int32_t ModalTest::keyboard = -1;

// Builds the expected text through the same to_string as the bindings, so the tests hold no glyph
// codes of their own.
std::string glyph(int scancode) { return InputBinding{uint32_t(zephroinput::InputType::Keyboard), scancode}.to_string(); }

// Apply is registered before Accept but must come last, so the bar has an order of its own. An
// empty label removes the hint, not the action.
TEST_F(ModalTest, HintOrderHiddenKeysAndEmptyLabels) {
    Modal* modal = make<Modal>();
    int accepts = 0;
    {
        uitest::Open open(modal->get_context());
        modal->set_menu_action(
            int(MenuAction::Apply), [] {}, "Apply");
        modal->set_menu_action(
            int(MenuAction::Accept), [&] { ++accepts; }, "Accept");
        modal->set_menu_action(
            int(MenuAction::Back), [] {}, ""); // F16 only anyway
    }
    uitest::process(modal->get_context());
    EXPECT_EQ(hints(modal),
              (std::vector<std::string>{"Accept: " + glyph(SDL_SCANCODE_RETURN), "Close: " + glyph(SDL_SCANCODE_ESCAPE),
                                        "Apply: " + glyph(SDL_SCANCODE_F)}));
    {
        uitest::Open open(modal->get_context());
        // Setting the same action again replaces the earlier callback: the single event below must
        // raise accepts to 1, not 2.
        modal->set_menu_action(
            int(MenuAction::Accept), [&] { ++accepts; }, "");
        modal->process_event(Event::menu_action_event(MenuAction::Accept));
    }
    uitest::process(modal->get_context());
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(hints(modal).size(), 2u);
}

TEST_F(ModalTest, ToggleKeyClosesAndARefusingTabKeepsItOpen) {
    TabbedModal* modal = make<TabbedModal>();
    bool allow = false;
    int closed = 0;
    {
        uitest::Open open(modal->get_context());
        // Each tab agrees to any tab change but refuses other reasons to close until allow is
        // true. The callback holds allow by reference, so flipping it later takes effect without
        // adding the tabs again.
        for (const char* id : {"a", "b", "c"})
            modal->add_tab(
                id, id, [](ContextId, Element*) {},
                [&](TabCloseContext why) { return why == TabCloseContext::TabChange || allow; });
        modal->set_on_close_callback([&] { ++closed; });
    }
    uitest::process(modal->get_context());
    EXPECT_EQ(hints(modal)[0], "Close: " + glyph(SDL_SCANCODE_ESCAPE)); // Back has only F16
    EXPECT_EQ(hints(modal).size(), 3u);
    modal->open();
    uitest::process(modal->get_context());
    uitest::update();
    // No tab was chosen explicitly, so opening the modal has to select and display the first one.
    EXPECT_EQ(modal->get_active_tab(), 0);
    EXPECT_EQ(modal->get_displayed_tab(), 0);
    uitest::key(Rml::Input::KI_ESCAPE);
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    // A direct close() asks the tab just as the key does, and reports the refusal through its
    // result.
    EXPECT_FALSE(modal->close());
    allow = true;
    uitest::key(Rml::Input::KI_ESCAPE);
    EXPECT_FALSE(is_context_shown(modal->get_context()));
    EXPECT_FALSE(modal->is_open_now());
    // Two refused attempts came before the successful one, so a count of 1 shows that a refusal
    // does not run the close callback.
    EXPECT_EQ(closed, 1);
}

TEST_F(ModalTest, TabsWrapRefuseAndIgnoreUnknownIds) {
    TabbedModal* modal = make<TabbedModal>();
    bool refuse = false;
    std::vector<std::string> built;
    {
        uitest::Open open(modal->get_context());
        // id is captured by value because the loop variable is gone by the time a builder runs;
        // built is shared by reference and records the order of building.
        for (const char* id : {"a", "b", "c"})
            modal->add_tab(
                id, id, [&, id](ContextId, Element*) { built.push_back(id); }, [&](TabCloseContext) { return !refuse; });
    }
    modal->open();
    uitest::process(modal->get_context());
    // Tabs are built on demand: b and c have been added but not shown, so only a is in the list.
    EXPECT_EQ(built, (std::vector<std::string>{"a"}));
    uitest::Open open(modal->get_context());
    modal->set_active_tab_by_id("c");
    EXPECT_EQ(modal->get_active_tab(), 2);
    // From index 2, the last of three, one step right wraps to 0.
    modal->process_event(Event::menu_action_event(MenuAction::TabRight));
    EXPECT_EQ(modal->get_active_tab(), 0);
    modal->set_active_tab_by_id("nope");
    EXPECT_EQ(modal->get_active_tab(), 0);
    refuse = true;
    // The refusal has to hold in both places that track the active tab, the modal and its tab set.
    modal->process_event(Event::menu_action_event(MenuAction::TabRight));
    EXPECT_EQ(modal->get_active_tab(), 0);
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), 0);
    refuse = false;
    // With b hidden, a step right from index 0 skips 1 and lands on 2. Indices still count the
    // hidden tab.
    modal->set_tab_visible("b", false);
    modal->process_event(Event::menu_action_event(MenuAction::TabRight));
    EXPECT_EQ(modal->get_active_tab(), 2);
    modal->process_event(Event::update_event());
    EXPECT_EQ(built.back(), "c");
}

// Without single-player mode the hints follow player 1's device: none before anyone is
// assigned, then, at the next update pass, the bindings of the virtual controller that joined.
TEST_F(ModalTest, HintsAppearOnceAControllerIsAssignedToPlayerOne) {
    // Lets SDL deliver joystick events even when the program has no input focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    // One bit per control: (1u << 21) - 1 sets bits 0 to 20 for the 21 buttons, and 0x3F sets six
    // bits for the six axes.
    desc.button_mask = (1u << 21) - 1;
    desc.axis_mask = 0x3F;
    desc.name = "Modal Test Pad";
    const int device_index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device_index, 0) << SDL_GetError();
    // A device index can shift when devices come or go, so the rest of the test identifies the pad
    // by its instance id.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device_index);
    // The input layer learns of the new pad by handling SDL's events, so this has to precede the
    // lookup.
    zephroinput::handle_events();
    ASSERT_NE(zephroinput::get_controller_by_instance_id(instance), nullptr);

    zephroinput::set_single_player_mode(false);
    Modal* modal = make<Modal>();
    {
        uitest::Open open(modal->get_context());
        modal->set_menu_action(
            int(MenuAction::Accept), [] {}, "Accept");
    }
    modal->open();
    uitest::process(modal->get_context());
    EXPECT_TRUE(hints(modal).empty());

    zephroinput::start_player_assignment();
    // The press is built by hand and given straight to the handler between start and commit, which
    // is how the pad becomes player 1's.
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.which = instance;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    zephroinput::handle_event(press);
    zephroinput::commit_player_assignment();
    ASSERT_EQ(zephroinput::get_player_device_kind(0, false), InputDevice::Controller);
    const int32_t profile = zephroinput::get_player_profile(0, InputDevice::Controller);
    const InputBinding accept = zephroinput::get_input_binding(profile, GameInput::ACCEPT_MENU, 0);
    ASSERT_FALSE(accept.is_empty());

    uitest::process(modal->get_context());
    const std::vector<std::string> shown = hints(modal);
    ASSERT_FALSE(shown.empty());
    // rfind with position 0 tests for a prefix, so glyphs of further bindings may follow the
    // first.
    EXPECT_EQ(shown[0].rfind("Accept: " + accept.to_string(), 0), 0u) << shown[0];

    // Single-player mode is set once per suite, so it must be restored here for the other tests.
    zephroinput::set_single_player_mode(true);
    // Detaching takes a device index, so the current one is looked up from the instance id.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance)
            SDL_JoystickDetachVirtual(i);
    zephroinput::handle_events();
}

} // namespace
