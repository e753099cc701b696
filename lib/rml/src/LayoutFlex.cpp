// Flexbox (single line): flex items, flexible lengths, cross sizes and placement.
#include "LayoutInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rml::layout {

namespace {

// Lays out the in-flow children of a flex container along one line, without wrapping.
// LayoutFlexChildren describes the container in a FlexLine, turns each participating child into a
// FlexItem, and then runs three phases: ResolveFlexibleLengths settles the main sizes,
// SizeCrossAxis lays the items out at those sizes, and PlaceFlexItems positions them. Each phase
// reads what the earlier ones left in the items, so the order is fixed. Boxes, margins and offsets
// end up in each element's Meta().
struct FlexItem {
	Element* e;
	Edges ed;
	// Padding plus border on each axis, the difference between an item's border-box and
	// content-box size.
	float pb_main = 0, pb_cross = 0;
	float base = 0;         // flex base size, border box
	float hypothetical = 0; // clamped base size, border box
	float target = 0;       // resolved main size, border box
	float min_main = 0, max_main = kHuge;
	bool frozen = false;
	// Stays negative unless MakeFlexItem had to lay the item out to learn its height.
	float measured_height = -1; // column items: border-box height of a layout made while measuring
	float cross = 0;            // border-box cross size
	bool stretch = false;
	Style::AlignItems align = Style::AlignItems::Stretch;
	// An auto margin counts as 0 here until PlaceFlexItems shares out free main-axis space.
	float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
	bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
};

// What every phase of a flex layout needs to know about the container.
struct FlexLine {
	const ComputedValues* cv;
	bool row, reverse;
	float content_w, content_h;
	float main_avail; // may be indefinite for columns
	float gap;
	float origin_x, origin_y;
	// Indices in T R B L order, used both for the Edges arrays and, cast to BoxEdge, for the box.
	int ms, me, cs, ce; // main-start/end and cross-start/end edges
};

float OuterMain(const FlexItem& it, float size) { return size + it.margin_main_start + it.margin_main_end; }

// Margins, alignment, flex base size and main-size limits of one item.
FlexItem MakeFlexItem(const FlexLine& line, Element* c) {
	const ComputedValues& cv = *line.cv;
	const bool row = line.row;
	const float content_w = line.content_w, content_h = line.content_h, main_avail = line.main_avail;
	const int ms = line.ms, me = line.me, cs = line.cs, ce = line.ce;
	const ComputedValues& icv = c->Meta().computed;
	FlexItem it;
	it.e = c;
	it.ed = ComputeEdges(c, content_w);
	it.pb_main = row ? it.ed.PaddingBorderH() : it.ed.PaddingBorderV();
	it.pb_cross = row ? it.ed.PaddingBorderV() : it.ed.PaddingBorderH();
	it.auto_main_start = it.ed.margin_auto[ms];
	it.auto_main_end = it.ed.margin_auto[me];
	it.auto_cross_start = it.ed.margin_auto[cs];
	it.auto_cross_end = it.ed.margin_auto[ce];
	it.margin_main_start = it.auto_main_start ? 0 : it.ed.margin[ms];
	it.margin_main_end = it.auto_main_end ? 0 : it.ed.margin[me];
	it.margin_cross_start = it.auto_cross_start ? 0 : it.ed.margin[cs];
	it.margin_cross_end = it.auto_cross_end ? 0 : it.ed.margin[ce];
	// Every AlignSelf value after Auto maps to the AlignItems value one lower, so the two enums
	// must keep matching order.
	it.align = icv.align_self == Style::AlignSelf::Auto ? cv.align_items : Style::AlignItems(int(icv.align_self) - 1);
	const LengthValue& main_size = row ? icv.width : icv.height;
	const LengthValue& cross_size = row ? icv.height : icv.width;
	// A set cross size or an auto cross margin rules out stretching, whatever the alignment says.
	it.stretch = it.align == Style::AlignItems::Stretch && cross_size.IsAuto() && !it.auto_cross_start && !it.auto_cross_end;

	// Flex base size (border box).
	float basis = std::numeric_limits<float>::quiet_NaN();
	// A percentage basis of an indefinite main size has nothing to resolve against, so it is
	// treated like an auto basis.
	if (!icv.flex_basis.IsAuto() && !(icv.flex_basis.type == LengthValue::Percent && main_avail < 0)) {
		basis = icv.flex_basis.Resolve(main_avail);
		// Under content-box sizing the basis excludes padding and border: a basis of 100 with
		// pb_main 20 gives 120. Under border-box sizing it is already the outer figure.
		if (icv.box_sizing == Style::BoxSizing::ContentBox)
			basis += it.pb_main;
	} else {
		float s = SpecifiedContent(main_size, main_avail, it.pb_main, icv.box_sizing);
		if (!std::isnan(s))
			basis = s + it.pb_main;
	}
	// Border-box height of a column item at its cross size, with an automatic height.
	float content_height = kIndefinite;
	// Runs a real layout at most once and caches its height, since both the base size and the
	// automatic minimum may ask for it. The layout stays in the element, and SizeCrossAxis may
	// reuse it.
	auto measure_column_item = [&]() {
		if (content_height >= 0)
			return content_height;
		Constraint cc;
		cc.cb_width = content_w;
		cc.cb_height = content_h;
		cc.available = content_w;
		if (!it.stretch)
			cc.shrink_to_fit = true;
		LayoutBox(c, cc);
		content_height = c->Meta().box.GetSize(BoxArea::Border).y;
		it.measured_height = content_height;
		return content_height;
	};
	// NaN means neither flex_basis nor the main size gave a length, so content decides:
	// max-content width for rows, measured height for columns.
	if (std::isnan(basis))
		basis = row ? IntrinsicBorderWidth(c, true, content_w) : measure_column_item();
	it.base = basis;
	const LengthValue& min_v = row ? icv.min_width : icv.min_height;
	const LengthValue& max_v = row ? icv.max_width : icv.max_height;
	float mn = SpecifiedContent(min_v, main_avail, it.pb_main, icv.box_sizing);
	float mx = SpecifiedContent(max_v, main_avail, it.pb_main, icv.box_sizing);
	it.max_main = std::isnan(mx) ? kHuge : mx + it.pb_main;
	// With overflow other than visible on either axis, an auto minimum falls to the else branch
	// and becomes just padding plus border.
	if (min_v.IsAuto() && icv.overflow_x == Style::Overflow::Visible && icv.overflow_y == Style::Overflow::Visible) {
		// An automatic minimum keeps the item at least as large as its min-content size (or
		// its specified size, when that is smaller).
		float content_min = row ? IntrinsicContentWidth(c, false, content_w) + it.pb_main : measure_column_item();
		float spec = SpecifiedContent(main_size, main_avail, it.pb_main, icv.box_sizing);
		if (!std::isnan(spec))
			content_min = std::min(content_min, spec + it.pb_main);
		// Capped by the maximum. Content of 150 with a specified border-box size of 120 gives 120,
		// and a maximum of 110 lowers that to 110.
		it.min_main = std::min(content_min, it.max_main);
	} else
		it.min_main = (std::isnan(mn) ? 0 : mn) + it.pb_main;
	it.min_main = std::max(it.min_main, it.pb_main);
	// Raising the upper bound to min_main lets the minimum win over a smaller maximum, and keeps
	// std::clamp's bounds in order, without which its behaviour is undefined.
	it.hypothetical = std::clamp(it.base, it.min_main, std::max(it.min_main, it.max_main));
	return it;
}

// Grows or shrinks the items to fill the main size (when it is known).
void ResolveFlexibleLengths(const FlexLine& line, std::vector<FlexItem>& items, float gaps) {
	const float main_avail = line.main_avail;
	auto outer = OuterMain;
	if (main_avail >= 0) {
		float sum_hyp = gaps;
		for (const FlexItem& it : items)
			sum_hyp += outer(it, it.hypothetical);
		// The direction is decided once from the clamped sizes and holds for every pass below.
		bool grow = sum_hyp < main_avail;
		for (FlexItem& it : items) {
			float factor = grow ? it.e->Meta().computed.flex_grow : it.e->Meta().computed.flex_shrink;
			it.target = it.hypothetical;
			// Items that cannot move in the chosen direction are fixed at once: those with a zero
			// factor, and those whose limits already pushed them the opposite way.
			it.frozen = factor == 0 || (grow && it.base > it.hypothetical) || (!grow && it.base < it.hypothetical);
		}
		float initial_free = main_avail - gaps;
		for (const FlexItem& it : items)
			initial_free -= it.frozen ? outer(it, it.target) : outer(it, it.base);
		// A pass freezes everything when the violations cancel out, otherwise at least the items
		// clamped in the dominant direction. One pass per item is therefore enough, and the extra
		// one finds nothing left to do.
		for (int guard = 0; guard <= int(items.size()); ++guard) {
			bool any = false;
			float free = main_avail - gaps, sum_factor = 0, sum_scaled = 0;
			for (const FlexItem& it : items) {
				free -= it.frozen ? outer(it, it.target) : outer(it, it.base);
				if (!it.frozen) {
					any = true;
					const ComputedValues& icv = it.e->Meta().computed;
					sum_factor += grow ? icv.flex_grow : icv.flex_shrink;
					// Shrinking is weighted by content size. Bases of 200 and 100 without padding,
					// both with flex_shrink 1, in 240 px give up 40 and 20, ending at 160 and 80.
					sum_scaled += icv.flex_shrink * (it.base - it.pb_main);
				}
			}
			if (!any)
				break;
			// Factors adding up to less than 1 claim only that share of the initial free space. A
			// lone item with base 100 and flex_grow 0.5 in 300 px takes 100 of the free 200 and
			// ends at 200.
			if (sum_factor < 1) {
				float limited = initial_free * sum_factor;
				if (std::fabs(limited) < std::fabs(free))
					free = limited;
			}
			float total_violation = 0;
			for (FlexItem& it : items) {
				if (it.frozen)
					continue;
				const ComputedValues& icv = it.e->Meta().computed;
				float t = it.base;
				if (grow && sum_factor > 0)
					t = it.base + free * icv.flex_grow / sum_factor;
				else if (!grow && sum_scaled > 0)
					t = it.base + free * (icv.flex_shrink * (it.base - it.pb_main)) / sum_scaled;
				float clamped = std::clamp(t, it.min_main, std::max(it.min_main, it.max_main));
				// Positive when minimums added more than maximums removed, negative in the
				// opposite case.
				total_violation += clamped - t;
				it.target = clamped;
			}
			for (FlexItem& it : items) {
				if (it.frozen)
					continue;
				bool at_min = it.target <= it.min_main + 1e-4f, at_max = it.target >= it.max_main - 1e-4f;
				// Only items clamped in the dominant direction become final; the rest are
				// recomputed from their base. With 100 px, two zero bases, flex_grow 1 each and a
				// minimum of 80 on the first, both try 50. The first freezes at 80 and the next
				// pass gives the second 20.
				if (total_violation == 0 || (total_violation > 0 && at_min) || (total_violation < 0 && at_max))
					it.frozen = true;
			}
		}
	} else {
		// With an indefinite main size there is no free space to share, so the clamped base sizes
		// stand.
		for (FlexItem& it : items)
			it.target = it.hypothetical;
	}
}

// Lays every item out at its main size; returns the line's cross size, to which stretched
// items are sized.
float SizeCrossAxis(const FlexLine& line, std::vector<FlexItem>& items) {
	const bool row = line.row;
	const float content_w = line.content_w, content_h = line.content_h;
	float cross_avail = row ? content_h : content_w;
	float line_cross = 0;
	for (FlexItem& it : items) {
		Constraint cc;
		cc.cb_width = content_w;
		cc.cb_height = content_h;
		if (row) {
			cc.fixed_border_width = it.target;
			cc.available = it.target;
		} else {
			cc.fixed_border_height = it.target;
			cc.available = content_w;
			// A stretched column item gets its width fixed here, so the loop at the end has no
			// need to lay it out again for the line's width.
			if (it.stretch)
				cc.fixed_border_width = std::max(0.f, content_w - it.margin_cross_start - it.margin_cross_end);
			else
				cc.shrink_to_fit = true;
		}
		// A column item of a given height that measuring already laid out at that height keeps
		// that layout.
		bool measured = !row && it.measured_height >= 0 && std::fabs(it.measured_height - it.target) < 1e-3f &&
		                it.e->Meta().computed.height.type == LengthValue::Px;
		// An item whose height is not in px is laid out again even if the numbers agree, because
		// this constraint fixes its height and the measuring one did not.
		if (!measured)
			LayoutBox(it.e, cc);
		Vector2f size = it.e->Meta().box.GetSize(BoxArea::Border);
		it.cross = row ? size.y : size.x;
		line_cross = std::max(line_cross, it.cross + it.margin_cross_start + it.margin_cross_end);
	}
	// A known cross size replaces the largest item even when it is smaller, in which case items
	// overflow the line.
	if (cross_avail >= 0)
		line_cross = cross_avail;
	// Stretch items with an auto cross size to the line.
	for (FlexItem& it : items) {
		if (!it.stretch)
			continue;
		const ComputedValues& icv = it.e->Meta().computed;
		float want = line_cross - it.margin_cross_start - it.margin_cross_end;
		float pb = it.pb_cross;
		// Limits apply to the content size, so padding and border are taken off first and added
		// back after. A line of 100 with margins of 5 and 5 and pb 10 offers 80 px of content.
		float content = ClampContent(want - pb, row ? icv.min_height : icv.min_width, row ? icv.max_height : icv.max_width,
		                             row ? content_h : content_w, pb, icv.box_sizing);
		want = content + pb;
		// Row heights were left to the content in the first layout. A second one is made only when
		// stretching really changes the height.
		if (row && std::fabs(want - it.cross) > 1e-3f) {
			Constraint cc;
			cc.cb_width = content_w;
			cc.cb_height = content_h;
			cc.fixed_border_width = it.target;
			cc.available = it.target;
			cc.fixed_border_height = want;
			LayoutBox(it.e, cc);
		}
		it.cross = want;
	}

	return line_cross;
}

// Places the items along both axes; returns the main size the items use.
float PlaceFlexItems(const FlexLine& line, std::vector<FlexItem>& items, float gaps, float line_cross, float& main_size,
                     float& max_cross_extent) {
	const ComputedValues& cv = *line.cv;
	const bool row = line.row, reverse = line.reverse;
	const float content_w = line.content_w, content_h = line.content_h, main_avail = line.main_avail, gap = line.gap;
	const float origin_x = line.origin_x, origin_y = line.origin_y;
	const int ms = line.ms, me = line.me, cs = line.cs, ce = line.ce;
	auto outer = OuterMain;
	float used = gaps;
	for (const FlexItem& it : items)
		used += outer(it, it.target);
	// Without a known main size the container wraps its items exactly and free becomes 0.
	main_size = main_avail >= 0 ? main_avail : used;
	float free = main_size - used;
	int auto_margins = 0;
	for (const FlexItem& it : items)
		auto_margins += int(it.auto_main_start) + int(it.auto_main_end);
	float lead = 0, between = gap;
	// Auto margins absorb all positive free space before justify_content is considered: 60 px over
	// two auto margins gives 30 each. When the items overflow, they stay 0 and justify_content
	// applies.
	if (auto_margins > 0 && free > 0) {
		float each = free / float(auto_margins);
		for (FlexItem& it : items) {
			if (it.auto_main_start)
				it.margin_main_start = each;
			if (it.auto_main_end)
				it.margin_main_end = each;
		}
	} else if (!items.empty()) {
		float count = float(items.size());
		switch (cv.justify_content) {
		case Style::JustifyContent::FlexStart: break;
		// Negative free space makes lead negative, so overflow sticks out past main-start;
		// centring splits it between both sides.
		case Style::JustifyContent::FlexEnd: lead = free; break;
		case Style::JustifyContent::Center: lead = free * 0.5f; break;
		case Style::JustifyContent::SpaceBetween:
			// A single item or an overflowing line stays at main-start. The check also keeps the
			// divisor from being zero.
			if (free > 0 && items.size() > 1)
				between += free / (count - 1);
			break;
		case Style::JustifyContent::SpaceAround:
			if (free > 0) {
				// Half a share goes before the first item: 60 px over 3 items gives a lead of 10
				// and adds 20 to each gap.
				lead = free / count * 0.5f;
				between += free / count;
			} else
				lead = free * 0.5f;
			break;
		case Style::JustifyContent::SpaceEvenly:
			if (free > 0) {
				// The space before, between and after the items is equal: 60 px over 3 items makes
				// four parts of 15.
				lead = free / (count + 1);
				between += free / (count + 1);
			} else
				lead = free * 0.5f;
			break;
		}
	}
	float pos = lead;
	max_cross_extent = 0;
	for (FlexItem& it : items) {
		float main_pos = pos + it.margin_main_start;
		pos = main_pos + it.target + it.margin_main_end + between;
		// Positions are accumulated from main-start and mirrored only here. In 300 px, an item of
		// 50 at position 10 moves to 240.
		if (reverse)
			main_pos = main_size - main_pos - it.target;
		// Cross axis placement.
		float outer_cross = it.cross + it.margin_cross_start + it.margin_cross_end;
		float cross_pos = it.margin_cross_start;
		float spare = line_cross - outer_cross;
		// Auto cross margins override the alignment. Negative spare space is ignored, so a
		// too-large item overflows at cross-end, and an auto end margin alone leaves it at
		// cross-start.
		if (it.auto_cross_start || it.auto_cross_end) {
			if (it.auto_cross_start && it.auto_cross_end)
				cross_pos += std::max(0.f, spare * 0.5f);
			else if (it.auto_cross_start)
				cross_pos += std::max(0.f, spare);
		} else if (it.align == Style::AlignItems::FlexEnd)
			cross_pos += spare;
		else if (it.align == Style::AlignItems::Center)
			cross_pos += spare * 0.5f;
		ElementMeta& m = it.e->Meta();
		// Store the resolved margins.
		m.box.SetEdge(BoxArea::Margin, BoxEdge(ms), it.margin_main_start);
		m.box.SetEdge(BoxArea::Margin, BoxEdge(me), it.margin_main_end);
		m.box.SetEdge(BoxArea::Margin, BoxEdge(cs), it.margin_cross_start);
		m.box.SetEdge(BoxArea::Margin, BoxEdge(ce), it.margin_cross_end);
		m.relative_offset =
			row ? Vector2f(origin_x + main_pos, origin_y + cross_pos) : Vector2f(origin_x + cross_pos, origin_y + main_pos);
		ApplyRelativeOffset(it.e, content_w, content_h);
		max_cross_extent = std::max(max_cross_extent, outer_cross);
	}
	return used;
}

} // namespace

