// The Controls tab and its page, ConfigPageControls.
#include "zephromenus/controls_page.h"

#include "menu_elements.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/player_assignment.h"

#include "zephro/game.h"

#include "zephroinput/binding_scan.h"
#include "zephroinput/controls_file.h"
#include "zephroinput/players.h"

#include <unordered_map>

namespace zephroui {

using zephroinput::GameInput;
using zephroinput::InputBinding;
using zephroinput::InputDevice;

// The page that registered last, or null once it is destroyed. Code outside the page uses it to
// request a redraw, and it is read and written only under live_controls_page_mutex.
ConfigPageControls* live_controls_page = nullptr;

std::mutex& live_controls_page_mutex() {
    static std::mutex m;
    return m;
}

void queue_live_controls_page_update() {
    // The lock is held across the call, so the destructor, which takes the same mutex, cannot
    // finish while the page is being used.
    std::lock_guard lock(live_controls_page_mutex());
    if (live_controls_page)
        live_controls_page->queue_update();
}

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent) : ConfigPage(id, parent, 0) {
    {
        std::lock_guard lock(live_controls_page_mutex());
        live_controls_page = this;
    }
    read_mode();
    set_as_navigation_container(NavigationType::Vertical);
    set_id("ConfigPageControls");
    render_all();
    // The first Update starts the page's once-per-frame polling.
    Element::queue_update();
}

ConfigPageControls::~ConfigPageControls() {
    std::lock_guard lock(live_controls_page_mutex());
    // A newer page may have registered itself before this one is destroyed; its pointer must
    // survive.
    if (live_controls_page == this)
        live_controls_page = nullptr;
}

// Single-player mode has one player and goes straight to the mappings; multiplayer starts on the
// player cards, where a profile is picked for editing.
void ConfigPageControls::read_mode() {
    multiplayer = !zephroinput::is_single_player_mode();
    player_count = multiplayer ? uint64_t(zephroinput::get_player_count()) : 1;
    editing = !multiplayer;
}

void ConfigPageControls::render_all() {
    ++render_count;
    render_header();
    render_body();
    render_footer();
}

// Polls once per Update and queues the next Update at the end, which keeps the polling alive. The
// end of a binding scan is noticed here, and render requests are served here instead of inside the
// callbacks that make them.
void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    if (recording && !zephroinput::is_binding_scan_active()) {
        recording = false;
        update_mapping_rows();
        if (refresh_hints_after_capture) {
            refresh_hints_after_capture = false;
            config::get_modal()->refresh_menu_action_hints();
        }
    }
    // Several requests between two Updates cause one render. The value is stored before rendering,
    // so a request made during render_all still differs from it and is served by the next Update.
    const int32_t counter = update_counter.load(std::memory_order_relaxed);
    if (counter != last_rendered_update) {
        last_rendered_update = counter;
        // Equal values mean the cached mode is out of date: multiplayer is true although the mode
        // is now single-player, or false although it no longer is. The edited player goes back to
        // 0, an index that fits either mode.
        if (multiplayer == zephroinput::is_single_player_mode()) {
            read_mode();
            edited_player = 0;
        }
        render_all();
    }
    Element::queue_update();
}

// In multiplayer the toggle counts only if the player may use the keyboard; otherwise the player's
// own device decides, and that can also be None.
InputDevice ConfigPageControls::edited_device() const {
    if (!multiplayer)
        return keyboard_selected ? InputDevice::Keyboard : InputDevice::Controller;
    if (keyboard_selected && zephroinput::player_can_use_keyboard(edited_player))
        return InputDevice::Keyboard;
    return zephroinput::get_player_device_kind(edited_player, false);
}

// Menu inputs are hidden while the keyboard is being edited. In multiplayer that is the case when
// the toggle is on for a player who may use the keyboard, or when the player's own device is the
// keyboard.
bool ConfigPageControls::menu_group_hidden() const {
    if (!multiplayer)
        return keyboard_selected;
    return (zephroinput::player_can_use_keyboard(edited_player) && keyboard_selected) ||
           zephroinput::get_player_device_kind(edited_player, false) == InputDevice::Keyboard;
}

