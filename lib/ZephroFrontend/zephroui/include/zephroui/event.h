// The framework's event record: a kind and a small payload. Kind n is also bit n of an
// element's events-enabled mask. Events are copied by value (a text event copies its string).
#pragma once

#include "zephroui/style.h"

#include "zephroinput/menu_actions.h"

#include <string>
#include <variant>

namespace zephroui {

// Couples a kind with a payload that says what happened. The static factories on Event fill both
// halves in one call, so a receiver can branch on the type and then read the matching alternative
// of the variant. Code that sets the two fields itself must keep them in step, since the compiler
// does not tie them together.
enum class EventType : uint32_t {
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10,
};

// Click and Hover together give 2 | 8 = 10; bit 0 stays clear because kinds start at 1. A kind
// must stay below 32, as a wider shift is undefined.
constexpr uint32_t event_bit(EventType t) { return 1u << uint32_t(t); }

enum class DragPhase : uint32_t { Start = 1, Move = 2, End = 3 };
enum class MouseButton : uint32_t { Left = 0, Right = 1, Middle = 2 };

struct EventClick {
    float x = 0, y = 0;
};
struct EventFocus {
    bool active = false;
};
struct EventHover {
    bool active = false;
};
struct EventEnable {
    bool active = false;
};
struct EventDrag {
    float x = 0, y = 0;
    DragPhase phase = DragPhase::Move;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction = NavDirection::Up;
};
struct EventMouseButton {
    float x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    bool pressed = false;
};
struct EventMenuAction {
    MenuAction action = MenuAction::None;
};
struct EventNone {};

struct Event {
    EventType type = EventType::Update;
    // The alternative's index is not the kind minus one throughout: Text is 6 at index 5, but
    // Navigate is 8 at index 6, because Update uses EventNone at the end. Read the payload by its
    // type, not by an index computed from the kind.
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate, EventMouseButton,
                 EventMenuAction, EventNone>
        variant = EventNone{};

    static Event click_event(float x, float y) { return {EventType::Click, EventClick{x, y}}; }
    static Event focus_event(bool active) { return {EventType::Focus, EventFocus{active}}; }
    static Event hover_event(bool active) { return {EventType::Hover, EventHover{active}}; }
    static Event enable_event(bool active) { return {EventType::Enable, EventEnable{active}}; }
    static Event drag_event(float x, float y, DragPhase phase) { return {EventType::Drag, EventDrag{x, y, phase}}; }
    static Event text_event(const std::string& text) { return {EventType::Text, EventText{text}}; }
    static Event update_event() { return {EventType::Update, EventNone{}}; }
    static Event navigate_event(NavDirection d) { return {EventType::Navigate, EventNavigate{d}}; }
    static Event mouse_button_event(float x, float y, MouseButton b, bool pressed) {
        return {EventType::MouseButton, EventMouseButton{x, y, b, pressed}};
    }
    static Event menu_action_event(MenuAction a) { return {EventType::MenuAction, EventMenuAction{a}}; }
};

} // namespace zephroui
