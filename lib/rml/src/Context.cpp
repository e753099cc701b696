// Contexts: documents, update and render, hit testing and input dispatch.
//
// [SECTION] Documents
// [SECTION] Update and render
// [SECTION] Hit testing and hover
// [SECTION] Focus
// [SECTION] Input
#include "rml/Context.h"
#include "Internal.h"
#include "rml/Core.h"
#include "rml/StyleSheetContainer.h"

#include <algorithm>
#include <cmath>

namespace Rml {

namespace {
// Keeps documents as children of one root element and turns host calls (update, render, mouse,
// keys, text) into layout and events. documents_ runs from back to front: rendering walks it
// forwards, hit testing and the choice of a key target walk it backwards. The focus, hover,
// active, drag and last-click pointers own nothing, so OnElementDetach must clear them before an
// element goes. UnloadDocument takes a document off the list at once, but it leaves the tree at
// the next Update. Listeners can change this state during a dispatch, so the input code often
// reads a member again after sending an event.
bool IsAncestorOrSelf(const Element* ancestor, const Element* e) {
	for (; e; e = e->GetParentNode())
		if (e == ancestor)
			return true;
	return false;
}
} // namespace

Context::Context(const String& name, Vector2i dimensions, RenderInterface* render_interface)
	: name_(name), dimensions_(dimensions), render_interface_(render_interface), root_(std::make_unique<Element>("#root")) {
	root_->Meta().context = this;
	root_->Meta().computed.display = Style::Display::Block;
}

Context::~Context() {
	// Cleared first, so plugins that hear of the unloads find no focus or hover. Documents in
	// unloaded_ get no second notice, as UnloadDocument already sent it. root_ goes last because
	// it owns the elements the lists point to.
	focus_ = hover_ = active_ = drag_ = drag_hover_ = nullptr;
	hover_chain_.clear();
	for (ElementDocument* d : documents_)
		NotifyPluginsDocumentUnload(d);
	documents_.clear();
	unloaded_.clear();
	root_.reset();
}

// ============================================================================================
// [SECTION] Documents
// ============================================================================================

void Context::SetDimensions(Vector2i dimensions) {
	if (dimensions == dimensions_)
		return;
	dimensions_ = dimensions;
	for (ElementDocument* d : documents_) {
		// Styles only depend on the size through viewport units.
		if (d->Meta().uses_viewport_units)
			MarkDocumentDirty(d);
		// Layout depends on the size in every document, so this is asked for even where the styles
		// stay as they are.
		d->Meta().full_layout = d->Meta().layout_everything = true;
		d->Meta().positions_dirty = true;
		d->DispatchEvent(EventId::Resize, {});
	}
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
	// Written as !(ratio > 0) so that NaN is turned away along with zero and negative ratios;
	// ratio <= 0 would let NaN through.
	if (!(ratio > 0) || ratio == dp_ratio_)
		return;
	dp_ratio_ = ratio;
	for (ElementDocument* d : documents_)
		MarkDocumentDirty(d);
}

ElementDocument* Context::CreateDocument(const String& tag) {
	auto doc = std::make_unique<ElementDocument>(tag);
	ElementDocument* raw = doc.get();
	// Ownership moves to root_. The raw pointer stays valid until the document is removed from the
	// root.
	root_->AppendChild(std::move(doc));
	documents_.push_back(raw);
	NotifyPluginsDocumentLoad(raw);
	return raw;
}

// The document is attached and listed before its markup is parsed, so the parsed elements are
// added to a tree that already hangs under the root. The header is filled during parsing and
// applied afterwards; plugins hear of the document before its own Load event.
ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
	auto doc = std::make_unique<ElementDocument>("body");
	ElementDocument* raw = doc.get();
	root_->AppendChild(std::move(doc));
	documents_.push_back(raw);
	raw->SetSourceURL(source_url);
	DocumentHeader header;
	header.source = source_url;
	ParseMarkup(raw, rml, &header, true);
	raw->ProcessHeader(&header);
	NotifyPluginsDocumentLoad(raw);
	raw->DispatchEvent(EventId::Load, {});
	return raw;
}

