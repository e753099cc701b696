// Modals and tabbed modals.
#include "zephroui/widgets/modal.h"

#include "zephroui/ui_frame.h"

#include "zephroinput/menu_actions.h"
#include "zephroinput/players.h"

namespace zephroui {
namespace {

using TC = theme::Color;
using zephroinput::InputDevice;

// A bare layout element: its event mask is 0, so it registers for no events. The context passed in
// should be the open one.
Element* plain(ContextId context, Element* parent, const char* tag = "div") {
    return context.create_element<Element>(parent, 0u, std::string(tag), false);
}

void fill_parent(Element* e) {
    e->set_position(Position::Absolute);
    e->set_top(0, Unit::Dp);
    e->set_right(0, Unit::Dp);
    e->set_bottom(0, Unit::Dp);
    e->set_left(0, Unit::Dp);
}

// Reserve, construct, add: the modal's parent is its context's root document.
template <typename M>
M* make_modal(ModalType type) {
    // The context has to be open while M is constructed, because the constructor creates child
    // elements in it. The id is reserved first because the constructor takes it.
    ContextId context = create_context();
    context.open();
    ResourceId id = context.reserve_resource_id(true);
    auto modal = std::make_unique<M>(id, context.get_root_element(), context, type);
    // Taken before the move, since the context owns the modal from add_resource on; callers get a
    // non-owning pointer.
    M* raw = modal.get();
    context.add_resource(id, std::move(modal));
    context.close();
    return raw;
}

// Fixes the order in which hints appear, whatever order the actions were registered in. An action
// left out of this list still runs but gets no hint.
constexpr int kHintOrder[] = {1, 3, 4, 5, 6, 2}; // Accept, Back, Toggle, TabLeft, TabRight, Apply

} // namespace

ModalOverlay::ModalOverlay(ResourceId id, Element* parent)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "div", false),
      modal(parent) {
    set_display(Display::Block);
    fill_parent(this);
    set_background_color_theme(TC::BGOverlay);
}

// Builds overlay, wrapper and frame inside one another, with header and body stacked in the frame.
// Everything starts hidden until open() is called.
Modal::Modal(ResourceId id, Document* parent, ContextId context, ModalType type)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false), type(type), context(context) {
    set_display(Display::None);
    fill_parent(this);
    overlay = context.create_element<ModalOverlay>(this);
    Element* wrapper = plain(context, overlay);
    wrapper->set_display(Display::Flex);
    fill_parent(wrapper);
    // The same 64 dp as the height of the hint strip at the bottom of the overlay, so the frame
    // stays clear of the strip.
    wrapper->set_padding(64, Unit::Dp);
    wrapper->set_align_items(AlignItems::Center);
    wrapper->set_justify_content(JustifyContent::Center);

    frame = plain(context, wrapper);
    frame->set_display(Display::Flex);
    frame->set_position(Position::Relative);
    frame->set_flex_grow(1);
    frame->set_flex_shrink(1);
    frame->set_flex_basis_auto();
    frame->set_flex_basis(100, Unit::Percent);
    frame->set_flex_direction(FlexDirection::Column);
    frame->set_width(100, Unit::Percent);
    frame->set_max_width(1920, Unit::Dp);
    frame->set_height(100, Unit::Percent);
    frame->set_margin_auto();
    frame->set_border_width(1.1f, Unit::Dp);
    frame->set_border_radius(16, Unit::Dp);
    frame->set_border_color_theme(TC::Border);
    frame->set_background_color_theme(TC::ModalOverlay);
    frame->set_as_navigation_container(NavigationType::Vertical);
    frame->set_nav_wrapping(true);

    header = context.create_element<ConfigHeaderFooter>(frame, true);
    // Replaces the 20 dp padding that ConfigHeaderFooter sets on all sides.
    header->set_padding_top(0, Unit::Dp);
    header->set_padding_bottom(0, Unit::Dp);
    header->set_padding_left(8, Unit::Dp);
    header->set_padding_right(8, Unit::Dp);
    // Matches the frame's corner radius, so the header's background does not stick out past the
    // rounded corners.
    header->set_border_top_left_radius(16, Unit::Dp);
    header->set_border_top_right_radius(16, Unit::Dp);

    body = plain(context, frame);
    body->set_display(Display::Flex);
    body->set_position(Position::Relative);
    body->set_flex_grow(1);
    body->set_flex_shrink(1);
    body->set_flex_basis_auto();
    body->set_flex_direction(FlexDirection::Row);
    body->set_width(100, Unit::Percent);
    // A flex item is at least as tall as its content unless told otherwise: without this a long
    // page grows the frame past the window instead of scrolling inside it.
    body->set_min_height(0, Unit::Dp);

    // Must come after the overlay exists, because registering an action builds the hint strip
    // inside it.
    set_menu_action(
        int(MenuAction::Toggle), [this] { close(); }, "Close");
}

Modal* Modal::create_modal(ModalType type) { return make_modal<Modal>(type); }

