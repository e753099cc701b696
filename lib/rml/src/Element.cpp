// Elements: tree, attributes, classes, properties, focus, geometry and event dispatch.
//
// [SECTION] Tree
// [SECTION] Attributes and classes
// [SECTION] Properties
// [SECTION] Focus and geometry
// [SECTION] Events
#include "Internal.h"
#include "rml/Context.h"
#include "rml/Factory.h"
#include "rml/StyleSheetSpecification.h"

#include <algorithm>
#include <cmath>

namespace Rml {

// Implements the element tree and what hangs on it: attributes, classes, inline properties, focus,
// scrolling, geometry and events. A parent owns its children, while the links up to the parent and
// document are raw pointers that must be kept in step on every insertion and removal. Changes to
// style or content only mark what is stale, and getters that depend on styling or layout first
// have the owner document update itself. Attributes set by name pass through OnAttributeChange,
// which derives the id, classes and inline style from them. DispatchEvent runs listeners down and
// up the parent chain, guarding against elements destroyed on the way.
Element::Element(const String& tag) : tag_(tag), meta_(std::make_unique<ElementMeta>()) {}

// The alive flag is shared with any DispatchEvent still running, so clearing it tells that
// dispatch to leave this element alone.
Element::~Element() {
	*alive_ = false;
	// MarkLayoutDirty may have left this element's raw pointer in the document, where it would
	// dangle.
	if (owner_document_ && owner_document_->Meta().speculative_box == this)
		owner_document_->Meta().speculative_box = nullptr;
	NotifyPluginsElementDestroy(this);
	if (Context* ctx = GetContext())
		ctx->OnElementDetach(this);
	// Children go while this object's members are still intact, because their destructors climb
	// through parent_ to find the context.
	children_.clear();
	// The list is moved out first, so an OnDetach that calls RemoveEventListener finds an empty
	// list and cannot disturb this loop.
	auto listeners = std::move(listeners_);
	for (const ListenerEntry& l : listeners)
		l.listener->OnDetach(this);
	if (meta_->texture && meta_->texture_owner)
		meta_->texture_owner->ReleaseTexture(meta_->texture);
}

// ============================================================================================
// [SECTION] Tree
// ============================================================================================

namespace {
// A child was added (`added`) or removed: the new subtree matches its rules, siblings do too
// when selectors look at positions among them, and the parent's content is laid out again.
void OnChildrenChanged(Element* parent, Element* added) {
	// `added` is null after a removal, when there is no new subtree to match.
	if (added)
		MarkSubtreeAdded(added);
	ElementDocument* doc = parent->GetOwnerDocument();
	// One change can affect the match of children before it as well as after it, so the whole list
	// is marked, non-DOM children included.
	if (doc && SheetHasSiblingSelectors(doc->GetStyleSheetContainer().get()))
		for (int i = 0; i < parent->GetNumChildren(true); ++i)
			MarkCascadeDirty(parent->GetChild(i), true);
	// False because the parent's content changed, not its own box, so the search for a layout
	// boundary starts at the parent itself.
	MarkLayoutDirty(parent, false);
}

// The subtree of `child` joins (`sign` 1) or leaves (-1) its parent's for OnUpdate.
void CountOnUpdates(Element* parent, Element* child, int sign) {
	// Every ancestor's count includes its whole subtree: removing a child whose count is 3 takes 3
	// from each element above it.
	const int n = child->Meta().on_update_count * sign;
	if (n != 0)
		for (Element* a = parent; a; a = a->GetParentNode())
			a->Meta().on_update_count += n;
}
} // namespace

// Reaching this base version shows that the element has no update work of its own, so it is taken
// out of the counts of itself and its ancestors. The flag makes that happen once; a repeat would
// take away other elements' share.
void Element::OnUpdate() {
	if (meta_->default_on_update)
		return;
	meta_->default_on_update = true;
	for (Element* a = this; a; a = a->parent_)
		--a->meta_->on_update_count;
}

Element* Element::AppendChild(ElementPtr child, bool dom_element) {
	if (!child)
		return nullptr;
	Element* raw = child.get();
	if (dom_element) {
		// DOM children come first in children_ and non-DOM ones form the tail. With 5 entries of
		// which 2 are non-DOM, a new DOM child lands at index 3.
		children_.insert(children_.end() - num_non_dom_children_, std::move(child));
	} else {
		children_.push_back(std::move(child));
		++num_non_dom_children_;
	}
	// The parent and document links come first, since the marking in OnChildrenChanged climbs the
	// parents and looks up the document's style sheet.
	raw->SetParent(this);
	CountOnUpdates(this, raw, 1);
	OnChildAdd(raw);
	OnChildrenChanged(this, raw);
	return raw;
}

Element* Element::InsertBefore(ElementPtr child, Element* adjacent) {
	if (!child)
		return nullptr;
	// Only DOM children are searched, so a null, unknown or non-DOM `adjacent` ends in a plain
	// append.
	auto it = std::find_if(children_.begin(), children_.end() - num_non_dom_children_,
	                       [&](const ElementPtr& c) { return c.get() == adjacent; });
	if (it == children_.end() - num_non_dom_children_)
		return AppendChild(std::move(child));
	Element* raw = child.get();
	children_.insert(it, std::move(child));
	raw->SetParent(this);
	CountOnUpdates(this, raw, 1);
	OnChildAdd(raw);
	OnChildrenChanged(this, raw);
	return raw;
}

// Hands ownership to the caller, so ignoring the result destroys the child. Returns null when
// `child` is not a direct child.
ElementPtr Element::RemoveChild(Element* child) {
	for (std::size_t i = 0; i < children_.size(); ++i) {
		if (children_[i].get() != child)
			continue;
		// The context is told while the child is still linked into the tree.
		if (Context* ctx = GetContext())
			ctx->OnElementDetach(child);
		OnChildRemove(child);
		// Worked out before the erase changes the size: with 5 entries and 2 non-DOM, indices 3
		// and 4 are in the tail.
		bool non_dom = i >= children_.size() - std::size_t(num_non_dom_children_);
		ElementPtr out = std::move(children_[i]);
		children_.erase(children_.begin() + i);
		if (non_dom)
			--num_non_dom_children_;
		out->parent_ = nullptr;
		// The child's parent link is already cut, so the count is taken off from this element
		// upwards. The child keeps its own count for when it is added again.
		CountOnUpdates(this, out.get(), -1);
		out->SetOwnerDocumentRecursive(nullptr);
		OnChildrenChanged(this, nullptr);
		return out;
	}
	return nullptr;
}

bool Element::HasChildNodes() const { return children_.size() > std::size_t(num_non_dom_children_); }

void Element::SetParent(Element* parent) {
	parent_ = parent;
	SetOwnerDocumentRecursive(parent ? parent->owner_document_ : nullptr);
}

// A document replaces whatever is passed in with itself, so it and its subtree keep it as owner
// even when it is detached or nested.
void Element::SetOwnerDocumentRecursive(ElementDocument* document) {
	if (auto* self = dynamic_cast<ElementDocument*>(this))
		document = self;
	owner_document_ = document;
	for (auto& c : children_)
		c->SetOwnerDocumentRecursive(document);
}

ElementDocument* Element::GetOwnerDocument() const { return owner_document_; }

// Only the context on the topmost element counts, so a detached subtree gets whatever its own root
// holds.
Context* Element::GetContext() const {
	const Element* e = this;
	while (e->parent_)
		e = e->parent_;
	return e->meta_->context;
}

int Element::GetNumChildren(bool include_non_dom) const {
	return int(children_.size()) - (include_non_dom ? 0 : num_non_dom_children_);
}
// The index also reaches the non-DOM tail, which starts right after the DOM children. An index out
// of range gives null.
Element* Element::GetChild(int index) const {
	return index >= 0 && std::size_t(index) < children_.size() ? children_[index].get() : nullptr;
}
Element* Element::GetFirstChild() const { return HasChildNodes() ? children_.front().get() : nullptr; }
// The last DOM child sits just before the tail: with 5 entries and 2 non-DOM, index 2.
Element* Element::GetLastChild() const {
	return HasChildNodes() ? children_[children_.size() - num_non_dom_children_ - 1].get() : nullptr;
}
// Searches the parent's DOM children, so the cost grows with their number. The last DOM child and
// non-DOM children get null.
Element* Element::GetNextSibling() const {
	if (!parent_)
		return nullptr;
	int n = parent_->GetNumChildren();
	for (int i = 0; i < n - 1; ++i)
		if (parent_->children_[i].get() == this)
			return parent_->children_[i + 1].get();
	return nullptr;
}
Element* Element::GetPreviousSibling() const {
	if (!parent_)
		return nullptr;
	int n = parent_->GetNumChildren();
	for (int i = 1; i < n; ++i)
		if (parent_->children_[i].get() == this)
			return parent_->children_[i - 1].get();
	return nullptr;
}

void Element::SetId(const String& id) { SetAttribute("id", id); }

// Tests this element first, then its DOM descendants depth first. An empty id is refused, as it
// would match every element without one.
Element* Element::GetElementById(const String& id) {
	if (id_ == id && !id.empty())
		return this;
	for (int i = 0; i < GetNumChildren(); ++i)
		if (Element* e = children_[i]->GetElementById(id))
			return e;
	return nullptr;
}

namespace {
// Visits DOM descendants in document order, parents before their children, and leaves out `e`
// itself.
template <typename F>
void Walk(Element* e, F&& f) {
	for (int i = 0; i < e->GetNumChildren(); ++i) {
		Element* c = e->GetChild(i);
		f(c);
		Walk(c, f);
	}
}
} // namespace

void Element::GetElementsByTagName(std::vector<Element*>& out, const String& tag) {
	Walk(this, [&](Element* e) {
		if (e->GetTagName() == tag)
			out.push_back(e);
	});
}
void Element::GetElementsByClassName(std::vector<Element*>& out, const String& class_name) {
	Walk(this, [&](Element* e) {
		if (e->IsClassSet(class_name))
			out.push_back(e);
	});
}
Element* Element::QuerySelector(const String& selectors) {
	std::vector<Selector> list;
	if (!ParseSelectorList(selectors, list))
		return nullptr;
	Element* found = nullptr;
	Walk(this, [&](Element* e) {
		// The walk cannot be stopped, so once a match is found the remaining visits return at
		// once. This keeps the first match in document order.
		if (found)
			return;
		for (const Selector& s : list)
			if (MatchSelector(s, e)) {
				found = e;
				return;
			}
	});
	return found;
}
void Element::QuerySelectorAll(std::vector<Element*>& out, const String& selectors) {
	std::vector<Selector> list;
	if (!ParseSelectorList(selectors, list))
		return;
	Walk(this, [&](Element* e) {
		for (const Selector& s : list)
			if (MatchSelector(s, e)) {
				out.push_back(e);
				// Leaves only the lambda for this element, so one that matches two selectors of
				// the list is added once.
				return;
			}
	});
}
// Tests this element alone, unlike the queries above, which look only at descendants. A list that
// does not parse matches nothing.
bool Element::Matches(const String& selectors) {
	std::vector<Selector> list;
	if (!ParseSelectorList(selectors, list))
		return false;
	for (const Selector& s : list)
		if (MatchSelector(s, this))
			return true;
	return false;
}

// ============================================================================================
// [SECTION] Attributes and classes
// ============================================================================================

void Element::SetAttribute(const String& name, const Variant& value) {
	// The handler gets just the changed attribute, after the map already holds the new value.
	// Setting an equal value is not filtered out and runs the handler again.
	ElementAttributes changed;
	changed[name] = value;
	attributes_[name] = value;
	OnAttributeChange(changed);
}

void Element::SetAttributes(const ElementAttributes& attributes) {
	// Merges into the map: attributes not named in the argument keep their values.
	for (const auto& [k, v] : attributes)
		attributes_[k] = v;
	if (!attributes.empty())
		OnAttributeChange(attributes);
}

Variant* Element::GetAttribute(const String& name) {
	auto it = attributes_.find(name);
	return it == attributes_.end() ? nullptr : &it->second;
}
const Variant* Element::GetAttribute(const String& name) const {
	auto it = attributes_.find(name);
	return it == attributes_.end() ? nullptr : &it->second;
}
bool Element::HasAttribute(const String& name) const { return attributes_.count(name) != 0; }

void Element::RemoveAttribute(const String& name) {
	auto it = attributes_.find(name);
	if (it == attributes_.end())
		return;
	attributes_.erase(it);
	// A removal is reported as a default Variant under the attribute's name.
	ElementAttributes changed;
	changed[name] = Variant();
	OnAttributeChange(changed);
}

void Element::OnAttributeChange(const ElementAttributes& changed) {
	for (const auto& [name, value] : changed) {
		if (name == "id") {
			// Marked under both the old and the new id, since rules for one may stop matching and
			// rules for the other may start. An empty id matches no token, as selectors never
			// record one.
			MarkSelectorTokenChanged(this, "#" + id_);
			id_ = value.Get<String>();
			MarkSelectorTokenChanged(this, "#" + id_);
		} else if (name == "class") {
			// Only differences are marked: going from \"a b\" to \"b c\" marks .a and .c but not
			// .b. Repeated names are kept once.
			std::vector<String> old = std::move(classes_);
			classes_.clear();
			for (const String& c : SplitString(value.Get<String>(), ' '))
				if (std::find(classes_.begin(), classes_.end(), c) == classes_.end())
					classes_.push_back(c);
			for (const String& c : old)
				if (std::find(classes_.begin(), classes_.end(), c) == classes_.end())
					MarkSelectorTokenChanged(this, "." + c);
			for (const String& c : classes_)
				if (std::find(old.begin(), old.end(), c) == old.end())
					MarkSelectorTokenChanged(this, "." + c);
			continue;
		} else if (name == "style") {
			MarkValuesDirty(this);
			// The attribute replaces the whole inline list, including properties stored there by
			// SetProperty.
			meta_->inline_properties.clear();
			PropertyList list;
			ParseDeclarations(value.Get<String>(), list, nullptr, "style attribute of <" + tag_ + ">");
			for (auto& [id, p] : list)
				SetPropertyInList(meta_->inline_properties, id, p);
		} else if (name.size() > 2 && name.compare(0, 2, "on") == 0 && value.GetType() == Variant::STRING) {
			// The event name is what follows the prefix, so \"onclick\" listens for \"click\".
			// Without a registered listener instancer the result is null and nothing is added.
			if (EventListener* listener = Factory::InstanceEventListener(value.Get<String>(), this))
				AddEventListener(name.substr(2), listener);
		} else if (name == "disabled") {
			// Presence is what counts: an empty string or even the string \"false\" turns it on,
			// while removal or a boolean false turns it off.
			bool on = value.GetType() != Variant::NONE && !(value.GetType() == Variant::BOOL && !value.Get<bool>());
			SetPseudoClass("disabled", on);
		}
		if (name == "id" || name == "style")
			continue;
		// Attribute selectors may look at it, and replaced elements and controls size by it.
		MarkSelectorTokenChanged(this, "[" + name);
		// True because the element's own box may change size, so the search for a layout boundary
		// starts at its parent.
		MarkLayoutDirty(this, true);
	}
}

void Element::SetClass(const String& class_name, bool activate) {
	auto it = std::find(classes_.begin(), classes_.end(), class_name);
	// Nothing is marked when the class is already in the wanted state.
	if (activate == (it != classes_.end()))
		return;
	if (activate)
		classes_.push_back(class_name);
	else
		classes_.erase(it);
	// Written straight into the map to keep the attribute text in step. Going through SetAttribute
	// would split the names and compare the lists again for a change already known.
	attributes_["class"] = GetClassNames();
	MarkSelectorTokenChanged(this, "." + class_name);
}
bool Element::IsClassSet(const String& class_name) const {
	return std::find(classes_.begin(), classes_.end(), class_name) != classes_.end();
}
void Element::SetClassNames(const String& names) { SetAttribute("class", names); }
String Element::GetClassNames() const {
	String out;
	for (const String& c : classes_)
		out += (out.empty() ? "" : " ") + c;
	return out;
}

// Pseudo-classes are kept apart from the attributes, so only the selector token needs marking.
void Element::SetPseudoClass(const String& pc, bool activate) {
	auto it = std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pc);
	if (activate == (it != pseudo_classes_.end()))
		return;
	if (activate)
		pseudo_classes_.push_back(pc);
	else
		pseudo_classes_.erase(it);
	MarkSelectorTokenChanged(this, ":" + pc);
}
bool Element::IsPseudoClassSet(const String& pc) const {
	return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pc) != pseudo_classes_.end();
}

