// Multiplayer on the Controls page (single-player mode switched off, as the program never does):
// the player cards, the player assignment modal and its states, driven by SDL virtual
// controllers and keys through the input layer's own event pump.
#include "input_test_util.h"
#include "menus_test_support.h"

#include "zephromenus/controls_page.h"
#include "zephromenus/player_assignment.h"
#include "zephroui/ui_frame.h"

#include "zephroinput/profiles.h"

#include "rml/Property.h"

#include <cmath>

namespace {

using namespace zephroui;
using namespace menustest;
using zephroinput::InputDevice;
using P = Rml::PropertyId;

// Checks that the page's player cards and the assignment modal follow the input layer's assignment
// state. The fixture gives each test a new UI context and its own host hooks, while the modal is
// built once for the suite. A test builds the page, sends a click or an SDL event, then calls
// frame() so that the result shows before it is read. The way back from the input layer runs
// through the hooks, which close the modal and ask the page to render again. The clock below is
// what the time hook returns, so a test ages an input by moving it by hand.
int64_t players_clock_ns = 1'000'000'000;
// F15, the layout key the frame loop gives the Back menu action.
constexpr int kBackKey = 121;

class Players : public input_test::InputTest {
protected:
    // The modal is created here once and outlives each test, which is why TearDown has to close
    // it.
    static void SetUpTestSuite() {
        InputTest::SetUpTestSuite();
        make_app_folder("players");
        init_assign_players_modal();
    }

    void SetUp() override {
        InputTest::SetUp();
        // Starts from the recording hooks and replaces just those these tests need. The time hook
        // is a lambda without captures, so the clock it reads has to live outside the class.
        zephroinput::HostHooks hooks = input_test::recording_hooks();
        players_clock_ns = 1'000'000'000;
        hooks.time_since_start = [] { return players_clock_ns; };
        hooks.queue_event = nullptr;
        // The real UI functions go in here, so a close or a page update asked for by the input
        // layer takes effect on the modal and page under test.
        hooks.close_assign_players_modal = close_assign_players_modal;
        hooks.queue_controls_page_update = queue_live_controls_page_update;
        zephroinput::set_host_hooks(hooks);
        zephroinput::set_single_player_mode(false);
        zephroinput::load_controls(zephro_controls_file());
        widgettest::set_clock_ms(0);
        context = uitest::make_shown_context();
    }

    // The order matters: the modal is closed while the page still exists, the page goes before the
    // context that holds it, and the base class is torn down last.
    void TearDown() override {
        close_assign_players_modal();
        destroy_page();
        widgettest::retire(context);
        InputTest::TearDown();
    }

    static std::filesystem::path zephro_controls_file() {
        return std::filesystem::temp_directory_path() / "zephro_players_missing_controls.json";
    }

    // The root element holds the page, and the member only points to it. Calling this again
    // without destroy_page() would leave the old page in the tree beside the new one.
    ConfigPageControls* make_page() {
        uitest::Open open(context);
        page = context.create_element<ConfigPageControls>(context.get_root_element());
        return page;
    }

    // Clears every child of the root and resets the pointer, so it can be called again, or when no
    // page was made.
    void destroy_page() {
        if (!page)
            return;
        uitest::Open open(context);
        context.get_root_element()->clear_children();
        page = nullptr;
    }

    // Processes both contexts because a click in one can change the other, as when the page's
    // button opens the modal.
    void frame() {
        uitest::process(context);
        uitest::process(assign_players_context);
        uitest::update();
    }

    // Reads the live pointer at each call. Callers use the result unchecked and rely on the suite
    // set-up having created the modal.
    static AssignPlayersModal* modal() { return live_assign_players_modal.load(); }

    static std::vector<Element*> rows_of(Element* area) { return area->get_children(); }

    // Cards and fillers of one row, as (is a card, width in dp).
    static std::vector<std::pair<bool, float>> row_items(Element* row) {
        std::vector<std::pair<bool, float>> items;
        for (Element* e : row->get_children())
            items.emplace_back(e->get_type_name() == "PlayerCard", widgettest::length_of(e, P::Width));
        return items;
    }

