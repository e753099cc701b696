// Player cards and the player assignment modal.
#include "zephromenus/player_assignment.h"

#include "menu_elements.h"

#include "zephroui/layout_host.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/containers.h"

#include "zephroinput/players.h"

#include <string>

namespace zephroui {

// Set by the modal's constructor and cleared by its destructor. It is atomic because
// close_assign_players_modal reads it from the event pump's thread, before any context is open.
std::atomic<AssignPlayersModal*> live_assign_players_modal{nullptr};
// Null until init_assign_players_modal runs. The modal lives in this context, apart from whichever
// context the caller has open, so the functions that open and close it must swap contexts.
ContextId assign_players_context = ContextId::null();

namespace {

using TC = theme::Color;
using zephroinput::InputDevice;

// Lists the profiles a player can choose: the player's own first, then the single shared one for
// the device kind, then those registered for the device. Anything that is not a controller is
// treated as a keyboard, including a player without a device. Each option's value is the profile
// index as text, which the card's change callback turns back into a number.
std::vector<SelectOption> profile_options(int player) {
    const bool controller = zephroinput::get_player_device_kind(player, false) == InputDevice::Controller;
    std::vector<int32_t> indexes;
    if (controller) {
        const int32_t own = zephroinput::get_controller_profile(zephroinput::get_player_controller(player, false));
        // A negative index means the controller has no profile of its own, so no entry is made for
        // it.
        if (own >= 0)
            indexes.push_back(own);
        indexes.push_back(zephroinput::get_sp_controller_profile());
    } else {
        indexes.push_back(zephroinput::get_or_create_keyboard_player_profile(player));
        indexes.push_back(zephroinput::get_sp_keyboard_profile());
    }
    for (int32_t index : zephroinput::get_profiles_for_device(controller ? InputDevice::Controller : InputDevice::Keyboard))
        indexes.push_back(index);
    std::vector<SelectOption> options;
    for (int32_t index : indexes)
        options.push_back({zephroinput::get_profile_name(index), std::to_string(index), 2});
    return options;
}

} // namespace

// ============================================================================================
// PlayerCard
// ============================================================================================

PlayerCard::PlayerCard(ResourceId id, Element* parent, int player, bool assignment_card)
    : Element(id, parent, event_bit(EventType::Focus), "div", false), player(player), assignment_card(assignment_card) {
    // The card comes in two forms. In the assignment modal it is 128 dp wide with a 64 dp icon and
    // nothing else; elsewhere it is 256 dp with a 128 dp icon, a heading, a profile selector and
    // an edit button.
    const float c = assignment_card ? 128.0f : 256.0f;
    const float d = assignment_card ? 64.0f : 128.0f;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_width(c, Unit::Dp);
    set_height_auto();
    set_gap(8, Unit::Dp);

    ContextId context = get_current_context();
    if (!assignment_card) {
        set_as_navigation_container(NavigationType::GridVertical);
        set_padding_top(64, Unit::Dp);
        set_padding_bottom(64, Unit::Dp);
        // Players are counted from 0 in the code and from 1 on screen, so player 0 reads "Player
        // 1".
        context.create_element<Label>(this, "Player " + std::to_string(player + 1), LabelStyle::Normal);
    }

    icon_frame = make_div(this);
    icon_frame->set_display(Display::Flex);
    icon_frame->set_position(Position::Relative);
    icon_frame->set_flex_direction(FlexDirection::Column);
    icon_frame->set_align_items(AlignItems::Center);
    icon_frame->set_justify_content(JustifyContent::Center);
    icon_frame->set_width(c, Unit::Dp);
    icon_frame->set_height(c, Unit::Dp);
    icon_frame->set_border_width(kBorderWidth, Unit::Dp);
    icon_frame->set_border_color_theme(TC::BorderSoft);
    icon_frame->set_border_radius(8, Unit::Dp);
    icon_frame->set_background_color_theme(TC::Transparent);

    if (assignment_card) {
        Label* tag = context.create_element<Label>(icon_frame, "P" + std::to_string(player + 1), LabelStyle::Small);
        tag->set_position(Position::Absolute);
        tag->set_top(8, Unit::Dp);
        tag->set_left(8, Unit::Dp);
        tag->set_color_theme(TC::TextDim);
    }

    device_icon = context.create_element<Svg>(icon_frame, "icons/RecordBorder.svg");
    device_icon->set_width(d, Unit::Dp);
    device_icon->set_height(d, Unit::Dp);
    device_icon->set_color_theme(TC::TextDim);
    // Hidden until update_device_icon picks an image. An assignment card leaves the constructor
    // before that happens and gets its image from the modal's Update.
    device_icon->set_display(Display::None);
    // Assignment cards end here and have no profile selector or edit button, which is why
    // process_event tests edit_profile_button before using it.
    if (assignment_card)
        return;

    update_device_icon();
    Label* profile_label = context.create_element<Label>(this, "Profile", LabelStyle::Normal);
    profile_label->set_margin_top(8, Unit::Dp);

    // Must settle on the same device kind as profile_options, or the selected profile would be
    // looked up for one kind and the list filled for the other.
    const InputDevice device = zephroinput::get_player_device_kind(player, false) == InputDevice::Controller
                                   ? InputDevice::Controller
                                   : InputDevice::Keyboard;
    const bool valid = zephroinput::is_player_index_valid(player, false);
    profile_select = context.create_element<Select>(this, profile_options(player),
                                                    std::to_string(zephroinput::get_player_profile(player, device)));
    profile_select->set_width(100, Unit::Percent);
    // An empty player slot still shows both controls, but disabled.
    profile_select->set_enabled(valid);
    profile_select->add_change_callback([this](SelectOption& option, int) {
        const int value = std::stoi(option.value);
        // The member has to be reached through `this`: a plain `player` would name the
        // constructor's parameter, which the lambda does not capture.
        if (on_profile_selected)
            on_profile_selected(this->player, value);
    });

    edit_profile_button = context.create_element<Button>(this, "Edit Profile", ButtonStyle::Secondary, 48);
    edit_profile_button->set_width(100, Unit::Percent);
    edit_profile_button->set_enabled(valid);
    edit_profile_button->add_pressed_callback([this] {
        if (on_edit_profile)
            on_edit_profile(this->player);
    });
}

PlayerCard::~PlayerCard() = default;

// Chooses the icon and records the choice in icon_state: 0 hidden, 1 keyboard, 2 controller, 3 an
// empty slot, 4 the slot to be filled next. States 3 and 4 occur on assignment cards alone, and
// update() spins the icon in state 4.
void PlayerCard::update_device_icon() {
    // Only an assignment card looks at the players being collected. An ordinary card passes false
    // and does not follow a running assignment.
    const bool filling = assignment_card && zephroinput::is_player_assignment_active();
    if (zephroinput::is_player_index_valid(player, filling)) {
        if (zephroinput::get_player_device_kind(player, filling) == InputDevice::Controller) {
            icon_state = 2;
            device_icon->set_src("icons/Cont.svg");
        } else {
            icon_state = 1;
            device_icon->set_src("icons/Keyboard.svg");
        }
        device_icon->set_display(Display::Block);
        return;
    }
    if (!assignment_card) {
        icon_state = 0;
        device_icon->set_display(Display::None);
        return;
    }
    if (zephroinput::is_next_player_slot(player)) {
        icon_state = 4;
        device_icon->set_src("icons/RecordSpinner.svg");
    } else {
        icon_state = 3;
        device_icon->set_src("icons/RecordBorder.svg");
    }
    device_icon->set_display(Display::Block);
}

// Called by AssignPlayersModal for each card on each of its Updates. It polls the input state
// instead of waiting for events, so everything it sets must bear being set again every frame.
void PlayerCard::update() {
    update_device_icon();
    if (icon_state == 4)
        device_icon->set_rotation(float(widget_time_ns() / 1'000'000ull) * 0.18f);
    else
        device_icon->set_rotation(0);

    const bool waiting = zephroinput::is_next_player_slot(player);
    if (waiting) {
        // The pill is offered on the waiting slot once a keyboard is already assigned, as the way
        // to add another keyboard player.
        if (zephroinput::is_keyboard_assigned())
            show_add_keyboard_pill();
        // Scrolls once, when the slot starts waiting. Doing it on every frame would fight a user
        // who scrolls away.
        if (!was_waiting)
            scroll_into_view(true);
    } else if (add_keyboard_pill) {
        icon_frame->remove_child(add_keyboard_pill->get_resource_id(), true);
        // The pointer must be cleared with the removal, since it is also the test for whether a
        // pill exists.
        add_keyboard_pill = nullptr;
    }
    was_waiting = waiting;

    const bool filling = zephroinput::is_player_assignment_active();
    if (zephroinput::is_player_index_valid(player, filling)) {
        icon_frame->set_background_color_theme(TC::PrimaryA20);
        const double age = double(zephroinput::get_player_assign_age(player)) / 1e9;
        // A newly assigned player's icon pops for a quarter of a second. At an age of 0.125 s, g
        // is 0.5, the scale 1.075 and the alpha 27 + 200 = 227. At 0.25 s g reaches 0, which meets
        // the resting scale of 1 and alpha of 200 without a jump.
        if (age > 0 && age < 0.25) {
            const float g = float(1.0 - 4.0 * age);
            device_icon->set_scale_2d(1 + 0.15f * g, 1 + 0.15f * g);
            device_icon->set_color_theme(TC::Text, int(55 * g) + 200);
        } else {
            device_icon->set_scale_2d(1, 1);
            device_icon->set_color_theme(TC::Text, 200);
        }
    } else if (waiting) {
        device_icon->set_scale_2d(1.1f, 1.1f);
        icon_frame->set_background_color_theme(TC::PrimaryL, 51);
        device_icon->set_color_theme(TC::PrimaryL);
    } else {
        device_icon->set_scale_2d(1, 1);
        icon_frame->set_background_color_theme(TC::Transparent);
        device_icon->set_color_theme(TC::TextDim);
    }
}

// update() calls this on every frame while the slot waits, so an existing pill ends it at once.
void PlayerCard::show_add_keyboard_pill() {
    if (add_keyboard_pill)
        return;
    add_keyboard_pill = get_current_context().create_element<PillButton>(icon_frame, std::string(), "icons/PlusKeyboard.svg",
                                                                         ButtonStyle::Tertiary, 32);
    add_keyboard_pill->set_position(Position::Absolute);
    add_keyboard_pill->set_right(4, Unit::Dp);
    add_keyboard_pill->set_bottom(4, Unit::Dp);
    add_keyboard_pill->set_id("AddMultiplayerPill");
    add_keyboard_pill->add_pressed_callback([] { zephroinput::add_keyboard_player(); });
}

void PlayerCard::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        // A one-time request, cleared before it is acted on. A card without an edit button drops
        // it.
        if (focus_request) {
            focus_request = false;
            if (edit_profile_button) {
                // Set just before the focus moves, so that the scroll caused by this request
                // differs from an ordinary one. The next Focus event reads the flag and clears it.
                instant_scroll = true;
                edit_profile_button->focus();
            }
        }
        return;
    }
    if (event.type == EventType::Focus && !assignment_card) {
        if (std::get<EventFocus>(event.variant).active)
            scroll_into_view(!instant_scroll);
        instant_scroll = false;
    }
}