// ============================================================================================
// [SECTION] Properties
// ============================================================================================

bool Element::SetProperty(const String& name, const String& value) {
	// A shorthand can fill the list with several properties. If parsing fails, the inline
	// properties stay as they were.
	PropertyList list;
	if (!StyleSheetSpecification::ParsePropertyDeclaration(list, name, value)) {
		Log::Message(Log::LT_WARNING, "<%s>: cannot parse property '%s: %s'", tag_.c_str(), name.c_str(), value.c_str());
		return false;
	}
	for (auto& [id, p] : list)
		SetPropertyInList(meta_->inline_properties, id, p);
	MarkValuesDirty(this);
	return true;
}

bool Element::SetProperty(PropertyId id, const Property& property) {
	if (id == PropertyId::Invalid || int(id) >= kNumPropertyIds)
		return false;
	SetPropertyInList(meta_->inline_properties, id, property);
	MarkValuesDirty(this);
	return true;
}

void Element::RemoveProperty(const String& name) {
	PropertyId id = StyleSheetSpecification::GetPropertyId(name);
	if (id != PropertyId::Invalid) {
		RemoveProperty(id);
		return;
	}
	// A shorthand has no id of its own, so a value is parsed just to learn which properties it
	// sets. \"0\" is tried first and \"auto\" for shorthands that reject it; the parsed values are
	// thrown away.
	PropertyList expanded; // shorthand: remove every property it sets
	if (StyleSheetSpecification::ParsePropertyDeclaration(expanded, name, "0") ||
	    StyleSheetSpecification::ParsePropertyDeclaration(expanded, name, "auto"))
		for (auto& [pid, p] : expanded)
			RemoveProperty(pid);
}

