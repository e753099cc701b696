// The computed style of an element: every property resolved to px (percentages and auto kept for
// layout), keywords as enums. Rebuilt by the style pass; read-only for users.
#pragma once

#include "rml/Property.h"

namespace Rml {

struct LengthValue {
	enum Type : std::uint8_t { Px, Percent, Auto, None };
	float value = 0;
	Type type = Px;
	bool IsAuto() const { return type == Auto; }
	bool IsNone() const { return type == None; }
	// Resolves against `base` (percentages); auto and none give `fallback`.
	float Resolve(float base, float fallback = 0) const {
		return type == Px ? value : type == Percent ? value * base * 0.01f : fallback;
	}
	bool operator==(const LengthValue&) const = default;
};

struct ComputedValues {
	Style::Display display = Style::Display::Inline;
	Style::Position position = Style::Position::Static;
	Style::Visibility visibility_ = Style::Visibility::Visible;
	Style::Overflow overflow_x = Style::Overflow::Visible, overflow_y = Style::Overflow::Visible;
	Style::BoxSizing box_sizing = Style::BoxSizing::ContentBox;

	LengthValue width{0, LengthValue::Auto}, height{0, LengthValue::Auto};
	LengthValue min_width{0, LengthValue::Auto}, min_height{0, LengthValue::Auto}; // auto: 0, except for flex items
	LengthValue max_width{0, LengthValue::None}, max_height{0, LengthValue::None};
	LengthValue inset[4] = {
		{0, LengthValue::Auto}, {0, LengthValue::Auto}, {0, LengthValue::Auto}, {0, LengthValue::Auto}}; // T R B L
	LengthValue margin[4];                                                                               // T R B L
	LengthValue padding[4];                                                                              // T R B L
	float border_width[4] = {};
	Colourb border_color[4] = {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}};
	LengthValue border_radius[4]; // TL TR BR BL
	int z_index = 0;
	bool z_index_auto = true;

	Colourb background_color{0, 0, 0, 0};
	Colourb color{255, 255, 255, 255};
	Colourb image_color{255, 255, 255, 255};
	float opacity = 1;

	String font_family;
	Style::FontStyle font_style = Style::FontStyle::Normal;
	Style::FontWeight font_weight = Style::FontWeight::Normal;
	float font_size = 12;
	float letter_spacing = 0;
	float line_height = 12 * 1.2f; // px
	bool line_height_normal = true;
	Style::TextAlign text_align = Style::TextAlign::Left;
	Style::TextDecoration text_decoration = Style::TextDecoration::None;
	Style::TextTransform text_transform = Style::TextTransform::None;
	Style::WhiteSpace white_space = Style::WhiteSpace::Normal;
	Style::WordBreak word_break = Style::WordBreak::Normal;

	String cursor_;
	Style::Drag drag = Style::Drag::None;
	Style::TabIndex tab_index_ = Style::TabIndex::None;
	Style::Focus focus_ = Style::Focus::Auto;
	Style::PointerEvents pointer_events = Style::PointerEvents::Auto;
	Property nav[4]; // up, right, down, left (keyword or string)

	TransformPtr transform;
	LengthValue transform_origin_x{50, LengthValue::Percent}, transform_origin_y{50, LengthValue::Percent};

	Style::AlignContent align_content = Style::AlignContent::Stretch;
	Style::AlignItems align_items = Style::AlignItems::Stretch;
	Style::AlignSelf align_self = Style::AlignSelf::Auto;
	LengthValue flex_basis{0, LengthValue::Auto};
	Style::FlexDirection flex_direction = Style::FlexDirection::Row;
	float flex_grow = 0, flex_shrink = 1;
	Style::FlexWrap flex_wrap = Style::FlexWrap::Nowrap;
	Style::JustifyContent justify_content = Style::JustifyContent::FlexStart;
	LengthValue row_gap{}, column_gap{};

	Style::Visibility visibility() const { return visibility_; }
	Style::Focus focus() const { return focus_; }
	Style::TabIndex tab_index() const { return tab_index_; }
	const String& cursor() const { return cursor_; }
};

} // namespace Rml
