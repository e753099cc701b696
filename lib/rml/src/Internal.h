// Internal declarations shared by the library's sources. Not installed.
#pragma once

#include "rml/ComputedValues.h"
#include "rml/Element.h"
#include "rml/RenderInterface.h"
#include "rml/SystemInterface.h"

#include <cstdint>

namespace Rml {

class FontFaceHandle;
class StyleSheetContainer;

using PropertyList = std::vector<std::pair<PropertyId, Property>>;

// One laid-out run of text inside a text element (position relative to the element's border box).
struct TextFragment {
	String text;
	Vector2f position; // top-left of the line box slice
	float width = 0;
	float baseline = 0; // from position.y
};

// What a parent asked of an element's layout, kept so that the element can be laid out again on
// its own when nothing around it changed.
struct LayoutConstraint {
	float cb_width = 0;            // containing block width (percentages)
	float cb_height = -1;          // containing block height, or -1 when indefinite
	float available = 0;           // width available for the margin box (auto widths fill it)
	float fixed_border_width = -1; // -1: not fixed
	float fixed_border_height = -1;
	bool shrink_to_fit = false; // auto width shrinks to the content
	bool in_block_flow = false; // an in-flow block child: its margins may collapse with its children's
	bool operator==(const LayoutConstraint&) const = default;
};

struct ElementMeta {
	// Style
	PropertyList inline_properties; // sorted by id
	PropertyList rule_properties;   // sorted by id, from the cascade
	ComputedValues computed;
	FontFaceHandle* font = nullptr;
	bool focus_visible = false;
	Context* context = nullptr; // set on a context's root element only
	float render_opacity = 1;   // accumulated opacity while OnRender runs

	// Scrollbars: an element with overflow auto/scroll owns up to two (non-DOM children).
	Element* scrollbar[2] = {}; // vertical, horizontal
	bool is_scrollbar = false;  // this element is a scrollbar (laid out by its owner)
	bool scrollbar_hidden = true;
	Vector2f scrollbar_gutter; // room the shown bars take inside the padding box (vertical bar's width, horizontal bar's height)
	float drag_start_mouse = 0, drag_start_scroll = 0;

	// Dirtiness. Style: rules to match again (for this element, or its whole subtree), values to
	// compute again; `child_style_dirty` leads the style pass down to them. Layout: a box whose
	// size cannot change is laid out again on its own (`relayout_root`), reached through
	// `child_layout_dirty`; the document's `full_layout` lays out from the document (every box
	// when `layout_everything`, else the boxes a change reached, see `layout_dirty`).
	bool cascade_dirty = true;
	bool cascade_subtree = true;
	bool values_dirty = true;
	bool child_style_dirty = true;
	bool child_layout_dirty = false;
	bool relayout_root = false;
	// Positions (absolute offsets, transforms, clips) of this element's subtree must be worked
	// out again; `child_positions_dirty` leads there.
	bool positions_root = false;
	bool child_positions_dirty = false;
	// OnUpdate: the element's own is known to be the default one (which does nothing), and how
	// many elements of its subtree, itself included, are not known so (updates skip the rest).
	bool default_on_update = false;
	int on_update_count = 1;
	int line_height_kind = 0; // how children inherit line-height: 0 normal, 1 number, 2 length
	float line_height_value = 0;
	// Intrinsic content widths (min-content, max-content), valid until the content changes.
	bool intrinsic_valid[2] = {};
	float intrinsic[2] = {};
	LayoutConstraint constraint;
	bool has_constraint = false;
	// Its layout or something inside it changed since its last layout (new elements start so).
	// A box that is not, given the constraint of its last layout again, keeps that layout: a
	// partial layout lays out again only what a change reaches.
	bool layout_dirty = true;
	// Its last layout placed absolutely positioned descendants whose containing block lies
	// further out (they are placed by that block, so this box must be laid out to reach them).
	bool escapes_absolutes = false;
	// The layout call (see Layout.cpp) that last kept its box and everything inside as they
	// were, and whether it was laid out since its positions were last worked out: when the
	// latest call kept it and nothing laid it out since, the positions inside it still hold.
	std::uint32_t kept_in_layout = 0;
	bool laid_out_since_positions = true;
	// Document only: what the next update must do.
	// The box nearest to the changes marked since the last layout when they all share it (else
	// null), and how many there were: laid out first on its own, it may keep its size.
	Element* speculative_box = nullptr;
	int layout_marks = 0;
	bool full_layout = true;
	bool layout_everything = true; // a new size, dp ratio or style sheet: no box keeps its layout
	bool positions_dirty = true; // every position
	bool uses_viewport_units = false;

