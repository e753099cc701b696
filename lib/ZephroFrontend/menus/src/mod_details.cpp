/*
 * Builds a panel of header, scrolling body and footer once in the constructor, then only refills
 * those same widgets. set_details fills them for a mod that could be read and set_failure for one
 * that could not; each covers the widgets the other touches, so the later call decides what is
 * shown. Input goes the other way, from the toggle and the Configure button to the handlers
 * on_mod_toggled and on_configure_pressed.
 */
#include "zephromenus/mod_menu.h"

namespace zephroui {

namespace {
using TC = theme::Color;
}

ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    set_flex_with_basis(1, 1, 200, Unit::Percent);
    set_height(100, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color_theme(TC::BGOverlay);

    ContextId context = get_current_context();
    header = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    header->set_flex(0, 0);
    header->set_padding(16, Unit::Dp);
    header->set_gap(16, Unit::Dp);
    header->set_background_color_theme(TC::BGShadow);
    header->set_border_bottom_width(1.1f, Unit::Dp);
    header->set_border_bottom_color_theme(TC::BorderSoft);

    thumbnail_container = context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly);
    thumbnail_container->set_flex(0, 0);
    thumbnail = context.create_element<Image>(thumbnail_container, std::string_view());
    thumbnail->set_width(100, Unit::Dp);
    thumbnail->set_height(100, Unit::Dp);
    thumbnail->set_background_color_theme(TC::BGOverlay);

    header_text = context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly);
    header_text->set_flex(1, 1);
    header_text->set_flex_basis(100, Unit::Percent);
    header_text->set_text_align(TextAlign::Left);
    title_label = context.create_element<Label>(header_text, LabelStyle::Header);
    version_label = context.create_element<Label>(header_text, LabelStyle::Large);

    body = context.create_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body->set_text_align(TextAlign::Left);
    body->set_padding(16, Unit::Dp);
    authors_label = context.create_element<Label>(body, LabelStyle::Large);
    authors_label->set_margin_bottom(16, Unit::Dp);
    description_label = context.create_element<Label>(body, LabelStyle::Large);

    footer = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::SpaceBetween);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_flex(0, 0);
    footer->set_padding(16, Unit::Dp);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color_theme(TC::BorderSoft);
    footer->set_background_color_theme(TC::BGShadow);

    // Toggle and note share one container, so SpaceBetween sees just two items and puts this pair
    // at one end of the footer and Configure at the other.
    toggle_group = context.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart);
    toggle_group->set_align_items(AlignItems::Center);
    toggle_group->set_gap(16, Unit::Dp);
    enable_toggle = context.create_element<Toggle>(toggle_group, true);
    note_label = context.create_element<Label>(toggle_group, std::string(), LabelStyle::Small);
    note_label->set_color_theme(TC::Primary);
    configure_button = context.create_element<Button>(footer, "Configure", ButtonStyle::Secondary, 72);

    // The lambda looks up the handler when it fires, so on_mod_toggled may be set or replaced
    // after construction; while it is empty, nothing is called.
    enable_toggle->add_checked_callback([this](bool checked) {
        if (on_mod_toggled)
            on_mod_toggled(checked);
    });
    configure_button->add_pressed_callback([this] {
        if (on_configure_pressed)
            on_configure_pressed();
    });
}

ModDetailsPanel::~ModDetailsPanel() {
    on_mod_toggled = nullptr;
    on_configure_pressed = nullptr;
}

// enabled and toggle_allowed are independent, so a mod can be shown as on while its toggle cannot
// be used. known_issue_reason matters only when locked is true: nonzero picks the known-issue
// text, 0 the text about a mod that requires this one.
void ModDetailsPanel::set_details(const zephro::mods::ModSummary& new_summary, const std::string& thumbnail_source, bool enabled,
                                  bool toggle_allowed, bool locked, bool configurable, int known_issue_reason) {
    summary = new_summary;
    thumbnail->set_src(thumbnail_source);
    title_label->set_text(summary.display_name);
    version_label->set_text(summary.version.to_string());
    // Authors Ann and Bo give "Authors: Ann, Bo"; an empty list leaves just "Authors:".
    std::string authors = "Authors:";
    for (std::size_t i = 0; i < summary.authors.size(); i++)
        authors += (i == 0 ? " " : ", ") + summary.authors[i];
    authors_label->set_text(authors);
    description_label->set_text(summary.description);
    enable_toggle->set_checked(enabled);
    enable_toggle->set_enabled(toggle_allowed);
    configure_button->set_enabled(configurable);
    // The text is set whenever the note is shown, so old text left in the hidden label does not
    // reappear.
    note_label->set_display(locked ? Display::Block : Display::None);
    if (locked) {
        note_label->set_text(known_issue_reason != 0 ? zephro::mods::describe_known_issue(known_issue_reason)
                                                     : "A currently enabled mod requires this mod");
    }
}

// The summary is reset before name and reason are read, so neither may refer to a string inside
// it. The reset also keeps the version and authors of the mod shown before from staying behind.
void ModDetailsPanel::set_failure(const std::string& name, const std::string& reason) {
    summary = zephro::mods::ModSummary{};
    summary.display_name = name;
    summary.description = reason;
    thumbnail->set_src("");
    title_label->set_text(name);
    version_label->set_text("Not loaded");
    authors_label->set_text("");
    description_label->set_text(reason);
    enable_toggle->set_checked(false);
    enable_toggle->set_enabled(false);
    configure_button->set_enabled(false);
    note_label->set_display(Display::Block);
    note_label->set_text("This mod could not be opened");
}

// Leaves the checked state and the note as they are; the next set_details decides again whether
// the toggle may be used.
void ModDetailsPanel::disable_toggle() { enable_toggle->set_enabled(false); }

} // namespace zephroui
