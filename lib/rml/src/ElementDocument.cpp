// Documents: element creation, show/hide, header processing and Tab order.
#include "Internal.h"
#include "rml/Context.h"
#include "rml/Factory.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"

#include <fstream>
#include <sstream>

namespace Rml {

// Runs a document's life inside a context: it creates nodes, shows and hides the document with a
// choice of focus, merges style sheets from a header, and brings style, layout and positions up to
// date. Showing or changing styles marks the document dirty, and UpdateDocument later turns the
// marks into work in a fixed order: style, layout, absolute positions. Tab navigation runs that
// update first because it reads computed values. The context is looked up on each call and may be
// null; Show and Hide then still change state and dispatch their events.
ElementDocument::ElementDocument(const String& tag) : Element(tag) {
	// A document is always laid out as a block filling its context.
	SetProperty(PropertyId::Display, Property(Style::Display::Block, Unit::KEYWORD));
	SetOwnerDocumentRecursive(this);
}

ElementDocument::~ElementDocument() = default;

ElementPtr ElementDocument::CreateElement(const String& tag) { return Factory::InstanceElement(nullptr, tag, tag, {}); }

ElementPtr ElementDocument::CreateTextNode(const String& text) {
	auto e = std::make_unique<ElementText>();
	e->SetText(text);
	return e;
}

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag) {
	Context* ctx = GetContext();
	// Keep leaves modal_ as an earlier call set it; the other flags overwrite it.
	if (modal_flag != ModalFlag::Keep)
		modal_ = modal_flag == ModalFlag::Modal;
	shown_ = true;
	if (ctx)
		ctx->ShowDocument(this);
	MarkDocumentDirty(this);
	Element* focus = nullptr;
	switch (focus_flag) {
	case FocusFlag::None: break;
	case FocusFlag::Document: focus = this; break;
	case FocusFlag::Keep: {
		Element* current = ctx ? ctx->GetFocusElement() : nullptr; // stays if it is inside
		bool inside = false;
		// Climbs from the focused element through its parents, so focus stays put only if it is
		// this document or something inside it. Otherwise the document takes it.
		for (Element* e = current; e; e = e->GetParentNode())
			inside |= e == this;
		focus = inside ? current : this;
		break;
	}
	case FocusFlag::Auto: {
		std::vector<Element*> all;
		QuerySelectorAll(all, "[autofocus]");
		// Focus() can refuse, so candidates are tried in the order found and the first to accept
		// wins. If none does, the document itself is used.
		for (Element* e : all)
			if (e->Focus()) {
				focus = e;
				break;
			}
		if (!focus)
			focus = this;
		break;
	}
	}
	if (ctx && focus && focus != ctx->GetFocusElement())
		focus->Focus();
	DispatchEvent(EventId::Show, {});
}

void ElementDocument::Hide() {
	if (!shown_)
		return;
	// Cleared before the context and listeners run, so a nested Hide from either returns at once
	// and does not send a second event.
	shown_ = false;
	if (Context* ctx = GetContext())
		ctx->HideDocument(this);
	DispatchEvent(EventId::Hide, {});
}

void ElementDocument::Close() {
	if (Context* ctx = GetContext())
		ctx->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
	if (Context* ctx = GetContext())
		ctx->PullDocumentToFront(this);
}
void ElementDocument::PushToBack() {
	if (Context* ctx = GetContext())
		ctx->PushDocumentToBack(this);
}

namespace {
String DirectoryOf(const String& source) {
	auto slash = source.find_last_of('/');
	if (source.empty())
		return "";
	if (slash == String::npos)
		return "";
	// The slash is kept so that a file name can be appended directly: "ui/menu.rml" gives "ui/".
	return source.substr(0, slash + 1);
}
} // namespace

void ElementDocument::ProcessHeader(const DocumentHeader* header) {
	if (!header)
		return;
	if (!header->source.empty())
		source_url_ = header->source;
	// Merges into a new container because the current one is held by shared pointer and may have
	// other holders. Existing rules go in first, then external sheets, then inline ones.
	auto sheet = std::make_shared<StyleSheetContainer>();
	if (style_sheet_)
		sheet->MergeStyleSheetContainer(*style_sheet_);
	String base = DirectoryOf(source_url_);
	// A source with no dot and no closing slash is taken as a folder: "ui/menus" gives the base
	// "ui/menus/", not "ui/".
	if (!source_url_.empty() && source_url_.back() != '/' && source_url_.find('.') == String::npos)
		base = source_url_ + "/";
	for (const String& path : header->rcss_external) {
		String full = path.empty() || path[0] == '/' ? path : base + path;
		std::ifstream in(full, std::ios::binary);
		if (!in) {
			Log::Message(Log::LT_WARNING, "cannot open style sheet '%s'", full.c_str());
			// A sheet that cannot be opened is skipped, and the rest still load.
			continue;
		}
		std::stringstream ss;
		ss << in.rdbuf();
		ParseStyleSheet(*sheet, ss.str(), full, 1);
	}
	for (const String& text : header->rcss_inline)
		ParseStyleSheet(*sheet, text, source_url_, 1);
	style_sheet_ = std::move(sheet);
	MarkDocumentDirty(this);
}