// ============================================================================================
// AssignPlayersModal
// ============================================================================================

AssignPlayersModal::AssignPlayersModal(ResourceId id, Element* parent)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color_theme(TC::Transparent);
    // Stays hidden after construction; open_assign_players_modal shows it.
    set_display(Display::None);
    set_as_navigation_container(NavigationType::Spatial);
    set_id("AssignPlayersModal");
    live_assign_players_modal = this;

    ContextId context = get_current_context();
    Element* backdrop = make_div(this);
    backdrop->set_background_color_theme(TC::BGOverlay);
    backdrop->set_position(Position::Absolute);
    backdrop->set_inset(0, Unit::Dp);

    Element* centre = make_div(this);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0, Unit::Dp);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    Element* box = make_div(centre);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex_with_basis(1, 1, 100, Unit::Percent);
    box->set_flex_direction(FlexDirection::Column);
    box->set_width(100, Unit::Percent);
    box->set_gap(20, Unit::Dp);
    box->set_max_width(700, Unit::Dp);
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(kBorderWidth, Unit::Dp);
    box->set_border_radius(16, Unit::Dp);
    box->set_border_color_theme(TC::Border);
    box->set_background_color_theme(TC::ModalOverlay);

    // An invisible element of zero size that can take the focus. While players are being collected
    // it holds the focus, so that input meant to join a player does not press a visible button.
    focus_catcher = context.create_element<Element>(box, 0u, std::string("button"), false);
    focus_catcher->set_position(Position::Absolute);
    focus_catcher->set_width(0, Unit::Dp);
    focus_catcher->set_height(0, Unit::Dp);
    focus_catcher->set_opacity(0);
    focus_catcher->enable_focus();

    Element* title = make_div(box);
    title->set_display(Display::Block);
    title->set_width(100, Unit::Percent);
    title->set_height_auto();
    title->set_padding_top(16, Unit::Dp);
    title->set_padding_left(20, Unit::Dp);
    title->set_padding_right(20, Unit::Dp);
    context.create_element<Label>(title, "Assign Players", theme::Typography::Header3);

    cards_area = make_div(box);
    cards_area->set_width(100, Unit::Percent);
    cards_area->set_padding_left(20, Unit::Dp);
    cards_area->set_padding_right(20, Unit::Dp);
    cards_area->set_padding_top(0, Unit::Dp);
    cards_area->set_padding_bottom(0, Unit::Dp);

    Element* footer = make_div(box);
    footer->set_display(Display::Flex);
    footer->set_position(Position::Relative);
    footer->set_flex_direction(FlexDirection::Row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(AlignItems::Center);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_width(100, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0, Unit::Dp);
    footer->set_padding_bottom(20, Unit::Dp);
    footer->set_padding_left(20, Unit::Dp);
    footer->set_padding_right(20, Unit::Dp);
    Container* groups[2];
    for (int i = 0; i < 2; ++i) {
        groups[i] = context.create_element<Container>(footer, FlexDirection::Row,
                                                      i == 0 ? JustifyContent::FlexStart : JustifyContent::FlexEnd);
        groups[i]->set_align_items(AlignItems::Center);
        groups[i]->set_width_auto();
        groups[i]->set_height_auto();
        groups[i]->set_flex_basis_auto();
        groups[i]->set_gap(12, Unit::Dp);
    }

    // All three buttons start disabled. update_buttons chooses which are shown for the current
    // phase, and process_event enables Retry and Confirm once the assignment is complete. Keep and
    // Confirm just notify zephroinput; hiding the modal is left to close_assign_players_modal.
    keep_button = context.create_element<Button>(groups[0], "Keep players", ButtonStyle::Tertiary, 72);
    keep_button->set_id("KeepPlayersButton");
    keep_button->add_pressed_callback([] { zephroinput::stop_player_assignment(); });
    keep_button->set_enabled(false);

    retry_button = context.create_element<Button>(groups[1], "Retry", ButtonStyle::Warning, 72);
    retry_button->set_id("RetryPlayerAssignmentButton");
    retry_button->set_enabled(false);
    retry_button->add_pressed_callback([this] { retry(); });

    confirm_button = context.create_element<Button>(groups[1], "Confirm", ButtonStyle::Primary, 72);
    confirm_button->set_id("ConfirmPlayerAssignmentButton");
    confirm_button->set_enabled(false);
    confirm_button->add_pressed_callback([] { zephroinput::commit_player_assignment(); });
}

