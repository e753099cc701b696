// A context: a set of documents sharing one viewport, input state and focus.
//
// Threading: a context and everything in it belongs to one thread at a time. The library takes
// no locks of its own; code that builds documents on another thread must hold the context's
// lock (GetLock) while it does so, and the owner thread holds it around Update and Render.
#pragma once

#include "rml/ElementDocument.h"
#include "rml/Input.h"

#include <mutex>

namespace Rml {

class Context {
public:
	Context(const String& name, Vector2i dimensions, RenderInterface* render_interface);
	~Context();

	const String& GetName() const { return name_; }
	void SetDimensions(Vector2i dimensions);
	Vector2i GetDimensions() const { return dimensions_; }
	// The dp unit is multiplied by this ratio.
	void SetDensityIndependentPixelRatio(float ratio);
	float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

	// Restyles and lays out what changed, fires hover changes after layout moves.
	bool Update();
	// Paints every shown document through the render interface.
	bool Render();

	// Creates an empty document with the given root tag; owned by the context.
	ElementDocument* CreateDocument(const String& instancer_name = "body");
	// Parses an RML document ("<rml><head>…</head><body>…</body></rml>").
	ElementDocument* LoadDocumentFromMemory(const String& document_rml, const String& source_url = "[document from memory]");
	void UnloadDocument(ElementDocument* document);
	void UnloadAllDocuments();
	int GetNumDocuments() const { return int(documents_.size()); }
	ElementDocument* GetDocument(int index);
	ElementDocument* GetDocument(const String& id);

	Element* GetFocusElement() const { return focus_; }
	Element* GetHoverElement() const { return hover_; }
	Element* GetRootElement() { return root_.get(); }
	// The element under a point, honouring pointer-events, visibility, clipping and transforms.
	Element* GetElementAtPoint(Vector2f point, const Element* ignore = nullptr);

	// Input. Each returns true if the event was not consumed (propagation was not stopped).
	bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
	bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
	bool ProcessTextInput(const String& text);
	bool ProcessMouseMove(int x, int y, int key_modifier_state);
	bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
	bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
	bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
	bool ProcessMouseLeave();
	Vector2i GetMousePosition() const { return mouse_position_; }

	std::recursive_mutex& GetLock() { return lock_; }
	RenderInterface* GetRenderInterface() const { return render_interface_; }

	// Library internals.
	void OnElementDetach(Element* element);
	bool SetFocus(Element* element, bool focus_visible);
	void ReleaseDocument(ElementDocument* document);
	void ShowDocument(ElementDocument* document);
	void HideDocument(ElementDocument* document);
	void PullDocumentToFront(ElementDocument* document);
	void PushDocumentToBack(ElementDocument* document);
	void RequestUpdate() { dirty_ = true; }

private:
	void UpdateHover();
	void SetActiveChain(Element* element, bool active);
	void GenerateHoverEvents(Element* new_hover);
	Dictionary MouseParameters(int button) const;
	Dictionary KeyParameters(Input::KeyIdentifier key, int modifiers) const;

	String name_;
	Vector2i dimensions_;
	float dp_ratio_ = 1;
	RenderInterface* render_interface_;
	std::unique_ptr<Element> root_;
	std::vector<ElementDocument*> documents_; // in z-order, back to front (children of root_)
	std::vector<ElementDocument*> unloaded_;
	Element* focus_ = nullptr;
	Element* hover_ = nullptr;
	Element* active_ = nullptr;
	Element* drag_ = nullptr;
	bool drag_started_ = false;
	Element* drag_hover_ = nullptr;
	std::vector<Element*> hover_chain_;
	std::vector<Element*> hover_scratch_;          // the previous chain's storage, reused
	std::vector<ElementDocument*> update_scratch_; // Update's copy of documents_, reused
	Vector2i mouse_position_{-1, -1};
	Vector2i mouse_down_position_;
	int modifiers_ = 0;
	bool dirty_ = true;
	double last_click_time_ = -1;
	Element* last_click_element_ = nullptr;
	std::recursive_mutex lock_;
};

} // namespace Rml
