// Layout: block flow, inline flow with line breaking, absolute and relative positioning,
// intrinsic sizes, scrolling extents, partial layout and absolute positions. Flexbox is in
// LayoutFlex.cpp.
//
// [SECTION] Box edges and sizes
// [SECTION] Intrinsic widths
// [SECTION] Inline flow
// [SECTION] Block flow
// [SECTION] Absolute positioning
// [SECTION] Box layout and overflow
// [SECTION] Entry points
#include "LayoutInternal.h"
#include "rml/Context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Rml {

namespace layout {

// Scrollbars are laid out by their owner, never in the flow; display: none takes no space.
bool IsDisplayNone(Element* e) { return e->Meta().computed.display == Style::Display::None || e->Meta().is_scrollbar; }
bool IsOutOfFlow(Element* e) {
	auto p = e->Meta().computed.position;
	return p == Style::Position::Absolute || p == Style::Position::Fixed;
}
bool IsPositioned(Element* e) { return e->Meta().computed.position != Style::Position::Static; }
bool IsText(Element* e) { return e->GetTagName() == "#text"; }
bool IsBlockLevel(Element* e) {
	switch (e->Meta().computed.display) {
	case Style::Display::Block:
	case Style::Display::FlowRoot:
	case Style::Display::Flex:
	case Style::Display::Table:
	case Style::Display::TableRow:
	case Style::Display::TableRowGroup:
	case Style::Display::TableColumn:
	case Style::Display::TableColumnGroup:
	case Style::Display::TableCell: return true;
	default: return false;
	}
}
bool IsFlexContainer(Element* e) {
	auto d = e->Meta().computed.display;
	return d == Style::Display::Flex || d == Style::Display::InlineFlex;
}
bool IsReplaced(Element* e, Vector2f& size) {
	float ratio = 0;
	return e->GetIntrinsicDimensions(size, ratio);
}
// Inline-level boxes laid out as one unit on a line (inline-block, inline-flex, replaced, controls).
bool IsAtomicInline(Element* e) {
	if (IsText(e) || e->GetTagName() == "br")
		return false;
	Vector2f size;
	if (e->Meta().computed.display != Style::Display::Inline || IsReplaced(e, size))
		return true;
	const String& tag = e->GetTagName();
	return tag == "input" || tag == "select" || tag == "textarea";
}

// A text element with nothing but white space that collapses away (dropped from flex layout).
bool IsCollapsibleWhitespace(Element* e) {
	auto* text = dynamic_cast<ElementText*>(e);
	if (!text)
		return false;
	Style::WhiteSpace ws = e->Meta().computed.white_space;
	if (ws != Style::WhiteSpace::Normal && ws != Style::WhiteSpace::Nowrap)
		return false;
	for (char c : text->GetText())
		if (!std::isspace(static_cast<unsigned char>(c)))
			return false;
	return true;
}

// An element that is not displayed, and everything inside it, has no boxes.
void ClearLayout(Element* e) {
	ElementMeta& m = e->Meta();
	m.box = Box();
	m.relative_offset = Vector2f();
	m.fragments.clear();
	m.line_boxes.clear();
	m.overflow = {};
	m.scroll_size = Vector2f();
	m.scrollbar_gutter = Vector2f();
	m.baseline = -1;
	m.has_constraint = m.relayout_root = m.child_layout_dirty = false;
	m.kept_in_layout = 0;
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		ClearLayout(e->GetChild(i));
}

// Absolute elements waiting for their containing block to finish.
struct AbsoluteEntry {
	Element* element;
	Element* static_parent;
	Vector2f static_position; // in the static parent's border-box coordinates
};

// Numbers the layout calls (0 is none), so that a box can tell whether the latest one kept it.
std::atomic<std::uint32_t> g_layout_generation{0};

struct LayoutState {
	std::uint32_t generation = ++g_layout_generation;
	Vector2f viewport;
	std::vector<std::vector<AbsoluteEntry>*> absolute_stack;
	// A partial layout: a box that is not dirty keeps its last layout for the same constraint.
	bool reuse_clean_boxes = false;
};
thread_local LayoutState* g_state = nullptr; // set for the duration of one LayoutDocument call on this thread

// ============================================================================================
// [SECTION] Box edges and sizes
// ============================================================================================

Edges ComputeEdges(Element* e, float cb_width) {
	const ComputedValues& cv = e->Meta().computed;
	Edges ed;
	float base = cb_width > 0 ? cb_width : 0;
	for (int i = 0; i < 4; ++i) {
		ed.margin_auto[i] = cv.margin[i].IsAuto();
		ed.margin[i] = cv.margin[i].Resolve(base, 0);
		ed.padding[i] = std::max(0.f, cv.padding[i].Resolve(base, 0));
		ed.border[i] = cv.border_width[i];
	}
	return ed;
}

void StoreEdges(Element* e, const Edges& ed, Vector2f content) {
	Box& box = e->Meta().box;
	box = Box(Vector2f(std::max(0.f, content.x), std::max(0.f, content.y)));
	for (int i = 0; i < 4; ++i) {
		box.SetEdge(BoxArea::Margin, BoxEdge(i), ed.margin[i]);
		box.SetEdge(BoxArea::Border, BoxEdge(i), ed.border[i]);
		box.SetEdge(BoxArea::Padding, BoxEdge(i), ed.padding[i]);
	}
}

// A width/height value as a content-box size; NaN for auto or unresolvable.
float SpecifiedContent(const LengthValue& v, float base, float padding_border, Style::BoxSizing sizing) {
	if (v.IsAuto() || v.IsNone() || (v.type == LengthValue::Percent && base < 0))
		return std::numeric_limits<float>::quiet_NaN();
	float s = v.Resolve(base);
	if (sizing == Style::BoxSizing::BorderBox)
		s -= padding_border;
	return std::max(0.f, s);
}

float ClampContent(float content, const LengthValue& min_v, const LengthValue& max_v, float base, float padding_border,
                   Style::BoxSizing sizing) {
	float mx = SpecifiedContent(max_v, base, padding_border, sizing);
	if (!std::isnan(mx))
		content = std::min(content, mx);
	float mn = SpecifiedContent(min_v, base, padding_border, sizing);
	if (!std::isnan(mn))
		content = std::max(content, mn);
	return std::max(0.f, content);
}

void LayoutBox(Element* e, const Constraint& c);
float IntrinsicBorderWidth(Element* e, bool max_content, float cb_width);

// ============================================================================================
// [SECTION] Intrinsic widths
// ============================================================================================

struct LineResult {
	float height = 0;
	float max_line_width = 0;
	float last_baseline = -1; // in the root's border-box coordinates
};

// Height of an inline-level box above the baseline: its last line's baseline (plus the top margin),
// or its whole margin box when it has no lines or clips its content.
float AtomicAscent(Element* e) {
	const ElementMeta& m = e->Meta();
	float margin_box = m.box.GetSize(BoxArea::Margin).y;
	bool clips = m.computed.overflow_x != Style::Overflow::Visible || m.computed.overflow_y != Style::Overflow::Visible;
	if (m.baseline < 0 || clips)
		return margin_box;
	return m.box.GetEdge(BoxArea::Margin, BoxEdge::Top) + m.baseline;
}
LineResult LayoutInlineRun(Element* root, const std::vector<Element*>& run, float avail_width, float y, float x_origin,
                           bool measure_only);

float MeasureContentWidth(Element* e, bool max_content, float cb_width);

// Min-content or max-content width of what is inside `e`, kept until its content changes.
float IntrinsicContentWidth(Element* e, bool max_content, float cb_width) {
	Vector2f replaced;
	if (IsReplaced(e, replaced))
		return replaced.x;
	ElementMeta& m = e->Meta();
	if (!m.intrinsic_valid[max_content]) {
		m.intrinsic[max_content] = MeasureContentWidth(e, max_content, cb_width);
		m.intrinsic_valid[max_content] = true;
	}
	return m.intrinsic[max_content];
}

float MeasureContentWidth(Element* e, bool max_content, float cb_width) {
	if (IsText(e))
		return LayoutInlineRun(e, {e}, max_content ? kHuge : 0.f, 0, 0, true).max_line_width;
	const ComputedValues& cv = e->Meta().computed;
	float width = 0;
	int n = e->GetNumChildren(true);
	if (IsFlexContainer(e)) {
		bool row = cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
		float gap = cv.column_gap.Resolve(0);
		int count = 0;
		for (int i = 0; i < n; ++i) {
			Element* c = e->GetChild(i);
			if (IsDisplayNone(c) || IsOutOfFlow(c))
				continue;
			Edges ed = ComputeEdges(c, 0);
			float w = IntrinsicBorderWidth(c, max_content, 0) + ed.H(ed.margin);
			// A single-line row holds its items side by side at either size.
			width = row ? width + w : std::max(width, w);
			++count;
		}
		if (row && count > 1)
			width += gap * float(count - 1);
		return width;
	}
	std::vector<Element*> run;
	auto flush = [&]() {
		if (run.empty())
			return;
		LineResult r = LayoutInlineRun(e, run, max_content ? kHuge : 0.f, 0, 0, true);
		width = std::max(width, r.max_line_width);
		run.clear();
	};
	for (int i = 0; i < n; ++i) {
		Element* c = e->GetChild(i);
		if (IsDisplayNone(c) || IsOutOfFlow(c))
			continue;
		if (IsBlockLevel(c)) {
			flush();
			Edges ed = ComputeEdges(c, 0);
			width = std::max(width, IntrinsicBorderWidth(c, max_content, 0) + ed.H(ed.margin));
		} else
			run.push_back(c);
	}
	flush();
	return width;
}

// Border-box width of `e` when sized to its content (max-content or min-content).
float IntrinsicBorderWidth(Element* e, bool max_content, float cb_width) {
	const ComputedValues& cv = e->Meta().computed;
	Edges ed = ComputeEdges(e, cb_width);
	float pb = ed.PaddingBorderH();
	float spec = SpecifiedContent(cv.width, cb_width > 0 ? cb_width : kIndefinite, pb, cv.box_sizing);
	float content = std::isnan(spec) ? IntrinsicContentWidth(e, max_content, cb_width) : spec;
	content = ClampContent(content, cv.min_width, cv.max_width, cb_width > 0 ? cb_width : kIndefinite, pb, cv.box_sizing);
	return content + pb;
}

float ShrinkToFit(Element* e, float available, float cb_width) {
	float max_w = IntrinsicBorderWidth(e, true, cb_width);
	float min_w = IntrinsicBorderWidth(e, false, cb_width);
	return std::min(std::max(min_w, available), max_w);
}

// ============================================================================================
// [SECTION] Inline flow
// ============================================================================================

struct InlineItem {
	enum Kind { Text, Space, Break, Atomic, OpenSpacer, CloseSpacer } kind;
	Element* element; // text element, atomic element, or inline element (spacers)
	String text;
	float width = 0;
};

bool CollapsesSpaces(Style::WhiteSpace ws) {
	return ws == Style::WhiteSpace::Normal || ws == Style::WhiteSpace::Nowrap || ws == Style::WhiteSpace::Preline;
}
bool Wraps(Style::WhiteSpace ws) { return ws != Style::WhiteSpace::Nowrap && ws != Style::WhiteSpace::Pre; }
bool KeepsNewlines(Style::WhiteSpace ws) { return ws != Style::WhiteSpace::Normal && ws != Style::WhiteSpace::Nowrap; }

// The margin-box width LayoutBox gives an inline-level box under `c`, found without laying out
// its content; false when that width depends on the content's height.
bool AtomicMarginWidth(Element* e, const Constraint& c, float& width);

// Collects the items of `e` for a run. When only measuring, atomic inline boxes are sized
// without laying out what is inside them (their content's own widths are kept per element), so
// that measuring nested inline-blocks costs one walk, not one per level.
void CollectItems(Element* e, std::vector<InlineItem>& items, bool& last_was_space, WordBoundaryState& word_start, float cb_width,
                  bool measure_only) {
	if (IsDisplayNone(e) && !e->Meta().is_scrollbar)
		ClearLayout(e);
	if (IsDisplayNone(e) || IsOutOfFlow(e))
		return;
	const ComputedValues& cv = e->Meta().computed;
	if (auto* text = dynamic_cast<ElementText*>(e)) {
		String content = TransformText(text->GetText(), cv.text_transform, word_start);
		FontFaceHandle* font = e->Meta().font;
		float ls = cv.letter_spacing;
		auto measure = [&](const String& s) { return font ? FontStringWidth(font, s, ls) : 0.f; };
		Style::WhiteSpace ws = cv.white_space;
		String word;
		auto flush_word = [&]() {
			if (word.empty())
				return;
			items.push_back({InlineItem::Text, e, word, measure(word)});
			word.clear();
			last_was_space = false;
		};
		for (std::size_t i = 0; i < content.size(); ++i) {
			char ch = content[i];
			if (ch == '\r')
				continue;
			if (ch == '\n' && KeepsNewlines(ws)) {
				flush_word();
				items.push_back({InlineItem::Break, e, "", 0});
				last_was_space = true;
				continue;
			}
			if (ch == ' ' || ch == '\t' || ch == '\n') {
				flush_word();
				if (CollapsesSpaces(ws)) {
					if (!last_was_space)
						items.push_back({InlineItem::Space, e, " ", measure(" ")});
					last_was_space = true;
				} else {
					String sp = ch == '\t' ? String("    ") : String(" ");
					items.push_back({InlineItem::Space, e, sp, measure(sp)});
					last_was_space = false;
				}
				continue;
			}
			word += ch;
			// A line may break after a hyphen inside a word (not before a number).
			if (ch == '-' && word.size() > 1 && i + 1 < content.size() &&
			    !std::isspace(static_cast<unsigned char>(content[i + 1])) &&
			    !std::isdigit(static_cast<unsigned char>(content[i + 1])) && content[i + 1] != '-' && Wraps(ws))
				flush_word();
		}
		flush_word();
		return;
	}
	if (e->GetTagName() == "br") {
		items.push_back({InlineItem::Break, e, "", 0});
		last_was_space = true;
		return;
	}
	if (IsAtomicInline(e)) {
		// Atomic inline: lay it out now (shrink-to-fit unless it has a width).
		Constraint c;
		c.cb_width = cb_width;
		c.available = cb_width;
		c.shrink_to_fit = true;
		float width = 0;
		if (!measure_only || !AtomicMarginWidth(e, c, width)) {
			LayoutBox(e, c);
			width = e->Meta().box.GetSize(BoxArea::Margin).x;
		}
		items.push_back({InlineItem::Atomic, e, "", width});
		last_was_space = false;
		return;
	}
	Edges ed = ComputeEdges(e, cb_width);
	// Measuring leaves the boxes alone: a block that a later layout keeps keeps its inline boxes.
	if (!measure_only)
		StoreEdges(e, ed, {});
	items.push_back({InlineItem::OpenSpacer, e, "", ed.margin[L] + ed.border[L] + ed.padding[L]});
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		CollectItems(e->GetChild(i), items, last_was_space, word_start, cb_width, measure_only);
	items.push_back({InlineItem::CloseSpacer, e, "", ed.margin[R] + ed.border[R] + ed.padding[R]});
}

struct PlacedItem {
	const InlineItem* item;
	float x;
};

void FontBox(Element* e, float& above, float& below) {
	const ComputedValues& cv = e->Meta().computed;
	FontLineBox(e->Meta().font, cv.font_size, cv.line_height, above, below);
}

// The content area of an inline box's font (whole-pixel ascent and descent).
void ContentArea(Element* e, float& ascent, float& descent) {
	FontFaceHandle* f = e->Meta().font;
	float size = e->Meta().computed.font_size;
	ascent = f ? FontAscent(f) : std::round(size * 0.8f);
	descent = f ? FontDescent(f) : std::round(size * 0.2f);
}

struct Rect {
	float x0 = kHuge, y0 = kHuge, x1 = -kHuge, y1 = -kHuge;
	bool Empty() const { return x0 > x1; }
	void Add(float ax0, float ay0, float ax1, float ay1) {
		x0 = std::min(x0, ax0);
		y0 = std::min(y0, ay0);
		x1 = std::max(x1, ax1);
		y1 = std::max(y1, ay1);
	}
};

// A run of collapsible white space alone makes no line.
bool RunHasContent(const std::vector<InlineItem>& items) {
	for (const InlineItem& it : items)
		if (it.kind == InlineItem::Text || it.kind == InlineItem::Atomic || it.kind == InlineItem::Break ||
		    (it.kind == InlineItem::Space && !CollapsesSpaces(it.element->Meta().computed.white_space)))
			return true;
	return false;
}

// The lines a run breaks into: the items placed on each (x from the line's start) and its width.
struct InlineLines {
	std::vector<std::vector<PlacedItem>> lines;
	std::vector<float> widths;
};

// Breaks the items into lines no wider than `avail_width` where their white space lets them wrap.
InlineLines BreakIntoLines(const std::vector<InlineItem>& items, float avail_width) {
	InlineLines result;
	auto& lines = result.lines;
	auto& line_widths = result.widths;
	lines.resize(1);
	line_widths.assign(1, 0.f);
	float x = 0;
	// Text, spaces and atomic boxes on the current line (edges of inline boxes do not count).
	std::size_t line_content = 0;
	auto place = [&](const InlineItem* item, float at) {
		lines.back().push_back({item, at});
		line_content += item->kind == InlineItem::Text || item->kind == InlineItem::Atomic || item->kind == InlineItem::Space;
	};
	auto new_line = [&]() {
		// Trailing collapsible spaces hang off the end of the line.
		auto& line = lines.back();
		while (!line.empty() && line.back().item->kind == InlineItem::Space &&
		       CollapsesSpaces(line.back().item->element->Meta().computed.white_space)) {
			x -= line.back().item->width;
			line.pop_back();
		}
		line_widths.back() = x;
		lines.emplace_back();
		line_widths.push_back(0);
		x = 0;
		line_content = 0;
	};
	for (std::size_t i = 0; i < items.size(); ++i) {
		const InlineItem& it = items[i];
		bool line_empty = line_content == 0;
		switch (it.kind) {
		case InlineItem::Break:
			place(&it, x);
			new_line();
			break;
		case InlineItem::Space:
			if (line_empty && CollapsesSpaces(it.element->Meta().computed.white_space))
				break; // no collapsible space at the start of a line
			place(&it, x);
			x += it.width;
			break;
		case InlineItem::Text:
		case InlineItem::Atomic: {
			bool wraps = Wraps((it.kind == InlineItem::Text   ? it.element
			                    : it.element->GetParentNode() ? it.element->GetParentNode()
			                                                  : it.element)
			                       ->Meta()
			                       .computed.white_space);
			// Width up to the next break opportunity (a word glued to following spacers).
			float w = it.width;
			for (std::size_t k = i + 1; k < items.size() && items[k].kind == InlineItem::CloseSpacer; ++k)
				w += items[k].width;
			if (wraps && !line_empty && x + w > avail_width + 0.01f) {
				// An inline box's opening edge moves to the next line with its first word.
				std::vector<const InlineItem*> carried;
				while (!lines.back().empty() && lines.back().back().item->kind == InlineItem::OpenSpacer) {
					carried.push_back(lines.back().back().item);
					x -= lines.back().back().item->width;
					lines.back().pop_back();
				}
				new_line();
				for (auto spacer = carried.rbegin(); spacer != carried.rend(); ++spacer) {
					place(*spacer, x);
					x += (*spacer)->width;
				}
			}
			place(&it, x);
			x += it.width;
			break;
		}
		case InlineItem::OpenSpacer:
		case InlineItem::CloseSpacer:
			place(&it, x);
			x += it.width;
			break;
		}
	}
	new_line();
	lines.pop_back();
	line_widths.pop_back();
	// A break at the very end ends the last line without starting another: what follows it
	// (closing edges of inline boxes) stays on the line it ended.
	auto line_has_content = [](const std::vector<PlacedItem>& line) {
		return std::any_of(line.begin(), line.end(), [](const PlacedItem& p) {
			return p.item->kind != InlineItem::OpenSpacer && p.item->kind != InlineItem::CloseSpacer;
		});
	};
	if (lines.size() >= 2 && !line_has_content(lines.back()) && !lines[lines.size() - 2].empty() &&
	    lines[lines.size() - 2].back().item->kind == InlineItem::Break) {
		auto& previous = lines[lines.size() - 2];
		float end = line_widths[lines.size() - 2];
		for (const PlacedItem& p : lines.back()) {
			previous.push_back({p.item, end + p.x});
			line_widths[lines.size() - 2] += p.item->width;
		}
		lines.pop_back();
		line_widths.pop_back();
	}
	return result;
}

// How far a line reaches above and below its baseline: the root's strut, and the font boxes of
// its text and the margin boxes of its atomic boxes.
void LineExtent(const std::vector<PlacedItem>& line, float strut_above, float strut_below, float& above, float& below) {
	above = strut_above;
	below = strut_below;
	for (const PlacedItem& p : line) {
		if (p.item->kind == InlineItem::Text || p.item->kind == InlineItem::Space) {
			float a, b;
			FontBox(p.item->element, a, b);
			above = std::max(above, a);
			below = std::max(below, b);
		} else if (p.item->kind == InlineItem::Atomic) {
			float a = AtomicAscent(p.item->element);
			above = std::max(above, a);
			below = std::max(below, p.item->element->Meta().box.GetSize(BoxArea::Margin).y - a);
		}
	}
}

// Where text-align puts a line of `width` in its box, and how much each space widens.
struct LineAlignment {
	float shift = 0;
	float extra_per_space = 0;
};
LineAlignment AlignLine(const ComputedValues& root_cv, const std::vector<PlacedItem>& line, float width, float avail_width,
                        bool last_line) {
	LineAlignment align;
	if (avail_width < kHuge) {
		// A line wider than its box starts at the left edge, whatever the alignment.
		if (root_cv.text_align == Style::TextAlign::Right)
			align.shift = std::max(0.f, avail_width - width);
		else if (root_cv.text_align == Style::TextAlign::Center)
			align.shift = std::max(0.f, (avail_width - width) * 0.5f);
	}
	// Justified lines (all but the last and those ended by a break) widen their spaces.
	bool ends_with_break = !line.empty() && line.back().item->kind == InlineItem::Break;
	if (root_cv.text_align == Style::TextAlign::Justify && avail_width < kHuge && !last_line && !ends_with_break) {
		int spaces = 0;
		for (const PlacedItem& p : line)
			spaces += p.item->kind == InlineItem::Space;
		if (spaces > 0 && avail_width > width)
			align.extra_per_space = (avail_width - width) / float(spaces);
	}
	return align;
}

// Inline elements whose box continues across lines, innermost last, each with what it covers on
// the current line: `inner` is what was placed while it was open, `own` the same with its own
// edges taken without their margins. An inner box's extent passes to the box around it when it
// closes or the line ends, so each placed item is counted once, however deep.
class OpenInlineBoxes {
public:
	void Open(Element* element) {
		open.push_back({element, 0, 0, 0, 0, false});
		open.back().Reset();
	}
	// An item placed from x0 to x1 widens the innermost open box.
	void Extend(const PlacedItem& p, float x0, float x1) {
		if (open.empty())
			return;
		OpenBox& box = open.back();
		float left = x0, right = x1;
		box.inner_x0 = std::min(box.inner_x0, left);
		box.inner_x1 = std::max(box.inner_x1, std::max(left, right));
		if (p.item->element == box.element && p.item->kind == InlineItem::OpenSpacer)
			left += box.element->Meta().box.GetEdge(BoxArea::Margin, BoxEdge::Left);
		if (p.item->element == box.element && p.item->kind == InlineItem::CloseSpacer)
			right -= box.element->Meta().box.GetEdge(BoxArea::Margin, BoxEdge::Right);
		box.own_x0 = std::min(box.own_x0, left);
		box.own_x1 = std::max(box.own_x1, std::max(left, right));
		box.touched = true;
	}
	// The innermost box closes on a line whose baseline is `baseline`.
	void Close(float baseline) {
		if (open.empty())
			return;
		FoldIntoParent(open.size() - 1);
		StoreLineBox(open.back(), baseline);
		open.pop_back();
	}
	// The line ends: boxes still open continue on the next line.
	void EndLine(float baseline) {
		for (std::size_t k = open.size(); k-- > 0;) {
			FoldIntoParent(k);
			StoreLineBox(open[k], baseline);
			open[k].Reset();
		}
	}

private:
	struct OpenBox {
		Element* element;
		float inner_x0, inner_x1, own_x0, own_x1;
		bool touched;
		void Reset() {
			inner_x0 = own_x0 = kHuge;
			inner_x1 = own_x1 = -kHuge;
			touched = false;
		}
	};
	// An inline box covers its font's content area plus its padding and border, and its content
	// horizontally (its margins stay outside): its line box, stored when it closes or the line ends.
	static void StoreLineBox(const OpenBox& open, float baseline) {
		if (!open.touched)
			return;
		float a, d;
		ContentArea(open.element, a, d);
		const Box& box = open.element->Meta().box;
		float top = box.GetEdge(BoxArea::Padding, BoxEdge::Top) + box.GetEdge(BoxArea::Border, BoxEdge::Top);
		float bottom = box.GetEdge(BoxArea::Padding, BoxEdge::Bottom) + box.GetEdge(BoxArea::Border, BoxEdge::Bottom);
		open.element->Meta().line_boxes.push_back({{open.own_x0, baseline - a - top}, {open.own_x1, baseline + d + bottom}});
	}
	// Passes the extent of the box at `index` to the one around it.
	void FoldIntoParent(std::size_t index) {
		if (index == 0)
			return;
		const OpenBox& inner = open[index];
		OpenBox& outer = open[index - 1];
		outer.inner_x0 = std::min(outer.inner_x0, inner.inner_x0);
		outer.inner_x1 = std::max(outer.inner_x1, inner.inner_x1);
		outer.own_x0 = std::min(outer.own_x0, inner.inner_x0);
		outer.own_x1 = std::max(outer.own_x1, inner.inner_x1);
		outer.touched |= inner.touched;
	}
	std::vector<OpenBox> open;
};

// Gives each item of one line its place: text fragments, atomic boxes' offsets, the edges of
// inline boxes and their line boxes. `left` is the line's start in root coordinates.
void PlaceLine(const std::vector<PlacedItem>& line, float left, const LineAlignment& align, float line_top, float above,
               OpenInlineBoxes& open_inline) {
	float baseline = line_top + above;
	int spaces_before = 0;
	for (const PlacedItem& p : line) {
		Element* el = p.item->element;
		ElementMeta& m = el->Meta();
		float px = left + align.shift + p.x + align.extra_per_space * float(spaces_before);
		spaces_before += p.item->kind == InlineItem::Space;
		if (p.item->kind == InlineItem::OpenSpacer)
			open_inline.Open(el);
		open_inline.Extend(p, px, px + p.item->width);
		if (p.item->kind == InlineItem::CloseSpacer)
			open_inline.Close(baseline);
		if (p.item->kind == InlineItem::Text || p.item->kind == InlineItem::Space) {
			float a, b;
			FontBox(el, a, b);
			float top = baseline - a;
			// Merge with the element's previous fragment when it continues on the same line.
			if (!m.fragments.empty() && m.fragments.back().position.y == top &&
			    std::fabs(m.fragments.back().position.x + m.fragments.back().width - px) < 0.01f) {
				m.fragments.back().text += p.item->text;
				m.fragments.back().width += p.item->width;
			} else
				m.fragments.push_back({p.item->text, {px, top}, p.item->width, a});
		} else if (p.item->kind == InlineItem::Atomic) {
			m.relative_offset = Vector2f(px + m.box.GetEdge(BoxArea::Margin, BoxEdge::Left),
			                             baseline - AtomicAscent(el) + m.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
		} else if (p.item->kind == InlineItem::OpenSpacer || p.item->kind == InlineItem::CloseSpacer) {
			// Inline boxes extend over the lines their content is on; record the edge.
			m.fragments.push_back({"", {px, baseline - above}, p.item->width, 0});
		} else if (p.item->kind == InlineItem::Break) {
			if (m.fragments.empty())
				m.fragments.push_back({"", {px, line_top}, 0, 0});
		}
	}
	open_inline.EndLine(baseline);
}

// Lays out a run of inline-level children of `root` as lines starting at `y` in root's border-box
// coordinates; each line starts at `x_origin` and is `avail_width` wide.
LineResult LayoutInlineRun(Element* root, const std::vector<Element*>& run, float avail_width, float y, float x_origin,
                           bool measure_only) {
	LineResult result;
	std::vector<InlineItem> items;
	bool last_space = true;
	WordBoundaryState word_start;
	for (Element* e : run)
		CollectItems(e, items, last_space, word_start, avail_width >= kHuge ? 0 : avail_width, measure_only);
	if (!RunHasContent(items)) {
		if (!measure_only)
			for (const InlineItem& it : items)
				if (it.kind == InlineItem::Text || it.kind == InlineItem::Space) {
					it.element->Meta().fragments.clear();
					it.element->Meta().box = Box();
					it.element->Meta().relative_offset = Vector2f(x_origin, y);
				}
		return result;
	}

	float strut_above, strut_below;
	FontBox(root, strut_above, strut_below);
	const InlineLines broken = BreakIntoLines(items, avail_width);
	float line_top = y;
	OpenInlineBoxes open_inline;
	for (std::size_t li = 0; li < broken.lines.size(); ++li) {
		const auto& line = broken.lines[li];
		float above, below;
		LineExtent(line, strut_above, strut_below, above, below);
		float width = broken.widths[li];
		result.max_line_width = std::max(result.max_line_width, width);
		if (!measure_only) {
			const bool last_line = li + 1 == broken.lines.size();
			PlaceLine(line, x_origin, AlignLine(root->Meta().computed, line, width, avail_width, last_line), line_top, above,
			          open_inline);
		}
		line_top += above + below;
		result.last_baseline = line_top - below;
	}
	result.height = line_top - y;
	return result;
}

// After a run is placed: turns the fragments (in root coordinates) into boxes and offsets.
// Returns the element's extent in root coordinates; its offset becomes relative to `parent_origin`.
Rect FinishInline(Element* e, Vector2f parent_origin) {
	ElementMeta& m = e->Meta();
	Rect r;
	if (IsDisplayNone(e) || IsOutOfFlow(e))
		return r;
	if (IsAtomicInline(e)) {
		Vector2f size = m.box.GetSize(BoxArea::Border);
		r.Add(m.relative_offset.x, m.relative_offset.y, m.relative_offset.x + size.x, m.relative_offset.y + size.y);
		m.relative_offset = m.relative_offset - parent_origin;
		return r;
	}
	if (!IsText(e) && e->GetTagName() != "br") {
		// An inline box is the union of its boxes on each line; without any, of its children.
		m.fragments.clear();
		for (const Rectanglef& lb : m.line_boxes)
			r.Add(lb.p0.x, lb.p0.y, lb.p1.x, lb.p1.y);
		Rect children;
		for (int i = 0; i < e->GetNumChildren(true); ++i) {
			Rect c = FinishInline(e->GetChild(i), Vector2f());
			if (!c.Empty())
				children.Add(c.x0, c.y0, c.x1, c.y1);
		}
		if (r.Empty())
			r = children;
		Vector2f origin = r.Empty() ? parent_origin : Vector2f(r.x0, r.y0);
		for (int i = 0; i < e->GetNumChildren(true); ++i)
			e->GetChild(i)->Meta().relative_offset -= origin;
		for (Rectanglef& lb : m.line_boxes) {
			lb.p0 -= origin;
			lb.p1 -= origin;
		}
		m.box = Box(r.Empty() ? Vector2f() : Vector2f(r.x1 - r.x0, r.y1 - r.y0));
		m.relative_offset = origin - parent_origin;
		return r;
	}
	for (const TextFragment& f : m.fragments)
		r.Add(f.position.x, f.position.y, f.position.x + f.width, f.position.y + m.computed.line_height);
	Vector2f origin = r.Empty() ? parent_origin : Vector2f(r.x0, r.y0);
	for (TextFragment& f : m.fragments)
		f.position -= origin;
	m.box = Box(r.Empty() ? Vector2f() : Vector2f(r.x1 - r.x0, r.y1 - r.y0));
	m.relative_offset = origin - parent_origin;
	return r;
}

void ClearFragments(Element* e) {
	e->Meta().fragments.clear();
	e->Meta().line_boxes.clear();
	if (e->Meta().computed.display == Style::Display::Inline && !IsText(e))
		for (int i = 0; i < e->GetNumChildren(true); ++i)
			ClearFragments(e->GetChild(i));
}

// ============================================================================================
// [SECTION] Block flow
// ============================================================================================

bool is_cb_root_document(Element* e) { return dynamic_cast<ElementDocument*>(e) != nullptr; }

void ApplyRelativeOffset(Element* e, float cb_w, float cb_h) {
	const ComputedValues& cv = e->Meta().computed;
	if (cv.position != Style::Position::Relative)
		return;
	Vector2f d;
	if (!cv.inset[L].IsAuto())
		d.x = cv.inset[L].Resolve(cb_w);
	else if (!cv.inset[R].IsAuto())
		d.x = -cv.inset[R].Resolve(cb_w);
	if (!cv.inset[T].IsAuto())
		d.y = cv.inset[T].Resolve(cb_h < 0 ? 0 : cb_h);
	else if (!cv.inset[B].IsAuto())
		d.y = -cv.inset[B].Resolve(cb_h < 0 ? 0 : cb_h);
	e->Meta().relative_offset += d;
}

void QueueAbsolute(Element* child, Element* parent, Vector2f static_position) {
	if (g_state && !g_state->absolute_stack.empty())
		g_state->absolute_stack.back()->push_back({child, parent, static_position});
}

// Children that take no part in a flow: display none (emptied), scrollbars (left alone) and
// absolutely positioned ones (queued for their containing block). True when `c` was handled.
bool SkipOutOfFlowChild(Element* c, Element* parent, Vector2f static_position) {
	if (IsDisplayNone(c)) {
		if (!c->Meta().is_scrollbar)
			ClearLayout(c);
		return true;
	}
	if (IsOutOfFlow(c)) {
		QueueAbsolute(c, parent, static_position);
		return true;
	}
	return false;
}

// Adjoining margins collapse to the largest positive one plus the most negative one.
struct MarginSum {
	float positive = 0, negative = 0;
	void Add(float margin) {
		positive = std::max(positive, margin);
		negative = std::min(negative, margin);
	}
	float Value() const { return positive + negative; }
};

// A block in the flow whose top and bottom margins adjoin: no height, no padding or border
// between them, no line boxes and not a formatting context of its own.
bool CollapsesThrough(Element* c) {
	const ElementMeta& m = c->Meta();
	const ComputedValues& cv = m.computed;
	if (cv.display != Style::Display::Block || cv.overflow_x != Style::Overflow::Visible ||
	    cv.overflow_y != Style::Overflow::Visible)
		return false;
	Vector2f replaced;
	if (IsReplaced(c, replaced) || m.box.GetSize(BoxArea::Border).y != 0)
		return false;
	if (!(cv.height.IsAuto() || (cv.height.type == LengthValue::Px && cv.height.value == 0)))
		return false;
	if (!(cv.min_height.IsAuto() || cv.min_height.value == 0))
		return false;
	return m.box.GetEdge(BoxArea::Padding, BoxEdge::Top) == 0 && m.box.GetEdge(BoxArea::Border, BoxEdge::Top) == 0 &&
	       m.box.GetEdge(BoxArea::Padding, BoxEdge::Bottom) == 0 && m.box.GetEdge(BoxArea::Border, BoxEdge::Bottom) == 0;
}

// Lays out the children of a block container; returns the content height.
// Margins that collapse through the container: the first child's top margin when nothing
// separates it from the container's top edge, and the last child's bottom margin likewise.
struct Collapse {
	bool top = false, bottom = false;
	bool absorbed_top = false, absorbed_bottom = false;
	MarginSum top_margin, bottom_margin;
};

float LayoutBlockChildren(Element* e, const Edges& ed, float content_w, float content_h, Collapse& collapse) {
	float origin_x = ed.border[L] + ed.padding[L];
	float origin_y = ed.border[T] + ed.padding[T];
	float y = 0;
	MarginSum pending;
	bool placed_any = false, last_was_block = false;
	float max_right = 0;
	float last_baseline = -1;
	std::vector<Element*> run;
	auto flush = [&]() {
		if (run.empty())
			return;
		for (Element* r : run)
			ClearFragments(r);
		LineResult lr = LayoutInlineRun(e, run, content_w, origin_y + y + pending.Value(), origin_x, false);
		if (lr.last_baseline >= 0)
			last_baseline = lr.last_baseline;
		if (lr.height > 0) {
			y += pending.Value() + lr.height;
			pending = {};
			placed_any = true;
			last_was_block = false;
		}
		for (Element* r : run)
			FinishInline(r, Vector2f());
		max_right = std::max(max_right, lr.max_line_width);
		run.clear();
	};
	int n = e->GetNumChildren(true);
	for (int i = 0; i < n; ++i) {
		Element* c = e->GetChild(i);
		if (SkipOutOfFlowChild(c, e, Vector2f(origin_x, origin_y + y + pending.Value())))
			continue;
		if (!IsBlockLevel(c)) {
			run.push_back(c);
			continue;
		}
		flush();
		Constraint cc;
		cc.cb_width = content_w;
		cc.cb_height = content_h;
		cc.available = content_w;
		cc.in_block_flow = true;
		LayoutBox(c, cc);
		ElementMeta& m = c->Meta();
		float mt = m.box.GetEdge(BoxArea::Margin, BoxEdge::Top);
		float mb = m.box.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
		bool through = CollapsesThrough(c);
		float top;
		if (!placed_any && collapse.top) {
			// The first child's top margin becomes part of the container's (and so does the
			// bottom margin of a child that the margins collapse through).
			collapse.absorbed_top = true;
			collapse.top_margin.Add(mt);
			if (through)
				collapse.top_margin.Add(mb);
			top = 0;
			placed_any = !through;
			if (!through)
				pending = {};
		} else {
			MarginSum before = pending;
			before.Add(mt);
			top = y + before.Value();
			placed_any = true;
			if (through)
				pending = before;
		}
		last_was_block = true;
		m.relative_offset = Vector2f(origin_x + m.box.GetEdge(BoxArea::Margin, BoxEdge::Left), origin_y + top);
		ApplyRelativeOffset(c, content_w, content_h);
		if (through)
			pending.Add(mb);
		else {
			y = top + m.box.GetSize(BoxArea::Border).y;
			pending = {};
			pending.Add(mb);
		}
		if (m.baseline >= 0)
			last_baseline = origin_y + top + m.baseline;
		max_right = std::max(max_right, m.box.GetSize(BoxArea::Margin).x);
	}
	flush();
	e->Meta().scroll_size.x = max_right + ed.padding[L] + ed.padding[R];
	e->Meta().baseline = last_baseline;
	if (collapse.bottom && last_was_block) {
		collapse.absorbed_bottom = true;
		collapse.bottom_margin = pending;
		return y;
	}
	return y + pending.Value();
}

// ============================================================================================
// [SECTION] Absolute positioning
// ============================================================================================

void LayoutAbsolute(const AbsoluteEntry& entry, Element* cb_element) {
	Element* e = entry.element;
	ElementMeta& cbm = cb_element->Meta();
	Vector2f cb_origin(cbm.box.GetEdge(BoxArea::Border, BoxEdge::Left), cbm.box.GetEdge(BoxArea::Border, BoxEdge::Top));
	Vector2f cb_size = cbm.box.GetSize(BoxArea::Padding);
	if (is_cb_root_document(cb_element) && g_state) {
		// The initial containing block: the viewport, with the document's margin box at its origin.
		cb_origin = Vector2f(-cbm.box.GetEdge(BoxArea::Margin, BoxEdge::Left), -cbm.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
		cb_size = g_state->viewport;
	}
	const ComputedValues& cv = e->Meta().computed;
	Edges ed = ComputeEdges(e, cb_size.x);
	float pb_h = ed.PaddingBorderH(), pb_v = ed.PaddingBorderV();
	float inset[4];
	bool auto_inset[4];
	for (int i = 0; i < 4; ++i) {
		auto_inset[i] = cv.inset[i].IsAuto();
		inset[i] = cv.inset[i].Resolve((i == T || i == B) ? cb_size.y : cb_size.x);
	}
	// Static position in the containing block's padding-box coordinates.
	Vector2f parent_in_cb;
	for (Element* p = entry.static_parent; p && p != cb_element; p = p->GetParentNode())
		parent_in_cb += p->Meta().relative_offset;
	Vector2f static_pos = parent_in_cb + entry.static_position - cb_origin;

	auto margin_or_zero = [&](int i) { return ed.margin_auto[i] ? 0.f : ed.margin[i]; };
	// Width.
	float w = SpecifiedContent(cv.width, cb_size.x, pb_h, cv.box_sizing);
	float border_w;
	if (!std::isnan(w))
		border_w = ClampContent(w, cv.min_width, cv.max_width, cb_size.x, pb_h, cv.box_sizing) + pb_h;
	else if (!auto_inset[L] && !auto_inset[R])
		border_w = ClampContent(cb_size.x - inset[L] - inset[R] - margin_or_zero(L) - margin_or_zero(R) - pb_h, cv.min_width,
		                        cv.max_width, cb_size.x, pb_h, cv.box_sizing) +
		           pb_h;
	else {
		float avail =
			cb_size.x - (auto_inset[L] ? 0 : inset[L]) - (auto_inset[R] ? 0 : inset[R]) - margin_or_zero(L) - margin_or_zero(R);
		border_w = ShrinkToFit(e, avail, cb_size.x);
	}
	// Horizontal auto margins centre the box when both insets and the width are fixed.
	if (!auto_inset[L] && !auto_inset[R]) {
		float space = cb_size.x - inset[L] - inset[R] - border_w;
		if (ed.margin_auto[L] && ed.margin_auto[R]) {
			ed.margin[L] = ed.margin[R] = std::max(0.f, space * 0.5f);
		} else if (ed.margin_auto[L])
			ed.margin[L] = space - ed.margin[R];
		else if (ed.margin_auto[R])
			ed.margin[R] = space - ed.margin[L];
	} else {
		if (ed.margin_auto[L])
			ed.margin[L] = 0;
		if (ed.margin_auto[R])
			ed.margin[R] = 0;
	}
	// Height.
	float h = SpecifiedContent(cv.height, cb_size.y, pb_v, cv.box_sizing);
	float border_h = kIndefinite;
	if (!std::isnan(h))
		border_h = ClampContent(h, cv.min_height, cv.max_height, cb_size.y, pb_v, cv.box_sizing) + pb_v;
	else if (!auto_inset[T] && !auto_inset[B])
		border_h = ClampContent(cb_size.y - inset[T] - inset[B] - margin_or_zero(T) - margin_or_zero(B) - pb_v, cv.min_height,
		                        cv.max_height, cb_size.y, pb_v, cv.box_sizing) +
		           pb_v;

	Constraint c;
	c.cb_width = cb_size.x;
	c.cb_height = cb_size.y;
	c.available = border_w;
	c.fixed_border_width = border_w;
	c.fixed_border_height = border_h;
	LayoutBox(e, c);
	ElementMeta& m = e->Meta();
	border_h = m.box.GetSize(BoxArea::Border).y;
	if (!auto_inset[T] && !auto_inset[B]) {
		float space = cb_size.y - inset[T] - inset[B] - border_h;
		if (ed.margin_auto[T] && ed.margin_auto[B])
			ed.margin[T] = ed.margin[B] = std::max(0.f, space * 0.5f);
		else if (ed.margin_auto[T])
			ed.margin[T] = space - ed.margin[B];
		else if (ed.margin_auto[B])
			ed.margin[B] = space - ed.margin[T];
	} else {
		if (ed.margin_auto[T])
			ed.margin[T] = 0;
		if (ed.margin_auto[B])
			ed.margin[B] = 0;
	}
	for (int i = 0; i < 4; ++i)
		m.box.SetEdge(BoxArea::Margin, BoxEdge(i), ed.margin[i]);

	Vector2f pos;
	if (!auto_inset[L])
		pos.x = inset[L] + ed.margin[L];
	else if (!auto_inset[R])
		pos.x = cb_size.x - inset[R] - ed.margin[R] - border_w;
	else
		pos.x = static_pos.x + ed.margin[L];
	if (!auto_inset[T])
		pos.y = inset[T] + ed.margin[T];
	else if (!auto_inset[B])
		pos.y = cb_size.y - inset[B] - ed.margin[B] - border_h;
	else
		pos.y = static_pos.y + ed.margin[T];
	// Offsets are relative to the parent element, which may sit inside the containing block.
	m.relative_offset = cb_origin + pos - parent_in_cb;
}

// ============================================================================================
// [SECTION] Box layout and overflow
// ============================================================================================

// Lays out what is inside `e` (text, replaced content, flex items or block flow) for a content
// box `content_w` wide (and `content_h` tall, or indefinite); returns the content height used.
// Margins that collapse through `e` are folded into `ed`.
float LayoutContent(Element* e, const Constraint& c, Edges& ed, float content_w, float content_h, bool is_replaced) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	m.fragments.clear();
	if (IsText(e)) // text placed directly in a flex container is an anonymous block of its own lines
		return LayoutInlineRun(e, {e}, content_w, 0, 0, false).height;
	if (is_replaced) {
		for (int i = 0; i < e->GetNumChildren(true); ++i)
			e->GetChild(i)->Meta().box = Box();
		return std::max(0.f, content_h);
	}
	if (IsFlexContainer(e)) {
		float natural_w = content_w;
		return LayoutFlexChildren(e, ed, content_w, content_h, natural_w);
	}
	// Only plain block boxes in a block flow let margins collapse through them.
	bool through = c.in_block_flow && cv.display != Style::Display::FlowRoot && cv.overflow_x == Style::Overflow::Visible &&
	               cv.overflow_y == Style::Overflow::Visible && !is_cb_root_document(e);
	Collapse collapse;
	collapse.top = through && ed.border[T] == 0 && ed.padding[T] == 0;
	float pb_v = ed.PaddingBorderV();
	collapse.bottom = through && ed.border[B] == 0 && ed.padding[B] == 0 && content_h < 0;
	float used_h = LayoutBlockChildren(e, ed, content_w, content_h, collapse);
	// The last child's bottom margin leaves through the bottom only when the box keeps the
	// height of its content: a min-height (or max-height) that makes it taller (or shorter)
	// keeps the margin inside, as browsers do.
	if (collapse.absorbed_bottom &&
	    ClampContent(used_h, cv.min_height, cv.max_height, c.cb_height, pb_v, cv.box_sizing) != used_h) {
		used_h += collapse.bottom_margin.Value();
		collapse.absorbed_bottom = false;
	}
	if (collapse.absorbed_top) {
		collapse.top_margin.Add(ed.margin[T]);
		ed.margin[T] = collapse.top_margin.Value();
	}
	if (collapse.absorbed_bottom) {
		collapse.bottom_margin.Add(ed.margin[B]);
		ed.margin[B] = collapse.bottom_margin.Value();
	}
	return used_h;
}

bool Clips(const ComputedValues& cv) {
	return cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
}

Rect ChildOverflow(Element* c);

// What the displayed in-flow children of `e` cover, moved by `offset`.
Rect InFlowChildrenOverflow(Element* e, Vector2f offset) {
	Rect r;
	for (int i = 0; i < e->GetNumChildren(true); ++i) {
		Element* c = e->GetChild(i);
		if (IsDisplayNone(c) || IsOutOfFlow(c))
			continue;
		Rect cr = ChildOverflow(c);
		if (!cr.Empty())
			r.Add(cr.x0 + offset.x, cr.y0 + offset.y, cr.x1 + offset.x, cr.y1 + offset.y);
	}
	return r;
}

// What a child covers in its parent's border-box coordinates: its border box and, unless it
// clips, whatever of its own descendants overflows it.
Rect ChildOverflow(Element* c) {
	const ElementMeta& m = c->Meta();
	Rect r;
	Vector2f o = m.relative_offset;
	Vector2f size = m.box.GetSize(BoxArea::Border);
	if (size.x > 0 || size.y > 0)
		r.Add(o.x, o.y, o.x + size.x, o.y + size.y);
	if (Clips(m.computed))
		return r;
	if (IsText(c) || (m.computed.display == Style::Display::Inline && !IsAtomicInline(c))) {
		// Inline boxes are not laid out on their own: look at their children.
		Rect children = InFlowChildrenOverflow(c, o);
		if (!children.Empty())
			r.Add(children.x0, children.y0, children.x1, children.y1);
		return r;
	}
	if (m.overflow.p1.x > m.overflow.p0.x || m.overflow.p1.y > m.overflow.p0.y)
		r.Add(o.x + m.overflow.p0.x, o.y + m.overflow.p0.y, o.x + m.overflow.p1.x, o.y + m.overflow.p1.y);
	return r;
}

// Records what `e` and its descendants cover (for its parent) and, for a scroll container, how
// far its content reaches. Absolutely positioned descendants count at their containing block.
void MeasureOverflow(Element* e, const std::vector<AbsoluteEntry>& absolutes) {
	ElementMeta& m = e->Meta();
	Rect content = InFlowChildrenOverflow(e, Vector2f());
	for (const AbsoluteEntry& a : absolutes) {
		Vector2f path;
		for (Element* p = a.element->GetParentNode(); p && p != e; p = p->GetParentNode())
			path += p->Meta().relative_offset;
		Rect r = ChildOverflow(a.element);
		if (!r.Empty())
			content.Add(r.x0 + path.x, r.y0 + path.y, r.x1 + path.x, r.y1 + path.y);
	}
	Vector2f size = m.box.GetSize(BoxArea::Border);
	Rect own;
	own.Add(0, 0, size.x, size.y);
	if (Clips(m.computed)) {
		if (!content.Empty()) {
			Vector2f padding_origin = m.box.GetPosition(BoxArea::Padding);
			m.scroll_size.x = std::max(m.scroll_size.x, content.x1 - padding_origin.x);
			m.scroll_size.y = std::max(m.scroll_size.y, content.y1 - padding_origin.y);
		}
	} else if (!content.Empty())
		own.Add(content.x0, content.y0, content.x1, content.y1);
	m.overflow = {{own.x0, own.y0}, {own.x1, own.y1}};
}

// The content width a box gets from its constraint before scrollbars take their room.
// `replaced` is the intrinsic size of a replaced element, else null.
float ContentWidth(Element* e, const Constraint& c, const Edges& ed, float spec_w, const Vector2f* replaced) {
	const ComputedValues& cv = e->Meta().computed;
	float pb_h = ed.PaddingBorderH();
	float content_w;
	if (c.fixed_border_width >= 0)
		content_w = std::max(0.f, c.fixed_border_width - pb_h);
	else if (!std::isnan(spec_w))
		content_w = spec_w;
	else if (replaced)
		content_w = replaced->x;
	else if (c.shrink_to_fit)
		content_w = ShrinkToFit(e, c.available - ed.H(ed.margin), c.cb_width) - pb_h;
	else
		content_w = c.available - ed.H(ed.margin) - pb_h;
	if (c.fixed_border_width < 0)
		content_w = ClampContent(content_w, cv.min_width, cv.max_width, c.cb_width, pb_h, cv.box_sizing);
	return std::max(0.f, content_w);
}

bool AtomicMarginWidth(Element* e, const Constraint& c, float& width) {
	const ComputedValues& cv = e->Meta().computed;
	Edges ed = ComputeEdges(e, c.cb_width);
	float pb_h = ed.PaddingBorderH();
	float spec_w = SpecifiedContent(cv.width, c.cb_width, pb_h, cv.box_sizing);
	// A box sized to its content widens by its vertical scrollbar, which depends on the content.
	bool width_from_content = c.fixed_border_width < 0 && std::isnan(spec_w) && c.shrink_to_fit;
	if (width_from_content && (cv.overflow_y == Style::Overflow::Auto || cv.overflow_y == Style::Overflow::Scroll))
		return false;
	Vector2f replaced;
	bool is_replaced = IsReplaced(e, replaced);
	// Summed as the stored box sums its edges.
	width = ContentWidth(e, c, ed, spec_w, is_replaced ? &replaced : nullptr) + (ed.padding[L] + ed.padding[R]) +
	        (ed.border[L] + ed.border[R]) + (ed.margin[L] + ed.margin[R]);
	return true;
}

// Lays out `e` and everything inside it (see LayoutBoxContent), unless a partial layout finds it
// as its last layout left it for this very constraint.
void LayoutBoxContent(Element* e, const Constraint& c);

// The layout `e` got for `last` is its layout for `c` too: the containing block's height only
// matters to heights given in percentages (a box's content is laid out against its own height).
bool SameLayoutFor(const ComputedValues& cv, const Constraint& last, const Constraint& c) {
	auto percent = [](const LengthValue& v) { return v.type == LengthValue::Percent; };
	Constraint other = c;
	if (!percent(cv.height) && !percent(cv.min_height) && !percent(cv.max_height))
		other.cb_height = last.cb_height;
	return other == last;
}

void LayoutBox(Element* e, const Constraint& c) {
	ElementMeta& m = e->Meta();
	if (g_state && g_state->reuse_clean_boxes && !m.layout_dirty && !m.escapes_absolutes && !m.child_layout_dirty &&
	    !m.relayout_root && m.has_constraint && SameLayoutFor(m.computed, m.constraint, c)) {
		m.constraint = c;
		m.kept_in_layout = g_state->generation;
		return;
	}
	// Absolute descendants queued for a containing block further out, which this box's own
	// layout must reach again next time.
	std::vector<AbsoluteEntry>* outer = g_state && !g_state->absolute_stack.empty() ? g_state->absolute_stack.back() : nullptr;
	const std::size_t queued = outer ? outer->size() : 0;
	LayoutBoxContent(e, c);
	m.escapes_absolutes = outer && outer->size() > queued;
	m.layout_dirty = false;
}

void LayoutBoxContent(Element* e, const Constraint& c) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	m.constraint = c;
	m.has_constraint = true;
	m.laid_out_since_positions = true;
	m.child_layout_dirty = false;
	m.relayout_root = false;
	m.fragments.clear();
	m.baseline = -1;
	Edges ed = ComputeEdges(e, c.cb_width);
	float pb_h = ed.PaddingBorderH(), pb_v = ed.PaddingBorderV();

	// Width.
	Vector2f replaced;
	bool is_replaced = IsReplaced(e, replaced);
	float spec_w = SpecifiedContent(cv.width, c.cb_width, pb_h, cv.box_sizing);
	float content_w = ContentWidth(e, c, ed, spec_w, is_replaced ? &replaced : nullptr);

	// Auto margins of block-level boxes in flow share the remaining width.
	if (c.fixed_border_width < 0 && !c.shrink_to_fit) {
		float space =
			c.available - content_w - pb_h - (ed.margin_auto[L] ? 0 : ed.margin[L]) - (ed.margin_auto[R] ? 0 : ed.margin[R]);
		if (ed.margin_auto[L] && ed.margin_auto[R])
			ed.margin[L] = ed.margin[R] = std::max(0.f, space * 0.5f);
		else if (ed.margin_auto[L])
			ed.margin[L] = std::max(0.f, space);
		else if (ed.margin_auto[R])
			ed.margin[R] = 0;
	}
	for (int i = 0; i < 4; ++i)
		if (ed.margin_auto[i] && !(i == L || i == R))
			ed.margin[i] = 0;

	// Height known up front?
	float spec_h = SpecifiedContent(cv.height, c.cb_height, pb_v, cv.box_sizing);
	float content_h = kIndefinite;
	if (c.fixed_border_height >= 0)
		content_h = std::max(0.f, c.fixed_border_height - pb_v);
	else if (!std::isnan(spec_h))
		content_h = ClampContent(spec_h, cv.min_height, cv.max_height, c.cb_height, pb_v, cv.box_sizing);
	else if (is_replaced)
		content_h =
			replaced.x > 0 && content_w != replaced.x && replaced.y > 0 ? replaced.y * content_w / replaced.x : replaced.y;

	// Scrollbars take their room from the content box: always for overflow: scroll, and for
	// overflow: auto once the content turns out not to fit.
	Vector2f thickness = ScrollbarThickness(e);
	// An automatic bar starts as it was after the last layout, which usually still holds.
	auto starts_with_bar = [&](Style::Overflow o, float last) {
		return o == Style::Overflow::Scroll || (o == Style::Overflow::Auto && last > 0);
	};
	Vector2f gutter(starts_with_bar(cv.overflow_y, m.scrollbar_gutter.x) ? thickness.x : 0.f,
	                starts_with_bar(cv.overflow_x, m.scrollbar_gutter.y) ? thickness.y : 0.f);
	bool width_from_content = c.fixed_border_width < 0 && std::isnan(spec_w) && c.shrink_to_fit;
	const float full_content_w = content_w, full_content_h = content_h;
	auto apply_gutter = [&]() {
		content_w = width_from_content ? full_content_w : std::max(0.f, full_content_w - gutter.x);
		content_h = full_content_h < 0 ? kIndefinite : std::max(0.f, full_content_h - gutter.y);
	};
	apply_gutter();

	// Absolute descendants wait for this box when it is their containing block.
	bool is_cb = IsPositioned(e) || dynamic_cast<ElementDocument*>(e) != nullptr;
	std::vector<AbsoluteEntry> absolutes;
	const Edges edges_before = ed;
	float used_h = 0;
	auto layout_content = [&]() {
		ed = edges_before;
		absolutes.clear();
		m.scroll_size = Vector2f();
		if (is_cb && g_state)
			g_state->absolute_stack.push_back(&absolutes);
		used_h = LayoutContent(e, c, ed, content_w, content_h, is_replaced);
		if (is_cb && g_state)
			g_state->absolute_stack.pop_back();
		m.scroll_size.y = used_h + ed.padding[T] + ed.padding[B];
		m.scroll_size.x = std::max(m.scroll_size.x, content_w + ed.padding[L] + ed.padding[R]);
	};
	// Stores the box, places the absolute descendants and measures what overflows.
	auto finish = [&]() {
		float final_h =
			content_h >= 0 ? content_h : ClampContent(used_h, cv.min_height, cv.max_height, c.cb_height, pb_v, cv.box_sizing);
		// The bars sit between the padding and the border.
		Edges stored = ed;
		stored.padding[R] += gutter.x;
		stored.padding[B] += gutter.y;
		m.scrollbar_gutter = gutter;
		StoreEdges(e, stored, Vector2f(content_w, final_h));
		for (const AbsoluteEntry& a : absolutes)
			LayoutAbsolute(a, e);
		MeasureOverflow(e, absolutes);
	};
	layout_content();
	finish();
	// overflow: auto shows a bar (and lays the content out again beside it) when the content
	// does not fit, and drops it when the content fits. Content that does not fit without the
	// bar keeps it, even when it fits beside it: the result does not depend on whether the last
	// layout had a bar.
	bool needs_bar[2] = {false, false};
	for (int pass = 0; pass < 3; ++pass) {
		Vector2f client = m.box.GetSize(BoxArea::Padding) - gutter;
		Vector2f wanted = gutter;
		const bool over_y = m.scroll_size.y > client.y + 0.5f, over_x = m.scroll_size.x > client.x + 0.5f;
		needs_bar[0] = needs_bar[0] || (over_y && gutter.x == 0);
		needs_bar[1] = needs_bar[1] || (over_x && gutter.y == 0);
		if (cv.overflow_y == Style::Overflow::Auto)
			wanted.x = over_y || needs_bar[0] ? thickness.x : 0.f;
		if (cv.overflow_x == Style::Overflow::Auto)
			wanted.y = over_x || needs_bar[1] ? thickness.y : 0.f;
		if (wanted == gutter)
			break;
		gutter = wanted;
		apply_gutter();
		layout_content();
		finish();
	}
	LayoutScrollbars(e);
	// The scroll position is held to the new range once positions are placed: a box measured at
	// another size on the way (a flex item's content size) keeps where it was scrolled to.
	e->OnLayout();
}

} // namespace layout

