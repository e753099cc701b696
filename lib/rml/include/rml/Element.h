// An element of a document: the node of the tree, its attributes, style, box and listeners.
// Owned by its parent; documents are owned by their context. UI thread only (see Context.h).
#pragma once

#include "rml/Event.h"
#include "rml/Property.h"

namespace Rml {

struct ElementMeta; // internal: style, layout and text state

enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
	ScrollAlignment vertical = ScrollAlignment::Start;
	ScrollAlignment horizontal = ScrollAlignment::Nearest;
	ScrollBehavior behavior = ScrollBehavior::Instant;
};

class Element {
public:
	explicit Element(const String& tag);
	virtual ~Element();
	Element(const Element&) = delete;
	Element& operator=(const Element&) = delete;

	// --- Tree ---
	// Adds `child` at the end of the DOM children (or of the non-DOM children, which follow
	// them and are invisible to DOM queries). Returns the child.
	Element* AppendChild(ElementPtr child, bool dom_element = true);
	Element* InsertBefore(ElementPtr child, Element* adjacent_element);
	// Detaches `child` and hands it back; null if it is not a child of this element.
	ElementPtr RemoveChild(Element* child);
	bool HasChildNodes() const;
	Element* GetParentNode() const { return parent_; }
	ElementDocument* GetOwnerDocument() const;
	Context* GetContext() const;
	int GetNumChildren(bool include_non_dom_elements = false) const;
	Element* GetChild(int index) const;
	Element* GetFirstChild() const;
	Element* GetLastChild() const;
	Element* GetNextSibling() const;
	Element* GetPreviousSibling() const;
	const String& GetTagName() const { return tag_; }
	const String& GetId() const { return id_; }
	void SetId(const String& id);
	Element* GetElementById(const String& id);
	void GetElementsByTagName(std::vector<Element*>& out, const String& tag);
	void GetElementsByClassName(std::vector<Element*>& out, const String& class_name);
	Element* QuerySelector(const String& selectors);
	void QuerySelectorAll(std::vector<Element*>& out, const String& selectors);
	bool Matches(const String& selectors);

	// --- Attributes, classes, pseudo-classes ---
	void SetAttribute(const String& name, const Variant& value);
	void SetAttribute(const String& name, const char* value) { SetAttribute(name, Variant(String(value))); }
	void SetAttribute(const String& name, const String& value) { SetAttribute(name, Variant(value)); }
	void SetAttribute(const String& name, bool value) { SetAttribute(name, Variant(value)); }
	void SetAttributes(const ElementAttributes& attributes);
	Variant* GetAttribute(const String& name);
	const Variant* GetAttribute(const String& name) const;
	template <typename T>
	T GetAttribute(const String& name, const T& default_value) const {
		const Variant* v = GetAttribute(name);
		return v ? v->Get<T>(default_value) : default_value;
	}
	bool HasAttribute(const String& name) const;
	void RemoveAttribute(const String& name);
	const ElementAttributes& GetAttributes() const { return attributes_; }
	void SetClass(const String& class_name, bool activate);
	bool IsClassSet(const String& class_name) const;
	void SetClassNames(const String& class_names);
	String GetClassNames() const;
	void SetPseudoClass(const String& pseudo_class, bool activate);
	bool IsPseudoClassSet(const String& pseudo_class) const;

	// --- Properties ---
	// Sets an inline property from text (shorthands allowed); false if it does not parse.
	bool SetProperty(const String& name, const String& value);
	bool SetProperty(PropertyId id, const Property& property);
	void RemoveProperty(const String& name);
	void RemoveProperty(PropertyId id);
	// The inline property, else the one from the matching style rules; null if neither.
	const Property* GetLocalProperty(PropertyId id);
	// The local property, else the inherited one (for inherited properties), else the default.
	const Property* GetProperty(PropertyId id);
	const ComputedValues& GetComputedValues();

	// --- Content ---
	// Replaces the children with elements built from the markup text.
	void SetInnerRML(const String& rml);
	String GetInnerRML() const;

	// --- Focus and interaction ---
	// Gives this element the focus. Fails for elements that cannot take focus (focus: none,
	// hidden, or not in a shown document). `focus_visible` is stored for :focus-visible.
	bool Focus(bool focus_visible = false);
	void Blur();
	void Click();
	void ScrollIntoView(const ScrollIntoViewOptions& options);
	void ScrollIntoView(bool align_with_top = true);

	// --- Geometry (valid after the context's Update) ---
	// Position of the border box's top-left in context coordinates (scrolling applied).
	float GetAbsoluteLeft();
	float GetAbsoluteTop();
	Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content);
	// Border-box offset from the offset parent's padding edge.
	float GetOffsetLeft();
	float GetOffsetTop();
	float GetOffsetWidth();
	float GetOffsetHeight();
	Element* GetOffsetParent();
	float GetClientLeft();
	float GetClientTop();
	float GetClientWidth();
	float GetClientHeight();
	float GetScrollLeft();
	float GetScrollTop();
	void SetScrollLeft(float scroll_left);
	void SetScrollTop(float scroll_top);
	float GetScrollWidth();
	float GetScrollHeight();
	const Box& GetBox();
	// Own visibility (display and visibility); with include_ancestors, also every ancestor's.
	bool IsVisible(bool include_ancestors = false);
	bool IsPointWithinElement(Vector2f point);

	// --- Events ---
	void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
	void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
	void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
	void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
	// Sends an event to this element; returns false if a listener stopped its propagation.
	bool DispatchEvent(const String& type, const Dictionary& parameters);
	bool DispatchEvent(EventId id, const Dictionary& parameters);

	// --- Hooks for derived elements ---
	virtual void OnAttributeChange(const ElementAttributes& changed_attributes);
	virtual void OnChildAdd(Element* child) {}
	virtual void OnChildRemove(Element* child) {}
	// Runs after an event's propagation, unless the event was stopped.
	virtual void ProcessDefaultAction(Event& event);
	// Replaced elements (img, svg) report their intrinsic size; false for normal elements.
	virtual bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) { return false; }
	// Called during Context::Update before style and layout (an override does not call this one,
	// which only notes that the element needs no such calls).
	virtual void OnUpdate();
	// Called after this element's background and border are painted, before its children.
	virtual void OnRender() {}
	virtual void OnLayout() {}

	// Library internals.
	ElementMeta& Meta() { return *meta_; }
	void DirtyLayout();
	void DirtyStyle();

protected:
	// Helpers for derived elements painting their own content.
	void RenderGeometry(Span<Vertex> vertices, Span<int> indices, TextureHandle texture, Vector2f translation);

private:
	friend class Context;
	friend class ElementDocument;
	void SetParent(Element* parent);
	void SetOwnerDocumentRecursive(ElementDocument* document);

	String tag_;
	String id_;
	Element* parent_ = nullptr;
	ElementDocument* owner_document_ = nullptr;
	std::vector<ElementPtr> children_;
	int num_non_dom_children_ = 0;
	ElementAttributes attributes_;
	std::vector<String> classes_;
	std::vector<String> pseudo_classes_;
	struct ListenerEntry {
		EventId id;
		EventListener* listener;
		bool in_capture_phase;
	};
	std::vector<ListenerEntry> listeners_;
	std::unique_ptr<ElementMeta> meta_;
	// Cleared when the element dies, so an event being dispatched can tell that a listener
	// destroyed an element on its path.
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An element holding a run of text (tag "#text").
class ElementText : public Element {
public:
	ElementText(const String& tag = "#text") : Element(tag) {}
	void SetText(const String& text);
	const String& GetText() const { return text_; }

private:
	String text_;
};

} // namespace Rml
