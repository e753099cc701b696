// Library lifecycle, interfaces, contexts, factory, plugins and logging.
#include "rml/Core.h"
#include "Internal.h"
#include "PropertyDefinition.h"
#include "rml/Debugger.h"
#include "rml/Factory.h"
#include "rml/Plugin.h"

#include "platform/log.h"
#include "platform/time.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace Rml {

namespace {
// Keeps the library's shared state in one CoreState and builds start-up, contexts, plugins,
// logging and element creation on top of it. Interfaces, instancers and plugins may be registered
// before Initialise, which only CreateContext insists on. Contexts and the empty document are
// owned here, while interfaces, instancers and plugins are raw pointers that this code never
// deletes. Plugin callbacks are filtered by the event classes each plugin reports. Shutdown
// destroys the owned objects while plugins are still listed, then forgets every registration.
struct CoreState {
	bool initialised = false;
	SystemInterface default_system;
	SystemInterface* system = nullptr;
	RenderInterface* render = nullptr;
	std::vector<std::unique_ptr<Context>> contexts;
	std::map<String, ElementInstancer*> instancers;
	EventListenerInstancer* listener_instancer = nullptr;
	std::vector<Plugin*> plugins;
	std::unique_ptr<ElementDocument> empty_document;
};
// Being a function-local static, the state is built on the first call, so code that runs during
// static initialisation can already use it.
CoreState& Core() {
	static CoreState state;
	return state;
}
platform::log::Level LogLevel(Log::Type type) {
	switch (type) {
	case Log::LT_ALWAYS: return platform::log::Level::Info;
	case Log::LT_WARNING: return platform::log::Level::Warning;
	default: return platform::log::Level::Error;
	}
}
} // namespace

double SystemInterface::GetElapsedTime() {
	// The clock starts at the first call, whichever instance makes it, so times count from there:
	// 1,500,000,000 ns later gives 1.5.
	static const std::uint64_t start = platform::monotonic_ns();
	return double(platform::monotonic_ns() - start) * 1e-9;
}

bool SystemInterface::LogMessage(Log::Type type, const String& message) {
	static const char* prefix[] = {"", "error", "assert", "warning", "info", "debug"};
	// Types that compare above LT_WARNING are dropped without printing, yet the result is still
	// true.
	if (type <= Log::LT_WARNING)
		platform::log::printf(platform::log::Category::Layout, LogLevel(type), "[rml %s] %s\n",
		                      prefix[type < Log::LT_MAX ? type : 0], message.c_str());
	return true;
}

void Log::Message(Type type, const char* format, ...) {
	// vsnprintf cuts longer messages to 1023 characters plus the terminator.
	char buffer[1024];
	va_list args;
	va_start(args, format);
	std::vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	// The fallback lets messages through before Initialise and after Shutdown, when no system
	// interface is set.
	SystemInterface* s = Core().system ? Core().system : &Core().default_system;
	s->LogMessage(type, buffer);
}

bool Initialise() {
	CoreState& c = Core();
	if (c.initialised)
		return true;
	if (!c.system)
		c.system = &c.default_system;
	InitialisePropertySpecification();
	// Set before the plugins are told, so an OnInitialise callback can already create contexts.
	c.initialised = true;
	// The loop runs over a copy. A plugin registered by a callback gets its OnInitialise from
	// RegisterPlugin and, not being in the copy, does not get it twice.
	for (Plugin* p : std::vector<Plugin*>(c.plugins))
		if (p->GetEventClasses() & Plugin::EVT_BASIC)
			p->OnInitialise();
	return true;
}

void Shutdown() {
	CoreState& c = Core();
	if (!c.initialised)
		return;
	Debugger::Shutdown();
	while (!c.contexts.empty()) {
		// Each context is announced while it still exists, and destroyed only by the pop_back that
		// follows.
		for (Plugin* p : std::vector<Plugin*>(c.plugins))
			if (p->GetEventClasses() & Plugin::EVT_BASIC)
				p->OnContextDestroy(c.contexts.back().get());
		c.contexts.pop_back();
	}
	// Destroying elements notifies plugins, so this has to come before the plugin list is cleared.
	c.empty_document.reset();
	ReleaseFontResources();
	for (Plugin* p : std::vector<Plugin*>(c.plugins))
		if (p->GetEventClasses() & Plugin::EVT_BASIC)
			p->OnShutdown();
	// Nothing registered survives, so a later Initialise starts without plugins, instancers or a
	// render interface until they are set again.
	c.plugins.clear();
	c.instancers.clear();
	c.listener_instancer = nullptr;
	c.render = nullptr;
	c.system = nullptr;
	c.initialised = false;
}

void SetSystemInterface(SystemInterface* s) { Core().system = s ? s : &Core().default_system; }
SystemInterface* GetSystemInterface() { return Core().system ? Core().system : &Core().default_system; }
void SetRenderInterface(RenderInterface* r) { Core().render = r; }
RenderInterface* GetRenderInterface() { return Core().render; }
RenderInterface* GetRenderInterfaceOrNull() { return Core().render; }