using namespace layout;

// ============================================================================================
// [SECTION] Entry points
// ============================================================================================

namespace {
bool SameBox(const Box& a, const Box& b) {
	for (BoxArea area : {BoxArea::Margin, BoxArea::Border, BoxArea::Padding})
		for (int i = 0; i < 4; ++i)
			if (a.GetEdge(area, BoxEdge(i)) != b.GetEdge(area, BoxEdge(i)))
				return false;
	return a.GetSize() == b.GetSize();
}

// Lays `e` out again with the constraint its parent gave it last time; false when the result
// reaches outside it (another size, baseline, margins or overflow, or absolutely positioned
// descendants whose containing block is further out).
bool RelayoutRoot(Element* e) {
	ElementMeta& m = e->Meta();
	if (!m.has_constraint || !IsLayoutBoundary(e))
		return false;
	MarkPositionsDirty(e);
	Box box = m.box;
	float baseline = m.baseline;
	Rectanglef overflow = m.overflow;
	// Absolutely positioned boxes that a block further out placed last time (they may be gone).
	if (m.escapes_absolutes)
		return false;
	std::vector<AbsoluteEntry> escaped;
	g_state->absolute_stack.push_back(&escaped);
	LayoutBox(e, m.constraint);
	g_state->absolute_stack.pop_back();
	// A baseline only reaches outside through an inline-level ancestor that sits on it.
	bool baseline_matters = false;
	for (Element* a = e->GetParentNode(); a && !baseline_matters; a = a->GetParentNode())
		baseline_matters =
			a->Meta().computed.display == Style::Display::InlineBlock || a->Meta().computed.display == Style::Display::InlineFlex;
	return escaped.empty() && SameBox(box, m.box) && (!baseline_matters || baseline == m.baseline) &&
	       overflow.p0 == m.overflow.p0 && overflow.p1 == m.overflow.p1;
}

bool LayoutMarked(Element* e) {
	ElementMeta& m = e->Meta();
	if (m.relayout_root)
		return RelayoutRoot(e);
	if (!m.child_layout_dirty)
		return true;
	m.child_layout_dirty = false;
	bool ok = true;
	for (int i = 0; i < e->GetNumChildren(true) && ok; ++i)
		ok = LayoutMarked(e->GetChild(i));
	return ok;
}
} // namespace