void Context::UnloadDocument(ElementDocument* document) {
	auto it = std::find(documents_.begin(), documents_.end(), document);
	if (it == documents_.end())
		return;
	document->DispatchEvent(EventId::Unload, {});
	NotifyPluginsDocumentUnload(document);
	// The document stays in the tree for now, so pointers into it have to be dropped here and not
	// when it is destroyed.
	OnElementDetach(document);
	documents_.erase(it);
	// Released at the next update, so that a listener may close its own document.
	unloaded_.push_back(document);
	document->shown_ = false;
}

void Context::UnloadAllDocuments() {
	while (!documents_.empty())
		UnloadDocument(documents_.back());
	// Unlike UnloadDocument, this destroys the elements at once, so it must not run from a
	// listener inside one of these documents.
	for (ElementDocument* d : unloaded_)
		root_->RemoveChild(d);
	unloaded_.clear();
}

ElementDocument* Context::GetDocument(int index) {
	// The index is a place in the stacking order, so it can change whenever a document is shown or
	// focused.
	return index >= 0 && index < int(documents_.size()) ? documents_[index] : nullptr;
}
ElementDocument* Context::GetDocument(const String& id) {
	// With duplicate ids the document furthest back wins.
	for (ElementDocument* d : documents_)
		if (d->GetId() == id)
			return d;
	return nullptr;
}

void Context::ShowDocument(ElementDocument* document) { PullDocumentToFront(document); }
void Context::HideDocument(ElementDocument* document) {
	if (focus_ && IsAncestorOrSelf(document, focus_)) {
		// Focus falls back to the front-most other shown document.
		Element* next = nullptr;
		// The end of the list is the front. If no other document is shown, next stays null and
		// SetFocus just clears the focus.
		for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
			if (*it != document && (*it)->IsShown()) {
				next = *it;
				break;
			}
		SetFocus(next, false);
	}
	dirty_ = true;
}
void Context::ReleaseDocument(ElementDocument* document) { UnloadDocument(document); }

// Moves the document to the end of the list, where it is drawn last and hit first. The list is
// changed in place, so a caller must not be iterating over documents_. Unlisted documents are
// ignored.
void Context::PullDocumentToFront(ElementDocument* document) {
	auto it = std::find(documents_.begin(), documents_.end(), document);
	if (it == documents_.end())
		return;
	documents_.erase(it);
	documents_.push_back(document);
}
void Context::PushDocumentToBack(ElementDocument* document) {
	auto it = std::find(documents_.begin(), documents_.end(), document);
	if (it == documents_.end())
		return;
	documents_.erase(it);
	documents_.insert(documents_.begin(), document);
}

// Has to run while the parent links are still intact, because the ancestor test climbs from each
// stored pointer towards the element. No Blur or Mouseout is sent.
void Context::OnElementDetach(Element* element) {
	if (focus_ && IsAncestorOrSelf(element, focus_)) {
		Element* old = focus_;
		focus_ = nullptr;
		old->SetPseudoClass("focus", false);
	}
	if (hover_ && IsAncestorOrSelf(element, hover_))
		hover_ = nullptr;
	if (active_ && IsAncestorOrSelf(element, active_))
		active_ = nullptr;
	if (drag_ && IsAncestorOrSelf(element, drag_)) {
		drag_ = nullptr;
		drag_started_ = false;
	}
	if (drag_hover_ && IsAncestorOrSelf(element, drag_hover_))
		drag_hover_ = nullptr;
	if (last_click_element_ && IsAncestorOrSelf(element, last_click_element_))
		last_click_element_ = nullptr;
	// Cuts the element and everything below it out of the chain. With a chain of label, button,
	// panel, body, root, detaching the panel leaves body and root.
	hover_chain_.erase(
		std::remove_if(hover_chain_.begin(), hover_chain_.end(), [&](Element* e) { return IsAncestorOrSelf(element, e); }),
		hover_chain_.end());
}

// ============================================================================================
// [SECTION] Update and render
// ============================================================================================