void PrepareGlyphs(Element* element, const String& text) {
	Context* context = element ? element->GetContext() : nullptr;
	ElementDocument* document = element ? element->GetOwnerDocument() : nullptr;
	if (!context || !document || !context->GetRenderInterface())
		return;
	// The font is chosen by styling, so the document is brought up to date before Meta().font is
	// read.
	document->UpdateDocument();
	if (FontFaceHandle* font = element->Meta().font)
		FontPrepareString(font, context->GetRenderInterface(), text);
}

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface) {
	CoreState& c = Core();
	if (!c.initialised) {
		Log::Message(Log::LT_ERROR, "CreateContext('%s') before Initialise", name.c_str());
		return nullptr;
	}
	// A render interface passed in wins over the global one, which is only the fallback.
	if (!render_interface)
		render_interface = c.render;
	if (!render_interface) {
		Log::Message(Log::LT_ERROR, "CreateContext('%s') without a render interface", name.c_str());
		return nullptr;
	}
	// Names must be unique because GetContext and RemoveContext stop at the first match.
	if (GetContext(name)) {
		Log::Message(Log::LT_WARNING, "a context named '%s' already exists", name.c_str());
		return nullptr;
	}
	c.contexts.push_back(std::make_unique<Context>(name, dimensions, render_interface));
	Context* ctx = c.contexts.back().get();
	// The context is already in the list, so a callback can find it with GetContext.
	for (Plugin* p : std::vector<Plugin*>(c.plugins))
		if (p->GetEventClasses() & Plugin::EVT_BASIC)
			p->OnContextCreate(ctx);
	return ctx;
}

bool RemoveContext(const String& name) {
	auto& list = Core().contexts;
	for (auto it = list.begin(); it != list.end(); ++it)
		if ((*it)->GetName() == name) {
			for (Plugin* p : std::vector<Plugin*>(Core().plugins))
				if (p->GetEventClasses() & Plugin::EVT_BASIC)
					p->OnContextDestroy(it->get());
			list.erase(it);
			return true;
		}
	return false;
}

Context* GetContext(const String& name) {
	for (auto& c : Core().contexts)
		if (c->GetName() == name)
			return c.get();
	return nullptr;
}
int GetNumContexts() { return int(Core().contexts.size()); }

void ReleaseTexture(const String& source) {
	for (auto& c : Core().contexts)
		ReleaseElementTextures(c->GetRootElement(), &source);
}
void ReleaseTextures() {
	for (auto& c : Core().contexts)
		ReleaseElementTextures(c->GetRootElement(), nullptr);
}

// Null and already registered plugins are ignored. One that arrives after Initialise gets
// OnInitialise at once, so it does not miss the call.
void RegisterPlugin(Plugin* plugin) {
	if (!plugin || std::find(Core().plugins.begin(), Core().plugins.end(), plugin) != Core().plugins.end())
		return;
	Core().plugins.push_back(plugin);
	if (Core().initialised && (plugin->GetEventClasses() & Plugin::EVT_BASIC))
		plugin->OnInitialise();
}
void UnregisterPlugin(Plugin* plugin) {
	auto& list = Core().plugins;
	auto it = std::find(list.begin(), list.end(), plugin);
	if (it == list.end())
		return;
	// Removed first, so the plugin gets no notifications for what happens during its own
	// OnShutdown.
	list.erase(it);
	plugin->OnShutdown();
}

void NotifyPluginsDocumentLoad(ElementDocument* document) {
	for (Plugin* p : std::vector<Plugin*>(Core().plugins))
		if (p->GetEventClasses() & Plugin::EVT_DOCUMENT)
			p->OnDocumentLoad(document);
}
void NotifyPluginsDocumentUnload(ElementDocument* document) {
	for (Plugin* p : std::vector<Plugin*>(Core().plugins))
		if (p->GetEventClasses() & Plugin::EVT_DOCUMENT)
			p->OnDocumentUnload(document);
}
void NotifyPluginsElementCreate(Element* element) {
	// This walks the live list, not a copy as for documents, so a callback must not register or
	// unregister plugins.
	for (Plugin* p : Core().plugins)
		if (p->GetEventClasses() & Plugin::EVT_ELEMENT)
			p->OnElementCreate(element);
}
void NotifyPluginsElementDestroy(Element* element) {
	for (Plugin* p : Core().plugins)
		if (p->GetEventClasses() & Plugin::EVT_ELEMENT)
			p->OnElementDestroy(element);
}

// Built on first use and kept until Shutdown; callers borrow the pointer.
ElementDocument* GetEmptyDocument() {
	if (!Core().empty_document)
		Core().empty_document = std::make_unique<ElementDocument>("body");
	return Core().empty_document.get();
}

// --- Factory ---
ElementPtr CreateBuiltinElement(const String& tag); // Controls.cpp

// Registering a name again replaces the earlier instancer.
void Factory::RegisterElementInstancer(const String& name, ElementInstancer* instancer) { Core().instancers[name] = instancer; }
ElementInstancer* Factory::GetElementInstancer(const String& tag) {
	auto it = Core().instancers.find(tag);
	return it == Core().instancers.end() ? nullptr : it->second;
}
ElementPtr Factory::InstanceElement(Element* parent, const String& instancer_name, const String& tag,
                                    const ElementAttributes& attributes) {
	// The registered instancer is looked up by instancer_name, the fallbacks by tag. When a
	// registered instancer returns null, no fallback is tried. Only that branch receives the
	// attributes; text and built-in elements are made without them.
	ElementPtr e;
	if (ElementInstancer* inst = GetElementInstancer(instancer_name))
		e = inst->InstanceElement(parent, tag, attributes);
	else if (tag == "#text")
		e = std::make_unique<ElementText>();
	else
		e = CreateBuiltinElement(tag);
	if (e)
		NotifyPluginsElementCreate(e.get());
	return e;
}
void Factory::RegisterEventListenerInstancer(EventListenerInstancer* instancer) { Core().listener_instancer = instancer; }
EventListener* Factory::InstanceEventListener(const String& value, Element* element) {
	return Core().listener_instancer ? Core().listener_instancer->InstanceEventListener(value, element) : nullptr;
}

} // namespace Rml
