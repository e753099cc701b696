// Layout and decoration widgets: flex boxes, scroll boxes, scroll targets, pseudo borders, the
// pulsing focus ring and an area that reports mouse presses and drags; plus the pulse colour
// focused widgets are highlighted with, and the widgets' clock.
//
// Thread: built and changed by the thread that has the context open; events on the UI thread.
#pragma once

#include "zephroui/element.h"
#include "zephroui/ui_context.h"

#include <functional>
#include <optional>
#include <vector>

namespace zephroui {

// The width of the widgets' borders and pseudo borders, dp.
inline constexpr float kBorderWidth = 1.1f;

// Nanoseconds since start, as the widgets' animations read it: the installed source (tests use a
// clock of their own), else the runtime's time since start as the host hooks give it. Null
// restores the runtime's clock.
uint64_t widget_time_ns();
void set_widget_clock(uint64_t (*source)());

Color lerp_color(const Color& a, const Color& b, float t);
Color get_pulse_color(uint32_t period_ms);

// A focused element's update: while its "focus" state is on, its focus style takes the pulse
// colour and it asks for the next update. Returns that colour, or nothing when not focused.
std::optional<Color> pulse_focus_style(Element& element, Style& focus_style);

enum class ScrollDirection : uint32_t { Horizontal = 0, Vertical = 1 };

// Shared event policy of widgets: hover, enable and focus to style states.
void apply_common_event(Element& element, const Event& event);

class Container : public Element {
public:
    Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify, uint32_t events_enabled = 0);
    std::string_view get_type_name() override { return "Container"; }
};

class ScrollContainer : public Element {
public:
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    std::string_view get_type_name() override { return "ScrollContainer"; }
};

class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent, float buffer);
    std::string_view get_type_name() override { return "ScrollBuffer"; }
};

class PseudoBorder : public Element {
public:
    PseudoBorder(ResourceId id, Element* parent, bool inside, float width = 0.0f, float spacing = 0.0f);
    std::string_view get_type_name() override { return "PseudoBorder"; }
};

class FocusBorder : public PseudoBorder {
public:
    FocusBorder(ResourceId id, Element* parent, bool wide);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "FocusBorder"; }

private:
    // Every ring takes an update each pass; the colour is written only when it changes.
    void show_color(Color color);
    Color shown_color;
};

class Clickable : public Element {
public:
    Clickable(ResourceId id, Element* parent, bool draggable = false);
    void add_pressed_callback(std::function<void(float, float)> callback);
    void add_dragged_callback(std::function<void(float, float, DragPhase)> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Clickable"; }

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

} // namespace zephroui