void Element::RemoveProperty(PropertyId id) {
	// Styles are marked only when the property was really in the inline list.
	if (RemovePropertyFromList(meta_->inline_properties, id))
		MarkValuesDirty(this);
}

// Inline properties win over those from rules and are current as soon as they are set, so they
// need no update. Rule properties are filled by matching, hence the document update before they
// are read.
const Property* Element::GetLocalProperty(PropertyId id) {
	if (const Property* p = FindProperty(meta_->inline_properties, id))
		return p;
	if (owner_document_)
		owner_document_->UpdateDocument();
	return FindProperty(meta_->rule_properties, id);
}

const Property* Element::GetProperty(PropertyId id) {
	if (const Property* p = GetLocalProperty(id))
		return p;
	// The nearest ancestor that sets the property itself supplies it; computed values play no part
	// here.
	if (IsInheritedProperty(id))
		for (Element* e = parent_; e; e = e->parent_)
			if (const Property* p = e->GetLocalProperty(id))
				return p;
	// Checked before the defaults are looked up, so an invalid id gives null. For a valid id the
	// result is never null.
	if (id == PropertyId::Invalid || int(id) >= kNumPropertyIds)
		return nullptr;
	return &GetDefaultProperty(id);
}

// Outside a document nothing is updated, and the values are those last computed.
const ComputedValues& Element::GetComputedValues() {
	if (owner_document_)
		owner_document_->UpdateDocument();
	return meta_->computed;
}

