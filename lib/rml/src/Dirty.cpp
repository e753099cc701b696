// What a change makes stale: which elements must match their rules again, which must compute
// their values again, and from which box layout must start again.
//
// [SECTION] Selector tokens
// [SECTION] Marking
#include "Internal.h"
#include "rml/ElementDocument.h"
#include "rml/StyleSheetContainer.h"

#include <unordered_map>

namespace Rml {

// ============================================================================================
// [SECTION] Selector tokens
// ============================================================================================

namespace {

enum Usage { kUnused = 0, kSubjectOnly = 1, kWider = 2 };

// How a sheet's selectors use each class (".c"), pseudo-class (":p"), id ("#i") and attribute
// ("[a"): only in the compound that matches the styled element itself, or also in compounds
// that match its ancestors or siblings.
struct SheetTokens {
	const StyleSheetContainer* sheet = nullptr;
	std::uint64_t revision = 0;
	std::unordered_map<String, int> usage;
	bool siblings = false;

	void Note(const String& token, int how) {
		int& u = usage[token];
		u = std::max(u, how);
	}
	void NoteCompound(const SelectorCompound& c, int how) {
		if (!c.id.empty())
			Note("#" + c.id, how);
		for (const String& cls : c.classes)
			Note("." + cls, how);
		for (const String& pc : c.pseudo_classes)
			Note(":" + pc, how);
		for (const AttributeSelector& a : c.attributes)
			Note("[" + a.name, how);
		if (c.structural)
			siblings = true;
		for (const Selector& n : c.negations)
			NoteSelector(n, n.compounds.size() > 1 ? kWider : how);
	}
	void NoteSelector(const Selector& s, int subject_how) {
		for (std::size_t i = 0; i < s.compounds.size(); ++i)
			NoteCompound(s.compounds[i], i + 1 == s.compounds.size() ? subject_how : kWider);
		for (char comb : s.combinators)
			siblings |= comb == '+' || comb == '~';
	}
};

const SheetTokens& TokensOf(const StyleSheetContainer* sheet) {
	thread_local SheetTokens cache;
	std::uint64_t revision = sheet ? sheet->GetRevision() : 0;
	if (cache.sheet == sheet && cache.revision == revision)
		return cache;
	cache = SheetTokens();
	cache.sheet = sheet;
	cache.revision = revision;
	if (sheet)
		for (const auto& rule : sheet->GetRules())
			cache.NoteSelector(rule->selector, kSubjectOnly);
	return cache;
}

const StyleSheetContainer* SheetOf(Element* e) {
	ElementDocument* d = e->GetOwnerDocument();
	return d ? d->GetStyleSheetContainer().get() : nullptr;
}

void PropagateStyle(Element* e) {
	for (Element* p = e->GetParentNode(); p; p = p->GetParentNode())
		p->Meta().child_style_dirty = true;
}

// Its sizes are measured and its box laid out again.
void ClearIntrinsic(Element* e) {
	ElementMeta& m = e->Meta();
	m.intrinsic_valid[0] = m.intrinsic_valid[1] = false;
	m.layout_dirty = true;
}

void ClearIntrinsicTree(Element* e) {
	ClearIntrinsic(e);
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		ClearIntrinsicTree(e->GetChild(i));
}

} // namespace

bool SheetHasSiblingSelectors(const StyleSheetContainer* sheet) { return TokensOf(sheet).siblings; }

// ============================================================================================
// [SECTION] Marking
// ============================================================================================

void MarkSubtreeAdded(Element* e) {
	ClearIntrinsicTree(e);
	MarkCascadeDirty(e, true);
}

void MarkCascadeDirty(Element* e, bool subtree) {
	ElementMeta& m = e->Meta();
	m.cascade_dirty = true;
	m.cascade_subtree |= subtree;
	PropagateStyle(e);
}

void MarkValuesDirty(Element* e) {
	e->Meta().values_dirty = true;
	PropagateStyle(e);
}

void MarkSelectorTokenChanged(Element* e, const String& token) {
	const StyleSheetContainer* sheet = SheetOf(e);
	const SheetTokens& tokens = TokensOf(sheet);
	auto it = tokens.usage.find(token);
	if (it == tokens.usage.end() || it->second == kUnused)
		return;
	if (it->second == kSubjectOnly) {
		MarkCascadeDirty(e, false);
		return;
	}
	MarkCascadeDirty(e, true);
	if (tokens.siblings)
		for (Element* s = e->GetNextSibling(); s; s = s->GetNextSibling())
			MarkCascadeDirty(s, true);
}

void MarkLayoutDirty(Element* e, bool own_box) {
	ClearIntrinsic(e);
	ElementDocument* doc = e->GetOwnerDocument();
	if (!doc) {
		// Not in a document: whatever it is inside measures again once it is.
		for (Element* a = e->GetParentNode(); a; a = a->GetParentNode())
			ClearIntrinsic(a);
		return;
	}
	ElementMeta& dm = doc->Meta();
	// Intrinsic sizes change up to the first box whose size cannot change; layout starts there,
	// and lays out again the boxes on the way (the others keep their layouts). The first box on
	// the way (the element itself when only its content changed) may be enough on its own.
	Element* root = nullptr;
	Element* nearest = nullptr;
	for (Element* b = own_box ? e->GetParentNode() : e; b; b = b->GetParentNode()) {
		ClearIntrinsic(b);
		if (b == doc)
			break;
		if (IsLayoutBoundary(b)) {
			root = b;
			break;
		}
		if (!nearest && b->Meta().has_constraint)
			nearest = b;
	}
	if (dm.layout_marks++ == 0)
		dm.speculative_box = nearest;
	else if (dm.speculative_box != nearest)
		dm.speculative_box = nullptr;
	if (!root) {
		dm.full_layout = dm.positions_dirty = true;
		return;
	}
	root->Meta().relayout_root = true;
	for (Element* p = root->GetParentNode(); p; p = p->GetParentNode())
		p->Meta().child_layout_dirty = true;
}

void MarkPositionsDirty(Element* e) {
	e->Meta().positions_root = true;
	for (Element* p = e->GetParentNode(); p; p = p->GetParentNode())
		p->Meta().child_positions_dirty = true;
}

void UpdateMarkedPositions(Element* e) {
	ElementMeta& m = e->Meta();
	if (m.positions_root) {
		Element* parent = e->GetParentNode();
		ElementMeta* pm = parent ? &parent->Meta() : nullptr;
		Rectanglef clip = m.clip;
		UpdateAbsolutePositions(e, pm ? pm->absolute_offset : Vector2f(), pm && pm->has_transform ? &pm->transform : nullptr,
		                        m.has_clip ? &clip : nullptr);
		return;
	}
	if (!m.child_positions_dirty)
		return;
	// Nothing inside a box that is not displayed has a position (the call clears them).
	if (m.computed.display == Style::Display::None && !m.is_scrollbar) {
		UpdateAbsolutePositions(e, Vector2f(), nullptr, nullptr);
		return;
	}
	m.child_positions_dirty = false;
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		UpdateMarkedPositions(e->GetChild(i));
}

void MarkDocumentDirty(Element* document) {
	ElementMeta& m = document->Meta();
	m.cascade_dirty = m.cascade_subtree = m.values_dirty = true;
	m.full_layout = m.positions_dirty = m.layout_everything = true;
	ClearIntrinsicTree(document);
	PropagateStyle(document);
}

} // namespace Rml