AssignPlayersModal::~AssignPlayersModal() {
    // compare_exchange_strong overwrites its first argument when the comparison fails, so it needs
    // a variable of its own. The exchange clears the pointer only if it still refers to this
    // modal.
    AssignPlayersModal* self = this;
    live_assign_players_modal.compare_exchange_strong(self, nullptr);
}

// The order matters: the catcher must be enabled before it can be focused, and it takes the focus
// off the pressed button before update_buttons disables that button.
void AssignPlayersModal::retry() {
    focus_catcher->set_enabled(true);
    focus_catcher->set_focusable(true);
    focus_catcher->focus();
    zephroinput::start_player_assignment();
    update_buttons();
}

// Sets the footer for one of two phases. While collecting, Keep is hidden and Confirm is shown;
// otherwise Keep is shown beside "Reassign" and Confirm is hidden. It moves the focus in the
// second phase, so it is called on a change of phase and not on every frame.
void AssignPlayersModal::update_buttons() {
    if (zephroinput::is_player_assignment_active()) {
        keep_button->set_display(Display::None);
        keep_button->set_enabled(false);
        retry_button->set_enabled(false);
        retry_button->set_text("Retry");
        confirm_button->set_display(Display::Flex);
        return;
    }
    keep_button->set_display(Display::Flex);
    retry_button->set_enabled(true);
    retry_button->set_text("Reassign");
    const bool enough = zephroinput::are_enough_players_assigned();
    // Enabled before it is focused. With too few players Keep stays disabled, and the focus goes
    // to Reassign, the button that can still be used.
    keep_button->set_enabled(enough);
    if (enough)
        keep_button->focus();
    else
        retry_button->focus();
    confirm_button->set_display(Display::None);
}