void Element::DirtyStyle() {
	MarkCascadeDirty(this, true);
	MarkLayoutDirty(this, true);
}
void Element::DirtyLayout() { MarkLayoutDirty(this, true); }

void Element::SetInnerRML(const String& rml) {
	// Only DOM children are removed, so the non-DOM tail survives. Each removed child is destroyed
	// because RemoveChild's result is dropped.
	while (GetNumChildren() > 0)
		RemoveChild(GetChild(GetNumChildren() - 1));
	ParseMarkup(this, rml);
}

// Writes the children without this element's own tag. Text and attribute values are escaped, and
// every element gets a closing tag, even when empty. Only attributes are written, so properties
// set through SetProperty do not appear.
String Element::GetInnerRML() const {
	String out;
	for (int i = 0; i < GetNumChildren(); ++i) {
		const Element* c = children_[i].get();
		if (auto* text = dynamic_cast<const ElementText*>(c)) {
			out += EscapeText(text->GetText());
			continue;
		}
		out += "<" + c->tag_;
		for (const auto& [k, v] : c->attributes_)
			out += " " + k + "=\"" + EscapeText(v.Get<String>()) + "\"";
		out += ">" + c->GetInnerRML() + "</" + c->tag_ + ">";
	}
	return out;
}

void ElementText::SetText(const String& text) {
	// Setting the same text again costs no layout.
	if (text == text_)
		return;
	text_ = text;
	MarkLayoutDirty(this, true);
}

