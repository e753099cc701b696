// The cascade and computed values.
#include "Internal.h"
#include "rml/ElementDocument.h"
#include "rml/StyleSheetContainer.h"

#include <algorithm>
#include <cmath>

namespace Rml {

// Property lists are sorted by id with one entry for each, which the binary search needs. The
// pointer returned leads into the list, so it must not be kept across an insertion or removal.
const Property* FindProperty(const PropertyList& list, PropertyId id) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	return it != list.end() && it->first == id ? &it->second : nullptr;
}

// Replaces an existing entry whatever its specificity, so callers decide precedence through the
// order of their calls. A new entry goes in at the search position, which keeps the list sorted.
void SetPropertyInList(PropertyList& list, PropertyId id, const Property& property) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	if (it != list.end() && it->first == id)
		it->second = property;
	else
		list.insert(it, {id, property});
}

// Returns whether the property was there, so a caller can tell if anything changed.
bool RemovePropertyFromList(PropertyList& list, PropertyId id) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	if (it == list.end() || it->first != id)
		return false;
	list.erase(it);
	return true;
}

namespace {

// Turns lengths into pixels for one element. font_size has to be the element's final font size
// before other properties are resolved, because their em values depend on it.
struct Resolver {
	const StyleParameters& params;
	float font_size;        // this element's font size (for em)
	float parent_font_size; // for font-size itself

