// The frame of every settings page: an optional header bar, a body of two equal columns and an
// optional footer bar. Subclasses fill the bars' groups and the body's columns.
//
// Thread: built and changed by the thread that has the menu's context open.
#pragma once

#include "zephroui/widgets/header_footer.h"

namespace zephroui {

class ConfigBody : public Element {
public:
    ConfigBody(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ConfigBody"; }
    Element* get_left() const { return left; }
    Element* get_right() const { return right; }

private:
    Element* left = nullptr;
    Element* right = nullptr;
};

class ConfigPage : public Element {
public:
    ConfigPage(ResourceId id, Element* parent, uint32_t events_enabled);
    std::string_view get_type_name() override { return "ConfigPage"; }

    ConfigHeaderFooter* show_header();
    void hide_header();
    ConfigHeaderFooter* show_footer();
    void hide_footer();

    ConfigHeaderFooter* get_header() const { return header; }
    ConfigBody* get_body() const { return body; }
    ConfigHeaderFooter* get_footer() const { return footer; }

protected:
    ConfigHeaderFooter* header = nullptr;
    ConfigBody* body = nullptr;
    ConfigHeaderFooter* footer = nullptr;
};

} // namespace zephroui