// ============================================================================================
// [SECTION] Focus and geometry
// ============================================================================================

bool Element::Focus(bool focus_visible) {
	Context* ctx = GetContext();
	if (!ctx)
		return false;
	// Called for its side effect: it updates the document, so the ancestors' computed values read
	// below are current too.
	GetComputedValues();
	// An undisplayed ancestor hides the whole subtree, so the entire chain is checked.
	// Focusability and visibility are read from this element alone.
	for (Element* e = this; e; e = e->parent_) {
		const ComputedValues& cv = e->meta_->computed;
		if (cv.display == Style::Display::None)
			return false;
	}
	if (meta_->computed.focus_ == Style::Focus::None || meta_->computed.visibility_ == Style::Visibility::Hidden)
		return false;
	meta_->focus_visible = focus_visible;
	return ctx->SetFocus(this, focus_visible);
}

void Element::Blur() {
	Context* ctx = GetContext();
	if (!ctx)
		return;
	Element* focus = ctx->GetFocusElement();
	// Acts when the focus is on this element or anywhere inside it. Focus then passes to the
	// document, or to nothing when the document itself is blurred.
	for (Element* e = focus; e; e = e->parent_)
		if (e == this) {
			ctx->SetFocus(owner_document_ && owner_document_ != this ? owner_document_ : nullptr, false);
			return;
		}
}

void Element::Click() {
	Dictionary params;
	DispatchEvent(EventId::Click, params);
}