// Called on each Update while the modal is open. Switching on takes the focus back every time;
// switching off waits until something else has the focus, so that it is not lost with a disabled
// element, and a later frame finishes the job.
void AssignPlayersModal::set_focus_catcher_enabled(bool on) {
    if (on) {
        if (!focus_catcher->get_enabled_flag()) {
            focus_catcher->set_enabled(true);
            focus_catcher->set_focusable(true);
        }
        focus_catcher->focus();
        return;
    }
    if (focus_catcher->get_enabled_flag() && get_current_context().get_focused_element() != focus_catcher) {
        focus_catcher->set_enabled(false);
        focus_catcher->set_focusable(false);
    }
}

void AssignPlayersModal::rebuild_player_cards() {
    cards_area->clear_children();
    // clear_children destroys the cards, so the pointers to them must be dropped along with it.
    player_cards.clear();
    const int n = zephroinput::get_player_count();
    // Twelve players fill three rows of four and fit without a frame. More than that go into a
    // lower scrolling area with borders. Both branches set the same properties, because the area
    // is reused when the number of players changes.
    if (n <= 12) {
        cards_area->set_max_height(1080, Unit::Dp);
        cards_area->set_overflow_y(Overflow::Auto);
        cards_area->set_padding_top(0, Unit::Dp);
        cards_area->set_padding_bottom(0, Unit::Dp);
        cards_area->set_border_top_width(0, Unit::Dp);
        cards_area->set_border_bottom_width(0, Unit::Dp);
        cards_area->set_border_color_theme(TC::Transparent);
    } else {
        cards_area->set_overflow_y(Overflow::Auto);
        cards_area->set_max_height(528, Unit::Dp);
        cards_area->set_padding_top(20, Unit::Dp);
        cards_area->set_padding_bottom(20, Unit::Dp);
        cards_area->set_border_top_width(kBorderWidth, Unit::Dp);
        cards_area->set_border_bottom_width(kBorderWidth, Unit::Dp);
        cards_area->set_border_color_theme(TC::Border);
    }
    ContextId context = get_current_context();
    Element* row = nullptr;
    for (int i = 0; i < n; ++i) {
        // Starts a new row at every fourth card, so player 5 opens no row and sits in row 1. Four
        // 128 dp cards and three 12 dp gaps take 548 dp, which fits the box's 700 dp less 40 dp of
        // padding.
        if (i % 4 == 0) {
            row = make_div(cards_area);
            row->set_display(Display::Flex);
            row->set_flex_direction(FlexDirection::Row);
            row->set_justify_content(JustifyContent::SpaceBetween);
            row->set_align_items(AlignItems::Center);
            row->set_width(100, Unit::Percent);
            row->set_gap(12, Unit::Dp);
            row->set_as_navigation_container(NavigationType::Horizontal);
            row->set_id("PlayerCardRowWrapper" + std::to_string(i / 4));
        }
        PlayerCard* card = context.create_element<PlayerCard>(row, i, true);
        if (n > 12) {
            // The negative margin cancels the top padding, so rows still lie 20 dp apart: 20 below
            // one card, then 20 less 20 for the next. The padding gives each card some space of
            // its own above and below when it is scrolled into view.
            card->set_margin_top(-20, Unit::Dp);
            card->set_padding_top(20, Unit::Dp);
            card->set_padding_bottom(20, Unit::Dp);
        } else if (i + 4 < n) {
            card->set_padding_bottom(20, Unit::Dp);
        }
        player_cards.push_back(card);
    }
    // Fills a partial last row with empty 128 dp blocks so that SpaceBetween keeps its cards under
    // the columns above. Six players leave 6 % 4 = 2 cards there and get 2 blocks. A single row
    // has no columns to match and is left to spread out.
    if (n > 4 && n % 4 != 0)
        for (int i = 0; i < 4 - n % 4; ++i)
            make_div(row)->set_width(128, Unit::Dp);
}

