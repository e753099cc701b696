// Text input and slider.
#include "zephroui/widgets/input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zephroui {
namespace {

using TC = theme::Color;

// Truncates toward zero into a 32-bit integer; NaN gives 0, beyond the range saturates.
int32_t truncate_to_i32(double v) {
    // NaN has to be caught first: it compares false with both limits below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    // Both limits are exact as doubles, so only values that fit reach the cast; 3000000000.0 gives
    // 2147483647.
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    // The cast drops the fraction: 3.9 gives 3 and -3.9 gives -3.
    return int32_t(v);
}

} // namespace

// ============================================================================================
// [SECTION] Text input
// ============================================================================================

TextInput::TextInput(ResourceId id, Element* parent, bool text_visible)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Text), "input", false) {
    if (!text_visible)
        set_attribute("type", "password");
    set_min_width(60, Unit::Dp);
    set_border_color_theme(TC::TextA50);
    set_border_width(1.1f, Unit::Dp);
    // The border width is taken off the padding, so border and padding together come to 8 dp.
    set_padding(8 - 1.1f, Unit::Dp);
    set_border_radius(8, Unit::Dp);
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
    focus_style.set_border_color_theme(TC::Primary);
    // Registered under the name that the Focus case of process_event switches on and off.
    add_style(&focus_style, "focus");
}

void TextInput::set_text(std::string_view t) {
    // Keeps the member and the displayed text in step. The text_changed_callbacks are not called
    // from here; they run from the Text event.
    text = std::string(t);
    set_input_text(text);
}

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        if (focus_callback)
            focus_callback(on);
        set_style_enabled("focus", on);
        break;
    }
    case EventType::Text:
        // Stored before the callbacks run, so one that reads the member already sees the new text.
        text = std::get<EventText>(event.variant).text;
        for (auto& cb : text_changed_callbacks)
            cb(text);
        break;
    default: break;
    }
}

// ============================================================================================
// [SECTION] Slider
// ============================================================================================

double Slider::round_to_step(double v, double step) {
    // Snaps to the nearest multiple of the step, counted from zero and not from min_value: 0.37
    // with step 0.25 is 1.48 steps, rounds to 1 and gives 0.25. A zero step means no snapping and
    // must not reach the division.
    if (step == 0)
        return v;
    // Rounded in 64 bits and kept finite: a tiny step must not overflow the count of steps.
    double steps = std::round(v / step);
    // A quotient that overflows, or a NaN value, cannot be turned into a step count, so the value
    // is handed back unchanged.
    if (!std::isfinite(steps))
        return v;
    constexpr double kLimit = 9007199254740992.0; // 2^53: every integer below is exact
    steps = std::clamp(steps, -kLimit, kLimit);
    // Passing through an integer also removes a negative zero: -0.2 with step 1 rounds to -0.0 and
    // comes out as plain 0, so no "-0" is displayed.
    double r = double(int64_t(steps)) * step;
    return std::isfinite(r) ? r : v;
}

std::string Slider::format_value(SliderType type, double v, int32_t precision) {
    // The longest integer text, "-2147483648%", takes 13 bytes with its terminator. A very large
    // Double can need more than 32, and snprintf then cuts it and still terminates it.
    char buffer[32];
    if (type == SliderType::Double)
        std::snprintf(buffer, sizeof buffer, "%.*f", int(std::clamp(precision, 0, 20)), v);
    else if (type == SliderType::Percent)
        std::snprintf(buffer, sizeof buffer, "%d%%", truncate_to_i32(v));
    else
        std::snprintf(buffer, sizeof buffer, "%d", truncate_to_i32(v));
    return buffer;
}

// Nests the handle in the bar and the bar in the track. Drags on any of the three, and presses on
// the track or bar, go through move_pointer, so they share one conversion from position to value.
Slider::Slider(ResourceId id, Element* parent, SliderType type)
    : Element(id, parent,
              event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update) |
                  event_bit(EventType::Navigate),
              "div", false),
      type(type) {
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120, Unit::Dp);
    enable_focus();
    // Left and right are withheld from focus movement because the Navigate case uses them to step
    // the value.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    ContextId context = get_current_context();
    value_label = context.create_element<Label>(this, "0", LabelStyle::Normal);
    value_label->set_margin_right(20, Unit::Dp);
    value_label->set_min_width(60, Unit::Dp);
    // Equal minimum and maximum widths fix the label at 60 dp, so the track does not shift when
    // the number of digits changes.
    value_label->set_max_width(60, Unit::Dp);

    auto pointer = [this](float x, float) { move_pointer(x); };
    auto dragged = [this](float x, float, DragPhase) { move_pointer(x); };
    track = context.create_element<Clickable>(this, true);
    track->set_flex_grow(1);
    track->set_flex_shrink(0);
    track->set_flex_basis_auto();
    track->add_pressed_callback(pointer);
    track->add_dragged_callback(dragged);

    bar = context.create_element<Clickable>(track, true);
    bar->set_width(100, Unit::Percent);
    bar->set_height(2, Unit::Dp);
    bar->set_margin_top(8, Unit::Dp);
    bar->set_background_color_theme(TC::WhiteA20);
    bar->add_pressed_callback(pointer);
    bar->add_dragged_callback(dragged);

    handle = context.create_element<Clickable>(bar, true);
    handle->set_position(Position::Relative);
    handle->set_width(16, Unit::Dp);
    handle->set_height(16, Unit::Dp);
    // Centred on the 2 dp bar by its offset: a negative top margin would collapse with the bar's
    // own top margin (the bar's first child) and move the bar instead, leaving the handle low.
    handle->set_top(-7, Unit::Dp);
    // Each margin is half the handle's 16 dp width, so the left percentage places its centre: at
    // 0% the centre sits on the start of the bar.
    handle->set_margin_right(-8, Unit::Dp);
    handle->set_margin_left(-8, Unit::Dp);
    handle->set_background_color_theme(TC::TextDim);
    handle->set_border_radius(8, Unit::Dp);
    // A press here only takes focus. Going through move_pointer would shift the value whenever the
    // press was off the handle's centre.
    handle->add_pressed_callback([this](float, float) { focus(); });
    handle->add_dragged_callback(dragged);
    handle->set_cursor(Cursor::Pointer);

    // Must come after the label and handle are created, since show_value writes to both.
    value = round_to_step(value, step_value);
    show_value();
}