	// The em base is a parameter because font-size measures em against the parent, while other
	// properties measure it against the element itself: 1.5em is 24 pixels at a base of 16.
	float Length(const Property& p, float em) const {
		float v = p.value.Get<float>();
		switch (p.unit) {
		case Unit::PX:
		case Unit::NUMBER: return v;
		case Unit::DP: return v * params.dp_ratio;
		case Unit::EM: return v * em;
		case Unit::REM: return v * params.root_font_size;
		// One unit is a hundredth of the viewport, so 50vw is 640 pixels at a width of 1280. The
		// use is recorded in params, and UpdateStyle passes it on to the document.
		case Unit::VW: params.used_viewport_units = true; return v * params.viewport.x * 0.01f;
		case Unit::VH: params.used_viewport_units = true; return v * params.viewport.y * 0.01f;
		case Unit::X: return v * params.dp_ratio;
		case Unit::INCH: return v * 96.f;
		case Unit::CM: return v * 96.f / 2.54f;
		case Unit::MM: return v * 96.f / 25.4f;
		// Absolute units assume 96 pixels to the inch, so 12pt is 12 * 96 / 72 = 16 pixels.
		case Unit::PT: return v * 96.f / 72.f;
		case Unit::PC: return v * 16.f;
		// Keywords and percentages have no length of their own, so callers have to deal with them
		// before coming here.
		default: return 0;
		}
	}
	// Percentages stay unresolved, because their base is known only at layout. A keyword becomes
	// Auto, or None for the maximum sizes, which have no limit then.
	LengthValue LengthPercent(const Property& p, LengthValue::Type keyword_type = LengthValue::Auto) const {
		if (p.unit == Unit::KEYWORD)
			return {0, keyword_type};
		if (p.unit == Unit::PERCENT)
			return {p.value.Get<float>(), LengthValue::Percent};
		return {Length(p, font_size), LengthValue::Px};
	}
};

template <typename E>
E Keyword(const Property& p) {
	return E(p.value.Get<int>());
}

// Borders are whole pixels: widths round down, and a visible border keeps at least one.
float SnapBorderWidth(float width) {
	// Written as a negation so that a NaN width also ends up as 0.
	if (!(width > 0))
		return 0;
	// 0.3 becomes 1 and 2.9 becomes 2. The small addition keeps a width just under a whole number
	// through rounding, such as 2.9995, from losing a pixel.
	return width < 1 ? 1.f : std::floor(width + 1e-3f);
}

// Writes one specified property into the computed values. Callers apply the font size first and
// handle the line height afterwards, since other values depend on the one and the other depends on
// the font.
void ApplyProperty(ComputedValues& cv, PropertyId id, const Property& p, const Resolver& r) {
	using P = PropertyId;
	switch (id) {
	// Groups of four are indexed by the distance from their first id. This needs the ids to be
	// consecutive in the order top, right, bottom, left, the same order that painting uses for its
	// sides.
	case P::MarginTop:
	case P::MarginRight:
	case P::MarginBottom:
	case P::MarginLeft: cv.margin[int(id) - int(P::MarginTop)] = r.LengthPercent(p); break;
	case P::PaddingTop:
	case P::PaddingRight:
	case P::PaddingBottom:
	case P::PaddingLeft: cv.padding[int(id) - int(P::PaddingTop)] = r.LengthPercent(p); break;
	case P::BorderTopWidth:
	case P::BorderRightWidth:
	case P::BorderBottomWidth:
	case P::BorderLeftWidth: cv.border_width[int(id) - int(P::BorderTopWidth)] = SnapBorderWidth(r.Length(p, r.font_size)); break;
	case P::BorderTopColor:
	case P::BorderRightColor:
	case P::BorderBottomColor:
	case P::BorderLeftColor: cv.border_color[int(id) - int(P::BorderTopColor)] = p.value.Get<Colourb>(); break;
	// Radii run clockwise from the top-left corner, the order in which BuildPath reads them.
	case P::BorderTopLeftRadius:
	case P::BorderTopRightRadius:
	case P::BorderBottomRightRadius:
	case P::BorderBottomLeftRadius: cv.border_radius[int(id) - int(P::BorderTopLeftRadius)] = r.LengthPercent(p); break;
	case P::Display: cv.display = Keyword<Style::Display>(p); break;
	case P::Position: cv.position = Keyword<Style::Position>(p); break;
	case P::Top:
	case P::Right:
	case P::Bottom:
	case P::Left: cv.inset[int(id) - int(P::Top)] = r.LengthPercent(p); break;
	case P::ZIndex:
		// A keyword sorts like 0 when painting, and the flag keeps it distinct from a written 0.
		cv.z_index_auto = p.unit == Unit::KEYWORD;
		cv.z_index = cv.z_index_auto ? 0 : int(p.value.Get<float>());
		break;
	case P::Width: cv.width = r.LengthPercent(p); break;
	case P::MinWidth: cv.min_width = r.LengthPercent(p); break;
	case P::MaxWidth: cv.max_width = r.LengthPercent(p, LengthValue::None); break;
	case P::Height: cv.height = r.LengthPercent(p); break;
	case P::MinHeight: cv.min_height = r.LengthPercent(p); break;
	case P::MaxHeight: cv.max_height = r.LengthPercent(p, LengthValue::None); break;
	case P::BoxSizing: cv.box_sizing = Keyword<Style::BoxSizing>(p); break;
	case P::OverflowX: cv.overflow_x = Keyword<Style::Overflow>(p); break;
	case P::OverflowY: cv.overflow_y = Keyword<Style::Overflow>(p); break;
	case P::Visibility: cv.visibility_ = Keyword<Style::Visibility>(p); break;
	case P::BackgroundColor: cv.background_color = p.value.Get<Colourb>(); break;
	case P::Color: cv.color = p.value.Get<Colourb>(); break;
	case P::ImageColor: cv.image_color = p.value.Get<Colourb>(); break;
	case P::Opacity: cv.opacity = std::clamp(p.value.Get<float>(), 0.f, 1.f); break;
	case P::FontFamily: cv.font_family = p.value.Get<String>(); break;
	case P::FontStyle: cv.font_style = Keyword<Style::FontStyle>(p); break;
	case P::FontWeight: cv.font_weight = Style::FontWeight(p.value.Get<int>()); break;
	case P::FontSize: {
		// Both percentages and em refer to the parent's font size: with a parent at 20 pixels, 50%
		// gives 10 and 1.2em gives 24.
		float size =
			p.unit == Unit::PERCENT ? p.value.Get<float>() * 0.01f * r.parent_font_size : r.Length(p, r.parent_font_size);
		cv.font_size = std::max(0.f, size);
		break;
	}
	case P::LetterSpacing: cv.letter_spacing = p.unit == Unit::KEYWORD ? 0 : r.Length(p, r.font_size); break;
	case P::LineHeight: break; // resolved after the font size, see ResolveLineHeight
	case P::TextAlign: cv.text_align = Keyword<Style::TextAlign>(p); break;
	case P::TextDecoration: cv.text_decoration = Keyword<Style::TextDecoration>(p); break;
	case P::TextTransform: cv.text_transform = Keyword<Style::TextTransform>(p); break;
	case P::WhiteSpace: cv.white_space = Keyword<Style::WhiteSpace>(p); break;
	case P::WordBreak: cv.word_break = Keyword<Style::WordBreak>(p); break;
	case P::Cursor: cv.cursor_ = p.value.Get<String>(); break;
	case P::Drag: cv.drag = Keyword<Style::Drag>(p); break;
	case P::TabIndex: cv.tab_index_ = Keyword<Style::TabIndex>(p); break;
	case P::Focus: cv.focus_ = Keyword<Style::Focus>(p); break;
	case P::PointerEvents: cv.pointer_events = Keyword<Style::PointerEvents>(p); break;
	case P::NavUp:
	case P::NavRight:
	case P::NavDown:
	case P::NavLeft: cv.nav[int(id) - int(P::NavUp)] = p; break;
	case P::Transform: {
		TransformPtr t = p.value.Get<TransformPtr>();
		// A transform without primitives is stored as null, so a single null test tells whether
		// there is one.
		cv.transform = t && !t->GetPrimitives().empty() ? t : nullptr;
		break;
	}
	case P::TransformOriginX:
	case P::TransformOriginY: {
		// Keywords are stored as a number of halves: 0, 1 and 2 become 0%, 50% and 100%.
		LengthValue v =
			p.unit == Unit::KEYWORD ? LengthValue{p.value.Get<int>() * 50.f, LengthValue::Percent} : r.LengthPercent(p);
		(id == P::TransformOriginX ? cv.transform_origin_x : cv.transform_origin_y) = v;
		break;
	}
	case P::AlignContent: cv.align_content = Keyword<Style::AlignContent>(p); break;
	case P::AlignItems: cv.align_items = Keyword<Style::AlignItems>(p); break;
	case P::AlignSelf: cv.align_self = Keyword<Style::AlignSelf>(p); break;
	case P::FlexBasis: cv.flex_basis = r.LengthPercent(p); break;
	case P::FlexDirection: cv.flex_direction = Keyword<Style::FlexDirection>(p); break;
	case P::FlexGrow: cv.flex_grow = std::max(0.f, p.value.Get<float>()); break;
	case P::FlexShrink: cv.flex_shrink = std::max(0.f, p.value.Get<float>()); break;
	case P::FlexWrap: cv.flex_wrap = Keyword<Style::FlexWrap>(p); break;
	case P::JustifyContent: cv.justify_content = Keyword<Style::JustifyContent>(p); break;
	case P::RowGap: cv.row_gap = r.LengthPercent(p); break;
	case P::ColumnGap: cv.column_gap = r.LengthPercent(p); break;
	default: break;
	}
}

// Line height: "normal" uses the font's metrics, a number multiplies the font size (and is
// inherited as the number), a length is absolute.
struct LineHeightSpec {
	// The kind decides what children inherit. With a font size of 20, a number of 1.5 gives 30
	// pixels, and a child with size 10 gets 15. A length of 30 stays 30 for that child as well.
	enum Kind { Normal, Number, Length } kind = Normal;
	float value = 0;
};

// Rules for the built-in controls' parts; every document rule overrides them.
const StyleSheetContainer& BaseSheet() {
	// Parsed once, on first use, and shared by all documents from then on.
	static const StyleSheetContainer sheet = [] {
		StyleSheetContainer c;
		ParseStyleSheet(c, R"(
			select { display: inline-block; position: relative; tab-index: auto; }
			scrollbarvertical, scrollbarhorizontal { display: block; }
			sliderbar { drag: drag; }
			selectvalue { display: inline-block; }
			selectarrow { display: inline-block; }
			selectbox { display: block; position: absolute; left: 0; top: 100%; }
			option { display: block; }
			input { display: inline-block; }
			img { display: inline-block; }
			svg { display: inline-block; }
		)",
		                "[base]", 1);
		return c;
	}();
	return sheet;
}

