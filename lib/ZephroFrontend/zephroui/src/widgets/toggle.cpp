// Toggles: the knob moves at 740 dp per second on Update events the toggle queues for itself.
#include "zephroui/widgets/toggle.h"

#include <algorithm>
#include <cmath>

namespace zephroui {
namespace {

using TC = theme::Color;

// Sizes in dp. inset is the gap left between the knob and the end of the track it rests at.
struct Preset {
    float track_w, track_h, knob_w, knob_h, inset;
};
constexpr Preset kSmall{64, 36, 24, 24, 6};
constexpr Preset kLarge{144, 72, 56, 56, 8};
// At this speed the small knob's 28 dp of travel takes about 38 ms and the large knob's 72 dp
// about 97 ms.
constexpr float kKnobSpeed = 740.0f; // dp per second

enum Slot { Base = 0, Hover = 1, Focus = 2, Disabled = 3 };

// Slots 0 to 3 hold the unchecked looks and 4 to 7 the checked ones in the same order. s[Base] is
// not attached, because the element's own style serves as the unchecked base. The styles are
// registered by address here and get their colours afterwards in apply_colors.
void attach_looks(Element& e, Style (&s)[8]) {
    e.add_style(&s[Hover], "hover");
    e.add_style(&s[Focus], "focus");
    e.add_style(&s[Disabled], "disabled");
    e.add_style(&s[4 + Base], "checked");
    e.add_style(&s[4 + Hover], {"checked", "hover"});
    e.add_style(&s[4 + Focus], {"checked", "focus"});
    e.add_style(&s[4 + Disabled], {"checked", "disabled"});
}

} // namespace

Toggle::Toggle(ResourceId id, Element* parent, bool large)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      large(large) {
    const Preset& p = large ? kLarge : kSmall;
    enable_focus();
    set_position(Position::Relative);
    set_width(p.track_w, Unit::Dp);
    set_height(p.track_h, Unit::Dp);
    set_border_radius(p.track_h * 0.5f, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_background_color_theme(TC::Transparent);
    attach_looks(*this, toggle_looks.s);

    ContextId context = get_current_context();
    focus_border = context.create_element<FocusBorder>(this, false);
    focus_border->set_border_radius((p.track_h + 4.4f + 4.4f) * 0.5f, Unit::Dp);
    ring = context.create_element<PseudoBorder>(this, true);
    ring->set_border_radius((p.track_h - 2.2f) * 0.5f, Unit::Dp);
    attach_looks(*ring, ring_looks.s);
    knob = context.create_element<Element>(this, 0u, std::string("div"), false);
    knob->set_position(Position::Absolute);
    knob->set_top(50, Unit::Percent);
    knob->set_translate_2d(0, -50, Unit::Percent);
    knob->set_width(p.knob_w, Unit::Dp);
    knob->set_height(p.knob_h, Unit::Dp);
    knob->set_border_radius(p.knob_h * 0.5f, Unit::Dp);
    attach_looks(*knob, knob_looks.s);

    apply_colors(false);
    apply_colors(true);
    // reapply is true so that the early return for an unchanged value cannot skip placing the
    // knob. No callback is run.
    Toggle::set_checked_internal(false, false, true, false);
}

ToggleColors Toggle::get_unchecked_colors() { return {TC::BW50, TC::WhiteA5, TC::TextDim, TC::TextDim}; }
ToggleColors Toggle::get_checked_colors() { return {TC::Primary, TC::PrimaryA30, TC::Primary, TC::PrimaryD}; }

// Writes one of the two colour sets, given as border, hover and focus background, knob, and
// disabled knob. The unchecked base goes into the elements themselves, the rest into the look
// slots: for the checked hover look the index is 4 + 1 = 5, which attach_looks tied to "checked"
// with "hover".
void Toggle::apply_colors(bool c) {
    ToggleColors colors = c ? get_checked_colors() : get_unchecked_colors();
    TC b = colors[0], a = colors[1], k = colors[2], d = colors[3];
    int o = c ? 4 : 0;
    Style& toggle_base = c ? toggle_looks.s[4] : static_cast<Style&>(*this);
    Style& ring_base = c ? ring_looks.s[4] : static_cast<Style&>(*ring);
    Style& knob_base = c ? knob_looks.s[4] : static_cast<Style&>(*knob);
    toggle_base.set_border_color_theme(b);
    ring_base.set_border_color_theme(b);
    knob_base.set_background_color_theme(k);
    for (int slot : {Hover, Focus}) {
        toggle_looks.s[o + slot].set_border_color_theme(b);
        toggle_looks.s[o + slot].set_background_color_theme(a);
        ring_looks.s[o + slot].set_border_color_theme(b);
    }
    toggle_looks.s[o + Disabled].set_border_color_theme(b, 128);
    ring_looks.s[o + Disabled].set_border_color_theme(b, 128);
    knob_looks.s[o + Disabled].set_background_color_theme(d, 128);
}

// The knob's resting place for the current state, measured from the left. Small: 6 unchecked and
// 64 - 24 - 6 = 34 checked. Large: 8 and 144 - 56 - 8 = 80.
float Toggle::target_left() const {
    const Preset& p = large ? kLarge : kSmall;
    return checked ? p.track_w - p.knob_w - p.inset : p.inset;
}

// Without reapply an unchanged value does nothing, not even a callback. When animated, the knob
// stays where it is and Update events carry it, so a click during the travel turns it round from
// its present place. Callbacks run after checked is stored but before the checked styles are
// switched.
void Toggle::set_checked_internal(bool new_checked, bool animate, bool reapply, bool notify) {
    if (!reapply && new_checked == checked)
        return;
    checked = new_checked;
    if (animate) {
        // Starts the clock at the change. Otherwise the first Update would count the idle time
        // since the previous one and the knob would jump straight to its target.
        last_update_time = int64_t(widget_time_ns());
        queue_update();
    } else {
        knob_left = target_left();
    }
    knob->set_left(knob_left, Unit::Dp);
    if (notify)
        for (auto& cb : checked_callbacks)
            cb(checked);
    set_style_enabled("checked", checked);
    ring->set_style_enabled("checked", checked);
    knob->set_style_enabled("checked", checked);
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled())
            set_checked_internal(!checked, true, false, true);
        break;
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(ring), knob})
            e->set_style_enabled("focus", on);
        // With the knob at rest, the resulting Update finds no distance left and queues no further
        // one.
        queue_update();
        if (focus_callback)
            focus_callback(on);
        break;
    }
    case EventType::Hover: {
        // A hover event on a disabled toggle takes the hover look off, even with the pointer over
        // it.
        bool on = std::get<EventHover>(event.variant).active && is_enabled();
        for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(ring), knob})
            e->set_style_enabled("hover", on);
        break;
    }
    case EventType::Enable: {
        bool enabled = std::get<EventEnable>(event.variant).active;
        for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(ring), knob})
            e->set_style_enabled("disabled", !enabled);
        set_cursor(enabled ? Cursor::Pointer : Cursor::None);
        set_focusable(enabled);
        break;
    }
    // Moves the knob by elapsed time and queues another Update until it arrives. With 16 ms
    // between events a step is 11.84 dp, so a small knob goes 6, 17.84, 29.68 and then 34, where
    // min stops it from overshooting.
    case EventType::Update: {
        int64_t now = int64_t(widget_time_ns());
        // The difference is taken in integers before the conversion, as a float cannot hold large
        // nanosecond counts exactly. A negative difference counts as no time, so the knob cannot
        // move away from its target.
        float dt = std::max(0.0f, float(now - last_update_time) / 1e9f);
        last_update_time = now;
        float target = target_left();
        float step = kKnobSpeed * dt;
        if (knob_left < target)
            knob_left = std::min(target, knob_left + step);
        else
            knob_left = std::max(target, knob_left - step);
        if (std::fabs(target - knob_left) < 0.0001f) {
            knob_left = target;
            knob->set_left(knob_left, Unit::Dp);
            break;
        }
        knob->set_left(knob_left, Unit::Dp);
        queue_update();
        break;
    }
    default: break;
    }
}