void Slider::show_value() {
    double range = max_value - min_value;
    // An empty (or inverted to nothing) range puts the handle at the start instead of dividing by zero.
    double ratio = range != 0 ? (value - min_value) / range : 0.0;
    // Written as a negated test so that NaN lands on 0 along with negative ratios.
    if (!(ratio >= 0))
        ratio = 0;
    if (ratio > 1)
        ratio = 1;
    // With a range of 0 to 200, a value of 50 gives a ratio of 0.25 and puts the handle at 25%.
    handle->set_left(float(ratio * 100), Unit::Percent);
    value_label->set_text(format_value(type, value, precision));
}

// Changes the value from code: value_changed_callbacks are not called, and the value is not
// limited to the range. Only the handle is held at the ends by show_value; the label shows the
// value itself.
void Slider::set_value(double v) {
    v = round_to_step(v, step_value);
    if (v == value)
        return;
    value = v;
    show_value();
}

void Slider::set_input_value(const ElementValue& v) {
    // Selects by position in the variant; the first three alternatives are taken as numbers and
    // the others are ignored.
    switch (v.index()) {
    case 0: set_value(double(std::get<0>(v))); break;
    case 1: set_value(double(std::get<1>(v))); break;
    case 2: set_value(std::get<2>(v)); break;
    default: break;
    }
}

// The path for user input. Unlike set_value it notifies the callbacks, after the value and display
// are updated, and stays silent when snapping leads back to the current value.
void Slider::move_value(double x) {
    x = round_to_step(x, step_value);
    if (x == value)
        return;
    value = x;
    show_value();
    for (auto& cb : value_changed_callbacks)
        cb(x);
}

void Slider::move_pointer(float x) {
    double width = double(track->get_client_width());
    // With the track starting at 100 and 400 wide, x = 200 gives 0.25, which in a range of 0 to 10
    // becomes 2.5 before snapping. A track without width counts as the start.
    double ratio = width > 0 ? (double(x) - double(track->get_absolute_left())) / width : 0.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    move_value(min_value + (max_value - min_value) * ratio);
    focus();
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool on = std::get<EventFocus>(event.variant).active;
        handle->set_style_enabled("focus", on);
        // Starts the pulse. The Update case then queues itself again for as long as the focus
        // style stays enabled.
        if (on)
            queue_update();
        if (focus_callback)
            focus_callback(on);
        break;
    }
    case EventType::Enable:
        if (std::get<EventEnable>(event.variant).active) {
            set_cursor(Cursor::Pointer);
            set_focusable(true);
            handle->set_background_color_theme(TC::TextDim);
        } else {
            set_cursor(Cursor::None);
            set_focusable(false);
            handle->set_background_color_theme(TC::BW25);
        }
        break;
    case EventType::Update:
        // Tested before focus, so a disabled slider stays grey and its pulse stops even if the
        // focus style is still on.
        if (!is_enabled()) {
            handle->set_background_color_theme(TC::BW25);
        } else if (handle->is_style_enabled("focus")) {
            handle->set_background_color(get_pulse_color(750));
            queue_update();
        } else {
            handle->set_background_color_theme(TC::TextDim);
        }
        break;
    case EventType::Navigate: {
        NavDirection d = std::get<EventNavigate>(event.variant).direction;
        double target;
        if (d == NavDirection::Right)
            target = value + step_value;
        else if (d == NavDirection::Left)
            target = value - step_value;
        else
            break;
        // Limits the step to the range: at value 10 with maximum 10 and step 1, the target 11
        // becomes 10, equals the value, and nothing is sent.
        if (max_value < target)
            target = max_value;
        else if (min_value > target)
            target = min_value;
        if (target != value)
            move_value(target);
        break;
    }
    default: break;
    }
}

} // namespace zephroui
