// A style: an ordered set of layout-library properties keyed by property id, written only
// through typed setters that turn the framework's enumerations, units and colours into property
// values. Elements are styles whose properties also land on their layout element at once.
// Thread: whichever thread has the style's context open (no lock of its own).
#pragma once

#include "zephroui/handles.h"
#include "zephroui/theme.h"

#include "rml/Property.h"

#include <map>
#include <string_view>

namespace zephroui {

// Gives styles and elements one shared set of property setters, with enumerations for the choices
// and a float plus a Unit for lengths. The typed setters are not virtual; the few virtual
// operations are where an element changes what a write does, so callers need not know which kind
// of object they hold. Values gather in one map per object, next to the display value remembered
// for it and the handle it was built with. The navigation direction declared here is also the
// payload of navigate events.
class Element;

enum class Unit : uint32_t { Px = 0, Dp = 1, Percent = 2 };
enum class Visibility : uint32_t { Visible = 0, Hidden = 1 };
enum class Position : uint32_t { Absolute = 0, Relative = 1 };
// Numbered from None = 0 in this order, so Block is 1, Flex 5 and TableCell 13. A new entry in the
// middle would shift the ones after it.
enum class Display : uint32_t {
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
enum class JustifyContent : uint32_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class FlexDirection : uint32_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class AlignItems : uint32_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class Overflow : uint32_t { Visible, Hidden, Auto, Scroll };
enum class FontStyle : uint32_t { Normal, Italic };
enum class TextAlign : uint32_t { Left, Right, Center, Justify };
enum class WhiteSpace : uint32_t { Normal, Pre, Nowrap, PreWrap, PreLine };
enum class TextTransform : uint32_t { None, Capitalize, Uppercase, Lowercase };
enum class Drag : uint32_t { None, Drag, DragDrop, Block, Clone };
enum class TabIndex : uint32_t { None = 0, Auto = 1 };
enum class Cursor : uint32_t { None = 0, Pointer = 1 };
enum class PointerEvents : uint32_t { None = 0, Auto = 1 };
// Clockwise from Up, so the opposite side is (n + 2) % 4: Left 3 gives 5 % 4 = 1, which is Right.
enum class NavDirection : uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };

class Style {
public:
    explicit Style(ResourceId id) : resource_id(id) {}
    // The object carries its own resource handle, and a copy would be a second object under the
    // same one.
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;
    // ContextId::add_resource takes ownership as a unique_ptr to Style, so an element is destroyed
    // through this base type and needs the virtual destructor.
    virtual ~Style() = default;

    // Virtual operations (elements override the first two to reach their layout element).
    virtual void set_property(Rml::PropertyId id, const Rml::Property& property);
    virtual void clear_property(Rml::PropertyId id);
    // Each navigation call covers a single direction, so setting up all four sides takes four
    // calls.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    virtual void set_nav(NavDirection direction, Element* target);
    virtual void set_nav_manual(NavDirection direction, std::string_view target);
    // Answered by the object's dynamic type, whereas ResourceId::is_element reads a flag bit in
    // the handle.
    virtual bool is_element() const { return false; }

