// Radio rows, tab strips and the drop-down select.
#include "zephroui/widgets/choice.h"

#include "platform/log.h"

namespace zephroui {

namespace log = platform::log;

namespace {

using TC = theme::Color;

constexpr uint32_t bits(std::initializer_list<EventType> types) {
    uint32_t m = 0;
    for (EventType t : types)
        m |= event_bit(t);
    return m;
}

} // namespace

// ============================================================================================
// [SECTION] Radio
// ============================================================================================

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view text, uint32_t index)
    : Element(id, parent, bits({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Update}),
              "label", true),
      index(index) {
    enable_focus();
    set_text(text);
    set_cursor(Cursor::Pointer);
    set_typography(theme::Typography(5));
    // The underline keeps its width and starts with alpha 0, so checking or focusing an option
    // changes its colour without moving the text.
    set_border_color_theme(TC::Text, 0);
    set_border_bottom_width(1.1f, Unit::Dp);
    set_color_theme(TC::TextInactive);
    set_padding_top(8, Unit::Dp);
    // Padding of 6.9 dp plus the 1.1 dp underline matches the 8 dp above the text.
    set_padding_bottom(8 - 1.1f, Unit::Dp);
    set_text_transform(TextTransform::Uppercase);
    set_height_auto();
    set_opacity(1.0f);
    hover_style.set_color_theme(TC::WhiteA80);
    checked_style.set_color_theme(TC::White);
    checked_style.set_border_color_theme(TC::Text);
    focus_style.set_border_color_theme(TC::SecondaryA80);
    disabled_style.set_color_theme(TC::TextInactive);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
}

// A focused option animates itself: Focus queues the first Update, and pulse_focus_style then
// recolours focus_style and queues the next for as long as the focus style is on.
void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (click_callback)
            click_callback(index);
        break;
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", on);
        if (on)
            queue_update();
        if (focus_callback)
            focus_callback(on);
        break;
    }
    case EventType::Enable: apply_common_event(*this, event); break;
    case EventType::Update: pulse_focus_style(*this, focus_style); break;
    default: break;
    }
}

Radio::Radio(ResourceId id, Element* parent)
    : Container(id, parent, FlexDirection::Row, JustifyContent::FlexStart, bits({EventType::Focus, EventType::Enable})) {
    set_gap(24, Unit::Dp);
    set_align_items(AlignItems::FlexStart);
    set_as_navigation_container(NavigationType::Horizontal);
}

// Keeps the checked look and the primary focus on the same option. It does not test i, so callers
// must pass an index that is already in options.
void Radio::mark(uint32_t i, bool checked) {
    options[i]->set_style_enabled("checked", checked);
    options[i]->set_as_primary_focus(checked);
}

void Radio::add_option(std::string_view text) {
    uint32_t i = uint32_t(options.size());
    RadioOption* option = get_current_context().create_element<RadioOption>(this, text, i);
    // A click focuses the option, then selects it with notification. Clicking the one already
    // selected moves focus only, since reapply is false.
    option->set_click_callback([this](uint32_t clicked) {
        options[clicked]->focus();
        set_index_internal(clicked, false, true);
    });
    // Looks up the radio's focus_callback when the event happens, so it can be set after the
    // options were added.
    option->set_focus_callback([this](bool on) {
        if (focus_callback)
            focus_callback(on);
    });
    // Must come before mark(0, ...), which reaches the option through this vector.
    options.push_back(option);
    // The first option becomes the selection without callbacks, so index ends as 0 even if another
    // number was set while the list was empty.
    if (i == 0) {
        if (index == 0)
            mark(0, false);
        mark(0, true);
        index = 0;
    } else {
        // Links neighbours in both directions and leaves the row's two outer ends alone; those
        // belong to forward_nav.
        options[i - 1]->Style::set_nav(NavDirection::Right, option);
        option->Style::set_nav(NavDirection::Left, options[i - 1]);
    }
}

// Moves the check mark from index to i. From 0 to 2 with three options, option 0 is cleared,
// option 2 marked and callbacks receive 2. With reapply the same index is marked again instead of
// being ignored.
void Radio::set_index_internal(uint32_t i, bool reapply, bool notify) {
    if (i == index && !reapply)
        return;
    // Either number may lie past the end of options: i is stored as given, so 7 in a list of three
    // clears the old mark, checks nothing and is remembered in index.
    if (index < options.size())
        mark(index, false);
    if (i < options.size())
        mark(i, true);
    index = i;
    if (notify)
        for (auto& cb : index_changed_callbacks)
            cb(i);
}