namespace {
bool IsRowFlex(const ComputedValues& cv) {
	return cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
}
// A flex item stretched across its container's line: aligned to stretch, with an automatic cross
// size and no automatic margin across (such a margin takes the free space instead, and the item
// keeps the cross size of its content).
bool Stretched(const ComputedValues& cv, const ComputedValues& container) {
	const bool row = IsRowFlex(container);
	const LengthValue& cross = row ? cv.height : cv.width;
	const LengthValue& margin_start = cv.margin[row ? T : L];
	const LengthValue& margin_end = cv.margin[row ? B : R];
	Style::AlignItems align =
		cv.align_self == Style::AlignSelf::Auto ? container.align_items : Style::AlignItems(int(cv.align_self) - 1);
	return align == Style::AlignItems::Stretch && cross.IsAuto() && !margin_start.IsAuto() && !margin_end.IsAuto();
}
// A flex item's main size that its content does not give: a base size in pixels and no
// automatic minimum.
bool GivenMainSize(const ComputedValues& cv, bool row) {
	const LengthValue& main = row ? cv.width : cv.height;
	const LengthValue& minimum = row ? cv.min_width : cv.min_height;
	bool basis = cv.flex_basis.type == LengthValue::Px || (cv.flex_basis.IsAuto() && main.type == LengthValue::Px);
	bool automatic_minimum =
		minimum.IsAuto() && cv.overflow_x == Style::Overflow::Visible && cv.overflow_y == Style::Overflow::Visible;
	return basis && !automatic_minimum;
}

// Whether the width (height) of the containing block `p` holds whatever its content does: the
// viewport's, given in pixels, a percentage of such a size, a block's that fills such a width,
// an absolutely positioned box's taken from its own containing block, or a flex item's that
// its container sizes without its content. (Percentages of a size that follows the content
// would make a box inside follow its own content.)
bool WidthGiven(Element* p) {
	if (!p || is_cb_root_document(p))
		return true;
	const ElementMeta& m = p->Meta();
	const ComputedValues& cv = m.computed;
	Element* pp = p->GetParentNode();
	if (IsText(p))
		return false;
	const bool px = cv.width.type == LengthValue::Px;
	if (IsOutOfFlow(p))
		return px || cv.width.type == LengthValue::Percent || (!cv.inset[L].IsAuto() && !cv.inset[R].IsAuto());
	// A flex item's width in pixels along a row is only its base size: it may shrink to its
	// content's (its automatic minimum).
	if (pp && IsFlexContainer(pp)) {
		const ComputedValues& pcv = pp->Meta().computed;
		if (IsRowFlex(pcv))
			return GivenMainSize(cv, true) && WidthGiven(pp);
		return px || ((cv.width.type == LengthValue::Percent || Stretched(cv, pcv)) && WidthGiven(pp));
	}
	if (px)
		return true;
	if (cv.width.type == LengthValue::Percent)
		return WidthGiven(pp);
	if (m.constraint.shrink_to_fit || m.constraint.fixed_border_width >= 0 || !IsBlockLevel(p))
		return false;
	return pp &&
	       (is_cb_root_document(pp) || pp->Meta().computed.display == Style::Display::Block ||
	        pp->Meta().computed.display == Style::Display::FlowRoot) &&
	       WidthGiven(pp);
}

bool HeightGiven(Element* p) {
	if (!p || is_cb_root_document(p))
		return true;
	const ElementMeta& m = p->Meta();
	const ComputedValues& cv = m.computed;
	Element* pp = p->GetParentNode();
	if (IsText(p))
		return false;
	const bool px = cv.height.type == LengthValue::Px;
	if (IsOutOfFlow(p))
		return px || cv.height.type == LengthValue::Percent || (!cv.inset[T].IsAuto() && !cv.inset[B].IsAuto());
	// Likewise a flex item's height in pixels down a column.
	if (pp && IsFlexContainer(pp)) {
		const ComputedValues& pcv = pp->Meta().computed;
		if (!IsRowFlex(pcv))
			return GivenMainSize(cv, false) && HeightGiven(pp);
		if (px)
			return true;
		if (cv.height.type == LengthValue::Percent)
			return m.constraint.cb_height >= 0 && HeightGiven(pp);
		return Stretched(cv, pcv) && pcv.height.type == LengthValue::Px;
	}
	if (px)
		return true;
	return cv.height.type == LengthValue::Percent && m.constraint.cb_height >= 0 && HeightGiven(pp);
}
} // namespace