// A negative content_h means an indefinite height. Besides its return value and out_content_w, the
// call updates the container's baseline and horizontal scroll size.
float LayoutFlexChildren(Element* e, const Edges& ced, float content_w, float content_h, float& out_content_w) {
	const ComputedValues& cv = e->Meta().computed;
	FlexLine line;
	line.cv = &cv;
	line.row = cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
	line.reverse =
		cv.flex_direction == Style::FlexDirection::RowReverse || cv.flex_direction == Style::FlexDirection::ColumnReverse;
	line.content_w = content_w;
	line.content_h = content_h;
	line.origin_x = ced.border[L] + ced.padding[L];
	line.origin_y = ced.border[T] + ced.padding[T];
	line.main_avail = line.row ? content_w : content_h;
	// A row gap is resolved against 0 when the height is indefinite, so the -1 marker never enters
	// a percentage.
	line.gap = line.row ? cv.column_gap.Resolve(content_w) : cv.row_gap.Resolve(content_h < 0 ? 0 : content_h);
	// Main-start is the physical right (row-reverse) or bottom (column-reverse) edge when reversed.
	line.ms = line.row ? (line.reverse ? R : L) : (line.reverse ? B : T);
	line.me = line.row ? (line.reverse ? L : R) : (line.reverse ? T : B);
	// Reversing swaps the main edges only; cross-start remains top for rows and left for columns.
	line.cs = line.row ? T : L;
	line.ce = line.row ? B : R;

	std::vector<FlexItem> items;
	int n = e->GetNumChildren(true);
	for (int i = 0; i < n; ++i) {
		Element* c = e->GetChild(i);
		if (SkipOutOfFlowChild(c, e, Vector2f(line.origin_x, line.origin_y)))
			continue;
		// Collapsed text makes no item and so adds no gap. Its fragments and box are reset so
		// nothing from an earlier layout survives.
		if (IsCollapsibleWhitespace(c)) {
			c->Meta().fragments.clear();
			c->Meta().box = Box();
			continue;
		}
		items.push_back(MakeFlexItem(line, c));
	}
	// Gaps lie only between items: three items with a gap of 10 use 20, one item uses none.
	float gaps = items.size() > 1 ? line.gap * float(items.size() - 1) : 0;
	ResolveFlexibleLengths(line, items, gaps);
	float line_cross = SizeCrossAxis(line, items);
	float main_size = 0, max_cross_extent = 0;
	float used = PlaceFlexItems(line, items, gaps, line_cross, main_size, max_cross_extent);
	// The container's baseline is its first item's (synthesized from the item's border-box
	// bottom when it has none).
	if (!items.empty()) {
		// Read after placement because it needs the final relative_offset. A negative baseline
		// means the item has none, and a container without items keeps its baseline value
		// unchanged.
		const ElementMeta& first = items.front().e->Meta();
		float item_top = first.relative_offset.y;
		e->Meta().baseline = item_top + (first.baseline >= 0 ? first.baseline : first.box.GetSize(BoxArea::Border).y);
	}
	out_content_w = line.row ? main_size : content_w;
	// Overflowing rows widen the scroll area: items using 350 in a 300 px container with 10 px of
	// padding on each side give 370.
	e->Meta().scroll_size.x =
		(line.row ? std::max(used, main_size) : std::max(max_cross_extent, content_w)) + ced.padding[L] + ced.padding[R];
	// A column reports the space its items use, even when that differs from a known content_h.
	return line.row ? line_cross : used;
}

} // namespace Rml::layout