    void set_visibility(Visibility v);
    void set_position(Position p);
    void set_left(float v, Unit u);
    void set_top(float v, Unit u);
    void set_right(float v, Unit u);
    void set_bottom(float v, Unit u);
    void set_inset(float v, Unit u);
    void set_width(float v, Unit u);
    void set_height(float v, Unit u);
    // Auto has no number and Unit has no entry for it, hence separate calls here and for the
    // margins and flex basis.
    void set_width_auto();
    void set_height_auto();
    void set_min_width(float v, Unit u);
    void set_min_height(float v, Unit u);
    void set_max_width(float v, Unit u);
    void set_max_height(float v, Unit u);
    void set_padding(float v, Unit u);
    void set_padding_left(float v, Unit u);
    void set_padding_top(float v, Unit u);
    void set_padding_right(float v, Unit u);
    void set_padding_bottom(float v, Unit u);
    void set_margin(float v, Unit u);
    void set_margin_left(float v, Unit u);
    void set_margin_top(float v, Unit u);
    void set_margin_right(float v, Unit u);
    void set_margin_bottom(float v, Unit u);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_border_width(float v, Unit u);
    void set_border_left_width(float v, Unit u);
    void set_border_top_width(float v, Unit u);
    void set_border_right_width(float v, Unit u);
    void set_border_bottom_width(float v, Unit u);
    void set_border_radius(float v, Unit u);
    void set_border_top_left_radius(float v, Unit u);
    void set_border_top_right_radius(float v, Unit u);
    void set_border_bottom_left_radius(float v, Unit u);
    void set_border_bottom_right_radius(float v, Unit u);
    void set_background_color(const Color& c);
    // The default of -1 is no real alpha, so leaving it out stays distinct from passing 0, which
    // is fully transparent.
    void set_background_color_theme(theme::Color c, int alpha = -1);
    void set_border_color(const Color& c);
    void set_border_color_theme(theme::Color c, int alpha = -1);
    void set_border_left_color(const Color& c);
    void set_border_top_color(const Color& c);
    void set_border_right_color(const Color& c);
    void set_border_bottom_color(const Color& c);
    void set_border_left_color_theme(theme::Color c, int alpha = -1);
    void set_border_top_color_theme(theme::Color c, int alpha = -1);
    void set_border_bottom_color_theme(theme::Color c, int alpha = -1);
    void set_color(const Color& c);
    void set_color_theme(theme::Color c, int alpha = -1);
    void set_image_color_theme(theme::Color c, int alpha = -1);
    void set_cursor(Cursor c);
    void set_opacity(float v);
    void set_display(Display d);
    void set_justify_content(JustifyContent j);
    void set_flex_grow(float v);
    void set_flex_shrink(float v);
    void set_flex_basis_auto();
    void set_flex_basis(float v, Unit u);
    void set_flex(float grow, float shrink);
    // Grow and shrink are plain ratios; the unit applies to the basis alone.
    void set_flex_with_basis(float grow, float shrink, float basis, Unit u);
    void set_flex_direction(FlexDirection d);
    void set_align_items(AlignItems a);
    void set_overflow(Overflow o);
    void set_overflow_x(Overflow o);
    void set_overflow_y(Overflow o);
    void set_font_size(float v, Unit u);
    void set_letter_spacing(float v, Unit u);
    void set_line_height(float v, Unit u);
    void set_font_style(FontStyle s);
    void set_font_weight(uint32_t weight);
    void set_typography(theme::Typography t);
    void set_text_align(TextAlign a);
    void set_white_space(WhiteSpace w);
    void set_text_transform(TextTransform t);
    void set_gap(float v, Unit u);
    void set_row_gap(float v, Unit u);
    void set_column_gap(float v, Unit u);
    void set_drag(Drag d);
    void set_tab_index(TabIndex t);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_focusable(bool focusable);
    void set_font_family(std::string_view family);
    void set_pointer_events(PointerEvents p);
    // Both axes share one unit, so a percentage on x with pixels on y cannot be asked for in one
    // call.
    void set_translate_2d(float x, float y, Unit u);
    void set_scale_2d(float x, float y);
    void set_rotation(float degrees);

    Display get_display() const;
    void hide();
    void unhide();

    // This is the live map, not a snapshot: later writes show through the reference, and it must
    // not be used after the style is destroyed.
    const std::map<Rml::PropertyId, Rml::Property>& get_property_map() const { return property_map; }
    int32_t get_remembered_display() const { return remembered_display; }
    ResourceId get_resource_id() const { return resource_id; }

protected:
    void set_length(Rml::PropertyId id, float v, Unit u);
    // The keyword is a bare int, so the compiler cannot tell whether it belongs to the given
    // property; the caller has to pair them correctly.
    void set_keyword(Rml::PropertyId id, int keyword);
    void set_colour(Rml::PropertyId id, const Color& c);
    void set_transform_primitive(const Rml::TransformPrimitive& primitive);

    // Holds at most one value per property id and iterates in id order, so the order in which
    // setters were called cannot be read back from it.
    std::map<Rml::PropertyId, Rml::Property> property_map;
    // Starts at 1, the number of Display::Block. It is kept apart from the map because a display
    // of None there would leave no trace of the value before it.
    int32_t remembered_display = 1;
    ResourceId resource_id;

    // Protected access alone would let an element reach these members only through objects of its
    // own type; friendship also opens those of a plain Style.
    friend class Element;
};

} // namespace zephroui