namespace {
// Skips the subtrees where every element is known to have the default OnUpdate.
void CallOnUpdate(Element* e) {
	if (e->Meta().on_update_count == 0)
		return;
	if (!e->Meta().default_on_update)
		e->OnUpdate();
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		CallOnUpdate(e->GetChild(i));
}
} // namespace

bool Context::Update() {
	// Documents closed since the last call are destroyed here. One closed with UnloadDocument
	// during the loop below stays in the tree until the next Update, so its pointer in the copy
	// remains valid.
	for (ElementDocument* d : unloaded_)
		root_->RemoveChild(d);
	unloaded_.clear();
	// A copy: an update may load or close documents. Its storage is kept between frames.
	std::vector<ElementDocument*>& docs = update_scratch_;
	docs = documents_;
	for (ElementDocument* d : docs) {
		// OnUpdate comes first, so that UpdateDocument picks up what it changed in the same frame.
		CallOnUpdate(d);
		d->UpdateDocument();
	}
	// x is -1 once the mouse has left. Otherwise hover is worked out again on each update, because
	// layout may have moved elements under a pointer that stands still.
	if (mouse_position_.x >= 0)
		UpdateHover();
	dirty_ = false;
	return true;
}

bool Context::Render() {
	if (!render_interface_)
		return false;
	for (ElementDocument* d : documents_) {
		if (!d->IsShown())
			continue;
		// Covers changes made since the last Update, or a Render called without one.
		d->UpdateDocument();
		RenderElementTree(d, render_interface_, 1.f);
	}
	DebuggerRender(this);
	return true;
}

// ============================================================================================
// [SECTION] Hit testing and hover
// ============================================================================================

namespace {
// Returns the first hit of a depth-first search that runs in the reverse of paint order. Children
// get the original point, not the local one, so each element's transform has to map all the way to
// context space, ancestors included.
Element* HitTest(Element* e, Vector2f point, const Element* ignore) {
	if (e == ignore)
		return nullptr;
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	if (cv.display == Style::Display::None || (m.is_scrollbar && m.scrollbar_hidden))
		return nullptr;
	Vector2f local = point;
	if (m.has_transform) {
		Matrix4f inv;
		// A singular transform, such as a scale to zero, has no inverse; the element and its
		// subtree then can't be hit.
		if (!m.transform.Inverse2D(inv))
			return nullptr;
		local = inv.Transform(point);
	}
	bool clips = cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
	Vector2f origin = m.absolute_offset;
	Rectanglef border{origin, origin + m.box.GetSize(BoxArea::Border)};
	// Children may stick out of a box that does not clip, so they are searched even when the point
	// misses the box. If it clips, a miss rules out the whole subtree.
	if (!clips || border.Contains(local)) {
		// Scrollbars are on top; positioned children paint last, so they are hit next; then in-flow.
		for (Element* sb : m.scrollbar)
			if (sb)
				if (Element* hit = HitTest(sb, point, ignore))
					return hit;
		int n = e->GetNumChildren(true);
		// Pass 0 takes the positioned children and pass 1 the static ones. Each runs from the last
		// sibling to the first, as later siblings paint over earlier ones.
		for (int pass = 0; pass < 2; ++pass)
			for (int i = n - 1; i >= 0; --i) {
				Element* c = e->GetChild(i);
				if (c->Meta().is_scrollbar)
					continue;
				bool positioned = c->Meta().computed.position != Style::Position::Static;
				if (positioned != (pass == 0))
					continue;
				if (Element* hit = HitTest(c, point, ignore))
					return hit;
			}
	}
	// Tested after the children, so a child can be hit although its parent is hidden or takes no
	// pointer events. A point on text falls through to the element around it.
	if (e->GetTagName() == "#text" || cv.pointer_events == Style::PointerEvents::None ||
	    cv.visibility_ == Style::Visibility::Hidden)
		return nullptr;
	// The right and bottom edges are outside: a box from x = 10 to x = 30 takes 10 but not 30, so
	// two adjoining boxes never share a point.
	return border.Contains(local) ? e : nullptr;
}
} // namespace

Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) {
	for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
		ElementDocument* d = *it;
		if (!d->IsShown())
			continue;
		// The hit test reads boxes and offsets, so layout must be up to date first.
		d->UpdateDocument();
		if (Element* hit = HitTest(d, point, ignore))
			return hit;
		// A modal document ends the search even when the point misses it, which keeps the pointer
		// from the documents behind it.
		if (d->IsModal())
			return nullptr;
	}
	return nullptr;
}