void CascadeSheet(Element* element, const StyleSheetContainer* sheet, PropertyList& out);

// Collects the rule properties of an element from scratch. The built-in sheet goes first, and
// document rules then overwrite its entries even when their selectors are weaker.
void CascadeRules(Element* element, const StyleSheetContainer* sheet, PropertyList& out) {
	out.clear();
	CascadeSheet(element, &BaseSheet(), out);
	for (auto& p : out)
		p.second.specificity = -1;
	if (sheet)
		CascadeSheet(element, sheet, out);
}

// Finds the matching rules, sorts them from weakest to strongest and writes their properties in
// that order, so the last write for an id wins.
void CascadeSheet(Element* element, const StyleSheetContainer* sheet, PropertyList& out) {
	struct Match {
		const StyleRule* rule;
		bool important;
	};
	std::vector<Match> matches;
	for (const auto& rule : sheet->GetRules())
		if (MatchSelector(rule->selector, element)) {
			// A rule with important properties is listed twice: once for its normal properties and
			// once for the important ones, as the two halves take different places in the order.
			matches.push_back({rule.get(), false});
			for (bool imp : rule->important)
				if (imp) {
					matches.push_back({rule.get(), true});
					break;
				}
		}
	// Normal entries come before important ones, then lower specificity before higher, then
	// earlier rules before later ones.
	std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
		if (a.important != b.important)
			return !a.important;
		if (a.rule->selector.specificity != b.rule->selector.specificity)
			return a.rule->selector.specificity < b.rule->selector.specificity;
		return a.rule->order < b.rule->order;
	});
	for (const Match& m : matches)
		for (std::size_t i = 0; i < m.rule->properties.size(); ++i) {
			// The list of flags may be shorter than the list of properties, and a missing flag
			// counts as not important.
			bool imp = i < m.rule->important.size() && m.rule->important[i];
			if (imp != m.important)
				continue;
			Property p = m.rule->properties[i].second;
			// The added 1 << 24 marks the property as important, and ComputeElement tests for it.
			// The test works as long as selector specificities stay below 16777216.
			p.specificity = m.rule->selector.specificity + (imp ? (1 << 24) : 0);
			SetPropertyInList(out, m.rule->properties[i].first, p);
		}
}

