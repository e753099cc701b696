/*
 * Turns colour text into RGBA bytes and plugs that parsing into the layout library's style sheets.
 * Text is tried as hex, then as an rgb form, then as a word in a table that joins CSS names with
 * the theme's colours. The parser object hands each value to parse_color_value and stores the
 * result as a colour property. A separate inline element takes its theme colour from the name of
 * an attribute.
 */
#include "zephroui/color_parser.h"

#include "zephroui/element.h"
#include "zephroui/layout_host.h"

#include "rml/Factory.h"
#include "rml/StyleSheetSpecification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephroui {
namespace {

using KeywordTable = std::unordered_map<std::string, Color>;

// Changes only A to Z, so the result does not depend on the locale and bytes of UTF-8 text pass
// through unaltered.
std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Built on the first call and then read only. Keys must be lower case, because parse_color_value
// lowers its text before the lookup.
const KeywordTable& keyword_table() {
    static const KeywordTable table = [] {
        KeywordTable t;
        const std::pair<const char*, Color> css[] = {
            {"black", {0, 0, 0, 255}},       {"silver", {192, 192, 192, 255}},     {"gray", {128, 128, 128, 255}},
            {"grey", {128, 128, 128, 255}},  {"white", {255, 255, 255, 255}},      {"maroon", {128, 0, 0, 255}},
            {"red", {255, 0, 0, 255}},       {"orange", {255, 165, 0, 255}},       {"purple", {128, 0, 128, 255}},
            {"fuchsia", {255, 0, 255, 255}}, {"green", {0, 128, 0, 255}},          {"lime", {0, 255, 0, 255}},
            {"olive", {128, 128, 0, 255}},   {"yellow", {255, 255, 0, 255}},       {"navy", {0, 0, 128, 255}},
            {"blue", {0, 0, 255, 255}},      {"teal", {0, 128, 128, 255}},         {"aqua", {0, 255, 255, 255}},
            {"transparent", {0, 0, 0, 0}},   {"whitesmoke", {245, 245, 245, 255}},
        };
        for (const auto& [name, color] : css)
            t[name] = color;
        // Theme names go in after the CSS words, so a theme colour with the same lowered name
        // replaces the CSS one. The values are copied here once.
        for (uint32_t i = 0; i < theme::kColorCount; ++i)
            t[to_lower_ascii(theme::get_theme_color_name(theme::Color(i)))] = theme::get_theme_color(theme::Color(i));
        return t;
    }();
    return table;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The caller has checked that v starts with '#', so the size is at least 1 and the subtraction
// cannot wrap. A bare "#" gives 0 digits and is refused.
std::optional<Color> parse_hex(const std::string& v) {
    const std::size_t digits = v.size() - 1;
    if (digits != 3 && digits != 4 && digits != 6 && digits != 8)
        return std::nullopt;
    int d[8];
    for (std::size_t i = 0; i < digits; ++i)
        if ((d[i] = hex_digit(v[i + 1])) < 0)
            return std::nullopt;
    // Alpha stays 255 unless a fourth component is given.
    uint8_t bytes[4] = {0, 0, 0, 255};
    // A short digit is doubled by the factor 17: "#f80" gives 255, 136, 0. Long forms join two
    // digits: "1a" gives 1 * 16 + 10 = 26.
    if (digits <= 4) {
        for (std::size_t i = 0; i < digits; ++i)
            bytes[i] = uint8_t(d[i] * 17);
    } else {
        for (std::size_t i = 0; i < digits / 2; ++i)
            bytes[i] = uint8_t(d[2 * i] * 16 + d[2 * i + 1]);
    }
    return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b]))
        ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Splits at commas, dropping white space around each item and empty items.
std::vector<std::string> split_items(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // start may equal the size, as after a trailing comma; substr then gives an empty item, which
    // is dropped, and the next start ends the loop.
    while (start <= s.size()) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string_view::npos)
            comma = s.size();
        std::string item = trim(s.substr(start, comma - start));
        if (!item.empty())
            out.push_back(std::move(item));
        start = comma + 1;
    }
    return out;
}

int clamp_byte(double v) {
    // NaN would pass through std::clamp, and converting it to int is undefined, so it becomes 0
    // first.
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, 0.0, 255.0));
}

// A percentage: the number times 2.55 in single precision, truncated toward zero.
int percent_component(const std::string& item) {
    float n = std::strtof(item.substr(0, item.size() - 1).c_str(), nullptr);
    float scaled = n * 2.55f;
    return clamp_byte(std::trunc(double(scaled)));
}