Dictionary Context::MouseParameters(int button) const {
	Dictionary p;
	p["mouse_x"] = mouse_position_.x;
	p["mouse_y"] = mouse_position_.y;
	// Callers pass -1 for events that concern no button, and the parameter is then absent. The
	// modifier keys are those stored by the latest input call.
	if (button >= 0)
		p["button"] = button;
	p["ctrl_key"] = (modifiers_ & Input::KM_CTRL) ? 1 : 0;
	p["shift_key"] = (modifiers_ & Input::KM_SHIFT) ? 1 : 0;
	p["alt_key"] = (modifiers_ & Input::KM_ALT) ? 1 : 0;
	p["meta_key"] = (modifiers_ & Input::KM_META) ? 1 : 0;
	return p;
}

Dictionary Context::KeyParameters(Input::KeyIdentifier key, int modifiers) const {
	Dictionary p;
	p["key_identifier"] = int(key);
	p["ctrl_key"] = (modifiers & Input::KM_CTRL) ? 1 : 0;
	p["shift_key"] = (modifiers & Input::KM_SHIFT) ? 1 : 0;
	p["alt_key"] = (modifiers & Input::KM_ALT) ? 1 : 0;
	p["meta_key"] = (modifiers & Input::KM_META) ? 1 : 0;
	return p;
}

// During a drag the dragged element and its subtree are skipped; it would otherwise cover whatever
// lies beneath the pointer, and nothing could be dropped there.
void Context::UpdateHover() {
	Element* hit =
		GetElementAtPoint(Vector2f(float(mouse_position_.x), float(mouse_position_.y)), drag_started_ ? drag_ : nullptr);
	GenerateHoverEvents(hit);
}

void Context::GenerateHoverEvents(Element* new_hover) {
	// The new chain goes into the storage of the one before the last; the two swap, so that
	// from here on hover_chain_ is the new chain and hover_scratch_ the old one.
	std::vector<Element*>& chain = hover_scratch_;
	chain.clear();
	for (Element* e = new_hover; e; e = e->GetParentNode())
		chain.push_back(e);
	Element* old_hover = hover_;
	// hover_ and the pseudo-classes are brought up to date before any event goes out, so listeners
	// see the new state.
	hover_ = new_hover;
	// :hover follows the whole chain (an element is hovered when a descendant is).
	hover_chain_.swap(chain);
	const std::vector<Element*>& old_chain = hover_scratch_;
	// Elements in both chains are left alone here, so their hover class never goes off and on
	// again.
	for (Element* e : old_chain)
		if (std::find(hover_chain_.begin(), hover_chain_.end(), e) == hover_chain_.end())
			e->SetPseudoClass("hover", false);
	for (Element* e : hover_chain_)
		e->SetPseudoClass("hover", true);
	if (old_hover != new_hover) {
		// Every element that leaves the chain hears mouseout and every one that enters it
		// mouseover, each as the event's target, so an element hears that the pointer came in or
		// went out wherever inside it the pointer is: the leaving ones innermost first, then the
		// entering ones outermost first (the innermost last).
		struct Heard {
			Element* element;
			std::shared_ptr<bool> alive; // a listener may destroy elements of either list
		};
		// Both lists are filled before the first event, because a listener may detach elements or
		// start another hover update, which alters the two chains.
		std::vector<Heard> leaving, entering;
		// Moving from a label in button A to button B, both in one body: leaving is label then A,
		// entering is B, and the body hears nothing as it is in both chains.
		for (Element* e : old_chain)
			if (std::find(hover_chain_.begin(), hover_chain_.end(), e) == hover_chain_.end())
				leaving.push_back({e, e->alive_});
		for (auto it = hover_chain_.rbegin(); it != hover_chain_.rend(); ++it)
			if (std::find(old_chain.begin(), old_chain.end(), *it) == old_chain.end())
				entering.push_back({*it, (*it)->alive_});
		for (const Heard& h : leaving)
			if (*h.alive)
				h.element->DispatchEvent(EventId::Mouseout, MouseParameters(-1));
		for (const Heard& h : entering)
			if (*h.alive)
				h.element->DispatchEvent(EventId::Mouseover, MouseParameters(-1));
		new_hover = hover_; // what the listeners left hovered
		SystemInterface* sys = GetSystemInterface();
		String cursor;
		if (new_hover)
			cursor = new_hover->GetComputedValues().cursor();
		sys->SetMouseCursor(cursor);
	}
}