void Element::ScrollIntoView(bool align_with_top) {
	ScrollIntoViewOptions o;
	o.vertical = align_with_top ? ScrollAlignment::Start : ScrollAlignment::End;
	// Sideways it moves only if the element is not already in view.
	o.horizontal = ScrollAlignment::Nearest;
	ScrollIntoView(o);
}

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
	if (owner_document_)
		owner_document_->UpdateDocument();
	// Positions are absolute and the result is a new scroll offset. With offset 30, an element at
	// 150 and a view starting at 100, Start gives 80.
	auto scroll_axis = [](float elem_start, float elem_size, float view_start, float view_size, ScrollAlignment a,
	                      float current) {
		switch (a) {
		case ScrollAlignment::Start: return current + (elem_start - view_start);
		case ScrollAlignment::End: return current + (elem_start + elem_size) - (view_start + view_size);
		case ScrollAlignment::Center: return current + (elem_start + elem_size * 0.5f) - (view_start + view_size * 0.5f);
		case ScrollAlignment::Nearest:
			if (elem_start < view_start)
				return current + (elem_start - view_start);
			// For a view of 0 to 100, an element from 90 to 120 scrolls by min(90, 20) = 20. One
			// from 50 to 250 scrolls by min(50, 150) = 50, so an element too large for the view
			// shows its start.
			if (elem_start + elem_size > view_start + view_size)
				return current + std::min(elem_start - view_start, (elem_start + elem_size) - (view_start + view_size));
			return current;
		}
		return current;
	};
	// Works from the innermost scroll container outwards. Positions are read afresh on each pass
	// because scrolling an inner container has moved the element.
	for (Element* s = parent_; s; s = s->parent_) {
		const ComputedValues& cv = s->meta_->computed;
		// Anything but Visible counts as scrollable, even where no scrollbar shows.
		bool scroll_x = cv.overflow_x != Style::Overflow::Visible, scroll_y = cv.overflow_y != Style::Overflow::Visible;
		if (!scroll_x && !scroll_y)
			continue;
		Vector2f view = s->GetAbsoluteOffset(BoxArea::Padding);
		// The space taken by scrollbars is left out, so the element does not end up behind one.
		Vector2f view_size = s->meta_->box.GetSize(BoxArea::Padding) - s->meta_->scrollbar_gutter;
		Vector2f pos = GetAbsoluteOffset(BoxArea::Border);
		Vector2f size = meta_->box.GetSize(BoxArea::Border);
		if (scroll_y)
			s->SetScrollTop(scroll_axis(pos.y, size.y, view.y, view_size.y, options.vertical, s->GetScrollTop()));
		if (scroll_x)
			s->SetScrollLeft(scroll_axis(pos.x, size.x, view.x, view_size.x, options.horizontal, s->GetScrollLeft()));
	}
}

namespace {
void EnsureLayout(Element* e) {
	if (ElementDocument* d = e->GetOwnerDocument())
		d->UpdateDocument();
}
} // namespace

namespace {
void SetScrollOffset(Element* e, int axis, float v) {
	// The range below depends on the content and client sizes, so layout comes first.
	EnsureLayout(e);
	ElementMeta& m = e->Meta();
	float range = axis == 0 ? m.scroll_size.x - e->GetClientWidth() : m.scroll_size.y - e->GetClientHeight();
	// With content of 500 in a client size of 200, the offset is held to 0 to 300, and 350 becomes
	// 300. Content smaller than the view makes the range negative, so it is raised to 0 to keep
	// the clamp bounds in order. NaN and infinity become 0.
	float nv = std::clamp(std::isfinite(v) ? v : 0.f, 0.f, std::max(0.f, range));
	float& current = axis == 0 ? m.scroll_offset.x : m.scroll_offset.y;
	// No move, no Scroll event, so a listener that sets the same offset again does not loop.
	if (nv == current)
		return;
	current = nv;
	PositionScrollbarBars(e);
	// What it contains moves.
	if (ElementDocument* d = e->GetOwnerDocument()) {
		// Scrolling changes no sizes, so only positions from this element down are worked out
		// again. This happens before the event, so listeners see the new positions.
		MarkPositionsDirty(e);
		UpdateMarkedPositions(d);
	}
	e->DispatchEvent(EventId::Scroll, {});
}
} // namespace