// Builds the computed values anew from defaults, inherited values and the element's own
// properties. line_height comes in as the parent's setting and leaves as this element's, for its
// children to inherit. The order matters: font size, other properties, line height, font and then
// the display fix-ups.
void ComputeElement(Element* element, const ComputedValues* parent, LineHeightSpec& line_height, const StyleParameters& params) {
	ElementMeta& meta = element->Meta();
	ComputedValues cv; // defaults
	// Looks up one property by itself with the same precedence as the merge below. Font size and
	// line height need this because they are resolved out of turn.
	auto local = [&](PropertyId id) -> const Property* {
		const Property* p = FindProperty(meta.inline_properties, id);
		const Property* r = FindProperty(meta.rule_properties, id);
		if (p && r && r->specificity >= (1 << 24))
			return r; // !important rules beat inline properties
		return p ? p : r;
	};
	float parent_font = parent ? parent->font_size : params.root_font_size;
	// Inherited values first, then defaults of the rest.
	if (parent) {
		cv.visibility_ = parent->visibility_;
		cv.color = parent->color;
		cv.font_family = parent->font_family;
		cv.font_style = parent->font_style;
		cv.font_weight = parent->font_weight;
		cv.font_size = parent->font_size;
		cv.letter_spacing = parent->letter_spacing;
		cv.text_align = parent->text_align;
		cv.text_transform = parent->text_transform;
		cv.white_space = parent->white_space;
		cv.word_break = parent->word_break;
		cv.cursor_ = parent->cursor_;
		cv.focus_ = parent->focus_;
		cv.pointer_events = parent->pointer_events;
	} else {
		cv.font_size = params.root_font_size;
	}
	Resolver resolver{params, cv.font_size, parent_font};
	if (const Property* fs = local(PropertyId::FontSize)) {
		ApplyProperty(cv, PropertyId::FontSize, *fs, resolver);
		// From here on em means the element's own font size, no longer the inherited one.
		resolver.font_size = cv.font_size;
	}
	// Walk the inline and rule lists (both sorted by id) together.
	const PropertyList& in = meta.inline_properties;
	const PropertyList& ru = meta.rule_properties;
	std::size_t a = 0, b = 0;
	// Each step takes the smaller id at the head of either list. Inline ids 3, 7 and rule ids 3, 5
	// are visited as 3, 5, 7, and the 3 is applied once, from whichever list wins.
	while (a < in.size() || b < ru.size()) {
		// MaxNumIds stands in for a finished list. It lies above the real ids, so the other list
		// supplies the minimum.
		PropertyId id_a = a < in.size() ? in[a].first : PropertyId::MaxNumIds;
		PropertyId id_b = b < ru.size() ? ru[b].first : PropertyId::MaxNumIds;
		PropertyId id = std::min(id_a, id_b);
		const Property* p = id_a == id ? &in[a].second : nullptr;
		const Property* r = id_b == id ? &ru[b].second : nullptr;
		if (p && r && r->specificity >= (1 << 24))
			p = r; // !important rules beat inline properties
		if (!p)
			p = r;
		// The font size has been applied already, before anything that depends on it.
		if (id != PropertyId::FontSize)
			ApplyProperty(cv, id, *p, resolver);
		// Adds 1 where the list supplied this id, so both lists move on when they share it.
		a += id_a == id;
		b += id_b == id;
	}
	// Without a property of its own the element keeps the parent's setting in line_height. A
	// percentage turns into pixels here, so children inherit the result: 150% at font size 20
	// passes on 30 and not the ratio.
	if (const Property* lh = local(PropertyId::LineHeight)) {
		if (lh->unit == Unit::KEYWORD)
			line_height = {LineHeightSpec::Normal, 0};
		else if (lh->unit == Unit::NUMBER)
			line_height = {LineHeightSpec::Number, lh->value.Get<float>()};
		else if (lh->unit == Unit::PERCENT)
			line_height = {LineHeightSpec::Length, lh->value.Get<float>() * 0.01f * cv.font_size};
		else
			line_height = {LineHeightSpec::Length, resolver.Length(*lh, cv.font_size)};
	}
	// Looked up after the merge, because family, style, weight and size all have to be final.
	meta.font = GetFontFaceHandle(cv.font_family, cv.font_style, cv.font_weight, cv.font_size);
	switch (line_height.kind) {
	case LineHeightSpec::Normal:
		cv.line_height_normal = true;
		// Without a font the height is estimated: 16 pixels give 19.2.
		cv.line_height = meta.font ? FontLineHeight(meta.font) : cv.font_size * 1.2f;
		break;
	case LineHeightSpec::Number:
		cv.line_height_normal = false;
		cv.line_height = line_height.value * cv.font_size;
		break;
	case LineHeightSpec::Length:
		cv.line_height_normal = false;
		cv.line_height = line_height.value;
		break;
	}
	// Elements taken out of flow become blocks (as in CSS).
	if ((cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed) &&
	    (cv.display == Style::Display::Inline || cv.display == Style::Display::InlineBlock))
		cv.display = Style::Display::Block;
	if ((cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed) &&
	    cv.display == Style::Display::InlineFlex)
		cv.display = Style::Display::Flex;
	meta.computed = std::move(cv);
}