// ============================================================================================
// [SECTION] Focus
// ============================================================================================

bool Context::SetFocus(Element* element, bool focus_visible) {
	// Focusing the same element again changes nothing, so focus-visible keeps its earlier value.
	if (element == focus_)
		return true;
	Element* old = focus_;
	// Set before Blur is sent, so a listener can see where the focus is going. The select element
	// relies on this to keep its box open.
	focus_ = element;
	if (old) {
		old->SetPseudoClass("focus", false);
		old->SetPseudoClass("focus-visible", false);
		old->DispatchEvent(EventId::Blur, {});
	}
	// A Blur listener may have moved the focus elsewhere. The nested call has then done the work,
	// and this one must not send Focus.
	if (element && focus_ == element) {
		element->SetPseudoClass("focus", true);
		element->SetPseudoClass("focus-visible", focus_visible);
		// Focusing anything inside a shown document also brings that document to the front.
		if (ElementDocument* d = element->GetOwnerDocument())
			if (d->IsShown())
				PullDocumentToFront(d);
		element->DispatchEvent(EventId::Focus, {});
	}
	return true;
}

// ============================================================================================
// [SECTION] Input
// ============================================================================================

namespace {
Element* FrontDocument(const std::vector<ElementDocument*>& docs) {
	// Picks the target for keys and text when nothing has focus; null when no document is shown.
	for (auto it = docs.rbegin(); it != docs.rend(); ++it)
		if ((*it)->IsShown())
			return *it;
	return nullptr;
}
Element* FindDragElement(Element* e) {
	// The nearest draggable ancestor counts, so a press on an icon inside a draggable panel drags
	// the panel.
	for (; e; e = e->GetParentNode())
		if (e->Meta().computed.drag != Style::Drag::None)
			return e;
	return nullptr;
}
Element* FindScrollable(Element* e, bool vertical) {
	for (; e; e = e->GetParentNode()) {
		const ComputedValues& cv = e->Meta().computed;
		Style::Overflow o = vertical ? cv.overflow_y : cv.overflow_x;
		if (o != Style::Overflow::Auto && o != Style::Overflow::Scroll)
			continue;
		float range = vertical ? e->GetScrollHeight() - e->GetClientHeight() : e->GetScrollWidth() - e->GetClientWidth();
		// A range of half a pixel or less is passed over: content 100.3 high in a client height of
		// 100 hands the wheel to an ancestor. The current position is not looked at, so a box
		// already scrolled to its end is still returned.
		if (range > 0.5f)
			return e;
	}
	return nullptr;
}
} // namespace

namespace {
bool IsActivationKey(Input::KeyIdentifier key) {
	return key == Input::KI_RETURN || key == Input::KI_NUMPADENTER || key == Input::KI_SPACE;
}
// An element that a key activates as a click: one in tab order that does not take the key as
// text or handle it itself (text fields, selects).
bool ActivatesByKey(Element* e) {
	if (dynamic_cast<ElementDocument*>(e) || e->IsPseudoClassSet("disabled"))
		return false;
	const String& tag = e->GetTagName();
	if (tag == "input" || tag == "textarea" || tag == "select")
		return false;
	return e->GetComputedValues().tab_index() == Style::TabIndex::Auto;
}
} // namespace

