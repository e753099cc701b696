// Style setters: each builds one layout-library property value and writes it through the
// virtual set_property, so that elements pass it on to their layout element.
#include "zephroui/style.h"

#include "zephroui/element.h"

namespace zephroui {
namespace {

using P = Rml::PropertyId;
constexpr int kAuto = 0;    // "auto" of width, height, margins and flex-basis
constexpr int kNavNone = 0; // nav-* keywords: none, auto, horizontal, vertical
constexpr int kNavAuto = 1;
// Valid display keywords run from 0 to 13.
constexpr uint32_t kDisplayCount = 14;

// A value outside the three units falls through the switch and becomes UNKNOWN.
Rml::Unit to_rml_unit(Unit u) {
    switch (u) {
    case Unit::Px: return Rml::Unit::PX;
    case Unit::Dp: return Rml::Unit::DP;
    case Unit::Percent: return Rml::Unit::PERCENT;
    }
    return Rml::Unit::UNKNOWN;
}

// Relies on the library numbering its four nav ids in a row from NavUp, in the order of
// NavDirection. Callers check that d is at most 3, or the sum would name an unrelated property.
P nav_property(NavDirection d) { return P(uint8_t(P::NavUp) + uint8_t(d)); }

// An alpha of -1 keeps the palette's own alpha. Any other value replaces it with its low 8 bits:
// 128 stays 128, but 256 becomes 0.
Color with_alpha(theme::Color c, int alpha) {
    Color out = theme::get_theme_color(c);
    if (alpha != -1)
        out.a = uint8_t(alpha & 0xFF);
    return out;
}

// A stored number below 0 or above 13 reads as Block, so callers get a mode within range.
int display_of(const Rml::Property& p) {
    int d = p.value.Get<int>(0);
    return (d < 0 || uint32_t(d) >= kDisplayCount) ? int(Display::Block) : d;
}

} // namespace

// --- Virtual operations -------------------------------------------------------------------

void Style::set_property(Rml::PropertyId id, const Rml::Property& property) { property_map[id] = property; }
// Erasing an id that is not in the map does nothing.
void Style::clear_property(Rml::PropertyId id) { property_map.erase(id); }

void Style::set_nav_auto(NavDirection d) {
    if (uint32_t(d) <= 3)
        set_keyword(nav_property(d), kNavAuto);
}
void Style::set_nav_none(NavDirection d) {
    if (uint32_t(d) <= 3)
        set_keyword(nav_property(d), kNavNone);
}
// Writes an id selector such as "#ok" for a target whose id is "ok". The id is copied now, so a
// later change of the target's id is not followed. A null target leaves the earlier value in place
// rather than clearing it.
void Style::set_nav(NavDirection d, Element* target) {
    if (uint32_t(d) <= 3 && target != nullptr)
        set_property(nav_property(d), Rml::Property(Rml::String("#" + target->get_id()), Rml::Unit::STRING));
}
// The text is stored as given, so unlike in set_nav() an id must bring its own leading "#".
void Style::set_nav_manual(NavDirection d, std::string_view target) {
    if (uint32_t(d) <= 3)
        set_property(nav_property(d), Rml::Property(Rml::String(target), Rml::Unit::STRING));
}

// --- Value builders -----------------------------------------------------------------------

void Style::set_length(P id, float v, Unit u) { set_property(id, Rml::Property(v, to_rml_unit(u))); }
// The number is an index into the library's keyword list for that one property, so it has no
// meaning across properties: 1 is "auto" for nav-* but "relative" for position.
void Style::set_keyword(P id, int keyword) { set_property(id, Rml::Property(keyword, Rml::Unit::KEYWORD)); }
void Style::set_colour(P id, const Color& c) {
    set_property(id, Rml::Property(Rml::Colourb(c.r, c.g, c.b, c.a), Rml::Unit::COLOUR));
}

// Translation, scale and rotation share a single transform property, so changing one means
// rebuilding the whole list. A primitive of the same type is replaced where it stands and a new
// type goes to the end, because the order of transforms affects the result. With [translate,
// rotate] stored, a new translate gives [new translate, rotate], and a scale gives [translate,
// rotate, scale].
void Style::set_transform_primitive(const Rml::TransformPrimitive& primitive) {
    Rml::Transform::PrimitiveList list;
    bool replaced = false;
    // The current list is read from this object's map, so an override of set_property must store
    // the value there too, or each call would start from an empty list and drop the earlier
    // primitives.
    auto it = property_map.find(P::Transform);
    // A transform held in another form, such as a keyword, has no primitives to keep, so the list
    // starts empty.
    if (it != property_map.end() && it->second.unit == Rml::Unit::TRANSFORM) {
        if (auto current = it->second.value.Get<Rml::TransformPtr>(nullptr)) {
            for (const Rml::TransformPrimitive& p : current->GetPrimitives()) {
                if (p.type == primitive.type) {
                    list.push_back(primitive);
                    replaced = true;
                } else {
                    list.push_back(p);
                }
            }
        }
    }
    if (!replaced)
        list.push_back(primitive);
    // A new list is written instead of editing the old one, which is held by shared pointer and
    // may be in use by other copies of the property.
    set_property(P::Transform, Rml::Transform::MakeProperty(std::move(list)));
}

// --- Setters ------------------------------------------------------------------------------

void Style::set_visibility(Visibility v) {
    // Passes the enum's number straight on as the keyword index, so the enum order must match the
    // library's. An unknown value is ignored and the earlier one stays.
    if (uint32_t(v) <= 1)
        set_keyword(P::Visibility, int(v));
}
// The library counts static as 0, relative as 1 and absolute as 2, so the numbers are written out
// here. Other values change nothing.
void Style::set_position(Position p) {
    if (p == Position::Absolute)
        set_keyword(P::Position, 2);
    else if (p == Position::Relative)
        set_keyword(P::Position, 1);
}
void Style::set_left(float v, Unit u) { set_length(P::Left, v, u); }
void Style::set_top(float v, Unit u) { set_length(P::Top, v, u); }
void Style::set_right(float v, Unit u) { set_length(P::Right, v, u); }
void Style::set_bottom(float v, Unit u) { set_length(P::Bottom, v, u); }
// Each side is stored as its own property, so a later set_left() changes that side and keeps the
// other three. Padding, margin, border and gap setters work the same way.
void Style::set_inset(float v, Unit u) {
    set_top(v, u);
    set_left(v, u);
    set_right(v, u);
    set_bottom(v, u);
}
void Style::set_width(float v, Unit u) { set_length(P::Width, v, u); }
void Style::set_height(float v, Unit u) { set_length(P::Height, v, u); }
// Stored under the same id as a length, so the later of set_width() and set_width_auto() wins.
void Style::set_width_auto() { set_keyword(P::Width, kAuto); }
void Style::set_height_auto() { set_keyword(P::Height, kAuto); }
void Style::set_min_width(float v, Unit u) { set_length(P::MinWidth, v, u); }
void Style::set_min_height(float v, Unit u) { set_length(P::MinHeight, v, u); }
void Style::set_max_width(float v, Unit u) { set_length(P::MaxWidth, v, u); }
void Style::set_max_height(float v, Unit u) { set_length(P::MaxHeight, v, u); }
void Style::set_padding(float v, Unit u) {
    set_padding_left(v, u);
    set_padding_top(v, u);
    set_padding_right(v, u);
    set_padding_bottom(v, u);
}
void Style::set_padding_left(float v, Unit u) { set_length(P::PaddingLeft, v, u); }
void Style::set_padding_top(float v, Unit u) { set_length(P::PaddingTop, v, u); }
void Style::set_padding_right(float v, Unit u) { set_length(P::PaddingRight, v, u); }
void Style::set_padding_bottom(float v, Unit u) { set_length(P::PaddingBottom, v, u); }
void Style::set_margin(float v, Unit u) {
    set_margin_left(v, u);
    set_margin_top(v, u);
    set_margin_right(v, u);
    set_margin_bottom(v, u);
}
void Style::set_margin_left(float v, Unit u) { set_length(P::MarginLeft, v, u); }
void Style::set_margin_top(float v, Unit u) { set_length(P::MarginTop, v, u); }
void Style::set_margin_right(float v, Unit u) { set_length(P::MarginRight, v, u); }
void Style::set_margin_bottom(float v, Unit u) { set_length(P::MarginBottom, v, u); }
void Style::set_margin_auto() {
    set_margin_left_auto();
    set_margin_top_auto();
    set_margin_right_auto();
    set_margin_bottom_auto();
}
void Style::set_margin_left_auto() { set_keyword(P::MarginLeft, kAuto); }
void Style::set_margin_top_auto() { set_keyword(P::MarginTop, kAuto); }
void Style::set_margin_right_auto() { set_keyword(P::MarginRight, kAuto); }
void Style::set_margin_bottom_auto() { set_keyword(P::MarginBottom, kAuto); }
void Style::set_border_width(float v, Unit u) {
    set_border_top_width(v, u);
    set_border_bottom_width(v, u);
    set_border_left_width(v, u);
    set_border_right_width(v, u);
}
void Style::set_border_left_width(float v, Unit u) { set_length(P::BorderLeftWidth, v, u); }
void Style::set_border_top_width(float v, Unit u) { set_length(P::BorderTopWidth, v, u); }
void Style::set_border_right_width(float v, Unit u) { set_length(P::BorderRightWidth, v, u); }
void Style::set_border_bottom_width(float v, Unit u) { set_length(P::BorderBottomWidth, v, u); }
void Style::set_border_radius(float v, Unit u) {
    set_border_top_left_radius(v, u);
    set_border_top_right_radius(v, u);
    set_border_bottom_left_radius(v, u);
    set_border_bottom_right_radius(v, u);
}
void Style::set_border_top_left_radius(float v, Unit u) { set_length(P::BorderTopLeftRadius, v, u); }
void Style::set_border_top_right_radius(float v, Unit u) { set_length(P::BorderTopRightRadius, v, u); }
void Style::set_border_bottom_left_radius(float v, Unit u) { set_length(P::BorderBottomLeftRadius, v, u); }
void Style::set_border_bottom_right_radius(float v, Unit u) { set_length(P::BorderBottomRightRadius, v, u); }
void Style::set_background_color(const Color& c) { set_colour(P::BackgroundColor, c); }
// The palette colour is resolved here, and the style stores plain RGBA values with no link to the
// palette entry.
void Style::set_background_color_theme(theme::Color c, int alpha) { set_background_color(with_alpha(c, alpha)); }
void Style::set_border_color(const Color& c) {
    set_colour(P::BorderTopColor, c);
    set_colour(P::BorderBottomColor, c);
    set_colour(P::BorderLeftColor, c);
    set_colour(P::BorderRightColor, c);
}
void Style::set_border_color_theme(theme::Color c, int alpha) { set_border_color(with_alpha(c, alpha)); }
void Style::set_border_left_color(const Color& c) { set_colour(P::BorderLeftColor, c); }
void Style::set_border_top_color(const Color& c) { set_colour(P::BorderTopColor, c); }
void Style::set_border_right_color(const Color& c) { set_colour(P::BorderRightColor, c); }
void Style::set_border_bottom_color(const Color& c) { set_colour(P::BorderBottomColor, c); }
void Style::set_border_left_color_theme(theme::Color c, int alpha) { set_border_left_color(with_alpha(c, alpha)); }
void Style::set_border_top_color_theme(theme::Color c, int alpha) { set_border_top_color(with_alpha(c, alpha)); }
void Style::set_border_bottom_color_theme(theme::Color c, int alpha) { set_border_bottom_color(with_alpha(c, alpha)); }
void Style::set_color(const Color& c) { set_colour(P::Color, c); }
void Style::set_color_theme(theme::Color c, int alpha) { set_color(with_alpha(c, alpha)); }
void Style::set_image_color_theme(theme::Color c, int alpha) { set_colour(P::ImageColor, with_alpha(c, alpha)); }
// Any other cursor value writes nothing and keeps the earlier cursor.
void Style::set_cursor(Cursor c) {
    if (c == Cursor::None)
        set_property(P::Cursor, Rml::Property(Rml::String(), Rml::Unit::STRING));
    else if (c == Cursor::Pointer)
        set_property(P::Cursor, Rml::Property(Rml::String("pointer"), Rml::Unit::STRING));
}
// The value is passed on without a clamp, so callers keep it between 0 and 1.
void Style::set_opacity(float v) { set_property(P::Opacity, Rml::Property(v, Rml::Unit::NUMBER)); }

// An out-of-range mode is written as Block. It is remembered as given, but unhide() comes back
// through here, so 20 ends up as Block again. A value of 0 is written but not remembered, so
// unhide() returns to the last other mode.
void Style::set_display(Display d) {
    uint32_t value = uint32_t(d);
    set_keyword(P::Display, value < kDisplayCount ? int(value) : int(Display::Block));
    if (value != 0)
        remembered_display = int32_t(value);
}
// Looks only at properties set on this object: with no entry it answers Block, whatever a style
// sheet may give the element.
Display Style::get_display() const {
    auto it = property_map.find(P::Display);
    if (it == property_map.end())
        return Display::Block;
    return Display(display_of(it->second));
}
void Style::hide() {
    auto it = property_map.find(P::Display);
    // A second hide() must stop here, or it would remember None and unhide() would leave the
    // element hidden. With this check, Flex followed by hide(), hide() and unhide() gives Flex.
    if (it != property_map.end() && it->second.value.Get<int>(0) == int(Display::None))
        return;
    // With no display set this remembers Block, so unhide() then writes an explicit Block instead
    // of removing the property.
    remembered_display = int32_t(get_display());
    set_keyword(P::Display, int(Display::None));
}
// Writes the remembered mode even when the style is not hidden.
void Style::unhide() { set_display(Display(remembered_display)); }

// An unknown value falls back to keyword 0 and so overwrites the earlier one, unlike in
// set_visibility(), which ignores it. The align, overflow, text and drag setters fall back in the
// same way.
void Style::set_justify_content(JustifyContent j) { set_keyword(P::JustifyContent, uint32_t(j) <= 5 ? int(j) : 0); }
void Style::set_flex_grow(float v) { set_property(P::FlexGrow, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_shrink(float v) { set_property(P::FlexShrink, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_basis_auto() { set_keyword(P::FlexBasis, kAuto); }
void Style::set_flex_basis(float v, Unit u) { set_length(P::FlexBasis, v, u); }
// Resets the basis to auto, so a basis set earlier is lost; set_flex_with_basis() writes all three
// values at once.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}
void Style::set_flex_with_basis(float grow, float shrink, float basis, Unit u) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, u);
}
// The library orders these keywords row, row-reverse, column, column-reverse, so the enum's number
// cannot be passed through. Column is 1 in the enum and becomes 2; row-reverse is 2 and becomes 1.
void Style::set_flex_direction(FlexDirection d) {
    static constexpr int kIndex[4] = {0, 2, 1, 3}; // row, column, row-reverse, column-reverse
    if (uint32_t(d) <= 3)
        set_keyword(P::FlexDirection, kIndex[uint32_t(d)]);
}
void Style::set_align_items(AlignItems a) { set_keyword(P::AlignItems, uint32_t(a) <= 4 ? int(a) : 0); }
void Style::set_overflow(Overflow o) {
    set_overflow_x(o);
    set_overflow_y(o);
}
void Style::set_overflow_x(Overflow o) { set_keyword(P::OverflowX, uint32_t(o) <= 3 ? int(o) : 0); }
void Style::set_overflow_y(Overflow o) { set_keyword(P::OverflowY, uint32_t(o) <= 3 ? int(o) : 0); }
void Style::set_font_size(float v, Unit u) { set_length(P::FontSize, v, u); }
void Style::set_letter_spacing(float v, Unit u) { set_length(P::LetterSpacing, v, u); }
void Style::set_line_height(float v, Unit u) { set_length(P::LineHeight, v, u); }
void Style::set_font_style(FontStyle s) {
    if (uint32_t(s) <= 1)
        set_keyword(P::FontStyle, int(s));
}
// The weight itself is stored as the keyword number, cut to its low 16 bits: 700 stays 700, and
// 65936 would become 400.
void Style::set_font_weight(uint32_t weight) { set_keyword(P::FontWeight, int(weight & 0xFFFF)); }
// Overwrites size, spacing, line height, weight and style, so single adjustments must come after
// this call. The font family is left alone.
void Style::set_typography(theme::Typography t) {
    const theme::TypographyRow& row = theme::get_typography(t);
    set_font_size(row.font_size, Unit::Dp);
    set_letter_spacing(row.letter_spacing, Unit::Dp);
    set_line_height(row.line_height, Unit::Dp);
    set_font_weight(uint32_t(row.weight));
    // Normal is written out as well, so that an italic set earlier does not survive a change to an
    // upright row.
    set_font_style(row.italic != 0 ? FontStyle::Italic : FontStyle::Normal);
}
void Style::set_text_align(TextAlign a) { set_keyword(P::TextAlign, uint32_t(a) <= 3 ? int(a) : 0); }
void Style::set_white_space(WhiteSpace w) { set_keyword(P::WhiteSpace, uint32_t(w) <= 4 ? int(w) : 0); }
void Style::set_text_transform(TextTransform t) { set_keyword(P::TextTransform, uint32_t(t) <= 3 ? int(t) : 0); }
void Style::set_gap(float v, Unit u) {
    set_row_gap(v, u);
    set_column_gap(v, u);
}
void Style::set_row_gap(float v, Unit u) { set_length(P::RowGap, v, u); }
void Style::set_column_gap(float v, Unit u) { set_length(P::ColumnGap, v, u); }
void Style::set_drag(Drag d) { set_keyword(P::Drag, uint32_t(d) <= 4 ? int(d) : 0); }
// Any value other than Auto counts as none, which is keyword 0.
void Style::set_tab_index(TabIndex t) { set_keyword(P::TabIndex, t == TabIndex::Auto ? 1 : 0); }
void Style::set_tab_index_auto() { set_tab_index(TabIndex::Auto); }
void Style::set_tab_index_none() { set_tab_index(TabIndex::None); }
void Style::set_focusable(bool focusable) { set_keyword(P::Focus, focusable ? 1 : 0); }
// The text is copied into the property, so the caller's buffer need not outlive the call.
void Style::set_font_family(std::string_view family) {
    set_property(P::FontFamily, Rml::Property(Rml::String(family), Rml::Unit::STRING));
}
void Style::set_pointer_events(PointerEvents p) {
    if (uint32_t(p) <= 1)
        set_keyword(P::PointerEvents, int(p));
}
// One unit serves both axes. The offset replaces an earlier one and does not add to it: 10
// followed by 5 gives 5. Scale and rotation already set are kept.
void Style::set_translate_2d(float x, float y, Unit u) {
    Rml::Unit unit = to_rml_unit(u);
    set_transform_primitive(Rml::Transforms::Translate2D(x, y, unit));
}
// Replaces an earlier scale: 2 followed by 3 gives 3, not 6.
void Style::set_scale_2d(float x, float y) { set_transform_primitive(Rml::Transforms::Scale2D(x, y)); }
// The library's rotation takes degrees unless told otherwise, so no unit is passed.
void Style::set_rotation(float degrees) { set_transform_primitive(Rml::Transforms::Rotate2D(degrees)); }

} // namespace zephroui