// Takes three items for rgb and four for rgba. split_items returns no empty items, so back() on
// each one is valid. Without a closing parenthesis the rest of the text is read as the items.
std::optional<Color> parse_rgb(const std::string& v) {
    std::size_t open = v.find('(');
    if (open == std::string::npos)
        return std::nullopt;
    std::size_t close = v.rfind(')');
    std::string inner = v.substr(open + 1, (close == std::string::npos || close < open) ? std::string::npos : close - open - 1);
    std::vector<std::string> items = split_items(inner);
    const bool with_alpha = v.size() > 3 && v[3] == 'a';
    if (with_alpha ? items.size() != 4 : items.size() != 3)
        return std::nullopt;
    // The filler runs through the same alpha code as a given value: 255 * 255.0 is clamped to 255,
    // fully opaque.
    if (!with_alpha)
        items.push_back("255");
    int c[4];
    for (int i = 0; i < 3; ++i) {
        const std::string& item = items[i];
        if (item.back() == '%')
            c[i] = percent_component(item);
        else
            c[i] = clamp_byte(std::trunc(double(std::strtoll(item.c_str(), nullptr, 10))));
    }
    // Unlike the colour items, plain alpha is a fraction of 1: "0.5" gives 127.5, truncated to
    // 127. "50%" also ends at 127.
    if (items[3].back() == '%')
        c[3] = percent_component(items[3]);
    else
        c[3] = clamp_byte(std::trunc(std::strtod(items[3].c_str(), nullptr) * 255.0));
    return Color{uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3])};
}

} // namespace

// Words match in any letter case, but the "rgb" prefix must be lower case. Outer white space is
// not trimmed, so a padded word finds no match.
std::optional<Color> parse_color_value(const std::string& v) {
    if (v.empty())
        return std::nullopt;
    if (v[0] == '#')
        return parse_hex(v);
    if (v.compare(0, 3, "rgb") == 0)
        return parse_rgb(v);
    const KeywordTable& table = keyword_table();
    auto it = table.find(to_lower_ascii(v));
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

// Builds the keyword table now, so the first style sheet value does not have to.
PropertyParserColorHack::PropertyParserColorHack() { (void)keyword_table(); }

// On a value that does not parse, the property is left untouched and false is returned.
bool PropertyParserColorHack::ParseValue(Rml::Property& property, const Rml::String& value, const Rml::ParameterMap&) const {
    std::optional<Color> c = parse_color_value(value);
    if (!c)
        return false;
    property.value = Rml::Variant(Rml::Colourb(c->r, c->g, c->b, c->a));
    property.unit = Rml::Unit::COLOUR;
    return true;
}

ElementColor::ElementColor(const Rml::String& tag) : Rml::Element(tag) {
    SetProperty(Rml::PropertyId::Display, Rml::Property(int(Rml::Style::Display::Inline), Rml::Unit::KEYWORD));
}

// Only the attribute's name selects the colour; its value is not read. The base class handles the
// change first.
void ElementColor::OnAttributeChange(const Rml::ElementAttributes& changed_attributes) {
    Rml::Element::OnAttributeChange(changed_attributes);
    static const std::pair<const char*, theme::Color> kNames[] = {
        {"primary", theme::Color::Primary}, {"secondary", theme::Color::Secondary}, {"warning", theme::Color::Warning},
        {"danger", theme::Color::Danger},   {"success", theme::Color::Success},
    };
    for (const auto& [attribute, value] : changed_attributes) {
        for (const auto& [name, color] : kNames) {
            if (attribute == name) {
                // A temporary wrapper with id 0 gives this layout element access to the theme
                // colour setter.
                zephroui::Element wrapper(ResourceId{0}, this);
                wrapper.set_color_theme(color, -1);
            }
        }
    }
}

void install_color_parser_hack() {
    static PropertyParserColorHack* parser = new PropertyParserColorHack; // kept for the whole run
    Rml::StyleSheetSpecification::SetParserReplacement("color", parser);
}

// The factory keeps the bare pointer without owning it, so the instancer is never deleted.
// Repeated calls register the same one.
void register_color_element() {
    static auto* instancer = new Rml::ElementInstancerGeneric<ElementColor>;
    Rml::Factory::RegisterElementInstancer("zephro-color", instancer);
}

} // namespace zephroui
