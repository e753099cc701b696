// The theme tables, the base style text, the colour parser (checked against an independent
// python3 model) and the "zephro-color" element, through the layout library.
#include "ui_test_support.h"

#include "zephroui/color_parser.h"
#include "zephroui/element.h"
#include "zephroui/program_config.h"
#include "zephroui/theme.h"

#include "rml/ComputedValues.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"
#include "rml/StyleSheetSpecification.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using namespace zephroui;

// Writes a parser result as "r g b a" in decimal, or "invalid" for no colour. The Python model
// prints the same form, so both sides can be compared as plain strings.
std::string color_text(const std::optional<Color>& c) {
    if (!c)
        return "invalid";
    return std::to_string(c->r) + " " + std::to_string(c->g) + " " + std::to_string(c->b) + " " + std::to_string(c->a);
}

TEST(Theme, ColourNamesAndValues) {
    EXPECT_STREQ(theme::get_theme_color_name(theme::Color(0)), "Background1");
    EXPECT_STREQ(theme::get_theme_color_name(theme::Color(92)), "Player8");
    EXPECT_STREQ(theme::get_theme_color_name(theme::Color(64)), "Transparent");
    EXPECT_EQ(theme::get_theme_color(theme::Color(64)), (Color{0, 0, 0, 0}));
    // The families: base, L, D, then alpha 13, 51, 77, 128, 204.
    const uint32_t families[] = {16, 24, 32, 40, 48};
    // One alpha for each step of k, in the order the variants follow each other within a family.
    const uint8_t alphas[] = {13, 51, 77, 128, 204};
    for (uint32_t base : families)
        for (int k = 0; k < 5; ++k) {
            Color b = theme::get_theme_color(theme::Color(base));
            // The + 3 skips the base, L and D entries. For the family at 16 the alpha variants are
            // 19 to 23, and the next family starts at 24. Red, green and blue must be those of the
            // base entry.
            Color v = theme::get_theme_color(theme::Color(base + 3 + k));
            EXPECT_EQ(v, (Color{b.r, b.g, b.b, alphas[k]})) << theme::get_theme_color_name(theme::Color(base + 3 + k));
        }
    const theme::TypographyRow& body = theme::get_typography(theme::Typography(7));
    EXPECT_EQ(body.font_size, 20.0f);
    EXPECT_EQ(body.letter_spacing, 0.0f);
    EXPECT_EQ(theme::get_typography(theme::Typography(0)).letter_spacing, 4.76f);
}

TEST(Theme, BaseStyleTextIsBuiltOnceAndParsesWithoutWarnings) {
    const std::string& text = theme::get_base_rcss();
    const std::string body = "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 20dp;\n"
                             "  letter-spacing: 0dp;\n  line-height: 20dp;\n  font-style: normal;\n  font-weight: 400;\n"
                             "  font-family: \"Chiaro\";\n}\n\n";
    EXPECT_EQ(text.substr(0, body.size()), body);
    // Registered between the two calls: text built anew at the second call could pick up "Later"
    // as its font family. Comparing addresses then shows that both calls return the same string
    // object.
    register_primary_font("Later.otf", "Later");
    const std::string& again = theme::get_base_rcss();
    EXPECT_EQ(&again, &text);
    EXPECT_EQ(again.substr(0, body.size()), body) << "a font registered later does not change it";
    // Font registration is global, so the primary font is set back for the tests that follow.
    register_primary_font("ChiaroNormal.otf", "Chiaro");

    // Counts the messages logged so far; one more after loading means the sheet did not parse
    // cleanly.
    size_t warnings = uitest::log().messages.size();
    Rml::StyleSheetContainer sheet;
    Rml::StreamMemory stream(text);
    ASSERT_TRUE(sheet.LoadStyleSheetContainer(&stream));
    EXPECT_EQ(uitest::log().messages.size(), warnings) << (uitest::log().messages.empty() ? "" : uitest::log().messages.back());
    // A lower bound, so the theme may gain rules without breaking the test.
    EXPECT_GE(sheet.GetNumRules(), 22u);
}

