// The cascade and computed values.
#include "Internal.h"
#include "rml/ElementDocument.h"
#include "rml/StyleSheetContainer.h"

#include <algorithm>
#include <cmath>

namespace Rml {

const Property* FindProperty(const PropertyList& list, PropertyId id) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	return it != list.end() && it->first == id ? &it->second : nullptr;
}

void SetPropertyInList(PropertyList& list, PropertyId id, const Property& property) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	if (it != list.end() && it->first == id)
		it->second = property;
	else
		list.insert(it, {id, property});
}

bool RemovePropertyFromList(PropertyList& list, PropertyId id) {
	auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& p, PropertyId i) { return p.first < i; });
	if (it == list.end() || it->first != id)
		return false;
	list.erase(it);
	return true;
}

namespace {

struct Resolver {
	const StyleParameters& params;
	float font_size;        // this element's font size (for em)
	float parent_font_size; // for font-size itself

	float Length(const Property& p, float em) const {
		float v = p.value.Get<float>();
		switch (p.unit) {
		case Unit::PX: case Unit::NUMBER: return v;
		case Unit::DP: return v * params.dp_ratio;
		case Unit::EM: return v * em;
		case Unit::REM: return v * params.root_font_size;
		case Unit::VW: return v * params.viewport.x * 0.01f;
		case Unit::VH: return v * params.viewport.y * 0.01f;
		case Unit::X: return v * params.dp_ratio;
		case Unit::INCH: return v * 96.f;
		case Unit::CM: return v * 96.f / 2.54f;
		case Unit::MM: return v * 96.f / 25.4f;
		case Unit::PT: return v * 96.f / 72.f;
		case Unit::PC: return v * 16.f;
		default: return 0;
		}
	}
	LengthValue LengthPercent(const Property& p, LengthValue::Type keyword_type = LengthValue::Auto) const {
		if (p.unit == Unit::KEYWORD)
			return {0, keyword_type};
		if (p.unit == Unit::PERCENT)
			return {p.value.Get<float>(), LengthValue::Percent};
		return {Length(p, font_size), LengthValue::Px};
	}
};

template <typename E> E Keyword(const Property& p) { return E(p.value.Get<int>()); }

// Borders are whole pixels: widths round down, and a visible border keeps at least one.
float SnapBorderWidth(float width) {
	if (!(width > 0))
		return 0;
	return width < 1 ? 1.f : std::floor(width + 1e-3f);
}

void ApplyProperty(ComputedValues& cv, PropertyId id, const Property& p, const Resolver& r) {
	using P = PropertyId;
	switch (id) {
	case P::MarginTop: case P::MarginRight: case P::MarginBottom: case P::MarginLeft:
		cv.margin[int(id) - int(P::MarginTop)] = r.LengthPercent(p); break;
	case P::PaddingTop: case P::PaddingRight: case P::PaddingBottom: case P::PaddingLeft:
		cv.padding[int(id) - int(P::PaddingTop)] = r.LengthPercent(p); break;
	case P::BorderTopWidth: case P::BorderRightWidth: case P::BorderBottomWidth: case P::BorderLeftWidth:
		cv.border_width[int(id) - int(P::BorderTopWidth)] = SnapBorderWidth(r.Length(p, r.font_size)); break;
	case P::BorderTopColor: case P::BorderRightColor: case P::BorderBottomColor: case P::BorderLeftColor:
		cv.border_color[int(id) - int(P::BorderTopColor)] = p.value.Get<Colourb>(); break;
	case P::BorderTopLeftRadius: case P::BorderTopRightRadius: case P::BorderBottomRightRadius: case P::BorderBottomLeftRadius:
		cv.border_radius[int(id) - int(P::BorderTopLeftRadius)] = r.LengthPercent(p); break;
	case P::Display: cv.display = Keyword<Style::Display>(p); break;
	case P::Position: cv.position = Keyword<Style::Position>(p); break;
	case P::Top: case P::Right: case P::Bottom: case P::Left:
		cv.inset[int(id) - int(P::Top)] = r.LengthPercent(p); break;
	case P::ZIndex:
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
		float size = p.unit == Unit::PERCENT ? p.value.Get<float>() * 0.01f * r.parent_font_size : r.Length(p, r.parent_font_size);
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
	case P::NavUp: case P::NavRight: case P::NavDown: case P::NavLeft: cv.nav[int(id) - int(P::NavUp)] = p; break;
	case P::Transform: {
		TransformPtr t = p.value.Get<TransformPtr>();
		cv.transform = t && !t->GetPrimitives().empty() ? t : nullptr;
		break;
	}
	case P::TransformOriginX: case P::TransformOriginY: {
		LengthValue v = p.unit == Unit::KEYWORD ? LengthValue{p.value.Get<int>() * 50.f, LengthValue::Percent} : r.LengthPercent(p);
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
	enum Kind { Normal, Number, Length } kind = Normal;
	float value = 0;
};

// Rules for the built-in controls' parts; every document rule overrides them.
const StyleSheetContainer& BaseSheet() {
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
		)", "[base]", 1);
		return c;
	}();
	return sheet;
}

void CascadeSheet(Element* element, const StyleSheetContainer* sheet, PropertyList& out);

void CascadeRules(Element* element, const StyleSheetContainer* sheet, PropertyList& out) {
	out.clear();
	CascadeSheet(element, &BaseSheet(), out);
	for (auto& p : out)
		p.second.specificity = -1;
	if (sheet)
		CascadeSheet(element, sheet, out);
}

void CascadeSheet(Element* element, const StyleSheetContainer* sheet, PropertyList& out) {
	struct Match {
		const StyleRule* rule;
		bool important;
	};
	std::vector<Match> matches;
	for (const auto& rule : sheet->GetRules())
		if (MatchSelector(rule->selector, element)) {
			matches.push_back({rule.get(), false});
			for (bool imp : rule->important)
				if (imp) {
					matches.push_back({rule.get(), true});
					break;
				}
		}
	std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
		if (a.important != b.important)
			return !a.important;
		if (a.rule->selector.specificity != b.rule->selector.specificity)
			return a.rule->selector.specificity < b.rule->selector.specificity;
		return a.rule->order < b.rule->order;
	});
	for (const Match& m : matches)
		for (std::size_t i = 0; i < m.rule->properties.size(); ++i) {
			bool imp = i < m.rule->important.size() && m.rule->important[i];
			if (imp != m.important)
				continue;
			Property p = m.rule->properties[i].second;
			p.specificity = m.rule->selector.specificity + (imp ? (1 << 24) : 0);
			SetPropertyInList(out, m.rule->properties[i].first, p);
		}
}

