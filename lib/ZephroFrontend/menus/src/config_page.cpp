/*
 * Builds the shell of a settings page: a column with an optional header, a two-column body and an
 * optional footer. The page's constructor creates all three, with header and footer hidden, and
 * the show and hide methods then only switch what is displayed, so a returned bar keeps its
 * contents while hidden. The page's bottom corners are round exactly while no footer is shown.
 */
#include "zephromenus/config_page.h"

namespace zephroui {

namespace {
constexpr float kLargeRadius = 16.0f;
}

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis_auto();
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    // Shrinks below its content, so that a long column scrolls inside the page.
    set_min_height(0, Unit::Dp);
    ContextId context = get_current_context();
    // Both columns get the same basis, growth and shrinkage, so they share the row equally; when
    // one is hidden, the other takes the whole width.
    for (Element** column : {&left, &right}) {
        Element* e = context.create_element<Element>(this, 0u, std::string("div"), false);
        e->set_flex_grow(1);
        e->set_flex_shrink(1);
        e->set_flex_basis(100, Unit::Percent);
        e->set_width_auto();
        e->set_height_auto();
        e->set_padding(16, Unit::Dp);
        *column = e;
    }
}

ConfigPage::ConfigPage(ResourceId id, Element* parent, uint32_t events_enabled)
    : Element(id, parent, events_enabled, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis(100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_min_height(0, Unit::Dp); // see ConfigBody
    ContextId context = get_current_context();
    // Creation order is display order in the column: header, body, footer.
    header = context.create_element<ConfigHeaderFooter>(this, true);
    header->set_display(Display::None);
    body = context.create_element<ConfigBody>(this);
    set_border_bottom_left_radius(kLargeRadius, Unit::Dp);
    set_border_bottom_right_radius(kLargeRadius, Unit::Dp);
    footer = context.create_element<ConfigHeaderFooter>(this, false);
    footer->set_display(Display::None);
}

ConfigHeaderFooter* ConfigPage::show_header() {
    header->set_display(Display::Flex);
    return header;
}

void ConfigPage::hide_header() { header->set_display(Display::None); }

// Squares the page's bottom corners, since the footer now lies there; hide_footer has to undo both
// changes together.
ConfigHeaderFooter* ConfigPage::show_footer() {
    footer->set_display(Display::Flex);
    set_border_bottom_left_radius(0, Unit::Dp);
    set_border_bottom_right_radius(0, Unit::Dp);
    return footer;
}

void ConfigPage::hide_footer() {
    footer->set_display(Display::None);
    set_border_bottom_left_radius(kLargeRadius, Unit::Dp);
    set_border_bottom_right_radius(kLargeRadius, Unit::Dp);
}

} // namespace zephroui