// Short hex digits are multiplied by 17, so "#abc" gives 170 187 204. Alpha is scaled and cut, not
// rounded: 0.5 * 255 = 127.5 becomes 127. Channels are clamped, 300 to 255 and -5 to 0, and one
// that is not a number counts as 0. Keywords ignore case but the "rgb" prefix does not. A missing
// closing bracket is accepted, while a wrong number of components is not.
TEST(ColourParser, EdgeCases) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"#1d5de2", "29 93 226 255"},   {"primary", "29 93 226 255"},  {"PRIMARY", "29 93 226 255"},
        {"Primary", "29 93 226 255"},   {"#abc", "170 187 204 255"},   {"#abcd", "170 187 204 221"},
        {"#abcde", "invalid"},          {"#abcdeg", "invalid"},        {"#", "invalid"},
        {"", "invalid"},                {"rgb(255, 0, 0)", "255 0 0 255"}, {"rgba(255, 0, 0, 0.5)", "255 0 0 127"},
        {"rgba(255, 0, 0, 50%)", "255 0 0 127"}, {"rgb(255, 0)", "invalid"}, {"rgba(255, 0, 0)", "invalid"},
        {"rgb(300, -5, 50%)", "255 0 127 255"}, {"RGB(1, 2, 3)", "invalid"}, {"rgb 1, 2, 3", "invalid"},
        {"rgb(1, 2, 3", "1 2 3 255"},   {"transparent", "0 0 0 0"},    {"white", "255 255 255 255"},
        {"whitesmoke", "245 245 245 255"}, {"Player8", "255 186 118 255"}, {"notacolour", "invalid"},
        {"rgba(1, 2, 3, 1)", "1 2 3 255"}, {"rgb(x, 2, 3)", "0 2 3 255"}, {"rgba(0, 0, 0, nan)", "0 0 0 0"},
        {"rgb(1e40%, 99999999999999999999, 1)", "255 255 1 255"},
    };
    // clang-format on
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(color_text(parse_color_value(value)), expected) << "value: " << value;
}

// An independent model in python3: hex digits with int(x, 16), rgb() with float32 arithmetic
// through struct, keywords from the CSS list and the theme names.
const char* kPythonModel = R"PY(
import struct, sys, math
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
css = {'black':(0,0,0,255),'silver':(192,192,192,255),'gray':(128,128,128,255),'grey':(128,128,128,255),
 'white':(255,255,255,255),'maroon':(128,0,0,255),'red':(255,0,0,255),'orange':(255,165,0,255),
 'purple':(128,0,128,255),'fuchsia':(255,0,255,255),'green':(0,128,0,255),'lime':(0,255,0,255),
 'olive':(128,128,0,255),'yellow':(255,255,0,255),'navy':(0,0,128,255),'blue':(0,0,255,255),
 'teal':(0,128,128,255),'aqua':(0,255,255,255),'transparent':(0,0,0,0),'whitesmoke':(245,245,245,255)}
theme = {}
for line in open(sys.argv[1]):
    name, r, g, b, a = line.split()
    theme[name.lower()] = (int(r), int(g), int(b), int(a))
css.update(theme)
def clamp(v): return int(max(0, min(255, v)))
def pct(item): return clamp(math.trunc(f32(f32(float(item[:-1])) * f32(2.55))))
def parse(v):
    if not v: return None
    if v[0] == '#':
        h = v[1:]
        if len(h) not in (3, 4, 6, 8) or any(c not in '0123456789abcdefABCDEF' for c in h): return None
        if len(h) <= 4: parts = [int(c, 16) * 17 for c in h]
        else: parts = [int(h[i:i+2], 16) for i in range(0, len(h), 2)]
        if len(parts) == 3: parts.append(255)
        return tuple(parts)
    if v[:3] == 'rgb':
        o = v.find('(')
        if o < 0: return None
        c = v.rfind(')')
        inner = v[o+1:] if c < o else v[o+1:c]
        items = [i.strip() for i in inner.split(',') if i.strip()]
        alpha = len(v) > 3 and v[3] == 'a'
        if len(items) != (4 if alpha else 3): return None
        if not alpha: items.append('255')
        out = [pct(i) if i.endswith('%') else clamp(int(i)) for i in items[:3]]
        out.append(pct(items[3]) if items[3].endswith('%') else clamp(math.trunc(float(items[3]) * 255.0)))
        return tuple(out)
    return css.get(v.lower())
for line in sys.stdin:
    v = line.rstrip('\n')
    c = parse(v)
    print('invalid' if c is None else '%d %d %d %d' % c)
)PY";

