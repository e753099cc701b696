// Events dispatched through the element tree in capture, target and bubble phases.
#pragma once

#include "rml/Variant.h"

namespace Rml {

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

// clang-format off
enum class EventId : std::uint16_t {
	Invalid = 0,
	Mousedown, Mousescroll, Mouseover, Mouseout, Focus, Blur, Keydown, Keyup, Textinput,
	Mouseup, Click, Dblclick, Load, Unload, Show, Hide, Mousemove, Dragmove, Drag, Dragstart,
	Dragover, Dragdrop, Dragout, Dragend, Handledrag, Resize, Scroll, Animationend, Transitionend,
	Change, Submit, Tabchange, Columnadd, Rowadd, Rowchange, Rowremove, Rowupdate,
	NumDefinedIds
};
// clang-format on

// The id of an event name; unknown names get a fresh id (custom events bubble by default).
EventId GetEventId(const String& type);
const String& GetEventType(EventId id);

class Event {
public:
	Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible);
	virtual ~Event() = default;

	EventPhase GetPhase() const { return phase_; }
	void SetPhase(EventPhase phase) { phase_ = phase; }
	Element* GetCurrentElement() const { return current_; }
	void SetCurrentElement(Element* e) { current_ = e; }
	Element* GetTargetElement() const { return target_; }
	const String& GetType() const { return type_; }
	EventId GetId() const { return id_; }
	bool operator==(EventId id) const { return id_ == id; }
	bool operator==(const String& type) const { return type_ == type; }

	void StopPropagation();
	void StopImmediatePropagation();
	bool IsPropagating() const { return propagating_; }
	bool IsImmediatePropagating() const { return immediate_propagating_; }
	bool IsInterruptible() const { return interruptible_; }

	template <typename T>
	T GetParameter(const String& key, const T& default_value) const {
		auto it = parameters_.find(key);
		return it == parameters_.end() ? default_value : it->second.Get<T>(default_value);
	}
	const Dictionary& GetParameters() const { return parameters_; }
	Dictionary& GetParameters() { return parameters_; }
	// Mouse position in context coordinates (from "mouse_x"/"mouse_y"; 0 when absent).
	Vector2f GetUnprojectedMouseScreenPos() const;

private:
	Element* target_;
	Element* current_ = nullptr;
	EventId id_;
	String type_;
	Dictionary parameters_;
	EventPhase phase_ = EventPhase::None;
	bool interruptible_;
	bool propagating_ = true;
	bool immediate_propagating_ = true;
};

class EventListener {
public:
	virtual ~EventListener() = default;
	virtual void ProcessEvent(Event& event) = 0;
	// Called when the listener is added to / removed from an element (also when the element dies).
	virtual void OnAttach(Element* element) {}
	virtual void OnDetach(Element* element) {}
};

} // namespace Rml
