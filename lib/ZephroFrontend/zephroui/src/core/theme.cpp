/*
 * Supplies the fixed colour palette, the typography rows and the base style sheet of the UI. The
 * lookups index constant tables with the enum's number, so table order and enum order must agree.
 * The sheet is put together on first request from the Body row, the primary font family and a
 * block of fixed rules, then kept for the rest of the run. The primary font must therefore be
 * registered before that first request. The sheet refers to colours by palette name, so its reader
 * must know those names.
 */
#include "zephroui/theme.h"

#include "zephroui/program_config.h"

#include <array>

namespace zephroui::theme {
namespace {

// One palette entry: a name for style sheets and its RGBA value, each channel from 0 to 255. An
// entry is found by its position, so a colour added to the enum needs its entry at the same place
// here. One entry too many does not compile, but a missing one leaves a null name at the end of
// the table. The translucent variants round a percentage of 255: 5% is 13, 20% is 51, 30% is 77,
// 50% is 128 and 80% is 204.
struct NamedColor {
    const char* name;
    zephroui::Color color;
};

// clang-format off
constexpr std::array<NamedColor, kColorCount> kColors = {{
    {"Background1", {2, 7, 18, 255}}, {"Background2", {7, 15, 34, 255}}, {"Background3", {18, 24, 38, 255}},
    {"BGOverlay", {182, 194, 221, 26}}, {"ModalOverlay", {2, 7, 18, 229}}, {"BGShadow", {0, 0, 0, 89}},
    {"BGShadow2", {2, 7, 18, 184}},
    {"Text", {242, 242, 242, 255}}, {"TextActive", {245, 245, 245, 255}}, {"TextDim", {204, 204, 204, 255}},
    {"TextInactive", {255, 255, 255, 153}}, {"TextA5", {242, 242, 242, 13}}, {"TextA20", {242, 242, 242, 51}},
    {"TextA30", {242, 242, 242, 77}}, {"TextA50", {242, 242, 242, 128}}, {"TextA80", {242, 242, 242, 204}},
    {"Primary", {29, 93, 226, 255}}, {"PrimaryL", {167, 191, 241, 255}}, {"PrimaryD", {0, 38, 117, 255}},
    {"PrimaryA5", {29, 93, 226, 13}}, {"PrimaryA20", {29, 93, 226, 51}}, {"PrimaryA30", {29, 93, 226, 77}},
    {"PrimaryA50", {29, 93, 226, 128}}, {"PrimaryA80", {29, 93, 226, 204}},
    {"Secondary", {247, 158, 8, 255}}, {"SecondaryL", {255, 215, 148, 255}}, {"SecondaryD", {224, 141, 0, 255}},
    {"SecondaryA5", {247, 158, 8, 13}}, {"SecondaryA20", {247, 158, 8, 51}}, {"SecondaryA30", {247, 158, 8, 77}},
    {"SecondaryA50", {247, 158, 8, 128}}, {"SecondaryA80", {247, 158, 8, 204}},
    {"Warning", {255, 254, 0, 255}}, {"WarningL", {255, 254, 143, 255}}, {"WarningD", {197, 163, 2, 255}},
    {"WarningA5", {255, 254, 0, 13}}, {"WarningA20", {255, 254, 0, 51}}, {"WarningA30", {255, 254, 0, 77}},
    {"WarningA50", {255, 254, 0, 128}}, {"WarningA80", {255, 254, 0, 204}},
    {"Danger", {255, 53, 31, 255}}, {"DangerL", {255, 149, 138, 255}}, {"DangerD", {163, 16, 0, 255}},
    {"DangerA5", {255, 53, 31, 13}}, {"DangerA20", {255, 53, 31, 51}}, {"DangerA30", {255, 53, 31, 77}},
    {"DangerA50", {255, 53, 31, 128}}, {"DangerA80", {255, 53, 31, 204}},
    {"Success", {40, 238, 32, 255}}, {"SuccessL", {155, 247, 151, 255}}, {"SuccessD", {18, 157, 12, 255}},
    {"SuccessA5", {40, 238, 32, 13}}, {"SuccessA20", {40, 238, 32, 51}}, {"SuccessA30", {40, 238, 32, 77}},
    {"SuccessA50", {40, 238, 32, 128}}, {"SuccessA80", {40, 238, 32, 204}},
    {"Border", {255, 255, 255, 51}}, {"BorderSoft", {255, 255, 255, 26}}, {"BorderHard", {255, 255, 255, 77}},
    {"BorderSolid", {255, 255, 255, 153}},
    {"Elevated", {182, 194, 221, 26}}, {"ElevatedSoft", {182, 194, 221, 13}}, {"ElevatedBorder", {182, 194, 221, 204}},
    {"ElevatedBorderHard", {182, 194, 221, 255}},
    {"Transparent", {0, 0, 0, 0}},
    {"A", {51, 51, 255, 255}}, {"AL", {178, 178, 255, 255}}, {"AD", {32, 32, 172, 255}}, {"AA5", {51, 51, 255, 13}},
    {"AA20", {51, 51, 255, 51}}, {"AA30", {51, 51, 255, 77}}, {"AA50", {51, 51, 255, 128}}, {"AA80", {51, 51, 255, 204}},
    {"White", {255, 255, 255, 255}}, {"WhiteA5", {255, 255, 255, 13}}, {"WhiteA20", {255, 255, 255, 51}},
    {"WhiteA30", {255, 255, 255, 77}}, {"WhiteA50", {255, 255, 255, 128}}, {"WhiteA80", {255, 255, 255, 204}},
    {"BW05", {13, 13, 13, 255}}, {"BW10", {26, 26, 26, 255}}, {"BW25", {64, 64, 64, 255}}, {"BW50", {128, 128, 128, 255}},
    {"BW75", {191, 191, 191, 255}}, {"BW90", {229, 229, 229, 255}},
    {"Player1", {0, 185, 253, 255}}, {"Player2", {253, 76, 0, 255}}, {"Player3", {253, 194, 0, 255}},
    {"Player4", {147, 253, 0, 255}}, {"Player5", {0, 253, 164, 255}}, {"Player6", {253, 0, 189, 255}},
    {"Player7", {140, 74, 255, 255}}, {"Player8", {255, 186, 118, 255}},
}};
// clang-format on

constexpr std::array<TypographyRow, 8> kTypography = {{
    {68, 68, 4.76f, 700, 0},
    {52, 52, 3.64f, 700, 0},
    {36, 36, 2.52f, 700, 0},
    {36, 36, 3.96f, 700, 0},
    {28, 28, 3.08f, 700, 0},
    {20, 20, 2.8f, 700, 0},
    {18, 18, 2.52f, 400, 0},
    {20, 20, 0.0f, 400, 0},
}};

// RmlUi has no built-in styles for tags, so even the block display of div, p and h1 has to be
// given here. The scrollbar's track and bar share one colour and differ in opacity: 0.05 for the
// track, and for the bar 0.1 at rest, 0.2 under the pointer and 0.3 while pressed. The hover rule
// leaves out the active state so that the two do not compete. The arrow buttons get zero size,
// which leaves just the track and bar visible.
constexpr const char* kBaseRules = R"(
*, *:before, *:after {
  box-sizing: border-box;
}
div, p, h1 {
  display: block;
}
em {
  font-style: italic;
}
strong {
  font-weight: bold;
}
select {
  text-align: left;
}
p {
  text-align: left;
}
input.text, input.password, select, textarea {
  height: auto;
}
input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}
scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}
scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
}
)";