    // Presses a button of the virtual controller through SDL and the input layer's pump.
    static void press(input_test::VirtualPad& pad, int button) {
        // Press and release get a pump each. SDL samples a virtual button's state when it updates,
        // so setting it down and up before one pump would lose the press.
        pad.set_button(button, true);
        pump();
        pad.set_button(button, false);
        pump();
    }

    // Pushes one key event and lets the input layer read it from SDL's queue; no release follows.
    // A failed ASSERT leaves only this helper, and the test goes on.
    static void key(SDL_Scancode code) {
        SDL_Event event = input_test::key_event(code);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        zephroinput::handle_events();
    }

    static bool shown(Element* e) { return displayed(e); }

    ContextId context;
    ConfigPageControls* page = nullptr;
};

TEST_F(Players, CardGridsKeepFourColumnsWithFillers) {
    // Rows are filled four at a time: 13 slots make 4 + 4 + 4 + 1 cards, and three fillers bring
    // the last row up to four columns.
    const struct {
        int slots;
        std::vector<size_t> page_row_cards;
        size_t page_fillers; // of 256 dp, in the last row
        std::vector<size_t> modal_row_cards;
        size_t modal_fillers; // of 128 dp, in the last row
        bool scrolling;       // the modal's cards area scrolls within 528 dp between borders
    } cases[] = {
        {4, {4}, 0, {4}, 0, false},
        {6, {4, 2}, 2, {4, 2}, 2, false},
        {13, {4, 4, 4, 1}, 3, {4, 4, 4, 1}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slots);
        // The count is set before the page is built again, so that the new page lays out this
        // number of slots.
        zephroinput::testing::set_multiplayer_player_count(c.slots);
        destroy_page();
        make_page();
        frame();
        EXPECT_FALSE(shown(page->get_footer()));
        EXPECT_TRUE(shown(page->get_assign_button()));
        EXPECT_EQ(page->get_player_cards().size(), size_t(c.slots));
        const auto page_rows = rows_of(page->get_body()->get_left());
        ASSERT_EQ(page_rows.size(), c.page_row_cards.size());
        for (size_t r = 0; r < page_rows.size(); ++r) {
            const auto items = row_items(page_rows[r]);
            size_t cards = 0, fillers = 0;
            for (auto [card, width] : items) {
                EXPECT_FLOAT_EQ(width, 256.0f);
                (card ? cards : fillers)++;
            }
            EXPECT_EQ(cards, c.page_row_cards[r]);
            EXPECT_EQ(fillers, r + 1 == page_rows.size() ? c.page_fillers : 0u);
            // Rows overlap the next one by 64 dp through a negative margin; the last row has
            // nothing below it and takes 0.
            EXPECT_FLOAT_EQ(widgettest::length_of(page_rows[r], P::MarginBottom), r + 1 == page_rows.size() ? 0.0f : -64.0f);
        }

        {
            uitest::Open open(context);
            open_assign_players_modal();
        }
        frame();
        const auto modal_rows = rows_of(modal()->get_cards_area());
        ASSERT_EQ(modal_rows.size(), c.modal_row_cards.size());
        for (size_t r = 0; r < modal_rows.size(); ++r) {
            size_t cards = 0, fillers = 0;
            for (auto [card, width] : row_items(modal_rows[r])) {
                EXPECT_FLOAT_EQ(width, 128.0f);
                (card ? cards : fillers)++;
            }
            EXPECT_EQ(cards, c.modal_row_cards[r]);
            EXPECT_EQ(fillers, r + 1 == modal_rows.size() ? c.modal_fillers : 0u);
        }
        Element* area = modal()->get_cards_area();
        EXPECT_FLOAT_EQ(widgettest::length_of(area, P::MaxHeight), c.scrolling ? 528.0f : 1080.0f);
        EXPECT_FLOAT_EQ(widgettest::length_of(area, P::BorderTopWidth), c.scrolling ? 1.1f : 0.0f);
        EXPECT_FLOAT_EQ(widgettest::length_of(area, P::BorderBottomWidth), c.scrolling ? 1.1f : 0.0f);
        // Ends the assignment that opening the modal began, so the next slot count starts with
        // none running.
        close_assign_players_modal();
        zephroinput::stop_player_assignment();
        pump();
    }
}

TEST_F(Players, AssignmentWalksClosedCollectingCompleteFinishedReview) {
    input_test::VirtualPad& pad = attach();
    make_page();
    frame();
    // Closed.
    EXPECT_FALSE(modal()->is_open);
    EXPECT_FALSE(is_context_shown(assign_players_context));
    // Baseline for the check near the end: the whole assignment may cost the page just one more
    // render.
    const uint32_t renders = page->get_render_count();

    // "Assign players" with nobody assigned: collecting.
    widgettest::click(page->get_assign_button());
    frame();
    ASSERT_TRUE(modal()->is_open);
    EXPECT_TRUE(is_context_shown(assign_players_context));
    EXPECT_TRUE(zephroinput::needs_more_players());
    EXPECT_FALSE(shown(modal()->get_keep_button()));
    EXPECT_FALSE(modal()->get_retry_button()->is_enabled());
    EXPECT_FALSE(modal()->get_confirm_button()->is_enabled());
    EXPECT_TRUE(zephroinput::is_input_capture_active());
    {
        uitest::Open open(assign_players_context);
        // Keep is hidden and the other two buttons are disabled, so the focus rests on the catcher
        // instead of a button.
        EXPECT_EQ(assign_players_context.get_focused_element(), modal()->get_focus_catcher());
    }
    ASSERT_EQ(modal()->get_player_cards().size(), 4u);
    // State 4 is the slot waiting for an input and 3 a slot whose turn has not come. Further down,
    // 2 stands for a controller, 1 for the keyboard and 0 for an empty slot.
    EXPECT_EQ(modal()->get_player_cards()[0]->get_icon_state(), 4u);
    EXPECT_EQ(modal()->get_player_cards()[1]->get_icon_state(), 3u);

    // A controller button: complete.
    press(pad, SDL_CONTROLLER_BUTTON_A);
    frame();
    EXPECT_EQ(modal()->get_player_cards()[0]->get_icon_state(), 2u);
    EXPECT_EQ(modal()->get_player_cards()[1]->get_icon_state(), 4u);
    EXPECT_TRUE(modal()->get_retry_button()->is_enabled());
    EXPECT_TRUE(modal()->get_confirm_button()->is_enabled());
    // No keyboard player has joined yet, so there is no offer to add another one.
    EXPECT_EQ(modal()->get_player_cards()[1]->get_add_keyboard_pill(), nullptr);

    // A key: the keyboard joins once; the waiting card offers another keyboard player.
    key(SDL_SCANCODE_K);
    // The second key must not take a slot: card 1 becomes a keyboard player and card 2 is the one
    // waiting.
    key(SDL_SCANCODE_J);
    frame();
    EXPECT_EQ(modal()->get_player_cards()[1]->get_icon_state(), 1u);
    EXPECT_EQ(modal()->get_player_cards()[2]->get_icon_state(), 4u);
    ASSERT_NE(modal()->get_player_cards()[2]->get_add_keyboard_pill(), nullptr);
    widgettest::click(modal()->get_player_cards()[2]->get_add_keyboard_pill());
    frame();
    EXPECT_EQ(modal()->get_player_cards()[2]->get_icon_state(), 1u);
    // The offer moves with the waiting slot, from card 2, now filled, to card 3.
    EXPECT_EQ(modal()->get_player_cards()[2]->get_add_keyboard_pill(), nullptr);
    ASSERT_NE(modal()->get_player_cards()[3]->get_add_keyboard_pill(), nullptr);

    // Confirm: finished; the modal stays open until the pump's next event, which closes it and
    // makes the page render its cards again.
    widgettest::click(modal()->get_confirm_button());
    EXPECT_TRUE(modal()->is_open);
    press(pad, SDL_CONTROLLER_BUTTON_B);
    EXPECT_FALSE(modal()->is_open);
    EXPECT_FALSE(is_context_shown(assign_players_context));
    frame();
    EXPECT_EQ(page->get_render_count(), renders + 1);
    ASSERT_EQ(page->get_player_cards().size(), 4u);
    EXPECT_EQ(page->get_player_cards()[0]->get_icon_state(), 2u);
    EXPECT_EQ(page->get_player_cards()[1]->get_icon_state(), 1u);
    EXPECT_EQ(page->get_player_cards()[3]->get_icon_state(), 0u);
    EXPECT_EQ(zephroinput::get_player_profile(1, InputDevice::Keyboard), zephroinput::find_keyboard_player_profile(1));

    // Review: enough players, so "Keep players" is offered and focused.
    widgettest::click(page->get_assign_button());
    frame();
    EXPECT_FALSE(zephroinput::is_player_assignment_active());
    EXPECT_TRUE(shown(modal()->get_keep_button()));
    EXPECT_TRUE(modal()->get_keep_button()->is_enabled());
    EXPECT_FALSE(shown(modal()->get_confirm_button()));
    EXPECT_EQ(inner(modal()->get_retry_button()->get_label()), "Reassign");
    {
        uitest::Open open(assign_players_context);
        EXPECT_EQ(assign_players_context.get_focused_element(), modal()->get_keep_button());
    }
    // Back on "Keep players" closes at the next event without changing players.
    uitest::key(kBackKey);
    frame();
    press(pad, SDL_CONTROLLER_BUTTON_B);
    EXPECT_FALSE(modal()->is_open);
    // The three are the controller and the two keyboard players.
    EXPECT_EQ(zephroinput::get_active_player_count(), 3u);
}

TEST_F(Players, EscapeWhileCollectingLeavesAWayOut) {
    make_page();
    frame();
    widgettest::click(page->get_assign_button());
    frame();
    ASSERT_TRUE(zephroinput::needs_more_players());
    // Escape ends the collecting instead of joining as a keyboard player.
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(zephroinput::is_player_assignment_active());
    frame();
    frame();
    // The review buttons are back: "Reassign" is enabled and holds the focus.
    EXPECT_TRUE(modal()->is_open);
    EXPECT_TRUE(shown(modal()->get_keep_button()));
    EXPECT_TRUE(modal()->get_retry_button()->is_enabled());
    EXPECT_EQ(inner(modal()->get_retry_button()->get_label()), "Reassign");
    {
        uitest::Open open(assign_players_context);
        EXPECT_EQ(assign_players_context.get_focused_element(), modal()->get_retry_button());
    }
    // With nobody to keep, Back leaves the modal.
    EXPECT_FALSE(modal()->get_keep_button()->is_enabled());
    uitest::key(kBackKey);
    frame();
    // No controller is attached in this test, so a key supplies the event at which the pending
    // close is carried out.
    key(SDL_SCANCODE_A);
    EXPECT_FALSE(modal()->is_open);
    EXPECT_FALSE(is_context_shown(assign_players_context));
}

TEST_F(Players, WaitingSlotSpinsAndEachInputPulsesItsIconForAQuarterSecond) {
    input_test::VirtualPad& pad = attach();
    make_page();
    frame();
    widgettest::click(page->get_assign_button());
    constexpr int rotate = Rml::TransformPrimitive::ROTATE2D;
    constexpr int scale = Rml::TransformPrimitive::SCALE2D;
    // The icon turns 0.18 degrees per millisecond: 90 at 500 ms, 180 at 1000 ms and 225 at 1250
    // ms, so a full turn takes two seconds.
    for (uint64_t ms : {0u, 500u, 1000u, 1250u}) {
        widgettest::set_clock_ms(ms);
        frame();
        EXPECT_NEAR(transform_value(modal()->get_player_cards()[0]->get_device_icon(), rotate), ms * 0.18f, 1e-3) << ms;
    }
    press(pad, SDL_CONTROLLER_BUTTON_A);
    PlayerCard* card = modal()->get_player_cards()[0];
    // The pulse fades linearly over 250 ms. At 100 ms, 1 - 100/250 = 0.6 is left, giving scale 1 +
    // 0.15 * 0.6 = 1.09 and alpha 200 + 55 * 0.6 = 233. From 250 ms on it stays at scale 1 and
    // alpha 200.
    const struct {
        int64_t age_ms;
        float scale;
        int alpha;
    } cases[] = {{100, 1.0f + 0.15f * 0.6f, 233}, {200, 1.0f + 0.15f * 0.2f, 211}, {250, 1.0f, 200}, {400, 1.0f, 200}};
    // The clock stands still during the press, so this is also the time of the input. Each case
    // sets the clock from it, and the ages do not add up.
    const int64_t pressed_at = players_clock_ns;
    for (const auto& c : cases) {
        players_clock_ns = pressed_at + c.age_ms * 1'000'000;
        frame();
        EXPECT_NEAR(transform_value(card->get_device_icon(), scale), c.scale, 1e-4) << c.age_ms;
        EXPECT_EQ(int(widgettest::colour_of(card->get_device_icon(), P::Color).alpha), c.alpha) << c.age_ms;
        EXPECT_EQ(transform_value(card->get_device_icon(), rotate), 0.0f);
    }
    // Another press of the same controller refreshes its slot's time instead of adding one.
    press(pad, SDL_CONTROLLER_BUTTON_X);
    // One millisecond after the new press, 1 - 1/250 = 0.996 of the pulse is left. Without the
    // refresh the icon would still be at scale 1.
    players_clock_ns += 1'000'000;
    frame();
    EXPECT_NEAR(transform_value(card->get_device_icon(), scale), 1.0f + 0.15f * 0.996f, 1e-4);
    EXPECT_EQ(modal()->get_player_cards()[1]->get_icon_state(), 4u);
}

TEST_F(Players, FullCardsEditProfilesAndGoBackToTheCard) {
    input_test::VirtualPad& pad = attach();
    // Assigns one controller through the input layer alone, before the page exists, so the page's
    // first render already shows slot 0 taken and the others empty.
    zephroinput::start_player_assignment();
    press(pad, SDL_CONTROLLER_BUTTON_A);
    zephroinput::commit_player_assignment();
    pump();
    make_page();
    frame();
    PlayerCard* empty = page->get_player_cards()[2];
    EXPECT_EQ(empty->get_icon_state(), 0u);
    EXPECT_FALSE(shown(empty->get_device_icon()));
    EXPECT_FALSE(empty->get_edit_profile_button()->is_enabled());
    EXPECT_FALSE(empty->get_profile_select()->is_enabled());
    // A keyboard profile exists for this player index, so the button is not disabled for want of a
    // profile.
    EXPECT_GE(zephroinput::find_keyboard_player_profile(2), 0);

    // "Edit Profile" on an empty slot does nothing.
    {
        uitest::Open open(context);
        // The event goes straight to the disabled button, so its handling of the click is tested
        // as well as its look.
        empty->get_edit_profile_button()->process_event(Event::click_event(0, 0));
    }
    frame();
    EXPECT_FALSE(page->is_editing());

    widgettest::click(page->get_player_cards()[0]->get_edit_profile_button());
    frame();
    ASSERT_TRUE(page->is_editing());
    EXPECT_EQ(page->get_edited_profile(), zephroinput::get_player_profile(0, InputDevice::Controller));
    // The label is read back as markup, so the expected profile name has to be escaped the same
    // way.
    EXPECT_EQ(inner(page->get_editing_label()),
              escape_text("Editing: " + zephroinput::get_profile_name(page->get_edited_profile())));
    EXPECT_EQ(page->get_device_toggle(), nullptr);
    EXPECT_TRUE(shown(page->get_row_wrappers()[1]));
    {
        uitest::Open open(context);
        EXPECT_EQ(context.get_focused_element(), page->get_rows()[0]->get_binding_buttons()[0]);
    }

    widgettest::click(page->get_back_button());
    frame();
    frame();
    EXPECT_FALSE(page->is_editing());
    {
        uitest::Open open(context);
        // Focus returns to the card the editing began from, and the card is looked up again
        // instead of using a pointer from before.
        EXPECT_EQ(context.get_focused_element(), page->get_player_cards()[0]->get_edit_profile_button());
    }
}

} // namespace