	// Layout
	Box box;
	Vector2f relative_offset; // border-box origin relative to the parent's border-box origin
	Vector2f absolute_offset; // border-box origin in context coordinates, scrolling applied
	Vector2f scroll_offset;
	Vector2f scroll_size; // extent of the content (scrollable overflow), padding-box origin
	Rectanglef overflow;  // border box plus the descendants that overflow it (unless clipped), border-box coordinates
	bool has_transform = false;
	Matrix4f transform; // absolute: maps this element's local (untransformed) coords to the context
	bool has_clip = false;
	Rectanglef clip;     // absolute clip that applies to this element's content
	float baseline = -1; // last line's baseline from the border-box top; -1 when it has no lines
	std::vector<TextFragment> fragments;
	std::vector<Rectanglef> line_boxes; // inline elements: one box per line, from the border-box origin

	// Replaced content
	TextureHandle texture = 0;
	RenderInterface* texture_owner = nullptr;
	Vector2i texture_dimensions;
	String texture_source;
};

// --- Style ---
struct Specificity {
	static constexpr int kId = 1 << 16, kClass = 1 << 8, kTag = 1;
};
struct SelectorCompound;
struct Selector {
	// Compounds from left to right; combinators[i] joins compounds[i] and compounds[i+1]:
	// ' ' descendant, '>' child, '+' adjacent sibling, '~' general sibling.
	std::vector<SelectorCompound> compounds;
	std::vector<char> combinators;
	int specificity = 0;
};
struct AttributeSelector {
	String name;
	char op = 0; // 0 present, '=' equals, '~' word, '^' prefix, '$' suffix, '*' contains, '|' dash
	String value;
};
struct SelectorCompound {
	String tag; // empty or "*" = any
	String id;
	StringList classes;
	StringList pseudo_classes;
	std::vector<AttributeSelector> attributes;
	std::vector<Selector> negations; // :not(...)
	int structural = 0;              // bit 0 first-child, bit 1 last-child
};
struct StyleRule {
	Selector selector;
	PropertyList properties;
	std::vector<bool> important;
	int order = 0;
};

bool ParseSelectorList(const String& text, std::vector<Selector>& out);
bool MatchSelector(const Selector& selector, const Element* element);
// Parses RCSS text into `container`; reports problems through the log.
void ParseStyleSheet(StyleSheetContainer& container, const String& text, const String& source_url, int begin_line);
// Parses a declaration block body ("a: b; c: d").
void ParseDeclarations(const String& text, PropertyList& out, std::vector<bool>* important, const String& context_name);

struct StyleParameters {
	float dp_ratio = 1;
	Vector2f viewport;
	float root_font_size = 12;
	mutable bool used_viewport_units = false; // set when a vw/vh length was resolved
};
// Recomputes the style of the elements of `document` marked dirty (all of them after
// MarkDocumentDirty); marks the layout of those whose box-affecting values changed.
void UpdateStyle(ElementDocument* document, const StyleSheetContainer* sheet, const StyleParameters& params);

// --- Dirtiness ---
// Rules must be matched again for `element` (and every descendant with `subtree`).
void MarkCascadeDirty(Element* element, bool subtree);
// `element` was just added to a parent: it and its subtree match their rules and measure again.
void MarkSubtreeAdded(Element* element);
// Computed values must be worked out again (an inline property changed).
void MarkValuesDirty(Element* element);
// A class, pseudo-class, id or attribute of `element` changed: restyles what selectors using
// `token` (".name", ":name", "#name", "[name") can reach.
void MarkSelectorTokenChanged(Element* element, const String& token);
// The element's content changed (`own_box` false) or its own box may have (`own_box` true):
// lays out again from the nearest box whose size cannot change.
void MarkLayoutDirty(Element* element, bool own_box);
// Everything: rules, values and layout (new style sheet, new dp ratio).
void MarkDocumentDirty(Element* document);
// Positions and transforms of the element's subtree are worked out again (no layout).
void MarkPositionsDirty(Element* element);
// Works out the positions marked by MarkPositionsDirty.
void UpdateMarkedPositions(Element* element);
// Whether the sheet has selectors that look at siblings or positions among them.
bool SheetHasSiblingSelectors(const StyleSheetContainer* sheet);
const Property* FindProperty(const PropertyList& list, PropertyId id);
void SetPropertyInList(PropertyList& list, PropertyId id, const Property& property);
bool RemovePropertyFromList(PropertyList& list, PropertyId id);
const Property& GetDefaultProperty(PropertyId id);
bool IsInheritedProperty(PropertyId id);

// --- Markup ---
// Parses markup and appends the resulting elements to `parent`. Returns false on malformed
// markup (what could be parsed is kept).
bool ParseMarkup(Element* parent, const String& markup, struct DocumentHeader* header_out = nullptr, bool whole_document = false);
String DecodeEntities(const String& text);
String EscapeText(const String& text);

// --- Layout ---
// Lays out the whole document; with `reuse_clean_boxes`, boxes that no change reached keep their
// layouts (a change that no fixed-size box contains), otherwise everything is laid out.
void LayoutDocument(ElementDocument* document, Vector2f viewport, bool reuse_clean_boxes = false);
// Lays out again only the boxes marked as relayout roots; false when that is not enough (the
// whole document must be laid out).
bool LayoutDirtyRoots(ElementDocument* document, Vector2f viewport);
// Lays out again only the box nearest to the changes since the last layout (the document's
// `speculative_box`) and keeps that when the box came out as it was (its size, margins, baseline
// and overflow, no absolutely positioned boxes for a containing block outside it), while nothing
// outside it reads the sizes of its content; false when the layout must go on from the root of
// the change (the box keeps its new layout for it).
bool LayoutSpeculatively(ElementDocument* document, Vector2f viewport);
// A box whose size its content cannot change (given the same constraint from its parent): a
// change inside it needs no layout outside it.
bool IsLayoutBoundary(Element* element);
void UpdateAbsolutePositions(Element* element, Vector2f parent_origin, const Matrix4f* parent_transform, const Rectanglef* clip);

// --- Scrollbars ---
// Creates or drops the scrollbar elements that the overflow values ask for (style pass).
void EnsureScrollbars(Element* element);
// Sizes and places the scrollbars of `element` after its content is laid out.
void LayoutScrollbars(Element* element);
// Width of the vertical bar and height of the horizontal bar the element would show (0 without).
Vector2f ScrollbarThickness(Element* element);
// Moves the bars after the scroll offset changed.
void PositionScrollbarBars(Element* element);

// --- Text ---
// Where words start, carried across the text runs of one line of flow.
struct WordBoundaryState {
	int previous = 0, before_previous = 0; // character classes of the last two characters
	// Takes the next character; true when it starts a word.
	bool Advance(char32_t c);
};
String TransformText(const String& text, Style::TextTransform transform, WordBoundaryState& state);
bool DecodeUtf8(const String& s, std::size_t& i, char32_t& cp);
void AppendUtf8(String& s, char32_t cp);

// --- Fonts ---
FontFaceHandle* GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight, float size);
float FontLineHeight(FontFaceHandle* font); // ascent + descent + line gap, whole px
float FontAscent(FontFaceHandle* font);     // whole px
float FontDescent(FontFaceHandle* font);    // whole px
// Space above and below the baseline of a line box `line_height` tall in `font`: the leading
// split with its upper half rounded down to a whole pixel.
void FontLineBox(FontFaceHandle* font, float font_size, float line_height, float& above, float& below);
float FontStringWidth(FontFaceHandle* font, const String& text, float letter_spacing);
// Appends glyph quads for `text` with the baseline's left end at `origin`; one batch per atlas page.
struct TextBatch {
	TextureHandle texture = 0;
	std::vector<Vertex> vertices;
	std::vector<int> indices;
};
// Appends the string's glyph quads to batches[0, used), one batch per atlas page, and raises
// `used` for each new batch. Batches past `used` are spare storage: a new batch reuses one
// (emptied) before the vector grows, so a caller that keeps the vector allocates nothing once
// it has seen its largest text.
void FontGenerateString(FontFaceHandle* font, RenderInterface* ri, const String& text, Vector2f origin, Colourb colour,
                        float letter_spacing, std::vector<TextBatch>& batches, std::size_t& used);