// Accepts the first three alternatives of the value, passing the second and third through
// truncate_to_u32, and ignores any other without touching the selection.
void Radio::set_input_value(const ElementValue& value) {
    uint32_t i;
    switch (value.index()) {
    case 0: i = std::get<0>(value); break;
    case 1: i = truncate_to_u32(double(std::get<1>(value))); break;
    case 2: i = truncate_to_u32(std::get<2>(value)); break;
    default: return;
    }
    set_index(i);
}

// Gives the options the navigation set on the row as a whole. Up and down apply to every option,
// left only to the first and right only to the last, so the links between neighbours stay intact.
// Options added later are not reached, so set navigation once the row is complete.
template <typename F>
void Radio::forward_nav(NavDirection direction, F&& apply) {
    if (options.empty())
        return;
    switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* o : options)
            apply(*o);
        break;
    case NavDirection::Right: apply(*options.back()); break;
    case NavDirection::Left: apply(*options.front()); break;
    }
}

void Radio::set_nav_auto(NavDirection d) {
    // The Style qualifier is needed: a plain set_nav_auto(d) would call this method again without
    // end. The three setters below follow the same pattern.
    Style::set_nav_auto(d);
    forward_nav(d, [d](Element& o) { o.set_nav_auto(d); });
}
void Radio::set_nav_none(NavDirection d) {
    Style::set_nav_none(d);
    forward_nav(d, [d](Element& o) { o.set_nav_none(d); });
}
void Radio::set_nav(NavDirection d, Element* target) {
    Style::set_nav(d, target);
    forward_nav(d, [d, target](Element& o) { o.set_nav(d, target); });
}
void Radio::set_nav_manual(NavDirection d, std::string_view target) {
    Style::set_nav_manual(d, target);
    forward_nav(d, [d, target](Element& o) { o.set_nav_manual(d, target); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Enable:
        // Disabling the row disables its options one by one, since they receive clicks and focus
        // themselves.
        for (RadioOption* o : options)
            o->set_enabled(std::get<EventEnable>(event.variant).active);
        break;
    case EventType::Focus:
        if (!options.empty() && focus_callback)
            focus_callback(std::get<EventFocus>(event.variant).active);
        break;
    default: break;
    }
}

// ============================================================================================
// [SECTION] Tabs
// ============================================================================================

Tab::Tab(ResourceId id, Element* parent, int index, std::string_view text, std::function<void(int)> select)
    : Element(id, parent, bits({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}), "button", false),
      index(index), select_callback(std::move(select)) {
    set_enabled(true);
    set_focusable(true);
    set_display(Display::Block);
    set_position(Position::Relative);
    set_margin(0, Unit::Dp);
    set_padding_top(20, Unit::Dp);
    set_padding_bottom(20, Unit::Dp);
    set_padding_left(24, Unit::Dp);
    set_padding_right(24, Unit::Dp);
    set_focusable(true);
    set_tab_index(TabIndex::Auto);
    set_cursor(Cursor::Pointer);
    set_color_theme(TC::TextInactive);
    set_background_color_theme(TC::Transparent);
    set_opacity(1.0f);
    hover_style.set_color_theme(TC::WhiteA80);
    checked_style.set_color_theme(TC::White);
    focus_style.set_color_theme(TC::WhiteA80);
    disabled_style.set_cursor(Cursor::None);
    disabled_style.set_color_theme(TC::TextDim);
    disabled_style.set_opacity(0.5f);
    ContextId context = get_current_context();
    label = context.create_element<Label>(this, std::string(text), theme::Typography(2));
    // A 2 dp bar across the tab's full width, near its bottom edge. It stays transparent until
    // mark_active gives it a colour.
    indicator = context.create_element<Element>(this, 0u, std::string("div"), false);
    indicator->set_display(Display::Block);
    indicator->set_position(Position::Absolute);
    indicator->set_height(2, Unit::Dp);
    indicator->set_bottom(2, Unit::Dp);
    indicator->set_left(0, Unit::Dp);
    indicator->set_right(0, Unit::Dp);
    indicator->set_background_color_theme(TC::Transparent);
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
}

// Moves all signs of selection together: the flag, primary focus, the checked style and the bar.
// The flag is kept because Enable and Update events have to repaint the bar later.
void Tab::mark_active(bool a) {
    active = a;
    set_as_primary_focus(a);
    set_style_enabled("checked", a);
    indicator->set_background_color_theme(a ? TC::BorderSolid : TC::Transparent);
}

void Tab::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (select_callback)
            select_callback(index);
        break;
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", on);
        if (on)
            queue_update();
        break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Enable: {
        bool enabled = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !enabled);
        indicator->set_background_color_theme(enabled && active ? TC::BorderSolid : TC::Transparent);
        break;
    }
    case EventType::Update:
        // Without focus the call returns nothing and queues nothing, so the animation ends; with
        // focus the bar of the active tab takes the same colour as its text.
        if (const std::optional<Color> pulse = pulse_focus_style(*this, focus_style)) {
            if (active)
                indicator->set_background_color(*pulse);
            else
                indicator->set_background_color_theme(TC::Transparent);
        }
        break;
    default: break;
    }
}

TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_justify_content(JustifyContent::FlexStart);
    set_align_items(AlignItems::Stretch);
    set_gap(0, Unit::Dp);
    set_as_navigation_container(NavigationType::Horizontal);
}

int TabSet::add_tab(std::string_view label) {
    int index = int(tabs.size());
    Tab* tab = get_current_context().create_element<Tab>(this, index, label, [this](int i) { set_active_tab(i, true); });
    tabs.push_back(tab);
    // A negative active means no tab is chosen. The first tab is taken directly instead of through
    // set_active_tab, so change_callback is not run.
    if (active < 0) {
        active = 0;
        tab->mark_active(true);
    } else {
        tab->mark_active(false);
    }
    return index;
}

// Ignores the current tab and numbers past the end, but accepts a negative index: -1 matches no
// tab, so all are unmarked and active becomes -1.
void TabSet::set_active_tab(int index, bool notify) {
    // The cast keeps the comparison signed; against the unsigned size, -1 would turn into a huge
    // number and be rejected.
    if (index >= int(tabs.size()) || index == active)
        return;
    active = index;
    for (std::size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->mark_active(int(i) == active);
    if (notify && change_callback)
        change_callback(active);
}

// Hides or shows a tab and, if the active one goes, hands the selection on. Showing a tab does not
// select it.
void TabSet::set_tab_visible(int index, bool visible) {
    if (index < 0 || index >= int(tabs.size()))
        return;
    Tab* tab = tabs[index];
    tab->set_visible_flag(visible);
    tab->set_enabled(visible);
    tab->set_focusable(visible);
    if (visible) {
        tab->set_display(Display::Block);
    } else {
        tab->set_display(Display::None);
        tab->set_as_primary_focus(false);
    }
    // Hiding tab 2 of tabs 0 to 2 wraps to 0 if that is visible. With no visible tab left the
    // search gives -1, which clears the selection; the change is reported either way.
    if (!visible && index == active)
        set_active_tab(get_next_visible_tab(index, 1), true);
}

// Walks from index by step and returns the first visible tab it meets, the start itself if the
// walk returns there and it is visible, or -1.
int TabSet::get_next_visible_tab(int index, int step) {
    int count = int(tabs.size());
    if (count == 0)
        return -1;
    // A start of -1, meaning no active tab, is allowed: with step 1 the walk begins at 0.
    int r = index;
    // A full lap at most: every visited index is a tab, so the search ends even with a step
    // that never lands back on the start.
    for (int visited = 0; visited <= count; ++visited) {
        r += step;
        // Stepping past an end lands on the opposite end, whatever the step: with four tabs, 3
        // plus 2 gives 0, not 1, and 0 minus 1 gives 3.
        if (r < 0)
            r = count - 1;
        else if (r >= count)
            r = 0;
        if (r == index)
            return index >= 0 && index < count && tabs[index]->is_visible() ? index : -1;
        if (tabs[r]->is_visible())
            return r;
    }
    return -1;
}

void TabSet::focus_active_tab() {
    if (active >= 0 && active < int(tabs.size()))
        tabs[active]->focus();
}

// ============================================================================================
// [SECTION] Select
// ============================================================================================

Option::Option(ResourceId id, Element* parent, const SelectOption& record)
    : Element(id, parent, bits({EventType::Focus, EventType::Hover, EventType::Enable}), "option", false), option(record) {
    set_input_text(option.value);
    set_position(Position::Relative);
    Label* label = get_current_context().create_element<Label>(this, option.text, theme::Typography(6));
    label->set_padding_left(8, Unit::Dp);
    // The 4 dp stripe takes up its space from the start, so marking an option active only
    // recolours it.
    set_border_left_width(4, Unit::Dp);
    set_border_left_color_theme(TC::Transparent);
    set_color_theme(TC::TextDim);
    set_padding(12, Unit::Dp);
    set_height_auto();
    set_width_auto();
    set_overflow(Overflow::Hidden);
    set_min_width(128, Unit::Dp);
    set_typography(theme::Typography(6));
    set_background_color_theme(TC::Transparent);
    set_cursor(Cursor::Pointer);
    for (Style* s : {&hover_style, &focus_style}) {
        s->set_color_theme(TC::TextActive);
        s->set_background_color_theme(TC::Elevated);
        s->set_border_left_color_theme(TC::Elevated);
    }
    disabled_style.set_color_theme(TC::TextDim, 128);
    disabled_style.set_background_color_theme(TC::Transparent);
    disabled_style.set_border_left_color_theme(TC::Transparent);
    disabled_style.set_cursor(Cursor::None);
    active_style.set_border_left_color_theme(TC::PrimaryL);
    active_style.set_color_theme(TC::PrimaryL);
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&active_style, "active");
}