IconToggle::IconToggle(ResourceId id, Element* parent, std::string_view first, std::string_view second, bool large)
    : Toggle(id, parent, large) {
    // Toggle's constructor could only use Toggle's own colours, since an override is not reached
    // from a base constructor. This pass rewrites the unchecked looks with this class's colours.
    apply_colors(false);
    const Preset& p = large ? kLarge : kSmall;
    ContextId context = get_current_context();
    // With the 2 * inset offsets below, each icon is centred on one of the knob's resting places.
    // Small: a 12 dp icon at 12 has its centre at 18, as has the 24 dp knob at 6. Large: 40 dp at
    // 16 and 56 dp at 8 both give 36.
    float size = p.knob_h - 2 * p.inset;
    auto make_icon = [&](std::string_view src) {
        Svg* icon = context.create_element<Svg>(this, src);
        icon->set_position(Position::Absolute);
        icon->set_width(size, Unit::Dp);
        icon->set_height(size, Unit::Dp);
        icon->set_top(50, Unit::Percent);
        icon->set_translate_2d(0, -50, Unit::Percent);
        icon->set_image_color_theme(TC::White);
        // Lets the pointer through, so a click on an icon lands on the toggle below it.
        icon->set_pointer_events(PointerEvents::None);
        return icon;
    };
    first_icon = make_icon(first);
    first_icon->set_left(2 * p.inset, Unit::Dp);
    second_icon = make_icon(second);
    second_icon->set_right(2 * p.inset, Unit::Dp);
    first_icon->set_opacity(1.0f);
    second_icon->set_opacity(0.5f);
}

ToggleColors IconToggle::get_unchecked_colors() { return {TC::Secondary, TC::SecondaryA30, TC::Secondary, TC::SecondaryD}; }

void IconToggle::set_checked_internal(bool new_checked, bool animate, bool reapply, bool notify) {
    // Compared before the base call, which overwrites checked.
    bool changed = new_checked != checked;
    Toggle::set_checked_internal(new_checked, animate, reapply, notify);
    if ((reapply || changed) && first_icon && second_icon) {
        first_icon->set_opacity(checked ? 0.5f : 1.0f);
        second_icon->set_opacity(checked ? 1.0f : 0.5f);
    }
}

} // namespace zephroui