void AssignPlayersModal::process_event(const Event& event) {
    if (!is_open)
        return;
    if (event.type == EventType::MenuAction) {
        // As long as more players are needed, Back and the other menu actions are ignored and the
        // modal stays.
        if (zephroinput::needs_more_players())
            return;
        if (std::get<EventMenuAction>(event.variant).action != MenuAction::Back)
            return;
        // A disabled "Keep players" cannot take the focus: Back then leaves at once, keeping
        // the active players as they are.
        if (get_current_context().get_focused_element() == keep_button || !keep_button->is_enabled())
            zephroinput::stop_player_assignment();
        else
            keep_button->focus();
        return;
    }
    if (event.type != EventType::Update)
        return;
    // The number of players can change while the modal is open; the cards are then made again
    // before any of them is updated.
    if (player_cards.empty() || player_cards.size() != size_t(zephroinput::get_player_count()))
        rebuild_player_cards();
    for (PlayerCard* card : player_cards)
        card->update();
    const bool assigning = zephroinput::is_player_assignment_active();
    if (assigning) {
        const bool complete = zephroinput::is_assignment_complete();
        // The catcher lets go once the assignment is complete, at the same moment as Confirm and
        // Retry become usable.
        set_focus_catcher_enabled(!complete);
        confirm_button->set_enabled(complete);
        retry_button->set_enabled(complete);
    } else {
        // Collecting stopped without finishing (Escape): show the review buttons again, so
        // that one of them leads out of the modal.
        if (was_assigning)
            update_buttons();
        set_focus_catcher_enabled(false);
    }
    was_assigning = assigning;
    // Keeps the Updates coming for as long as the modal is open. After closing, the is_open test
    // at the top ends the chain, and open_assign_players_modal has to start it again.
    queue_update();
}