float Element::GetAbsoluteLeft() { return GetAbsoluteOffset(BoxArea::Border).x; }
float Element::GetAbsoluteTop() { return GetAbsoluteOffset(BoxArea::Border).y; }
// absolute_offset is the corner of the border box, and the other areas are placed relative to it.
// Transforms are not applied.
Vector2f Element::GetAbsoluteOffset(BoxArea area) {
	EnsureLayout(this);
	return meta_->absolute_offset + meta_->box.GetPosition(area);
}
// Finds the nearest ancestor that is positioned, is a document or is the top of the tree. Null
// only for an element without a parent.
Element* Element::GetOffsetParent() {
	EnsureLayout(this);
	for (Element* e = parent_; e; e = e->parent_)
		if (e->meta_->computed.position != Style::Position::Static || !e->parent_ || dynamic_cast<ElementDocument*>(e))
			return e;
	return nullptr;
}
float Element::GetOffsetLeft() {
	Element* p = GetOffsetParent();
	// Measured from the offset parent's padding edge: 130 against 100 gives 30. Without an offset
	// parent it is the absolute position.
	return GetAbsoluteLeft() - (p ? p->GetAbsoluteOffset(BoxArea::Padding).x : 0);
}
float Element::GetOffsetTop() {
	Element* p = GetOffsetParent();
	return GetAbsoluteTop() - (p ? p->GetAbsoluteOffset(BoxArea::Padding).y : 0);
}
float Element::GetOffsetWidth() { return GetBox().GetSize(BoxArea::Border).x; }
float Element::GetOffsetHeight() { return GetBox().GetSize(BoxArea::Border).y; }
float Element::GetClientLeft() { return GetBox().GetEdge(BoxArea::Border, BoxEdge::Left); }
float Element::GetClientTop() { return GetBox().GetEdge(BoxArea::Border, BoxEdge::Top); }
// Padding box less the scrollbar: a width of 200 with a gutter of 12 gives 188.
float Element::GetClientWidth() { return GetBox().GetSize(BoxArea::Padding).x - meta_->scrollbar_gutter.x; }
float Element::GetClientHeight() { return GetBox().GetSize(BoxArea::Padding).y - meta_->scrollbar_gutter.y; }
// Returns the stored offset without updating the document first.
float Element::GetScrollLeft() { return meta_->scroll_offset.x; }
float Element::GetScrollTop() { return meta_->scroll_offset.y; }
void Element::SetScrollLeft(float v) { SetScrollOffset(this, 0, v); }
void Element::SetScrollTop(float v) { SetScrollOffset(this, 1, v); }
float Element::GetScrollWidth() {
	EnsureLayout(this);
	// Never less than the client width: content of 80 in a client width of 200 reports 200.
	return std::max(meta_->scroll_size.x, GetClientWidth());
}
float Element::GetScrollHeight() {
	EnsureLayout(this);
	return std::max(meta_->scroll_size.y, GetClientHeight());
}
// The reference is to the live box, so a later layout changes what the caller sees.
const Box& Element::GetBox() {
	EnsureLayout(this);
	return meta_->box;
}

bool Element::IsVisible(bool include_ancestors) {
	EnsureLayout(this);
	// Without include_ancestors the loop ends after this element, so an undisplayed parent goes
	// unnoticed.
	for (Element* e = this; e; e = include_ancestors ? e->parent_ : nullptr) {
		const ComputedValues& cv = e->meta_->computed;
		if (cv.display == Style::Display::None || cv.visibility_ == Style::Visibility::Hidden)
			return false;
	}
	return true;
}

bool Element::IsPointWithinElement(Vector2f point) {
	EnsureLayout(this);
	Vector2f p = point;
	// The point is taken back into untransformed space, where the box is still an upright
	// rectangle. A transform with no inverse can contain no point.
	if (meta_->has_transform) {
		Matrix4f inv;
		if (!meta_->transform.Inverse2D(inv))
			return false;
		p = inv.Transform(point);
	}
	Vector2f origin = meta_->absolute_offset;
	Vector2f size = meta_->box.GetSize(BoxArea::Border);
	// Text is tested piece by piece, so a point beyond the end of a short line is a miss even if a
	// longer line reaches that far.
	if (!meta_->fragments.empty()) {
		for (const TextFragment& f : meta_->fragments) {
			Rectanglef r{origin + f.position, origin + f.position + Vector2f(f.width, meta_->computed.line_height)};
			if (r.Contains(p))
				return true;
		}
		return false;
	}
	return Rectanglef{origin, origin + size}.Contains(p);
}

void Element::RenderGeometry(Span<Vertex> vertices, Span<int> indices, TextureHandle texture, Vector2f translation) {
	Context* ctx = GetContext();
	RenderInterface* ri = ctx ? ctx->GetRenderInterface() : nullptr;
	if (!ri || vertices.size() == 0)
		return;
	// The geometry lives for this one draw only: it is compiled, rendered and released on every
	// call. A zero handle means compiling failed and nothing is drawn.
	CompiledGeometryHandle g = ri->CompileGeometry(vertices, indices);
	if (!g)
		return;
	ri->RenderGeometry(g, translation, texture);
	ri->ReleaseGeometry(g);
}

// ============================================================================================
// [SECTION] Events
// ============================================================================================

