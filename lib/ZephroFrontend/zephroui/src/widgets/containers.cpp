// Containers, borders, clickable areas, the pulse colour and the widgets' clock.
#include "zephroui/widgets/containers.h"

#include "zephroinput/host_hooks.h"

#include <atomic>
#include <cmath>

namespace zephroui {
namespace {

// Null means the default clock. Atomic, so the source can be swapped while another thread reads
// it.
std::atomic<uint64_t (*)()> clock_source{nullptr};

// Clamps to 0 to 255 and drops the fraction, so 127.5 gives 127. The negated test also sends NaN
// to 0.
uint8_t saturate_byte(float v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return uint8_t(int(v));
}

// Blends one channel: 100 to 200 at t = 0.25 gives 125. When neither end is zero, the result
// equals second exactly at t = 1 and never passes it, which float rounding could otherwise cause.
uint8_t lerp_channel(uint8_t a, uint8_t b, float t) {
    float first = float(a), second = float(b);
    float v;
    if (first == 0.0f || second == 0.0f) {
        v = t * second + (1.0f - t) * first;
    } else if (t == 1.0f) {
        v = second;
    } else {
        v = first + t * (second - first);
        if (first <= second ? v > second : v < second)
            v = second;
    }
    return saturate_byte(v);
}

} // namespace

// The pointer is loaded once, so the test and the call use the same source even if it changes in
// between.
uint64_t widget_time_ns() {
    uint64_t (*source)() = clock_source.load(std::memory_order_acquire);
    return source ? source() : uint64_t(zephroinput::now_ns());
}

void set_widget_clock(uint64_t (*source)()) { clock_source.store(source, std::memory_order_release); }

Color lerp_color(const Color& a, const Color& b, float t) {
    return Color{lerp_channel(a.r, b.r, t), lerp_channel(a.g, b.g, t), lerp_channel(a.b, b.b, t), lerp_channel(a.a, b.a, t)};
}

// A triangle wave between two theme colours, driven by the shared clock so that pulses with one
// period move in step. With 750 ms, phase 0 gives x = 1 (SecondaryL) and phase 375 gives 0
// (Secondary). period_ms must not be 0, as it is a divisor.
Color get_pulse_color(uint32_t period_ms) {
    uint64_t ms = widget_time_ns() / 1'000'000ull;
    uint64_t phase = ms % uint64_t(period_ms);
    float x = std::fabs(2.0f * float(phase) / float(period_ms) - 1.0f);
    return lerp_color(theme::get_theme_color(theme::Color::Secondary), theme::get_theme_color(theme::Color::SecondaryL), x);
}

// One frame of the focus pulse. The caller queues the first Update on focus; from then on this
// queues the next until the focus style is off, when it returns nothing and the chain stops.
std::optional<Color> pulse_focus_style(Element& element, Style& focus_style) {
    if (!element.is_style_enabled("focus"))
        return std::nullopt;
    const Color pulse = get_pulse_color(750);
    // Written before apply_styles, which makes the new colour take effect.
    focus_style.set_color(pulse);
    element.apply_styles();
    element.queue_update();
    return pulse;
}

void apply_common_event(Element& element, const Event& event) {
    switch (event.type) {
    case EventType::Hover:
        // A disabled element does not gain hover, whatever the event says.
        element.set_style_enabled("hover", std::get<EventHover>(event.variant).active && element.is_enabled());
        break;
    case EventType::Enable: {
        bool enabled = std::get<EventEnable>(event.variant).active;
        element.set_style_enabled("disabled", !enabled);
        element.set_cursor(enabled ? Cursor::Pointer : Cursor::None);
        element.set_focusable(enabled);
        break;
    }
    case EventType::Focus: element.set_style_enabled("focus", std::get<EventFocus>(event.variant).active); break;
    default: break;
    }
}

Container::Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify, uint32_t events_enabled)
    : Element(id, parent, events_enabled, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}

ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
    : Element(id, parent, 0, "div", false) {
    set_flex_with_basis(1, 1, 100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    if (direction == ScrollDirection::Vertical) {
        set_max_height(100, Unit::Percent);
        set_overflow_y(Overflow::Auto);
    } else if (direction == ScrollDirection::Horizontal) {
        set_max_width(100, Unit::Percent);
        set_overflow_x(Overflow::Auto);
    }
}

ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent, float buffer) : Element(id, parent, 0, "div", false) {
    set_position(Position::Absolute);
    // A negative inset reaches past the parent on every side: a buffer of 10 gives -10 dp.
    set_inset(-buffer, Unit::Dp);
    set_pointer_events(PointerEvents::None);
}

PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float spacing)
    : Element(id, parent, 0, "div", false) {
    // Catches zero, negative and NaN widths alike.
    if (!(width > 0.0f))
        width = kBorderWidth;
    set_border_width(width, Unit::Dp);
    set_position(Position::Absolute);
    set_pointer_events(PointerEvents::None);
    // Outside, the border clears the parent by spacing: 2.2 and 4.4 give -6.6 dp. Inside, spacing
    // is not used.
    set_inset(inside ? width : -(width + spacing), Unit::Dp);
}

FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide) : PseudoBorder(id, parent, false, 2.2f, wide ? 4.4f : 2.2f) {
    shown_color = theme::get_theme_color(theme::Color::PrimaryL);
    shown_color.a = 0;
    set_border_color(shown_color);
}

void FocusBorder::show_color(Color color) {
    // Skips the style write when nothing changed, which matters because each Update ends up here.
    if (color == shown_color)
        return;
    shown_color = color;
    set_border_color(color);
}

void FocusBorder::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    // The ring follows the focus style of its direct parent, so that element has to carry it.
    if (parent && parent->is_style_enabled("focus")) {
        show_color(get_pulse_color(750));
    } else {
        Color hidden = theme::get_theme_color(theme::Color::PrimaryL);
        hidden.a = 0;
        show_color(hidden);
    }
    // Queued while hidden too; otherwise the ring would not notice focus arriving.
    queue_update();
}

Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
    : Element(id, parent,
              event_bit(EventType::Hover) | event_bit(EventType::Enable) | event_bit(EventType::MouseButton) |
                  (draggable ? event_bit(EventType::Drag) : 0u),
              "div", false) {
    set_cursor(Cursor::Pointer);
    if (draggable)
        set_drag(Drag::Drag);
}

void Clickable::add_pressed_callback(std::function<void(float, float)> callback) {
    pressed_callbacks.push_back(std::move(callback));
}

void Clickable::add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
    dragged_callbacks.push_back(std::move(callback));
}

void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MouseButton: {
        const auto& m = std::get<EventMouseButton>(event.variant);
        // Fires on the press of the left button, not on its release.
        if (is_enabled() && m.button == MouseButton::Left && m.pressed)
            for (auto& cb : pressed_callbacks)
                cb(m.x, m.y);
        break;
    }
    case EventType::Drag: {
        const auto& d = std::get<EventDrag>(event.variant);
        // Disabling during a drag also withholds its remaining phases from the callbacks.
        if (is_enabled())
            for (auto& cb : dragged_callbacks)
                cb(d.x, d.y, d.phase);
        break;
    }
    case EventType::Hover:
    case EventType::Enable: apply_common_event(*this, event); break;
    default: break;
    }
}

} // namespace zephroui
