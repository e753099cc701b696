// Instancers: how tags become element objects, and how inline event attributes become listeners.
#pragma once

#include "rml/Element.h"

namespace Rml {

class ElementInstancer {
public:
	virtual ~ElementInstancer() = default;
	virtual ElementPtr InstanceElement(Element* parent, const String& tag, const ElementAttributes& attributes) = 0;
};

template <typename T>
class ElementInstancerGeneric : public ElementInstancer {
public:
	ElementPtr InstanceElement(Element* parent, const String& tag, const ElementAttributes& attributes) override {
		return ElementPtr(new T(tag));
	}
};

class EventListenerInstancer {
public:
	virtual ~EventListenerInstancer() = default;
	// Makes the listener for an inline event attribute (`onclick="value"`); null for none.
	virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

class Factory {
public:
	// The instancer is not owned; it must outlive the library (until Shutdown).
	static void RegisterElementInstancer(const String& name, ElementInstancer* instancer);
	static ElementInstancer* GetElementInstancer(const String& tag);
	static ElementPtr InstanceElement(Element* parent, const String& instancer_name, const String& tag,
	                                  const ElementAttributes& attributes);
	static void RegisterEventListenerInstancer(EventListenerInstancer* instancer);
	static EventListener* InstanceEventListener(const String& value, Element* element);
};

} // namespace Rml