// Registering an action again replaces its function and label. The hints are rebuilt at once in
// the current context, so one must be open. An empty label keeps the action working without a
// hint.
void Modal::set_menu_action(int action, std::function<void()> function, std::string label) {
    menu_actions[action] = MenuEntry{std::move(function), std::move(label)};
    refresh_menu_action_hints();
}

// Finds whose bindings the hints should show. In single-player mode that is the profile of the
// device in use; otherwise it is the device assigned to player 0, with profile -1 when there is
// none.
void Modal::hint_source(InputDevice& device, int& profile) const {
    if (zephroinput::is_single_player_mode()) {
        if (is_controller_active()) {
            device = InputDevice::Controller;
            profile = zephroinput::get_sp_controller_profile();
        } else {
            device = InputDevice::Keyboard;
            profile = zephroinput::get_sp_keyboard_profile();
        }
        return;
    }
    device = zephroinput::get_player_device_kind(0, false);
    profile = device == InputDevice::None ? -1 : zephroinput::get_player_profile(0, device);
}

void Modal::refresh_menu_action_hints() {
    ContextId current = get_current_context();
    // The strip is created once and afterwards only emptied and refilled, so its layout settings
    // are applied a single time.
    if (menu_action_hints) {
        menu_action_hints->clear_children();
    } else {
        menu_action_hints = plain(current, overlay);
        Element* h = menu_action_hints;
        h->set_position(Position::Absolute);
        h->set_bottom(0, Unit::Dp);
        h->set_margin_left_auto();
        h->set_margin_right_auto();
        h->set_padding_left(64, Unit::Dp);
        h->set_padding_right(64, Unit::Dp);
        h->set_width(100, Unit::Percent);
        h->set_max_width(2048, Unit::Dp);
        h->set_height(64, Unit::Dp);
        h->set_display(Display::Flex);
        h->set_justify_content(JustifyContent::FlexStart);
        h->set_align_items(AlignItems::Center);
        h->set_gap(32, Unit::Dp);
    }
    // Stored even when no hints can be shown, because process_event compares against these members
    // to notice a later change of device or profile.
    hint_source(hint_device, hint_profile);
    if (hint_device == InputDevice::None || hint_profile < 0)
        return;
    for (int action : kHintOrder) {
        auto it = menu_actions.find(action);
        if (it == menu_actions.end() || it->second.label.empty())
            continue;
        zephroinput::GameInput input = get_game_input_for_menu_action(MenuAction(action));
        // An index at or past the count names no game input, so there is no binding to look up.
        if (int(input) >= zephroinput::game_input_count)
            continue;
        std::vector<zephroinput::InputBinding> shown;
        // Both binding slots are collected before anything is created, so an action with no
        // binding to show leaves no lone label behind.
        for (int slot = 0; slot < 2; ++slot) {
            zephroinput::InputBinding b = zephroinput::get_input_binding(hint_profile, input, slot);
            if (b.input_type == uint32_t(zephroinput::InputType::None))
                continue;
            if (b.input_type == uint32_t(zephroinput::InputType::Keyboard) && is_hidden_menu_key(b.input_id))
                continue;
            shown.push_back(b);
        }
        if (shown.empty())
            continue;
        Element* hint = plain(current, menu_action_hints, "span");
        hint->set_display(Display::Flex);
        hint->set_flex_direction(FlexDirection::Row);
        hint->set_align_items(AlignItems::Center);
        hint->set_gap(4, Unit::Dp);
        hint->set_color_theme(TC::TextA80);
        current.create_element<Label>(hint, it->second.label + ":", LabelStyle(5));
        for (const auto& b : shown) {
            Label* glyph = current.create_element<Label>(hint, b.to_string(), LabelStyle(5));
            // The binding's text is drawn with the glyph font, so it appears as a key or button
            // symbol.
            glyph->set_font_family("promptfont");
            glyph->set_font_style(FontStyle::Normal);
            glyph->set_font_weight(400);
        }
    }
}

void Modal::process_event(const Event& event) {
    if (event.type == EventType::MenuAction) {
        auto it = menu_actions.find(int(std::get<EventMenuAction>(event.variant).action));
        // Actions that were not registered, or were registered with an empty function, are
        // ignored.
        if (it != menu_actions.end() && it->second.action)
            it->second.action();
    } else if (event.type == EventType::Update) {
        // Checks on every update whether the player changed device or profile, and rebuilds the
        // hints only when that differs from what they were built for.
        if (is_open) {
            InputDevice device;
            int profile;
            hint_source(device, profile);
            if (device != hint_device || profile != hint_profile)
                refresh_menu_action_hints();
        }
        // Queued again whether open or closed. Without it the check above would stop after one
        // update, and TabbedModal, which relies on the same updates, would stop swapping its
        // pages.
        queue_update();
    }
}

void Modal::open() {
    // Opening a modal that is already on screen does not show its context a second time.
    if (!is_context_shown(context))
        show_context(context);
    is_open = true;
    set_display(Display::Block);
}

bool Modal::close() {
    if (is_context_shown(context)) {
        set_display(Display::None);
        hide_context(context);
    }
    is_open = false;
    // Runs last, when the modal is already hidden and marked closed, and also when the context was
    // not shown to begin with.
    if (on_close)
        on_close();
    return true;
}