TEST(ColourParser, AgreesWithAnIndependentModelOnHexKeywordAndRgbValues) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_pattern[] = "/tmp/zephroui-colour.XXXXXX";
    std::string dir = mkdtemp(dir_pattern);
    {
        // The temporary stream closes at the end of this statement and the theme file at the end
        // of the block. Both must be written out before Python opens them.
        std::ofstream(dir + "/model.py") << kPythonModel;
        std::ofstream names(dir + "/theme.txt");
        for (uint32_t i = 0; i < theme::kColorCount; ++i) {
            // The model reads the theme colours from this same table, so the comparison tests name
            // lookup and not the colour values. The channels are cast to int because a stream
            // would print a uint8_t as a character.
            Color c = theme::get_theme_color(theme::Color(i));
            names << theme::get_theme_color_name(theme::Color(i)) << ' ' << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b) << ' '
                  << int(c.a) << '\n';
        }
    }
    std::vector<std::string> values;
    // A fixed seed, so a value that fails turns up again on the next run of the same build.
    std::mt19937 rng(1234);
    const char* hex = "0123456789abcdefABCDEF";
    for (int i = 0; i < 300; ++i) {
        // Lengths 5 and 2 are not valid hex colours, so about a third of these values should come
        // back as "invalid".
        int len = std::array<int, 6>{3, 4, 6, 8, 5, 2}[rng() % 6];
        std::string v = "#";
        for (int k = 0; k < len; ++k)
            v += hex[rng() % 22];
        values.push_back(v);
    }
    // Mixed case checks that keywords are looked up without regard to it. The last three names are
    // not in the model's CSS list and cover the lookup of names outside it.
    for (const char* kw : {"black",  "Silver",  "GRAY",        "grey",       "white", "maroon",  "Red",          "orange",
                           "purple", "fuchsia", "green",       "lime",       "olive", "yellow",  "navy",         "blue",
                           "teal",   "aqua",    "transparent", "whitesmoke", "cyan",  "magenta", "rebeccapurple"})
        values.push_back(kw);
    for (uint32_t i = 0; i < theme::kColorCount; ++i) {
        std::string name = theme::get_theme_color_name(theme::Color(i));
        values.push_back(name);
        // Each theme name is tried as written and again in capitals. toupper needs the unsigned
        // char cast, since a negative char is undefined for it.
        for (char& c : name)
            c = char(std::toupper((unsigned char)c));
        values.push_back(name);
    }
    for (int i = 0; i < 200; ++i) {
        auto component = [&]() -> std::string {
            switch (rng() % 3) {
            // Gives -50 to 349, so both ends of the clamp are reached. The cast comes before the
            // subtraction because an unsigned result would wrap instead of going negative.
            case 0: return std::to_string(int(rng() % 400) - 50);
            // Gives 0.0% to 119.9%, where anything above 100% is clamped to 255. The product with
            // 2.55 is cut to a whole number, so a tiny rounding difference can change the result
            // by one. That is why the model rounds to 32-bit floats at each step.
            case 1: return std::to_string(int(rng() % 120)) + "." + std::to_string(rng() % 10) + "%";
            default: return std::to_string(rng() % 256);
            }
        };
        // Either 0% to 99% or a fraction below 1. The digits are not padded, so 5 gives "0.5" and
        // not "0.005".
        std::string alpha = rng() % 2 ? std::to_string(rng() % 100) + "%" : "0." + std::to_string(rng() % 1000);
        // Some commas have a space after them and some do not, so the trimming of components is
        // tested too.
        if (rng() % 2)
            values.push_back("rgb(" + component() + ", " + component() + "," + component() + ")");
        else
            values.push_back("rgba(" + component() + "," + component() + ", " + component() + ", " + alpha + ")");
    }
    {
        // In its own block so that the file is closed, and thus complete, before the command below
        // reads it.
        std::ofstream in(dir + "/values.txt");
        for (const std::string& v : values)
            in << v << '\n';
    }
    // The theme table is passed as an argument and the values on standard input. The model prints
    // one line for each line it reads.
    std::string command = "python3 " + dir + "/model.py " + dir + "/theme.txt < " + dir + "/values.txt";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string s = line;
        // fgets keeps the newline, which has to go before the text is compared with color_text.
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        expected.push_back(s);
    }
    // The exit status is not zero if Python could not run or the model raised an error.
    ASSERT_EQ(pclose(pipe), 0);
    // Answers are matched to values by position, so the counts must agree before the loop indexes
    // both.
    ASSERT_EQ(expected.size(), values.size());
    int mismatches = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (color_text(parse_color_value(values[i])) != expected[i] && ++mismatches < 20)
            ADD_FAILURE() << values[i] << ": got " << color_text(parse_color_value(values[i])) << ", model says " << expected[i];
    EXPECT_EQ(mismatches, 0);
    std::filesystem::remove_all(dir);
}