// The glyphs of `text` rasterised into the font's atlas pages, and the pages that changed (or
// have no texture of `ri`) uploaded through `ri` now: a later FontGenerateString of those
// characters makes no texture.
void FontPrepareString(FontFaceHandle* font, RenderInterface* ri, const String& text);
void ReleaseFontResources();

// --- Painting ---
void RenderElementTree(Element* element, RenderInterface* ri, float opacity);
void ReleaseElementTextures(Element* element, const String* source);

// --- Replaced elements ---
// Applies the "width"/"height" attributes over an intrinsic size and sets the ratio.
void ApplySizeAttributes(const Element* element, Vector2f& dimensions, float& ratio);
// Draws `texture` over the element's content box, tinted by image-color and faded by opacity.
void RenderContentQuad(Element* element, TextureHandle texture);

// --- Library state ---
RenderInterface* GetRenderInterfaceOrNull();
void NotifyPluginsDocumentLoad(ElementDocument* document);
void NotifyPluginsDocumentUnload(ElementDocument* document);
void NotifyPluginsElementCreate(Element* element);
void NotifyPluginsElementDestroy(Element* element);

StringList SplitString(const String& text, char delimiter, bool trim = true);
String Trim(const String& s);
String ToLower(String s);
// Whether the element is a form control or link that takes focus on its own.
bool IsNativelyFocusable(Element* element);
void DebuggerRender(Context* context);

} // namespace Rml