// Adds tab navigation to the close action set up by Modal. The tab set does not exist until the
// first add_tab, which is why the actions test for it when they run.
TabbedModal::TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type) : Modal(id, parent, context, type) {
    set_menu_action(
        int(MenuAction::Back),
        [this] {
            if (tab_set)
                tab_set->focus_active_tab();
        },
        "Back");
    set_menu_action(
        int(MenuAction::TabLeft), [this] { step_tab(-1); }, "Previous Tab");
    set_menu_action(
        int(MenuAction::TabRight), [this] { step_tab(1); }, "Next Tab");
}

TabbedModal* TabbedModal::create_modal(ModalType type) { return make_modal<TabbedModal>(type); }

void TabbedModal::step_tab(int step) {
    if (tabs.empty() || !tab_set)
        return;
    int next = tab_set->get_next_visible_tab(tab_set->get_active_tab(), step);
    tab_set->set_active_tab(next, true);
    // active_tab follows only if the change callback accepted the move. When can_close refuses,
    // the two differ and focus stays where it is.
    if (active_tab == next)
        tab_set->focus_active_tab();
}

void TabbedModal::add_tab(const std::string& name, const std::string& id,
                          std::function<void(ContextId, Element*)> create_contents,
                          std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close) {
    TabContext tab;
    tab.name = name;
    tab.id = id;
    tab.create_contents = std::move(create_contents);
    tab.can_close = std::move(can_close);
    tab.on_close = std::move(on_close);
    tabs.push_back(std::move(tab));
    // Each tab is appended to tabs and to the tab set in the same call, so one index is valid in
    // both. The other methods depend on that.
    initialize_tab(tabs.back());
}

// Asks the current tab for permission and then tells it that it is being left. Returns false only
// on refusal, in which case on_close is not run; with no valid active tab there is nothing to ask.
bool TabbedModal::leave_active_tab(TabCloseContext why) {
    if (active_tab < 0 || active_tab >= int(tabs.size()))
        return true;
    TabContext& tab = tabs[active_tab];
    if (tab.can_close && !tab.can_close(why)) {
        // The tab set has already moved to the new tab by now, so a refusal has to move it back.
        // When the whole modal is closing, the selection has not changed.
        if (why == TabCloseContext::TabChange && tab_set)
            tab_set->set_active_tab(active_tab, false);
        return false;
    }
    if (tab.on_close)
        tab.on_close(why);
    return true;
}

void TabbedModal::initialize_tab(TabContext& tab) {
    ContextId current = get_current_context();
    if (!tab_set) {
        header->set_padding_left(0, Unit::Dp);
        tab_set = current.create_element<TabSet>(header->get_left());
        // Only records the new index. The page itself is built by the next Update event, so the
        // body is not torn down from inside the tab set's callback.
        tab_set->set_change_callback([this](int n) {
            if (!leave_active_tab(TabCloseContext::TabChange))
                return;
            active_tab = n;
        });
    }
    tab_set->add_tab(tab.name);
}

void TabbedModal::set_active_tab(int index) {
    // Goes through the tab set rather than writing active_tab, so the change callback can still
    // consult can_close.
    if (tab_set)
        tab_set->set_active_tab(index, true);
}

void TabbedModal::set_active_tab_by_id(const std::string& id) {
    // The first tab with a matching id wins, and an unknown id changes nothing.
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) {
            set_active_tab(int(i));
            return;
        }
}

void TabbedModal::set_tab_visible(const std::string& id, bool visible) {
    if (!tab_set)
        return;
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) {
            tab_set->set_tab_visible(int(i), visible);
            return;
        }
}

void TabbedModal::process_event(const Event& event) {
    // Swaps pages when the shown one is out of date. If the active tab goes from 0 to 1 to 2
    // between two updates, only the contents of tab 2 are created.
    if (event.type == EventType::Update && displayed_tab != active_tab) {
        body->clear_children();
        if (active_tab >= 0 && active_tab < int(tabs.size()))
            tabs[active_tab].create_contents(context, body);
        // Recorded even when the index is out of range and the body stays empty, so the body is
        // not cleared again on every update.
        displayed_tab = active_tab;
        queue_update();
    }
    // Still needed after a swap: the base class runs the menu actions, keeps the hints current and
    // queues the next update.
    Modal::process_event(event);
}

void TabbedModal::open() {
    Modal::open();
    if (!tab_set)
        return;
    tab_set->focus_active_tab();
    int n = tab_set->get_active_tab();
    if (!leave_active_tab(TabCloseContext::TabChange))
        return;
    // Takes over the tab set's selection, so the next Update builds that page if it is not the one
    // displayed.
    active_tab = n;
}

bool TabbedModal::close() {
    // Asked before anything is hidden: on refusal the modal stays open, its own on_close is not
    // run, and the caller gets false.
    if (!leave_active_tab(TabCloseContext::ModalClose))
        return false;
    return Modal::close();
}

} // namespace zephroui