bool IsLayoutBoundary(Element* e) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	Element* parent = e->GetParentNode();
	if (!parent || !m.has_constraint || IsText(e) || IsDisplayNone(e) || is_cb_root_document(e))
		return false;
	if (cv.display != Style::Display::Block && cv.display != Style::Display::FlowRoot && cv.display != Style::Display::Flex)
		return false;
	Vector2f replaced;
	if (IsReplaced(e, replaced))
		return false;
	const LayoutConstraint& c = m.constraint;
	// Sizes that its content cannot change: in pixels, or percentages of a containing block's
	// size that the content does not give (an absolutely positioned box is no part of its
	// containing block's content).
	const bool out_of_flow = IsOutOfFlow(e);
	auto given_w = [&](const LengthValue& v) {
		return v.type == LengthValue::Px || (v.type == LengthValue::Percent && (out_of_flow || WidthGiven(parent)));
	};
	auto given_h = [&](const LengthValue& v) {
		return v.type == LengthValue::Px ||
		       (v.type == LengthValue::Percent && c.cb_height >= 0 && (out_of_flow || HeightGiven(parent)));
	};
	bool width_fixed = false, height_fixed = given_h(cv.height);
	if (out_of_flow) {
		width_fixed = given_w(cv.width) || (!cv.inset[L].IsAuto() && !cv.inset[R].IsAuto());
		height_fixed = height_fixed || (!cv.inset[T].IsAuto() && !cv.inset[B].IsAuto());
	} else if (IsFlexContainer(parent)) {
		// A flex item keeps its size when it neither grows nor shrinks and its sizes are given
		// (or it is stretched across a container whose cross size is given).
		const ComputedValues& pcv = parent->Meta().computed;
		bool row = IsRowFlex(pcv);
		if (cv.flex_grow != 0 || cv.flex_shrink != 0)
			return false;
		const LengthValue& main = row ? cv.width : cv.height;
		bool main_fixed = cv.flex_basis.IsAuto() ? (row ? given_w(main) : given_h(main)) : cv.flex_basis.type == LengthValue::Px;
		const LengthValue& cross = row ? cv.height : cv.width;
		bool stretched = Stretched(cv, pcv);
		bool cross_fixed = (row ? given_h(cross) : given_w(cross)) ||
		                   (stretched && (row ? pcv.height.type == LengthValue::Px : WidthGiven(parent)));
		width_fixed = row ? main_fixed : cross_fixed;
		height_fixed = row ? cross_fixed : main_fixed;
	} else
		// In a block flow an automatic width fills the line, whatever the content (unless the
		// container's width follows its content).
		width_fixed = (!c.shrink_to_fit && c.fixed_border_width < 0 && WidthGiven(parent)) || given_w(cv.width);
	return width_fixed && height_fixed;
}

