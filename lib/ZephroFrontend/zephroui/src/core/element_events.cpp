// Element events: how an element, as a layout-library event listener, turns library events
// into the framework's events and delivers them with its own context open.
#include "ui_context_internal.h"

#include "zephroui/layout_host.h"

#include "rml/ElementDocument.h"
#include "rml/Input.h"

#include <optional>

namespace zephroui {
namespace {

bool wants(uint32_t mask, EventType t) { return (mask & event_bit(t)) != 0; }

std::optional<NavDirection> direction_for_key(int key) {
    switch (key) {
    case Rml::Input::KI_UP: return NavDirection::Up;
    case Rml::Input::KI_RIGHT: return NavDirection::Right;
    case Rml::Input::KI_DOWN: return NavDirection::Down;
    case Rml::Input::KI_LEFT: return NavDirection::Left;
    default: return std::nullopt;
    }
}

} // namespace

// Runs the element's reaction with the context of the event's target open, whatever the thread had
// open before, and then puts the earlier one back. Code between the steps must not return early,
// or step 4 would be skipped.
void Element::ProcessEvent(Rml::Event& event) {
    LayoutLock layout(layout_mutex());

    // 1. The element's own context is the open one while widgets react.
    ContextId previous = try_close_current_context();
    ContextId own = ContextId::null();
    if (Rml::Element* target = event.GetTargetElement())
        if (Rml::ElementDocument* document = target->GetOwnerDocument())
            own = get_context_from_document(document);
    // True only if this call opened the context, so step 4 closes nothing else. A target without
    // an owner document leaves own null, and then no context is opened here.
    bool opened = own != ContextId::null() && own.open_if_not_already();

    const float x = event.GetParameter<float>("mouse_x", 0.0f);
    const float y = event.GetParameter<float>("mouse_y", 0.0f);
    const bool at_target = event.GetPhase() == Rml::EventPhase::Target;
    // Copied, so a handler that changes events_enabled does not affect the rest of this event.
    const uint32_t mask = events_enabled;

    // 2. Events heard in every phase.
    switch (event.GetId()) {
    case Rml::EventId::Mousedown:
    case Rml::EventId::Mouseup: {
        // A missing button reads as 3 and is dropped. The unsigned cast turns a negative number
        // into a large one, so -1 fails the range test as well.
        unsigned button = unsigned(event.GetParameter<int>("button", 3));
        if (button < 3)
            dispatch_event(Event::mouse_button_event(x, y, MouseButton(button), event.GetId() == Rml::EventId::Mousedown));
        break;
    }
    case Rml::EventId::Click: dispatch_event(Event::click_event(x, y)); break;
    case Rml::EventId::Drag: dispatch_event(Event::drag_event(x, y, DragPhase::Move)); break;
    case Rml::EventId::Keydown: {
        int key = event.GetParameter<int>("key_identifier", 0) & 0xFF;
        if (wants(mask, EventType::Navigate)) {
            // A true result ends the whole case, so neither a navigate nor a menu event follows
            // for this key.
            if (handle_raw_event(event))
                break;
            if (auto direction = direction_for_key(key))
                dispatch_event(Event::navigate_event(*direction));
        }
        // Not an alternative to the branch above: with both bits set, one key can send a navigate
        // and a menu event.
        if (wants(mask, EventType::MenuAction)) {
            MenuAction action = get_menu_action_for_key(key);
            if (action != MenuAction::None)
                dispatch_event(Event::menu_action_event(action));
        }
        break;
    }
    default: break;
    }

    // 3. Events heard only for the element itself.
    if (at_target) {
        // Mouseover, for one, also bubbles up from descendants. Without the target test, entering
        // a child would be reported as a hover of each listening ancestor.
        switch (event.GetId()) {
        case Rml::EventId::Mouseover:
            dispatch_event(Event::hover_event(true));
            if (own != ContextId::null())
                own.get_root_element()->note_hover(this);
            break;
        case Rml::EventId::Mouseout: dispatch_event(Event::hover_event(false)); break;
        case Rml::EventId::Focus:
            dispatch_event(Event::focus_event(true));
            if (own != ContextId::null()) {
                Document* root = own.get_root_element();
                // Focus on the root itself asks for no record.
                if (root != this)
                    root->request_focus_record();
            }
            break;
        case Rml::EventId::Blur: dispatch_event(Event::focus_event(false)); break;
        case Rml::EventId::Dragstart: dispatch_event(Event::drag_event(x, y, DragPhase::Start)); break;
        case Rml::EventId::Dragend: dispatch_event(Event::drag_event(x, y, DragPhase::End)); break;
        case Rml::EventId::Change:
            // The pointer is tested because OnDetach can have cleared it. An element without a
            // value attribute sends no text event.
            if (wants(mask, EventType::Text) && base_element) {
                if (const Rml::Variant* value = base_element->GetAttribute("value"))
                    dispatch_event(Event::text_event(value->Get<Rml::String>()));
            }
            break;
        default: break;
        }
    }

    // 4. Restore what the thread had open.
    if (opened)
        own.close();
    if (previous != ContextId::null())
        previous.open();
}

} // namespace zephroui
