// Theme colours in style sheets: a colour parser that also knows the theme's colour names, and
// the "zephro-color" element that colours inline text with a theme colour.
// Installed once on the UI init thread, after the layout library's initialisation and before
// the first document.
#pragma once

#include "zephroui/theme.h"

#include "rml/Element.h"
#include "rml/PropertyParser.h"

#include <optional>

namespace zephroui {

class PropertyParserColorHack : public Rml::PropertyParser {
public:
    PropertyParserColorHack(); // fills the keyword table on first construction
    bool ParseValue(Rml::Property& property, const Rml::String& value, const Rml::ParameterMap& parameters) const override;
};

// The colour a value gives under these rules, or nothing when it is invalid.
std::optional<Color> parse_color_value(const std::string& value);

class ElementColor : public Rml::Element {
public:
    explicit ElementColor(const Rml::String& tag);
    ~ElementColor() override = default;
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override;
};

// Makes every colour property of the layout library parse by the rules above.
void install_color_parser_hack();
// Registers the "zephro-color" tag with the layout library's element factory.
void register_color_element();

} // namespace zephroui