namespace {
// Whether `e`'s layout reaches its parent only through its box: a block or flex box in a block
// flow (its width given by the container), or a flex item whose sizes along both axes the
// container does not take from its content (a given base size and minimum along the main axis,
// across it not stretched, or stretched across a given height).
bool OnlyItsBoxMatters(Element* e) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	Element* parent = e->GetParentNode();
	Vector2f replaced;
	if (!parent || !m.has_constraint || IsText(e) || IsDisplayNone(e) || IsOutOfFlow(e) || IsReplaced(e, replaced))
		return false;
	if (cv.display != Style::Display::Block && cv.display != Style::Display::FlowRoot && cv.display != Style::Display::Flex)
		return false;
	if (m.constraint.shrink_to_fit && cv.width.IsAuto())
		return false;
	const ComputedValues& pcv = parent->Meta().computed;
	if (!IsFlexContainer(parent))
		return pcv.display == Style::Display::Block || pcv.display == Style::Display::FlowRoot;
	const bool row = IsRowFlex(pcv);
	if (!GivenMainSize(cv, row))
		return false;
	return !row || !Stretched(cv, pcv) || pcv.height.type == LengthValue::Px ||
	       parent->Meta().constraint.fixed_border_height >= 0;
}

// The lowest box from `s` up to `root` (excluded) above which only boxes matter, or null.
Element* SpeculativeStart(Element* s, Element* root) {
	Element* start = s;
	for (Element* e = s; e && e != root; e = e->GetParentNode())
		if (!OnlyItsBoxMatters(e))
			start = e->GetParentNode();
	return start == root ? nullptr : start;
}
} // namespace