// Runs on every render but creates each element only once; later runs switch between two sets with
// hide and unhide. The card view shows the assign button, the editing view shows the profile name
// and the back button.
void ConfigPageControls::render_header() {
    if (zephroinput::get_player_count() < 2 && !multiplayer) {
        hide_header();
        return;
    }
    ConfigHeaderFooter* bar = show_header();
    bar->set_as_navigation_container(NavigationType::Horizontal);
    ContextId context = get_current_context();
    if (!editing) {
        if (editing_label)
            editing_label->hide();
        if (!assign_button) {
            assign_button = context.create_element<Button>(bar->get_right(), "Assign players", ButtonStyle::Primary, 72);
            assign_button->set_id("AssignPlayersButton");
            assign_button->add_pressed_callback([] {
                if (!zephroinput::are_enough_players_assigned())
                    zephroinput::start_player_assignment();
                open_assign_players_modal();
            });
            assign_button->set_as_primary_focus(true);
        }
        if (back_button)
            back_button->hide();
        assign_button->unhide();
        return;
    }
    const std::string text = "Editing: " + zephroinput::get_profile_name(edited_profile);
    if (editing_label) {
        if (text != editing_label_text)
            editing_label->set_text(text);
    } else {
        editing_label = context.create_element<Label>(bar->get_left(), text, LabelStyle::Large);
    }
    editing_label_text = text;
    editing_label->unhide();
    if (!back_button) {
        back_button = context.create_element<Button>(bar->get_right(), "Go back", ButtonStyle::Tertiary, 72);
        back_button->add_pressed_callback([this] {
            // Only flags change here. The cards are built on a later Update, and focus_card then
            // returns the focus to the card of the player just edited.
            editing = false;
            focus_card = true;
            queue_update();
        });
        back_button->set_as_primary_focus(true);
    }
    back_button->unhide();
    if (assign_button)
        assign_button->hide();
}

void ConfigPageControls::render_body() {
    Element* right = body->get_right();
    if (!editing) {
        // The description column is hidden but not cleared, so description_paragraph stays valid
        // while the cards are shown.
        right->set_display(Display::None);
        render_body_players();
        return;
    }
    right->set_display(Display::Flex);
    // The body takes the page's height left by the header and footer (not its rows' height),
    // so that the mappings scroll within it.
    body->set_flex_basis(0, Unit::Dp);
    body->set_min_height(0, Unit::Dp);
    body->set_as_navigation_container(NavigationType::Horizontal);
    render_control_mappings();
    // Clearing removes the old paragraph, so the pointer has to be replaced right after it, or
    // on_hover would write to a removed element.
    right->clear_children();
    description_paragraph = get_current_context().create_element<Element>(right, 0u, std::string("p"), true);
    description_paragraph->set_text("");
}

void ConfigPageControls::render_footer() {
    if (!editing) {
        hide_footer();
        return;
    }
    ConfigHeaderFooter* bar = show_footer();
    bar->set_as_navigation_container(NavigationType::Horizontal);
    ContextId context = get_current_context();
    bar->get_left()->clear_children();
    device_toggle = nullptr;
    if (!multiplayer || zephroinput::player_can_use_keyboard(edited_player)) {
        device_toggle = context.create_element<IconToggle>(bar->get_left(), "icons/Cont.svg", "icons/Keyboard.svg", true);
        // Set before the callback is attached, so restoring the state cannot call
        // on_device_toggled.
        device_toggle->set_checked(keyboard_selected);
        device_toggle->add_checked_callback([this](bool on) { on_device_toggled(on); });
    }
    bar->get_right()->clear_children();
    reset_button = context.create_element<Button>(bar->get_right(), "Reset to defaults", ButtonStyle::Warning, 72);
    reset_button->add_pressed_callback([this] {
        zephroinput::reset_profile_to_default(edited_profile, edited_device());
        update_mapping_rows();
    });
}