void ComputeElement(Element* element, const ComputedValues* parent, LineHeightSpec& line_height, const StyleParameters& params) {
	ElementMeta& meta = element->Meta();
	ComputedValues cv; // defaults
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
		resolver.font_size = cv.font_size;
	}
	// Walk the inline and rule lists (both sorted by id) together.
	const PropertyList& in = meta.inline_properties;
	const PropertyList& ru = meta.rule_properties;
	std::size_t a = 0, b = 0;
	while (a < in.size() || b < ru.size()) {
		PropertyId id_a = a < in.size() ? in[a].first : PropertyId::MaxNumIds;
		PropertyId id_b = b < ru.size() ? ru[b].first : PropertyId::MaxNumIds;
		PropertyId id = std::min(id_a, id_b);
		const Property* p = id_a == id ? &in[a].second : nullptr;
		const Property* r = id_b == id ? &ru[b].second : nullptr;
		if (p && r && r->specificity >= (1 << 24))
			p = r; // !important rules beat inline properties
		if (!p)
			p = r;
		if (id != PropertyId::FontSize)
			ApplyProperty(cv, id, *p, resolver);
		a += id_a == id;
		b += id_b == id;
	}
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
	meta.font = GetFontFaceHandle(cv.font_family, cv.font_style, cv.font_weight, cv.font_size);
	switch (line_height.kind) {
	case LineHeightSpec::Normal:
		cv.line_height_normal = true;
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
	if ((cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed) && cv.display == Style::Display::InlineFlex)
		cv.display = Style::Display::Flex;
	meta.computed = std::move(cv);
}

void ComputeRecursive(Element* element, const StyleSheetContainer* sheet, const ComputedValues* parent, LineHeightSpec line_height,
                      const StyleParameters& params) {
	bool is_text = element->GetTagName() == "#text";
	if (is_text)
		element->Meta().rule_properties.clear();
	else
		CascadeRules(element, sheet, element->Meta().rule_properties);
	ComputeElement(element, parent, line_height, params);
	if (is_text)
		element->Meta().computed.display = Style::Display::Inline;
	else
		EnsureScrollbars(element);
	int n = element->GetNumChildren(true);
	for (int i = 0; i < n; ++i)
		ComputeRecursive(element->GetChild(i), sheet, &element->Meta().computed, line_height, params);
}

} // namespace

void ComputeStyleTree(Element* element, const StyleSheetContainer* sheet, const StyleParameters& params) {
	// Inherit from the ancestors' current computed values.
	const ComputedValues* parent = element->GetParentNode() ? &element->GetParentNode()->Meta().computed : nullptr;
	LineHeightSpec lh;
	if (parent && !parent->line_height_normal) {
		lh.kind = LineHeightSpec::Length;
		lh.value = parent->line_height;
	}
	ComputeRecursive(element, sheet, parent, lh, params);
}

} // namespace Rml
