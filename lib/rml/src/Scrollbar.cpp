// Scrollbars: "scrollbarvertical" / "scrollbarhorizontal" non-DOM children of scrolling elements,
// each with "sliderarrowdec", "slidertrack", "sliderbar" and "sliderarrowinc". The theme sizes
// them (a bar's width or height of 0 shows nothing). Arrows scroll by a line, the track by a
// page, and the bar is dragged.
#include "Internal.h"
#include "rml/Context.h"

#include <algorithm>
#include <cmath>

namespace Rml {

namespace {

// Each value is both the index into kPartTags and the child index within a scrollbar.
// CreateScrollbar appends the parts in this order, which GetChild(Track) and GetChild(Bar) depend
// on.
enum Part { ArrowDec = 0, Track = 1, Bar = 2, ArrowInc = 3 };
const char* kPartTags[4] = {"sliderarrowdec", "slidertrack", "sliderbar", "sliderarrowinc"};

Element* ScrollOwner(Element* scrollbar) { return scrollbar->GetParentNode(); }
bool Vertical(Element* scrollbar) { return scrollbar->GetTagName() == "scrollbarvertical"; }

// Passes the sum on as it is, without limiting it to the scroll range here.
void ScrollBy(Element* owner, bool vertical, float delta) {
	if (vertical)
		owner->SetScrollTop(owner->GetScrollTop() + delta);
	else
		owner->SetScrollLeft(owner->GetScrollLeft() + delta);
}

// Turns presses and drags on a scrollbar into scroll offsets of its owner. It holds no data of its
// own: the state of a drag sits in the scrollbar's meta, so one instance serves all scrollbars.
class ScrollbarListener : public EventListener {
public:
	void ProcessEvent(Event& event) override {
		// The current element is the scrollbar the listener is attached to, while the target is
		// the part under the mouse.
		Element* bar_element = event.GetCurrentElement();
		Element* owner = ScrollOwner(bar_element);
		if (!owner)
			return;
		bool vertical = Vertical(bar_element);
		Element* target = event.GetTargetElement();
		ElementMeta& sm = bar_element->Meta();
		float line = owner->Meta().computed.line_height;
		float mouse = vertical ? event.GetParameter<float>("mouse_y", 0.f) : event.GetParameter<float>("mouse_x", 0.f);
		if (event == EventId::Mousedown && event.GetParameter<int>("button", 0) == 0) {
			const String& tag = target->GetTagName();
			if (tag == kPartTags[Bar]) {
				// Drags measure from the press, not from where the drag threshold was crossed.
				sm.drag_start_mouse = mouse;
				// Stored together with the mouse position. Each drag event computes from this pair
				// and not from the previous event, so rounding does not add up.
				sm.drag_start_scroll = vertical ? owner->GetScrollTop() : owner->GetScrollLeft();
			} else if (tag == kPartTags[ArrowDec])
				ScrollBy(owner, vertical, -line);
			else if (tag == kPartTags[ArrowInc])
				ScrollBy(owner, vertical, line);
			else if (tag == kPartTags[Track]) {
				Element* bar = bar_element->GetChild(Bar);
				float bar_start = vertical ? bar->GetAbsoluteTop() : bar->GetAbsoluteLeft();
				float page = vertical ? owner->GetClientHeight() : owner->GetClientWidth();
				// Pages towards the press: before the bar's start it goes back, otherwise forward,
				// by the length of the owner's client area.
				ScrollBy(owner, vertical, mouse < bar_start ? -page : page);
			}
		} else if (event == EventId::Drag && target->GetTagName() == kPartTags[Bar]) {
			Element* track = bar_element->GetChild(Track);
			Element* bar = bar_element->GetChild(Bar);
			float track_len = vertical ? track->GetBox().GetSize().y : track->GetBox().GetSize().x;
			float bar_len = vertical ? bar->GetBox().GetSize(BoxArea::Border).y : bar->GetBox().GetSize(BoxArea::Border).x;
			float range = vertical ? owner->GetScrollHeight() - owner->GetClientHeight()
			                       : owner->GetScrollWidth() - owner->GetClientWidth();
			float travel = track_len - bar_len;
			// When the bar fills the track or the content fits the view, there is nothing to drag,
			// and the division below needs a travel above 0.
			if (travel <= 0 || range <= 0)
				return;
			// Scales mouse distance to scroll distance, the reverse of the position in
			// PositionScrollbarBars. With a track of 200, a bar of 50 and a range of 600, moving
			// 10 pixels scrolls 10 * 600 / 150 = 40.
			float value = sm.drag_start_scroll + (mouse - sm.drag_start_mouse) * range / travel;
			if (vertical)
				owner->SetScrollTop(value);
			else
				owner->SetScrollLeft(value);
		}
	}
};

// Elements are given a plain pointer to the listener, so it has to outlive them. A function-local
// static is built on first use and stays until the program ends.
ScrollbarListener& Listener() {
	static ScrollbarListener listener;
	return listener;
}

// Builds the scrollbar with its four parts and attaches it as a non-DOM child. The owner takes
// over the element, and the pointer returned is valid only until it is removed.
Element* CreateScrollbar(Element* owner, bool vertical) {
	auto bar = std::make_unique<Element>(vertical ? "scrollbarvertical" : "scrollbarhorizontal");
	bar->Meta().is_scrollbar = true;
	for (const char* tag : kPartTags)
		bar->AppendChild(std::make_unique<Element>(tag), false);
	Element* raw = owner->AppendChild(std::move(bar), false);
	for (EventId id : {EventId::Mousedown, EventId::Drag})
		raw->AddEventListener(id, &Listener());
	return raw;
}

// Keywords count as 0, so a part without a size in the theme takes no room.
float Px(const LengthValue& v, float base) { return v.IsAuto() || v.IsNone() ? 0.f : v.Resolve(base); }

// Negative sizes become 0, and the box is made from the border size alone.
void PlaceBox(Element* e, Vector2f offset, Vector2f border_size) {
	ElementMeta& m = e->Meta();
	m.box = Box(Vector2f(std::max(0.f, border_size.x), std::max(0.f, border_size.y)));
	m.relative_offset = offset;
}

} // namespace

// Makes the scrollbar elements match the overflow values. An element with overflow auto gets its
// bar even if the content fits, and LayoutScrollbars hides it when it has no gutter. Scrollbars
// get no scrollbars themselves, which would never end.
void EnsureScrollbars(Element* e) {
	ElementMeta& m = e->Meta();
	if (m.is_scrollbar || e->GetTagName() == "#text")
		return;
	const ComputedValues& cv = m.computed;
	// Index 0 is the vertical bar, driven by overflow_y, and index 1 the horizontal one. The loops
	// over scrollbar[] below keep to this order.
	Style::Overflow wanted[2] = {cv.overflow_y, cv.overflow_x};
	for (int axis = 0; axis < 2; ++axis) {
		bool scrolls = wanted[axis] == Style::Overflow::Auto || wanted[axis] == Style::Overflow::Scroll;
		if (scrolls && !m.scrollbar[axis])
			m.scrollbar[axis] = CreateScrollbar(e, axis == 0);
		else if (!scrolls && m.scrollbar[axis]) {
			Element* bar = m.scrollbar[axis];
			// Cleared before the removal, so that code reached from RemoveChild does not find the
			// departing bar here.
			m.scrollbar[axis] = nullptr;
			e->RemoveChild(bar);
		}
	}
}

// The vertical bar takes away width and the horizontal one height. Percentages are resolved
// against 0 and so give no thickness.
Vector2f ScrollbarThickness(Element* e) {
	ElementMeta& m = e->Meta();
	Vector2f t;
	if (Element* sb = m.scrollbar[0])
		t.x = std::max(0.f, Px(sb->Meta().computed.width, 0));
	if (Element* sb = m.scrollbar[1])
		t.y = std::max(0.f, Px(sb->Meta().computed.height, 0));
	return t;
}

void LayoutScrollbars(Element* e) {
	ElementMeta& m = e->Meta();
	if (!m.scrollbar[0] && !m.scrollbar[1])
		return;
	// Layout reserved a gutter for each bar it shows.
	Vector2f padding = m.box.GetSize(BoxArea::Padding);
	Vector2f origin = m.box.GetPosition(BoxArea::Padding);
	// The client area is what the gutters leave: a padding box of 200 by 100 with a vertical bar
	// of 12 leaves 188 by 100.
	Vector2f client = padding - m.scrollbar_gutter;
	float thickness[2] = {m.scrollbar_gutter.x, m.scrollbar_gutter.y};
	for (int axis = 0; axis < 2; ++axis)
		if (Element* sb = m.scrollbar[axis]) {
			sb->Meta().scrollbar_hidden = thickness[axis] <= 0;
			if (sb->Meta().scrollbar_hidden) {
				// A hidden bar and its parts shrink to nothing, so that sizes from an earlier
				// layout do not linger.
				PlaceBox(sb, origin, {});
				for (int i = 0; i < sb->GetNumChildren(true); ++i)
					PlaceBox(sb->GetChild(i), {}, {});
			}
		}
	for (int axis = 0; axis < 2; ++axis) {
		Element* sb = m.scrollbar[axis];
		if (!sb || sb->Meta().scrollbar_hidden)
			continue;
		bool vertical = axis == 0;
		float length = vertical ? client.y : client.x;
		float t = thickness[axis];
		// The vertical bar lies to the right of the client area and the horizontal one below it.
		// Where both show, the corner between them stays free.
		Vector2f offset = vertical ? Vector2f(origin.x + client.x, origin.y) : Vector2f(origin.x, origin.y + client.y);
		PlaceBox(sb, offset, vertical ? Vector2f(t, length) : Vector2f(length, t));
		auto part_length = [&](Part p) {
			const ComputedValues& pcv = sb->GetChild(p)->Meta().computed;
			return vertical ? Px(pcv.height, length) : Px(pcv.width, length);
		};
		float dec = part_length(ArrowDec), inc = part_length(ArrowInc);
		// The track gets what the arrows leave: a length of 100 with arrows of 15 each leaves 70.
		// Arrows longer than the bar leave 0.
		float track = std::max(0.f, length - dec - inc);
		auto at = [&](float along) { return vertical ? Vector2f(0, along) : Vector2f(along, 0); };
		auto size = [&](float len) { return vertical ? Vector2f(t, len) : Vector2f(len, t); };
		PlaceBox(sb->GetChild(ArrowDec), at(0), size(dec));
		PlaceBox(sb->GetChild(Track), at(dec), size(track));
		PlaceBox(sb->GetChild(ArrowInc), at(dec + track), size(inc));
	}
	// Comes last because the bar is sized and placed from the track's box, which has only just
	// been set.
	PositionScrollbarBars(e);
}

// Sizes and places the draggable bars from the current scroll offset. It reads the boxes set by
// LayoutScrollbars, so it can run again on its own after scrolling but needs that layout first.
void PositionScrollbarBars(Element* e) {
	ElementMeta& m = e->Meta();
	Vector2f client = m.box.GetSize(BoxArea::Padding) - m.scrollbar_gutter;
	for (int axis = 0; axis < 2; ++axis) {
		Element* sb = m.scrollbar[axis];
		if (!sb || sb->Meta().scrollbar_hidden)
			continue;
		bool vertical = axis == 0;
		Element* track = sb->GetChild(Track);
		Element* bar = sb->GetChild(Bar);
		float track_len = vertical ? track->Meta().box.GetSize().y : track->Meta().box.GetSize().x;
		float view = vertical ? client.y : client.x;
		// Content counts as at least the view, so the bar is never longer than its track and the
		// range is never negative.
		float content = std::max(view, vertical ? m.scroll_size.y : m.scroll_size.x);
		const ComputedValues& bcv = bar->Meta().computed;
		float min_len = vertical ? Px(bcv.min_height, track_len) : Px(bcv.min_width, track_len);
		// The bar takes the visible share of the track: 200 * 150 / 750 = 40, raised to 50 by a
		// minimum length of 50. The minimum is itself limited to the track, because std::clamp
		// needs its lower bound not to exceed the upper.
		float bar_len = std::clamp(content > 0 ? track_len * view / content : track_len, std::min(min_len, track_len), track_len);
		float range = content - view;
		float scroll = vertical ? m.scroll_offset.y : m.scroll_offset.x;
		// The free part of the track stands for the whole range: with 200 - 50 = 150 free, scroll
		// 300 of 600 puts the bar at 75.
		float pos = range > 0 ? (track_len - bar_len) * scroll / range : 0;
		float t = vertical ? sb->Meta().box.GetSize().x : sb->Meta().box.GetSize().y;
		Vector2f track_at = track->Meta().relative_offset;
		// Bar and track are siblings, so the track's own offset, past the first arrow, has to be
		// added.
		PlaceBox(bar, track_at + (vertical ? Vector2f(0, pos) : Vector2f(pos, 0)),
		         vertical ? Vector2f(t, bar_len) : Vector2f(bar_len, t));
	}
}

} // namespace Rml