void ConfigPageControls::render_body_players() {
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_max_height(100, Unit::Percent);
    Element* left = body->get_left();
    left->clear_children();
    player_cards.clear();
    left->set_display(Display::Block);
    left->set_padding_top(0, Unit::Dp);
    left->set_padding_bottom(0, Unit::Dp);
    left->set_padding_right(64, Unit::Dp);
    left->set_padding_left(64, Unit::Dp);
    left->set_position(Position::Relative);
    left->set_height_auto();
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);
    left->set_as_navigation_container(NavigationType::GridVertical);

    ContextId context = get_current_context();
    Element* row = nullptr;
    // Builds rows of four. With up to four players the row ends after the last card and stays
    // centred; from five on, the last row is filled up with empty blocks, so it still has four
    // columns. With 6 players the first row has cards 0 to 3, the second has cards 4 and 5 and two
    // blocks.
    for (uint64_t r = 0; r < player_count; r += 4) {
        row = make_div(left);
        row->set_as_navigation_container(NavigationType::GridHorizontal);
        row->set_display(Display::Flex);
        row->set_flex_direction(FlexDirection::Row);
        row->set_justify_content(JustifyContent::Center);
        row->set_align_items(AlignItems::Center);
        row->set_width(100, Unit::Percent);
        row->set_height_auto();
        row->set_gap(64, Unit::Dp);
        row->set_margin_bottom(-64, Unit::Dp);
        for (uint64_t d = r; d < r + 4; ++d) {
            if (player_count < 5 && d >= player_count)
                break;
            if (d < 4 || player_count < 5 || d < player_count) {
                PlayerCard* card = context.create_element<PlayerCard>(row, int(d), false);
                card->on_profile_selected = [this](int player, int profile) { on_profile_selected(player, profile); };
                card->on_edit_profile = [this](int player) { on_edit_profile(player); };
                player_cards.push_back(card);
                if (d == 0)
                    card->set_as_primary_focus(true);
            } else {
                make_div(row)->set_width(256, Unit::Dp);
            }
        }
    }
    if (row)
        row->set_margin_bottom(0, Unit::Dp);
    if (focus_card) {
        focus_card = false;
        // The player count may have changed since the edit; if the index no longer fits, no card
        // gets the focus.
        if (edited_player >= 0 && size_t(edited_player) < player_cards.size()) {
            PlayerCard* card = player_cards[size_t(edited_player)];
            card->request_focus();
            card->queue_update();
        }
    }
}

// Rebuilt for each render of the mappings, so a change in which inputs are disabled shows up then.
// A disabled input is in neither group and gets no row.
void ConfigPageControls::build_input_groups() {
    game_inputs.inputs.clear();
    menu_inputs.inputs.clear();
    for (int i = 0; i < zephroinput::game_input_count; ++i) {
        const GameInput input = GameInput(i);
        if (zephroinput::is_input_disabled(input))
            continue;
        GameInputContext entry{zephroinput::get_input_name(input), zephroinput::get_input_description(input), input,
                               zephroinput::can_unbind_input(input)};
        (zephroinput::is_menu_input(input) ? menu_inputs : game_inputs).inputs.push_back(std::move(entry));
    }
}

const GameInputContext* ConfigPageControls::find_input_context(GameInput input) const {
    for (const GameInputGroup* group : {&game_inputs, &menu_inputs})
        for (const GameInputContext& entry : group->inputs)
            if (entry.input == input)
                return &entry;
    return nullptr;
}

void ConfigPageControls::render_control_mappings() {
    Element* left = body->get_left();
    left->clear_children();
    left->set_display(Display::Block);
    left->set_padding(0, Unit::Dp);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);
    left->set_as_navigation_container(NavigationType::Vertical);

    Element* scroll = make_div(left);
    scroll->set_display(Display::Block);
    scroll->set_width(100, Unit::Percent);
    scroll->set_max_height(100, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    scroll->set_as_navigation_container(NavigationType::GridVertical);
    scroll->set_padding_left(8, Unit::Dp);
    scroll->set_padding_right(8, Unit::Dp);
    scroll->set_id("Mappings Scroll Container");

    // The old rows and wrappers were children of the element cleared above, so both lists have to
    // be emptied before new pointers go in.
    rows.clear();
    build_input_groups();
    if (!multiplayer)
        edited_profile = keyboard_selected ? zephroinput::get_sp_keyboard_profile() : zephroinput::get_sp_controller_profile();

    row_wrappers.clear();
    ContextId context = get_current_context();
    for (const GameInputGroup* group : {&game_inputs, &menu_inputs}) {
        if (group->inputs.empty())
            continue;
        const bool menu_group = group == &menu_inputs;
        auto* wrapper = context.create_element<GameInputRowsWrapper>(scroll, group->name, menu_group);
        row_wrappers.push_back(wrapper);
        for (const GameInputContext& entry : group->inputs) {
            // Copied so that the hover callback holds the value itself; entry refers into a vector
            // that the next render clears.
            const GameInput input = entry.input;
            auto* row = context.create_element<GameInputRow>(
                wrapper, entry, [this, input] { on_hover(input); },
                [this](GameInput in, int slot) { on_binding_pressed(in, slot); },
                [this](GameInput in, bool reset) { on_reset_or_clear(in, reset); });
            rows.push_back(row);
            row->set_as_navigation_container(NavigationType::GridHorizontal);
        }
    }

    update_mapping_rows();

    // on_edit_profile sets this flag; it stays set until there is a row to focus.
    if (focus_first_binding && !rows.empty()) {
        rows.front()->get_binding_buttons().front()->focus();
        focus_first_binding = false;
    }
}