// Must run before the modal can be opened: constructing the element is what sets
// live_assign_players_modal, and without it opening and closing return at once.
void init_assign_players_modal() {
    assign_players_context = create_context();
    assign_players_context.open();
    assign_players_context.create_element<AssignPlayersModal>(assign_players_context.get_root_element());
    assign_players_context.close();
}

// Shows the modal in whichever phase zephroinput is in; it does not start an assignment itself,
// which is what the Reassign button does through retry().
void open_assign_players_modal() {
    AssignPlayersModal* modal = live_assign_players_modal;
    if (!modal)
        return;
    ContextId caller = try_close_current_context();
    if (!is_context_shown(assign_players_context))
        show_context(assign_players_context);
    assign_players_context.open();
    // Set before the Update is queued, since process_event ignores everything while it is false.
    modal->is_open = true;
    modal->set_display(Display::Block);
    modal->rebuild_player_cards();
    modal->update_buttons();
    modal->queue_update();
    assign_players_context.close();
    if (caller != ContextId::null())
        caller.open();
}

void close_assign_players_modal() {
    // Called from the event pump's thread: the change is made with the modal's context open
    // (its lock and the layout lock held), never beside the UI thread's frame.
    if (!live_assign_players_modal.load())
        return;
    ContextId caller = try_close_current_context();
    {
        assign_players_context.open();
        // Read again now that the context is open, because the modal may have been destroyed since
        // the first check.
        AssignPlayersModal* modal = live_assign_players_modal.load();
        if (modal && is_context_shown(assign_players_context)) {
            modal->set_display(Display::None);
            hide_context(assign_players_context);
        }
        if (modal)
            modal->is_open = false;
        assign_players_context.close();
    }
    if (caller != ContextId::null())
        caller.open();
}

void fill_controls_frame_neighbours(FrameNeighbours& neighbours) {
    // Hands out the setup function as a pointer, so the holder of the struct can create the modal
    // without calling it by name.
    neighbours.init_assign_players_modal = init_assign_players_modal;
}

} // namespace zephroui