// Writes the body block from the typography table, so that text without a style of its own matches
// the Body row, and then appends the fixed rules.
std::string build_base_rcss() {
    const TypographyRow& body = kTypography[uint32_t(Typography::Body)];
    std::string s = "body {\n";
    s += "  width: 100%;\n";
    s += "  height: 100%;\n";
    s += "  color: Text;\n";
    // The cast gives "20dp" where a float would print as "20.000000dp". It cuts off any fraction,
    // so a value of 2.8 would be written as 2.
    s += "  font-size: " + std::to_string(int64_t(body.font_size)) + "dp;\n";
    s += "  letter-spacing: " + std::to_string(int64_t(body.letter_spacing)) + "dp;\n";
    s += "  line-height: " + std::to_string(int64_t(body.line_height)) + "dp;\n";
    s += std::string("  font-style: ") + (body.italic != 0 ? "italic" : "normal") + ";\n";
    s += "  font-weight: " + std::to_string(body.weight) + ";\n";
    // The quotes keep a family name with spaces in one piece. The name is read at this moment, so
    // it has to be registered by now.
    s += "  font-family: \"" + get_primary_font_family() + "\";\n";
    s += "}\n";
    s += "\n";
    s += kBaseRules;
    return s;
}

} // namespace

// There is no range check, so the value must be a real palette entry below kColorCount. The
// reference points into a constant table and stays valid for the whole run.
const zephroui::Color& get_theme_color(Color color) { return kColors[uint32_t(color)].color; }
const char* get_theme_color_name(Color color) { return kColors[uint32_t(color)].name; }
// The same rule holds here: the row must be one of the eight in the table, numbered 0 to 7.
const TypographyRow& get_typography(Typography row) { return kTypography[uint32_t(row)]; }

// The finished text starts with the body block and so is not empty, which lets an empty string
// mean "not built yet". A font family registered after the first call does not reach the sheet.
// Callers may keep the reference, since the string lives until the program exits and is not
// rebuilt.
const std::string& get_base_rcss() {
    static std::string text;
    if (text.empty())
        text = build_base_rcss();
    return text;
}

} // namespace zephroui::theme
