// What the layout sources share: edges, constraints and the box layout entry that flex layout
// calls back into. Not installed.
#pragma once

#include "Internal.h"

namespace Rml::layout {

constexpr float kIndefinite = -1.f;
constexpr float kHuge = 1e7f;
enum { T = 0, R = 1, B = 2, L = 3 };

// What a parent asks of a child's layout.
using Constraint = LayoutConstraint;

// Resolved margins, borders and paddings (px), indexed T R B L.
struct Edges {
	float margin[4] = {}, border[4] = {}, padding[4] = {};
	bool margin_auto[4] = {};
	float H(const float* a) const { return a[L] + a[R]; }
	float V(const float* a) const { return a[T] + a[B]; }
	float PaddingBorderH() const { return H(border) + H(padding); }
	float PaddingBorderV() const { return V(border) + V(padding); }
};

Edges ComputeEdges(Element* e, float cb_width);
// A width/height value as a content-box size; NaN for auto or unresolvable.
float SpecifiedContent(const LengthValue& v, float base, float padding_border, Style::BoxSizing sizing);
float ClampContent(float content, const LengthValue& min_v, const LengthValue& max_v, float base, float padding_border,
                   Style::BoxSizing sizing);
// Lays out `e` (its box and everything inside it) for the constraint.
void LayoutBox(Element* e, const Constraint& c);
// Border-box width of `e` when sized to its content (max-content or min-content).
float IntrinsicBorderWidth(Element* e, bool max_content, float cb_width);
// Min-content or max-content width of what is inside `e`.
float IntrinsicContentWidth(Element* e, bool max_content, float cb_width);
// Children that take no part in a flow (display none, scrollbars, absolutely positioned ones);
// true when `c` was handled.
bool SkipOutOfFlowChild(Element* c, Element* parent, Vector2f static_position);
// A text element with nothing but white space that collapses away.
bool IsCollapsibleWhitespace(Element* e);
void ApplyRelativeOffset(Element* e, float cb_w, float cb_h);

// Lays out the items of a flex container; returns the content height used.
float LayoutFlexChildren(Element* e, const Edges& ed, float content_w, float content_h, float& out_content_w);

} // namespace Rml::layout
