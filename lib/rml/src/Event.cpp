// Event ids, names and propagation rules.
#include "rml/Event.h"
#include "Internal.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Rml {

namespace {
// Maps event names to numeric ids and back, and holds the bubbling and interruption rules the ids
// follow. Built-in events come from a constant table indexed by id, so its rows must stay in the
// order of the enum. Other names get the next free id on first lookup and are kept in a shared
// registry under a mutex. An Event carries its own interruptible flag, which decides whether the
// stop calls have any effect.
struct EventSpec {
	EventId id;
	const char* type;
	bool interruptible;
	bool bubbles;
};
constexpr EventSpec kEvents[] = {
	{EventId::Invalid, "invalid", false, false},
	{EventId::Mousedown, "mousedown", true, true},
	{EventId::Mousescroll, "mousescroll", true, true},
	{EventId::Mouseover, "mouseover", true, true},
	{EventId::Mouseout, "mouseout", true, true},
	{EventId::Focus, "focus", false, false},
	{EventId::Blur, "blur", false, false},
	{EventId::Keydown, "keydown", true, true},
	{EventId::Keyup, "keyup", true, true},
	{EventId::Textinput, "textinput", true, true},
	{EventId::Mouseup, "mouseup", true, true},
	{EventId::Click, "click", true, true},
	{EventId::Dblclick, "dblclick", true, true},
	{EventId::Load, "load", false, false},
	{EventId::Unload, "unload", false, false},
	{EventId::Show, "show", false, false},
	{EventId::Hide, "hide", false, false},
	{EventId::Mousemove, "mousemove", true, true},
	{EventId::Dragmove, "dragmove", true, true},
	{EventId::Drag, "drag", false, true},
	{EventId::Dragstart, "dragstart", false, true},
	{EventId::Dragover, "dragover", true, true},
	{EventId::Dragdrop, "dragdrop", true, true},
	{EventId::Dragout, "dragout", true, true},
	{EventId::Dragend, "dragend", false, true},
	{EventId::Handledrag, "handledrag", false, true},
	{EventId::Resize, "resize", false, false},
	{EventId::Scroll, "scroll", false, true},
	{EventId::Animationend, "animationend", false, true},
	{EventId::Transitionend, "transitionend", false, true},
	{EventId::Change, "change", false, true},
	{EventId::Submit, "submit", true, true},
	{EventId::Tabchange, "tabchange", false, true},
	{EventId::Columnadd, "columnadd", false, true},
	{EventId::Rowadd, "rowadd", false, true},
	{EventId::Rowchange, "rowchange", false, true},
	{EventId::Rowremove, "rowremove", false, true},
	{EventId::Rowupdate, "rowupdate", false, true},
};
// Catches a missing or extra row at compile time, but not two rows swapped; the order has to be
// kept by hand.
static_assert(sizeof(kEvents) / sizeof(kEvents[0]) == std::size_t(EventId::NumDefinedIds));

struct CustomEvents {
	std::mutex mutex;
	std::unordered_map<String, EventId> ids;
	std::deque<String> names; // references handed out stay valid
};
// A function-local static is built on first use, and its initialization is thread-safe.
CustomEvents& Custom() {
	static CustomEvents c;
	return c;
}
} // namespace

// Looks up built-in names first, without the lock because the table is constant. An unknown name
// is registered, so asking for it again gives the same id.
EventId GetEventId(const String& type) {
	for (const EventSpec& e : kEvents)
		if (type == e.type)
			return e.id;
	CustomEvents& c = Custom();
	std::lock_guard lock(c.mutex);
	auto it = c.ids.find(type);
	if (it != c.ids.end())
		return it->second;
	// Keeps custom ids below 0xFFFF; once they run out, new names get Invalid while known ones
	// still resolve.
	if (c.names.size() >= 0xFFFF - std::size_t(EventId::NumDefinedIds))
		return EventId::Invalid;
	// The id is the name's position in the deque plus NumDefinedIds: the first custom name gets
	// NumDefinedIds itself, the next one more. GetEventType reverses this by subtraction, so names
	// must not be removed or reordered.
	EventId id = EventId(std::size_t(EventId::NumDefinedIds) + c.names.size());
	c.ids[type] = id;
	c.names.push_back(type);
	return id;
}

const String& GetEventType(EventId id) {
	// Built once as String objects, because the function returns a reference and the table holds
	// only character pointers.
	static const std::vector<String> names = [] {
		std::vector<String> n;
		for (const EventSpec& e : kEvents)
			n.push_back(e.type);
		return n;
	}();
	if (std::size_t(id) < names.size())
		return names[std::size_t(id)];
	CustomEvents& c = Custom();
	std::lock_guard lock(c.mutex);
	std::size_t index = std::size_t(id) - std::size_t(EventId::NumDefinedIds);
	// An id that was never handed out yields "invalid", the first row.
	return index < c.names.size() ? c.names[index] : names[0];
}

// Custom events have no row in the table, so they bubble and can be interrupted by default.
bool EventBubbles(EventId id) { return std::size_t(id) < std::size(kEvents) ? kEvents[std::size_t(id)].bubbles : true; }
bool EventInterruptible(EventId id) {
	return std::size_t(id) < std::size(kEvents) ? kEvents[std::size_t(id)].interruptible : true;
}

// The interruptible flag is taken from the caller as given, not looked up from the id.
Event::Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible)
	: target_(target), id_(id), type_(type), parameters_(parameters), interruptible_(interruptible) {}

void Event::StopPropagation() {
	if (interruptible_)
		propagating_ = false;
}
// Clears both flags, so it also implies StopPropagation. On an event that is not interruptible,
// neither call changes anything.
void Event::StopImmediatePropagation() {
	if (interruptible_) {
		propagating_ = false;
		immediate_propagating_ = false;
	}
}
// A coordinate missing from the parameters reads as 0, so events without mouse data give the
// origin.
Vector2f Event::GetUnprojectedMouseScreenPos() const {
	return {GetParameter<float>("mouse_x", 0.f), GetParameter<float>("mouse_y", 0.f)};
}

} // namespace Rml
