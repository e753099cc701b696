// Property identifiers and the keyword values of keyword properties. Keyword values are the
// keyword's index in the property's keyword list (font-weight keywords carry the weight itself).
#pragma once

#include <cstdint>

namespace Rml {

// clang-format off
enum class PropertyId : std::uint8_t {
	Invalid = 0,
	// Box model
	MarginTop, MarginRight, MarginBottom, MarginLeft,
	// Sides run top, right, bottom, left in each group of four, so adding 4 moves from a margin to
	// the same side's padding: MarginTop is 1, PaddingTop is 5.
	PaddingTop, PaddingRight, PaddingBottom, PaddingLeft,
	BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
	BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor,
	// Corners run clockwise from the top left, ids 17 to 20.
	BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius,
	Display, Position, Top, Right, Bottom, Left, ZIndex,
	Width, MinWidth, MaxWidth, Height, MinHeight, MaxHeight, BoxSizing,
	OverflowX, OverflowY, Visibility,
	// Colours and decoration
	BackgroundColor, Color, ImageColor, Opacity,
	// Text
	FontFamily, FontStyle, FontWeight, FontSize, LetterSpacing, LineHeight,
	TextAlign, TextDecoration, TextTransform, WhiteSpace, WordBreak,
	// Interaction
	Cursor, Drag, TabIndex, Focus, PointerEvents,
	NavUp, NavRight, NavDown, NavLeft,
	// Transforms
	Transform, TransformOriginX, TransformOriginY,
	// Flexbox
	AlignContent, AlignItems, AlignSelf, FlexBasis, FlexDirection, FlexGrow, FlexShrink, FlexWrap,
	JustifyContent, RowGap, ColumnGap,
	// Takes the value after the last real id, so new ids must go above it for kNumPropertyIds to
	// cover them. Because Invalid occupies 0, an array of that size can be indexed directly by id.
	NumDefinedIds,
	// The largest value the uint8_t base can hold.
	MaxNumIds = 0xff
};
// clang-format on

constexpr int kNumPropertyIds = int(PropertyId::NumDefinedIds);

// Keyword values, named after the keywords, in keyword-list order.
namespace Style {
// Order matters: None is 0, Flex is 5 and TableCell is 13, and inserting an entry renumbers those
// after it.
enum class Display : std::uint8_t {
	None,
	Block,
	Inline,
	InlineBlock,
	FlowRoot,
	Flex,
	InlineFlex,
	Table,
	InlineTable,
	TableRow,
	TableRowGroup,
	TableColumn,
	TableColumnGroup,
	TableCell
};
enum class Position : std::uint8_t { Static, Relative, Absolute, Fixed };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };
enum class FontStyle : std::uint8_t { Normal, Italic };
// Needs 16 bits because 400 and 700 exceed the 255 limit of the uint8_t used by the other enums.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };
enum class TextDecoration : std::uint8_t { None, Underline, Overline, LineThrough };
enum class TextTransform : std::uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : std::uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class WordBreak : std::uint8_t { Normal, BreakAll, BreakWord };
// The enumerator Drag::Drag is 1; DragDrop is a separate value, 2.
enum class Drag : std::uint8_t { None, Drag, DragDrop, Block, Clone };
enum class TabIndex : std::uint8_t { None, Auto };
enum class Focus : std::uint8_t { None, Auto };
enum class PointerEvents : std::uint8_t { None, Auto };
enum class Nav : std::uint8_t { None, Auto, Horizontal, Vertical };
enum class AlignContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
enum class AlignItems : std::uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
// Auto comes first, so the shared keywords sit one higher than in AlignItems: Center is 3 here and
// 2 there. A cast between the two types needs that offset removed.
enum class AlignSelf : std::uint8_t { Auto, FlexStart, FlexEnd, Center, Baseline, Stretch };
// Reversed directions are the odd values, and both column directions are 2 or more.
enum class FlexDirection : std::uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : std::uint8_t { Nowrap, Wrap, WrapReverse };
// Values 0 to 5 match AlignContent, which adds Stretch as 6.
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
} // namespace Style

} // namespace Rml