void Element::AddEventListener(const String& event, EventListener* listener, bool capture) {
	AddEventListener(GetEventId(event), listener, capture);
}
void Element::AddEventListener(EventId id, EventListener* listener, bool capture) {
	if (!listener)
		return;
	// The same listener, event and phase count once, with no second OnAttach. Capture and
	// non-capture registrations are separate entries.
	for (const ListenerEntry& l : listeners_)
		if (l.id == id && l.listener == listener && l.in_capture_phase == capture)
			return;
	listeners_.push_back({id, listener, capture});
	listener->OnAttach(this);
}
void Element::RemoveEventListener(const String& event, EventListener* listener, bool capture) {
	RemoveEventListener(GetEventId(event), listener, capture);
}
void Element::RemoveEventListener(EventId id, EventListener* listener, bool capture) {
	for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
		if (it->id == id && it->listener == listener && it->in_capture_phase == capture) {
			// Erased before OnDetach, so the callback sees a list without the entry. The return
			// must follow, since erasing has invalidated the iterator.
			listeners_.erase(it);
			listener->OnDetach(this);
			return;
		}
}

bool EventBubbles(EventId id);
bool EventInterruptible(EventId id);

namespace {
// Runs the listeners of `element` for `event` in one phase. The list is copied so listeners may
// add or remove listeners, and `alive` stops the run when a listener destroys the element.
template <typename Entry>
void RunListeners(Element* element, const bool& alive, const std::vector<Entry>& entries, Event& event, bool capture_listeners,
                  bool all) {
	std::vector<Entry> copy = entries;
	event.SetCurrentElement(element);
	for (const Entry& l : copy) {
		// Checked before `entries` is read again below, because that list dies with the element.
		// The flag itself is kept alive by DispatchEvent.
		if (!alive)
			return;
		// `all` is set for the target itself, where capture and other listeners run together in
		// the order they were added.
		if (l.id != event.GetId() || (!all && l.in_capture_phase != capture_listeners))
			continue;
		// Skip listeners removed by an earlier listener of this dispatch.
		bool still = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
			return e.listener == l.listener && e.id == l.id && e.in_capture_phase == l.in_capture_phase;
		});
		if (!still)
			continue;
		l.listener->ProcessEvent(event);
		// Stopping immediate propagation ends this list too, whereas ordinary stopping is checked
		// only between elements by DispatchEvent.
		if (!event.IsImmediatePropagating())
			break;
	}
}
} // namespace

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
	EventId id = GetEventId(type);
	Event event(this, id, type, parameters, EventInterruptible(id));
	// Copies of the shared flags outlive the elements, so they can be tested after a listener has
	// destroyed one.
	std::shared_ptr<bool> target_alive = alive_;
	struct PathEntry {
		Element* element;
		std::shared_ptr<bool> alive;
	};
	// The path is fixed before any listener runs, nearest parent first, so moving elements during
	// the dispatch does not change who is visited.
	std::vector<PathEntry> path;
	for (Element* e = parent_; e; e = e->parent_)
		path.push_back({e, e->alive_});
	event.SetPhase(EventPhase::Capture);
	// Walked backwards, so capture goes from the top of the tree down to the parent.
	for (auto it = path.rbegin(); it != path.rend() && event.IsPropagating(); ++it)
		if (*it->alive)
			RunListeners(it->element, *it->alive, it->element->listeners_, event, true, false);
	if (event.IsPropagating() && *target_alive) {
		event.SetPhase(EventPhase::Target);
		RunListeners(this, *target_alive, listeners_, event, false, true);
	}
	if (event.IsPropagating() && EventBubbles(id)) {
		event.SetPhase(EventPhase::Bubble);
		// Ancestors still get the event when the target has been destroyed, as each one is checked
		// by its own flag.
		for (const PathEntry& p : path) {
			if (!event.IsPropagating())
				break;
			if (*p.alive)
				RunListeners(p.element, *p.alive, p.element->listeners_, event, false, false);
		}
	}
	bool propagating = event.IsPropagating();
	// A target destroyed by a listener gets no default action.
	if (propagating && *target_alive) {
		// Bubbling left the event on an ancestor, so the phase and current element are put back to
		// the target.
		event.SetPhase(EventPhase::Target);
		event.SetCurrentElement(this);
		ProcessDefaultAction(event);
	}
	// False means a listener stopped propagation, in which case the default action was skipped
	// too.
	return propagating;
}

bool Element::DispatchEvent(EventId id, const Dictionary& parameters) { return DispatchEvent(GetEventType(id), parameters); }

// Does nothing by default. DispatchEvent calls it on the target only, after all listeners, so an
// override does not see events aimed at its descendants.
void Element::ProcessDefaultAction(Event& event) {}

} // namespace Rml