// Listeners come first, then the built-in actions: activation, then Tab. False means that a
// listener stopped the key or that the context used it.
bool Context::ProcessKeyDown(Input::KeyIdentifier key, int modifiers) {
	modifiers_ = modifiers;
	Element* target = focus_ ? focus_ : FrontDocument(documents_);
	if (!target)
		return true;
	// A listener may move the focus during this call, so the click below needs focus_ to be target
	// still. That test also rules out a target that was only the fallback document.
	bool propagating = target->DispatchEvent(EventId::Keydown, KeyParameters(key, modifiers));
	// Return, keypad Enter and Space click the focused element when no listener stopped the key.
	if (propagating && focus_ == target && IsActivationKey(key) && ActivatesByKey(target)) {
		target->Click();
		return false;
	}
	if (propagating && key == Input::KI_TAB) {
		ElementDocument* doc = target->GetOwnerDocument();
		if (doc) {
			if (Element* next = doc->FindNextTabElement(focus_, !(modifiers & Input::KM_SHIFT)))
				next->Focus(true);
			// Tab counts as used even when there is no next element to focus.
			return false;
		}
	}
	return propagating;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int modifiers) {
	modifiers_ = modifiers;
	Element* target = focus_ ? focus_ : FrontDocument(documents_);
	return target ? target->DispatchEvent(EventId::Keyup, KeyParameters(key, modifiers)) : true;
}

bool Context::ProcessTextInput(const String& text) {
	Element* target = focus_ ? focus_ : FrontDocument(documents_);
	if (!target)
		return true;
	Dictionary p;
	p["text"] = text;
	// Nothing is inserted here; the text field does that in its default action for this event.
	return target->DispatchEvent(EventId::Textinput, p);
}

bool Context::ProcessMouseMove(int x, int y, int modifiers) {
	modifiers_ = modifiers;
	mouse_position_ = {x, y};
	// Hover is refreshed first, so Mousemove goes to the element now under the pointer.
	UpdateHover();
	bool propagating = true;
	if (hover_)
		propagating = hover_->DispatchEvent(EventId::Mousemove, MouseParameters(-1));
	// A press only makes drag_ a candidate. Until the pointer has moved far enough, the press can
	// still end as a plain click.
	if (drag_) {
		if (!drag_started_) {
			int dx = x - mouse_down_position_.x, dy = y - mouse_down_position_.y;
			// Squared distance of 3 pixels from the press: an offset of (2, 2) gives 8 and waits,
			// (3, 0) gives 9 and starts the drag. Slow movement adds up, since the press position
			// stays fixed.
			if (dx * dx + dy * dy >= 9) {
				drag_started_ = true;
				drag_->DispatchEvent(EventId::Dragstart, MouseParameters(0));
			}
		}
		// Tested again because a Dragstart listener may have detached the element, which clears
		// drag_.
		if (drag_ && drag_started_) {
			drag_->DispatchEvent(EventId::Drag, MouseParameters(0));
			UpdateHover(); // hover ignores the dragged element while dragging
			if (hover_ != drag_hover_) {
				if (drag_hover_)
					drag_hover_->DispatchEvent(EventId::Dragout, MouseParameters(0));
				// Read after Dragout was sent, since its listener may have changed what is
				// hovered.
				drag_hover_ = hover_;
				if (drag_hover_)
					drag_hover_->DispatchEvent(EventId::Dragover, MouseParameters(0));
			}
		}
	}
	return propagating;
}

bool Context::ProcessMouseButtonDown(int button, int modifiers) {
	modifiers_ = modifiers;
	// No new hit test is made: the press goes to what the last move or update found.
	Element* target = hover_;
	if (!target)
		return true;
	bool propagating = target->DispatchEvent(EventId::Mousedown, MouseParameters(button));
	if (button == 0) {
		// Focus the nearest element in tab order from the target upwards (a click on a button's
		// label focuses the button); a press on nothing such focuses the document.
		if (hover_)
			for (Element* e = hover_; e; e = e->GetParentNode()) {
				const bool tab_stop = e->GetComputedValues().tab_index() == Style::TabIndex::Auto;
				// Focus() can fail, and the climb then goes on to the next ancestor. This happens
				// even if a listener stopped Mousedown, as propagating is not consulted.
				if ((tab_stop || dynamic_cast<ElementDocument*>(e)) && e->Focus())
					break;
			}
		// Tested again, since the Focus and Blur listeners may have left nothing hovered.
		if (hover_) {
			active_ = hover_;
			for (Element* e = active_; e; e = e->GetParentNode())
				e->SetPseudoClass("active", true);
			drag_ = FindDragElement(hover_);
			drag_started_ = false;
			drag_hover_ = nullptr;
			mouse_down_position_ = mouse_position_;
		}
	}
	return propagating;
}