TEST(ColourParser, EveryColourPropertyOfTheLibraryUsesIt) {
    for (const char* name : {"color", "background-color", "border-top-color", "border-right-color", "border-bottom-color",
                             "border-left-color", "image-color"}) {
        // Made anew for each name, so the size check sees the one property this declaration
        // produced.
        std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
        // PrimaryL is a theme name that the built-in colour rules reject, as shown further down,
        // so accepting it proves that the property goes through the theme's parser.
        ASSERT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, name, "PrimaryL")) << name;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].second.unit, Rml::Unit::COLOUR);
        EXPECT_EQ(out[0].second.Get<Rml::Colourb>(), Rml::Colourb(167, 191, 241, 255)) << name;
    }
    std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
    EXPECT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "background", "SecondaryA50"));
    EXPECT_FALSE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "color", "RGB(1, 2, 3)"));

    // The library's hook: only "color" can be replaced, and null gives the built-in rules back.
    EXPECT_FALSE(Rml::StyleSheetSpecification::SetParserReplacement("length", nullptr));
    // Takes the replacement out for the whole library. Until it is installed again theme names
    // fail, while "red" still parses.
    ASSERT_TRUE(Rml::StyleSheetSpecification::SetParserReplacement("color", nullptr));
    out.clear();
    EXPECT_FALSE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "color", "PrimaryL"));
    EXPECT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "color", "red"));
    // Puts the parser back, both for the check below and for later tests whose style sheets use
    // theme names.
    install_color_parser_hack();
    out.clear();
    EXPECT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "color", "PrimaryL"));
}

// Adds no setup of its own. The test opens the context itself, in short blocks.
class ThemeInDocuments : public ::testing::Test {};

TEST_F(ThemeInDocuments, BaseSheetAndZephroColorColourText) {
    ContextId context = uitest::make_shown_context();
    Element* text = nullptr;
    {
        // The guard keeps the context open for this block only; layout is updated after it has
        // ended.
        uitest::Open open(context);
        text = context.create_element<Element>(context.get_root_element(), 0u, std::string("div"), true);
        // Set unescaped so that the tags become elements. The children are text, primary, a space,
        // the one without attributes, a space, and the one with two: six in all, with the elements
        // at 1, 3 and 5.
        text->set_text_unescaped("plain <zephro-color primary>value</zephro-color> "
                                 "<zephro-color>kept</zephro-color> <zephro-color danger primary>both</zephro-color>");
        context.process_updates();
    }
    uitest::update();
    Rml::Element* base = text->get_base_element();
    // Fatal, because the child indexes used below rely on this count.
    ASSERT_EQ(base->GetNumChildren(), 6);
    // The body rule's "color: Text" reaches the text through inheritance.
    EXPECT_EQ(base->GetComputedValues().color, Rml::Colourb(242, 242, 242, 255));
    Rml::Element* primary = base->GetChild(1);
    ASSERT_EQ(primary->GetTagName(), "zephro-color");
    // Inline, so a coloured word stays within its line of text.
    EXPECT_EQ(primary->GetComputedValues().display, Rml::Style::Display::Inline);
    EXPECT_EQ(primary->GetComputedValues().color, Rml::Colourb(29, 93, 226, 255));
    Rml::Element* plain = base->GetChild(3);
    EXPECT_EQ(plain->GetComputedValues().color, Rml::Colourb(242, 242, 242, 255)) << "no attribute keeps the inherited colour";
    EXPECT_EQ(plain->GetComputedValues().display, Rml::Style::Display::Inline);
    Rml::Colourb both = base->GetChild(5)->GetComputedValues().color;
    // Both attributes have a matching rule, and the test accepts the colour of either one, so it
    // does not depend on the order of the theme's rules.
    EXPECT_TRUE(both == Rml::Colourb(29, 93, 226, 255) || both == Rml::Colourb(255, 53, 31, 255));
    // The asset sheet's rule, with theme names, comes after the theme's rules.
    {
        uitest::Open open(context);
        // The class makes the asset sheet's rule match. It takes another update before the
        // computed background shows it.
        text->set_attribute("class", "zephro-test-marker");
    }
    uitest::update();
    // Primary's channels with alpha 128, so a theme name in a style sheet file resolves with its
    // alpha intact.
    EXPECT_EQ(base->GetComputedValues().background_color, Rml::Colourb(29, 93, 226, 128));
}

} // namespace