void Option::set_active(bool a) {
    active = a;
    set_style_enabled("active", a);
}

void Option::process_event(const Event& event) {
    if (event.type == EventType::Hover) {
        log::output(log::Category::UI, log::Level::Debug, "Option hovered: %s\n", option.text.c_str());
    }
    apply_common_event(*this, event);
}

Select::Select(ResourceId id, Element* parent, std::vector<SelectOption> opts, std::string selected)
    : Element(id, parent, bits({EventType::Focus, EventType::Hover, EventType::Enable, EventType::Text}), "select", false),
      selected_value(std::move(selected)), options(std::move(opts)) {
    ContextId context = get_current_context();
    // The select is moved into a box of its own, where the focus ring and caret sit beside it.
    // They are not its children, so clear_children in rebuild_options does not remove them.
    wrapper = context.create_element<Element>(parent, 0u, std::string("div"), false);
    set_parent(wrapper);
    wrapper->set_display(Display::Block);
    wrapper->set_height(48, Unit::Dp);
    wrapper->set_width(100, Unit::Percent);
    wrapper->set_position(Position::Relative);
    context.create_element<FocusBorder>(wrapper, true)->set_border_radius(1.1f * 4 + 12, Unit::Dp);

    set_display(Display::Block);
    set_text_align(TextAlign::Left);
    set_position(Position::Relative);
    set_padding_right(16, Unit::Dp);
    set_padding_left(16, Unit::Dp);
    set_height(48, Unit::Dp);
    set_width(100, Unit::Percent);
    set_min_width(192, Unit::Dp);
    set_border_width(1.1f, Unit::Dp);
    set_border_radius(12, Unit::Dp);
    set_border_color_theme(TC::ElevatedBorder);
    set_typography(theme::Typography(7));
    set_focusable(true);
    set_color_theme(TC::Text);
    set_background_color_theme(TC::Transparent);
    set_cursor(Cursor::Pointer);
    for (NavDirection d : {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left})
        set_nav_auto(d);

    hover_style.set_color_theme(TC::TextActive);
    hover_style.set_background_color_theme(TC::Elevated);
    hover_style.set_border_color_theme(TC::ElevatedBorder);
    focus_style.set_color_theme(TC::TextActive);
    focus_style.set_background_color_theme(TC::Elevated);
    focus_style.set_border_color_theme(TC::ElevatedBorderHard);
    int faint = theme::get_theme_color(TC::ElevatedBorder).a / 4;
    for (Style* s : {&disabled_style, &hover_disabled_style}) {
        s->set_color_theme(TC::TextDim, 128);
        s->set_background_color_theme(TC::Transparent);
        s->set_border_color_theme(TC::ElevatedBorder, faint);
        s->set_cursor(Cursor::None);
    }

    // The box, value and arrow are parts of the select that are not created here, so they are
    // fetched by tag name.
    Element box = get_element_with_tag_name("selectbox");
    box.set_margin_top(4, Unit::Dp);
    box.set_width_auto();
    box.set_padding_top(8, Unit::Dp);
    box.set_padding_bottom(8, Unit::Dp);
    box.set_background_color_theme(TC::Background3);
    box.set_border_width(1.1f, Unit::Dp);
    box.set_border_radius(8, Unit::Dp);
    box.set_border_color_theme(TC::BorderSoft);
    Element value = get_element_with_tag_name("selectvalue");
    value.set_display(Display::Block);
    value.set_position(Position::Absolute);
    // Halfway down and then back up by half its own height centres the value whatever its height;
    // the left offset equals the select's padding.
    value.set_top(50, Unit::Percent);
    value.set_left(16, Unit::Dp);
    value.set_width_auto();
    value.set_height_auto();
    value.set_translate_2d(0, -50, Unit::Percent);
    get_element_with_tag_name("selectarrow").set_display(Display::None);

    rebuild_options();

    caret = context.create_element<Svg>(wrapper, "icons/Caret.svg");
    caret->set_display(Display::Block);
    caret->set_position(Position::Absolute);
    caret->set_top(50, Unit::Percent);
    caret->set_right(16, Unit::Dp);
    caret->set_translate_2d(0, -50, Unit::Percent);
    caret->set_width(24, Unit::Dp);
    caret->set_height(24, Unit::Dp);
    caret->set_color_theme(TC::TextDim);
    // Lets a click on the caret through to the select beneath it.
    caret->set_pointer_events(PointerEvents::None);

    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

// Recreates the children from options. option_elements[i] belongs to options[i], which the Text
// handling relies on.
void Select::rebuild_options() {
    clear_children();
    // These pointers refer to the children just removed, so the two calls belong together.
    option_elements.clear();
    ContextId context = get_current_context();
    for (std::size_t i = 0; i < options.size(); ++i) {
        Option* option = context.create_element<Option>(this, options[i]);
        option_elements.push_back(option);
        // An empty selected_value selects nothing, even if an option has an empty value. If
        // several options share the value, all are marked and selected_index is the last of them.
        if (!selected_value.empty() && selected_value == options[i].value) {
            set_select_value(selected_value);
            selected_index = int(i);
            option->set_active(true);
        }
    }
}

void Select::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", on);
        // Needed by the focus ring, which is a child of the wrapper and reads the focus style
        // there.
        wrapper->set_style_enabled("focus", on);
        break;
    }
    case EventType::Hover:
    case EventType::Enable: apply_common_event(*this, event); break;
    // The new value arrives as text and is matched against each option's value. Unknown text
    // unmarks the options but leaves selected_index alone and runs no callbacks.
    case EventType::Text: {
        const std::string& text = std::get<EventText>(event.variant).text;
        // Both vectors are indexed below; the smaller size keeps the loop inside them if options
        // and elements differ in number.
        std::size_t n = std::min(options.size(), option_elements.size());
        int matched = -1;
        for (std::size_t i = 0; i < n; ++i) {
            bool match = options[i].value == text;
            option_elements[i]->set_active(match);
            if (match)
                matched = int(i);
        }
        if (matched >= 0) {
            selected_index = matched;
            for (auto& cb : change_callbacks)
                cb(options[selected_index], selected_index);
        }
        break;
    }
    case EventType::Update: {
        // The list is open while the control's value part (or, in this layout library, the
        // control itself) carries "checked".
        bool now_open = get_element_with_tag_name("selectvalue").is_pseudo_class_set("checked") || is_pseudo_class_set("checked");
        if (now_open != open) {
            open = now_open;
            caret->set_rotation(open ? 180.0f : 0.0f);
        }
        // Each Update queues the next, because opening and closing are found by polling; without
        // it the caret would stop following the list.
        queue_update();
        break;
    }
    default: break;
    }
}

} // namespace zephroui