bool LayoutSpeculatively(ElementDocument* document, Vector2f viewport) {
	ElementMeta& dm = document->Meta();
	Element* s = dm.speculative_box;
	if (!s || s->GetOwnerDocument() != document)
		return false;
	// The root the change marked: a box that keeps its size, else the document.
	Element* root = s->GetParentNode();
	while (root && root != document && !root->Meta().relayout_root)
		root = root->GetParentNode();
	if (!root || (root == document) != dm.full_layout)
		return false;
	s = SpeculativeStart(s, root);
	if (!s)
		return false;
	LayoutState state;
	state.viewport = viewport;
	state.reuse_clean_boxes = true;
	LayoutState* previous = g_state;
	g_state = &state;
	ElementMeta& m = s->Meta();
	Box box = m.box;
	float baseline = m.baseline;
	Rectanglef overflow = m.overflow;
	// Absolutely positioned boxes placed by a block further out, before or now, are that block's
	// to place (or to drop).
	const bool escaped_before = m.escapes_absolutes;
	std::vector<AbsoluteEntry> escaped;
	state.absolute_stack.push_back(&escaped);
	LayoutBox(s, m.constraint);
	state.absolute_stack.pop_back();
	g_state = previous;
	if (escaped_before || !escaped.empty() || !SameBox(box, m.box) || baseline != m.baseline || overflow.p0 != m.overflow.p0 ||
	    overflow.p1 != m.overflow.p1)
		return false;
	// Nothing around it changed: the marks on the way to the root go.
	for (Element* a = s->GetParentNode(); a; a = a->GetParentNode()) {
		a->Meta().layout_dirty = false;
		if (a == root)
			break;
	}
	root->Meta().relayout_root = false;
	for (Element* a = root; a; a = a->GetParentNode())
		a->Meta().child_layout_dirty = false;
	dm.full_layout = false;
	MarkPositionsDirty(s);
	return true;
}

