// Plugins hear about library and document lifetimes.
#pragma once

#include "rml/Types.h"

namespace Rml {

// Offers one overridable hook per lifetime event of the library, contexts, documents and elements.
// Their default bodies are empty, so a subclass overrides just the hooks it needs.
class Plugin {
public:
	enum EventClasses {
		// Separate bits let GetEventClasses return a union: EVT_BASIC | EVT_DOCUMENT is 3, EVT_ALL
		// is 7.
		EVT_BASIC = 1 << 0,
		EVT_DOCUMENT = 1 << 1,
		EVT_ELEMENT = 1 << 2,
		EVT_ALL = EVT_BASIC | EVT_DOCUMENT | EVT_ELEMENT
	};
	virtual ~Plugin() = default;
	virtual int GetEventClasses() { return EVT_ALL; }
	virtual void OnInitialise() {}
	virtual void OnShutdown() {}
	virtual void OnContextCreate(Context* context) {}
	virtual void OnContextDestroy(Context* context) {}
	virtual void OnDocumentOpen(Context* context, const String& document_path) {}
	virtual void OnDocumentLoad(ElementDocument* document) {}
	virtual void OnDocumentUnload(ElementDocument* document) {}
	virtual void OnElementCreate(Element* element) {}
	virtual void OnElementDestroy(Element* element) {}
};

} // namespace Rml