// What a change of computed values affects.
enum ValuesChange { kLayoutChange = 1, kPaintChange = 2, kInheritedChange = 4, kPositionChange = 8 };

// Tells what a change from a to b makes necessary, as a set of ValuesChange bits. A field may set
// several bits and appear in more than one test. A new computed value has to be added to a test
// here, or StyleWalk will treat a change to it as no change.
int CompareValues(const ComputedValues& a, const ComputedValues& b) {
	int change = 0;
	auto differs4 = [](const auto& x, const auto& y) {
		for (int i = 0; i < 4; ++i)
			if (!(x[i] == y[i]))
				return true;
		return false;
	};
	// Inherited by children.
	if (a.visibility_ != b.visibility_ || !(a.color == b.color) || a.cursor_ != b.cursor_ || a.focus_ != b.focus_ ||
	    a.pointer_events != b.pointer_events)
		change |= kInheritedChange | kPaintChange;
	// These values affect text measurement and are inherited, so they call for layout here and new
	// values in the children.
	if (a.font_family != b.font_family || a.font_style != b.font_style || a.font_weight != b.font_weight ||
	    a.font_size != b.font_size || a.letter_spacing != b.letter_spacing || a.text_align != b.text_align ||
	    a.text_transform != b.text_transform || a.white_space != b.white_space || a.word_break != b.word_break ||
	    a.line_height != b.line_height || a.line_height_normal != b.line_height_normal)
		change |= kInheritedChange | kLayoutChange;
	// Boxes.
	if (a.display != b.display || a.position != b.position || a.overflow_x != b.overflow_x || a.overflow_y != b.overflow_y ||
	    a.box_sizing != b.box_sizing || !(a.width == b.width) || !(a.height == b.height) || !(a.min_width == b.min_width) ||
	    !(a.min_height == b.min_height) || !(a.max_width == b.max_width) || !(a.max_height == b.max_height) ||
	    differs4(a.inset, b.inset) || differs4(a.margin, b.margin) || differs4(a.padding, b.padding) ||
	    differs4(a.border_width, b.border_width) || a.align_content != b.align_content || a.align_items != b.align_items ||
	    a.align_self != b.align_self || !(a.flex_basis == b.flex_basis) || a.flex_direction != b.flex_direction ||
	    a.flex_grow != b.flex_grow || a.flex_shrink != b.flex_shrink || a.flex_wrap != b.flex_wrap ||
	    a.justify_content != b.justify_content || !(a.row_gap == b.row_gap) || !(a.column_gap == b.column_gap))
		change |= kLayoutChange;
	// Paint (and positions, for transforms).
	if (!(a.background_color == b.background_color) || !(a.image_color == b.image_color) || a.opacity != b.opacity ||
	    differs4(a.border_color, b.border_color) || differs4(a.border_radius, b.border_radius) || a.z_index != b.z_index ||
	    a.z_index_auto != b.z_index_auto || a.text_decoration != b.text_decoration || a.drag != b.drag ||
	    a.tab_index_ != b.tab_index_)
		change |= kPaintChange;
	// Transforms are compared as pointers, so an equal transform in a different object counts as a
	// change.
	if (a.transform != b.transform || !(a.transform_origin_x == b.transform_origin_x) ||
	    !(a.transform_origin_y == b.transform_origin_y) || a.overflow_x != b.overflow_x || a.overflow_y != b.overflow_y)
		change |= kPaintChange | kPositionChange;
	return change;
}