bool LayoutDirtyRoots(ElementDocument* document, Vector2f viewport) {
	LayoutState state;
	state.viewport = viewport;
	state.reuse_clean_boxes = true;
	LayoutState* previous = g_state;
	g_state = &state;
	bool ok = LayoutMarked(document);
	g_state = previous;
	return ok;
}

void LayoutDocument(ElementDocument* document, Vector2f viewport, bool reuse_clean_boxes) {
	LayoutState state;
	state.viewport = viewport;
	state.reuse_clean_boxes = reuse_clean_boxes;
	LayoutState* previous = g_state;
	g_state = &state;
	Constraint c;
	c.cb_width = viewport.x;
	c.cb_height = viewport.y;
	c.available = viewport.x;
	LayoutBox(document, c);
	document->Meta().relative_offset = Vector2f();
	g_state = previous;
}

namespace {
Matrix4f BuildTransform(Element* e, Vector2f origin) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	Vector2f size = m.box.GetSize(BoxArea::Border);
	Vector2f pivot(origin.x + cv.transform_origin_x.Resolve(size.x), origin.y + cv.transform_origin_y.Resolve(size.y));
	Matrix4f t;
	for (const TransformPrimitive& p : cv.transform->GetPrimitives()) {
		auto len = [&](const NumericValue& v, float base) {
			switch (v.unit) {
			case Unit::PERCENT: return v.number * base * 0.01f;
			case Unit::DP: {
				Context* ctx = e->GetContext();
				return v.number * (ctx ? ctx->GetDensityIndependentPixelRatio() : 1.f);
			}
			case Unit::EM: return v.number * cv.font_size;
			default: return v.number;
			}
		};
		switch (p.type) {
		case TransformPrimitive::TRANSLATEX: t = t * Matrix4f::Translate(len(p.values[0], size.x), 0); break;
		case TransformPrimitive::TRANSLATEY: t = t * Matrix4f::Translate(0, len(p.values[0], size.y)); break;
		case TransformPrimitive::TRANSLATE2D:
			t = t * Matrix4f::Translate(len(p.values[0], size.x), len(p.values[1], size.y));
			break;
		case TransformPrimitive::SCALEX: t = t * Matrix4f::Scale(p.values[0].number, 1); break;
		case TransformPrimitive::SCALEY: t = t * Matrix4f::Scale(1, p.values[0].number); break;
		case TransformPrimitive::SCALE2D: t = t * Matrix4f::Scale(p.values[0].number, p.values[1].number); break;
		case TransformPrimitive::ROTATE2D: {
			float a = p.values[0].number;
			if (p.values[0].unit != Unit::RAD)
				a = a * 3.14159265358979f / 180.f;
			t = t * Matrix4f::RotateZ(a);
			break;
		}
		}
	}
	return Matrix4f::Translate(pivot.x, pivot.y) * t * Matrix4f::Translate(-pivot.x, -pivot.y);
}
} // namespace