bool Context::ProcessMouseButtonUp(int button, int modifiers) {
	modifiers_ = modifiers;
	bool propagating = true;
	Element* target = hover_;
	if (target)
		propagating = target->DispatchEvent(EventId::Mouseup, MouseParameters(button));
	if (button == 0) {
		// A click needs the release on the same element as the press. In a drag, hover skips the
		// dragged subtree where the press was, so a drag normally ends without a click.
		if (active_ && hover_ == active_) {
			// Read before Click is sent, so that slow listeners do not stretch the interval.
			double now = GetSystemInterface()->GetElapsedTime();
			hover_->DispatchEvent(EventId::Click, MouseParameters(button));
			// Clicks at 1.0 s and 1.4 s make a double click. Clearing the element then means that
			// a third at 1.7 s starts a new pair and is not a second double click.
			if (hover_ && last_click_element_ == hover_ && now - last_click_time_ < 0.5) {
				hover_->DispatchEvent(EventId::Dblclick, MouseParameters(button));
				last_click_element_ = nullptr;
			} else {
				last_click_element_ = hover_;
				last_click_time_ = now;
			}
		}
		if (drag_ && drag_started_) {
			Element* dragged = drag_;
			if (hover_ && hover_ != dragged)
				hover_->DispatchEvent(EventId::Dragdrop, MouseParameters(button));
			// drag_ is tested again because the drop listener may have removed the dragged
			// element.
			if (drag_)
				drag_->DispatchEvent(EventId::Dragend, MouseParameters(button));
		}
		drag_ = nullptr;
		drag_started_ = false;
		drag_hover_ = nullptr;
		if (active_)
			SetActiveChain(active_, false);
		active_ = nullptr;
		// With the drag over, the dragged element can be hovered again without waiting for the
		// next move.
		UpdateHover();
	}
	return propagating;
}

void Context::SetActiveChain(Element* element, bool active) {
	for (Element* e = element; e; e = e->GetParentNode())
		e->SetPseudoClass("active", active);
}

bool Context::ProcessMouseWheel(Vector2f delta, int modifiers) {
	modifiers_ = modifiers;
	if (!hover_)
		return true;
	Dictionary p = MouseParameters(-1);
	p["wheel_delta_x"] = delta.x;
	p["wheel_delta_y"] = delta.y;
	// A listener that stops the event also prevents the scrolling. If it leaves nothing hovered,
	// FindScrollable gets null and returns null.
	if (!hover_->DispatchEvent(EventId::Mousescroll, p))
		return false;
	bool consumed = false;
	// Each axis looks for its own element, so one diagonal step may scroll a list vertically and
	// an outer panel sideways.
	for (int axis = 0; axis < 2; ++axis) {
		float d = axis == 0 ? delta.x : delta.y;
		if (d == 0)
			continue;
		Element* s = FindScrollable(hover_, axis == 1);
		if (!s)
			continue;
		// One wheel step scrolls three lines of the scrolling element's text.
		float step = 3.f * s->Meta().computed.line_height;
		// With a line height of 20, a delta of 1 scrolls by 60.
		if (axis == 1)
			s->SetScrollTop(s->GetScrollTop() + d * step);
		else
			s->SetScrollLeft(s->GetScrollLeft() + d * step);
		consumed = true;
	}
	// True means that nothing took the wheel.
	return !consumed;
}

bool Context::ProcessMouseLeave() {
	// A negative x tells Update that there is no pointer, so hover is not worked out again until
	// the next move.
	mouse_position_ = {-1, -1};
	GenerateHoverEvents(nullptr);
	return true;
}

} // namespace Rml