// Restyles `element` when it is marked (or its parent's inherited values changed), then the
// children that need it.
void StyleWalk(Element* element, const StyleSheetContainer* sheet, const ComputedValues* parent, LineHeightSpec parent_lh,
               const StyleParameters& params, bool force_cascade, bool force_values) {
	ElementMeta& m = element->Meta();
	// There are two levels of work: a cascade matches selectors again, while a change of values
	// only recomputes from the rule properties found earlier. A cascade always includes the
	// second.
	bool cascade = force_cascade || m.cascade_dirty;
	bool values = cascade || force_values || m.values_dirty;
	// Only a subtree mark, or one passed down from above, makes the children match their selectors
	// again. A mark on this element alone does not.
	bool children_cascade = force_cascade || m.cascade_subtree;
	bool children_values = false;
	// The marks are cleared once they have been read, before the work starts, so that a mark set
	// on this element during the work is not wiped here.
	m.cascade_dirty = m.cascade_subtree = m.values_dirty = false;
	if (values) {
		bool is_text = element->GetTagName() == "#text";
		// Text matches no rules and lives on inherited values, so a list left from before is
		// dropped.
		if (is_text)
			m.rule_properties.clear();
		else if (cascade)
			CascadeRules(element, sheet, m.rule_properties);
		// Copied because ComputeElement replaces the computed values, and the comparison below
		// needs both sets.
		ComputedValues old = m.computed;
		FontFaceHandle* old_font = m.font;
		LineHeightSpec lh = parent_lh;
		ComputeElement(element, parent, lh, params);
		// Set after the computation, because the default display would otherwise stand for text.
		if (is_text)
			m.computed.display = Style::Display::Inline;
		else
			EnsureScrollbars(element);
		int change = CompareValues(old, m.computed);
		// The font handle can differ although the values that select it are equal, and glyph sizes
		// may then differ too.
		if (old_font != m.font)
			change |= kLayoutChange | kInheritedChange;
		// Equal pixel heights can hide a different setting: 1.5 at font size 20 and a length of 30
		// both give 30, but children with another font size inherit different heights.
		if (lh.kind != LineHeightSpec::Kind(m.line_height_kind) || lh.value != m.line_height_value)
			change |= kInheritedChange;
		m.line_height_kind = int(lh.kind);
		m.line_height_value = lh.value;
		if (change & kLayoutChange)
			MarkLayoutDirty(element, true);
		else if (change & kPositionChange)
			MarkPositionsDirty(element);
		// Children are recomputed only if something they inherit has changed, so a new background
		// colour stops at this element.
		children_values = (change & kInheritedChange) != 0;
	}
	if (m.child_style_dirty || children_cascade || children_values) {
		// Read back from the meta, because an element that was not recomputed has no fresh setting
		// at hand.
		LineHeightSpec lh{LineHeightSpec::Kind(m.line_height_kind), m.line_height_value};
		// The count includes non-DOM children, so a scrollbar that EnsureScrollbars has just
		// created is styled in this same walk.
		for (int i = 0; i < element->GetNumChildren(true); ++i)
			StyleWalk(element->GetChild(i), sheet, &m.computed, lh, params, children_cascade, children_values);
	}
	m.child_style_dirty = false;
}

} // namespace

void UpdateStyle(ElementDocument* document, const StyleSheetContainer* sheet, const StyleParameters& params) {
	// Inherit from the ancestors' current computed values.
	Element* parent_element = document->GetParentNode();
	const ComputedValues* parent = parent_element ? &parent_element->Meta().computed : nullptr;
	LineHeightSpec lh;
	// The parent's height is handed on in pixels. A "normal" one stays "normal", so the document
	// uses the metrics of its own font.
	if (parent && !parent->line_height_normal) {
		lh.kind = LineHeightSpec::Length;
		lh.value = parent->line_height;
	}
	ElementMeta& m = document->Meta();
	// Read before the walk, which clears this mark.
	bool whole = m.cascade_subtree;
	// Reset first, so that after the walk the flag tells only about the properties resolved in it.
	params.used_viewport_units = false;
	StyleWalk(document, sheet, parent, lh, params, false, false);
	// Viewport units are only noticed on a whole pass; a partial one can only add them.
	if (whole)
		m.uses_viewport_units = params.used_viewport_units;
	else
		m.uses_viewport_units |= params.used_viewport_units;
}

} // namespace Rml