namespace {
// Elements inside one that is not displayed report no position.
void ClearAbsolutePositions(Element* e) {
	ElementMeta& m = e->Meta();
	m.absolute_offset = Vector2f();
	m.has_transform = false;
	m.has_clip = false;
	m.positions_root = m.child_positions_dirty = false;
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		ClearAbsolutePositions(e->GetChild(i));
}
} // namespace

void UpdateAbsolutePositions(Element* e, Vector2f parent_origin, const Matrix4f* parent_transform, const Rectanglef* clip) {
	ElementMeta& m = e->Meta();
	const bool marked = m.positions_root || m.child_positions_dirty;
	m.positions_root = m.child_positions_dirty = false;
	if (m.computed.display == Style::Display::None && !m.is_scrollbar) {
		ClearAbsolutePositions(e);
		return;
	}
	// Keep the scroll position inside the range of the box's final layout.
	if (m.scroll_offset != Vector2f()) {
		Vector2f client = m.box.GetSize(BoxArea::Padding) - m.scrollbar_gutter;
		Vector2f held(std::clamp(m.scroll_offset.x, 0.f, std::max(0.f, m.scroll_size.x - client.x)),
		              std::clamp(m.scroll_offset.y, 0.f, std::max(0.f, m.scroll_size.y - client.y)));
		if (held != m.scroll_offset) {
			m.scroll_offset = held;
			PositionScrollbarBars(e);
		}
	}
	Element* parent = e->GetParentNode();
	// Content moves with the parent's scroll position; its scrollbars stay put.
	Vector2f scroll = parent && !m.is_scrollbar ? parent->Meta().scroll_offset : Vector2f();
	const Vector2f offset = parent ? parent_origin + m.relative_offset - scroll : m.relative_offset;
	// A box that kept its layout since its positions were worked out, reached the way it was
	// then, keeps every position inside it (a transform of its own is built again, as it may be
	// new).
	if (m.kept_in_layout == g_layout_generation.load(std::memory_order_relaxed) && !m.laid_out_since_positions && !marked &&
	    !m.computed.transform && offset == m.absolute_offset &&
	    (clip ? m.has_clip && clip->p0 == m.clip.p0 && clip->p1 == m.clip.p1 : !m.has_clip) &&
	    (parent_transform ? m.has_transform && m.transform == *parent_transform : !m.has_transform))
		return;
	m.laid_out_since_positions = false;
	m.absolute_offset = offset;
	m.has_transform = false;
	if (m.computed.transform) {
		m.transform = BuildTransform(e, m.absolute_offset);
		if (parent_transform)
			m.transform = *parent_transform * m.transform;
		m.has_transform = true;
	} else if (parent_transform) {
		m.transform = *parent_transform;
		m.has_transform = true;
	}
	m.has_clip = clip != nullptr;
	if (clip)
		m.clip = *clip;
	Rectanglef child_clip;
	const Rectanglef* child_clip_ptr = clip;
	const ComputedValues& cv = m.computed;
	if (cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible) {
		Vector2f p0 = m.absolute_offset + m.box.GetPosition(BoxArea::Padding);
		child_clip = {p0, p0 + m.box.GetSize(BoxArea::Padding)};
		if (clip) {
			child_clip.p0.x = std::max(child_clip.p0.x, clip->p0.x);
			child_clip.p0.y = std::max(child_clip.p0.y, clip->p0.y);
			child_clip.p1.x = std::max(child_clip.p0.x, std::min(child_clip.p1.x, clip->p1.x));
			child_clip.p1.y = std::max(child_clip.p0.y, std::min(child_clip.p1.y, clip->p1.y));
		}
		child_clip_ptr = &child_clip;
	}
	const Matrix4f* t = m.has_transform ? &m.transform : nullptr;
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		UpdateAbsolutePositions(e->GetChild(i), m.absolute_offset, t, child_clip_ptr);
}

} // namespace Rml