// Refreshes the existing rows in place, without creating elements. In single-player mode it also
// picks the profile that matches the toggle, so callers need not do so.
void ConfigPageControls::update_mapping_rows() {
    if (!multiplayer) {
        edited_player = 0;
        edited_profile = keyboard_selected ? zephroinput::get_sp_keyboard_profile() : zephroinput::get_sp_controller_profile();
    } else if (!editing) {
        // While the cards are shown, rows and row_wrappers still hold elements that
        // render_body_players has cleared, so nothing below may touch them.
        return;
    }

    for (GameInputRowsWrapper* wrapper : row_wrappers) {
        wrapper->set_margin_top(0, Unit::Dp);
        wrapper->set_margin_bottom(0, Unit::Dp);
        if (wrapper->is_menu_group) {
            if (menu_group_hidden())
                wrapper->hide();
            else
                wrapper->unhide();
            break;
        }
    }
    // Only the outer edges get a margin. With both groups visible, the game group gets 8 above and
    // the menu group 8 below; with the menu group hidden, the game group is both first and last
    // and gets both.
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* wrapper : row_wrappers) {
        if (wrapper->get_display() == Display::None)
            continue;
        if (!first)
            first = wrapper;
        last = wrapper;
    }
    if (first)
        first->set_margin_top(8, Unit::Dp);
    if (last)
        last->set_margin_bottom(8, Unit::Dp);

    // Slots 0 and 1 are read for each input. The rows were built from these same groups, so the
    // lookup at the end finds an entry for each of them.
    std::unordered_map<uint32_t, std::vector<InputBinding>> bindings;
    for (const GameInputGroup* group : {&game_inputs, &menu_inputs})
        for (const GameInputContext& entry : group->inputs)
            bindings[uint32_t(entry.input)] = {zephroinput::get_input_binding(edited_profile, entry.input, 0),
                                               zephroinput::get_input_binding(edited_profile, entry.input, 1)};
    for (GameInputRow* row : rows)
        row->update_bindings(bindings[uint32_t(row->get_input())]);
}

// The flag has to be set first, because edited_device reads it when the profile is looked up. In
// multiplayer a render is also requested, which brings the profile name in the header up to date;
// the rows are refreshed at once.
void ConfigPageControls::on_device_toggled(bool on) {
    keyboard_selected = on;
    if (multiplayer) {
        edited_profile = zephroinput::get_player_profile(edited_player, edited_device());
        queue_update();
    }
    update_mapping_rows();
}

// Only starts the scan; process_event sees through recording that it has ended and then refreshes
// the rows. For a menu input the action hints are refreshed as well, since they could still show
// the old binding.
void ConfigPageControls::on_binding_pressed(GameInput input, int slot) {
    zephroinput::start_binding_scan(edited_player, input, slot, edited_device());
    recording = true;
    refresh_hints_after_capture = zephroinput::is_menu_input(input);
}

void ConfigPageControls::on_reset_or_clear(GameInput input, bool reset) {
    if (reset)
        zephroinput::reset_input_to_default(edited_profile, edited_device(), input);
    else
        zephroinput::clear_input_bindings(edited_profile, input);
    update_mapping_rows();
}

void ConfigPageControls::on_hover(GameInput input) {
    // Rows are created before render_body makes the first paragraph, so there may be nothing to
    // write to yet.
    if (!description_paragraph)
        return;
    const GameInputContext* entry = find_input_context(input);
    description_paragraph->set_text(entry ? entry->description : "");
}

// The toggle is switched off so that edited_device starts from the player's own device. A player
// without a device has no profile to edit, so the cards stay. The switch to the mappings waits for
// an Update, because that render removes the card this call comes from.
void ConfigPageControls::on_edit_profile(int player) {
    edited_player = player;
    keyboard_selected = false;
    const InputDevice kind = zephroinput::get_player_device_kind(player, false);
    if (kind == InputDevice::None)
        return;
    edited_profile = zephroinput::get_player_profile(player, kind);
    editing = true;
    focus_first_binding = true;
    queue_update();
}

void ConfigPageControls::on_profile_selected(int player, int profile) {
    const InputDevice kind = zephroinput::get_player_device_kind(player, false);
    if (kind != InputDevice::None)
        zephroinput::set_player_profile(player, profile, kind);
}

namespace config {

// Edits go straight to the input library and are written when the tab closes, to the same file
// that finalize loads; this tab has no store and no prompt to apply or discard.
void create_controls_tab(const std::string& name) {
    add_config_tab(
        name, "controls", [](ContextId context, Element* parent) { context.create_element<ConfigPageControls>(parent); }, nullptr,
        [](TabCloseContext) { zephroinput::save_controls(zephro::get_app_folder_path() / "controls.json"); });
}

} // namespace config

} // namespace zephroui