void ElementDocument::SetStyleSheetContainer(std::shared_ptr<StyleSheetContainer> sheet) {
	style_sheet_ = std::move(sheet);
	MarkDocumentDirty(this);
}

// Returns early when nothing is marked or when called from within its own run, so a nested caller
// gets geometry as it stands at that moment.
void ElementDocument::UpdateDocument() {
	ElementMeta& m = Meta();
	bool style = m.cascade_dirty || m.values_dirty || m.child_style_dirty;
	bool layout = m.full_layout || m.child_layout_dirty || m.relayout_root;
	if (updating_ || !(style || layout || m.positions_dirty || m.child_positions_dirty || m.positions_root))
		return;
	updating_ = true; // listeners and OnLayout hooks may ask for geometry meanwhile
	Context* ctx = GetContext();
	StyleParameters params;
	Vector2f viewport = ctx ? Vector2f(float(ctx->GetDimensions().x), float(ctx->GetDimensions().y)) : Vector2f();
	params.dp_ratio = ctx ? ctx->GetDensityIndependentPixelRatio() : 1.f;
	params.viewport = viewport;
	if (style)
		UpdateStyle(this, style_sheet_.get(), params);
	// The marks are read again instead of using the value taken at the top, so layout work
	// requested by UpdateStyle is done in this same pass.
	if (m.full_layout || m.child_layout_dirty || m.relayout_root) {
		// The box nearest to the changes first, when they share one and it may keep its size; then
		// the boxes whose size cannot change; else the document. A partial layout that reached
		// outside its root falls back to laying out everything.
		const bool kept = !m.layout_everything && m.speculative_box && LayoutSpeculatively(this, viewport);
		// A full layout request skips the attempt on dirty roots and goes straight to the whole
		// document.
		if (!kept && (m.full_layout || !LayoutDirtyRoots(this, viewport))) {
			LayoutDocument(this, viewport, m.full_layout && !m.layout_everything);
			m.positions_dirty = true;
		}
		m.full_layout = m.layout_everything = false;
	}
	m.speculative_box = nullptr;
	m.layout_marks = 0;
	// With positions_dirty set, as after a whole-document layout, positions are recomputed from
	// the origin down; otherwise only the marked parts are updated.
	if (m.positions_dirty)
		UpdateAbsolutePositions(this, Vector2f(), nullptr, nullptr);
	else
		UpdateMarkedPositions(this);
	m.positions_dirty = false;
	updating_ = false;
}

namespace {
bool CanTab(Element* e) {
	const ComputedValues& cv = e->Meta().computed;
	return cv.tab_index_ == Style::TabIndex::Auto && cv.focus_ != Style::Focus::None && e->IsVisible(true) &&
	       !e->IsPseudoClassSet("disabled");
}
// Collects in tree order, parent before children. An element that cannot take Tab still has its
// children visited, whereas display none drops the whole subtree.
void CollectTab(Element* e, std::vector<Element*>& out) {
	if (e->Meta().computed.display == Style::Display::None)
		return;
	if (CanTab(e))
		out.push_back(e);
	for (int i = 0; i < e->GetNumChildren(); ++i)
		CollectTab(e->GetChild(i), out);
}
} // namespace

Element* ElementDocument::FindNextTabElement(Element* current, bool forward) {
	UpdateDocument();
	std::vector<Element*> order;
	CollectTab(this, order);
	if (order.empty())
		return nullptr;
	// Locate `current` (or the nearest element before it in tree order).
	int index = -1;
	for (int i = 0; i < int(order.size()); ++i)
		if (order[i] == current)
			index = i;
	// A current element that is null or not in the list enters at the first entry going forward,
	// or the last going backward.
	if (index < 0)
		return forward ? order.front() : order.back();
	int n = int(order.size());
	// Wraps at both ends. Adding n before the second remainder handles the negative step: with n =
	// 3, going back from 0 gives (-1 + 3) % 3 = 2.
	return order[((index + (forward ? 1 : -1)) % n + n) % n];
}

} // namespace Rml
