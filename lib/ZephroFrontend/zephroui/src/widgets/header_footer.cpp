/*
 * Lays out a full-width horizontal strip that works as the top or bottom edge of a panel, with the
 * constructor flag choosing which side gets the border and whether the lower corners are rounded.
 * All the work is done in the constructor, which styles the strip and then creates two row groups
 * inside it, so a context must be open at that point. Callers fill the strip through left and
 * right.
 */
#include "zephroui/widgets/header_footer.h"

namespace zephroui {

ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header) : Element(id, parent, 0, "div", false) {
    using TC = theme::Color;
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding(20, Unit::Dp);
    set_background_color_theme(TC::BGShadow);
    if (is_header) {
        set_border_bottom_width(1.1f, Unit::Dp);
        set_border_bottom_color_theme(TC::BorderSoft);
    } else {
        set_border_top_width(1.1f, Unit::Dp);
        set_border_top_color_theme(TC::BorderSoft);
        set_border_bottom_left_radius(16, Unit::Dp);
        set_border_bottom_right_radius(16, Unit::Dp);
    }
    ContextId context = get_current_context();
    // Walks the addresses of both members so one body builds either group; comparing the address
    // picks the end its items pack towards.
    for (Element** side : {&left, &right}) {
        Container* group = context.create_element<Container>(
            this, FlexDirection::Row, side == &left ? JustifyContent::FlexStart : JustifyContent::FlexEnd, 0u);
        group->set_align_items(AlignItems::Center);
        group->set_width_auto();
        group->set_height_auto();
        group->set_flex_basis_auto();
        group->set_gap(8, Unit::Dp);
        group->set_as_navigation_container(NavigationType::Horizontal);
        *side = group;
    }
}

} // namespace zephroui
