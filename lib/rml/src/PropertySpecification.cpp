// Property definitions, keyword tables, value parsers and shorthands.
//
// [SECTION] Parsers
// [SECTION] Definitions
// [SECTION] Shorthands
// [SECTION] Public entry points
#include "PropertyDefinition.h"

#include "Internal.h"
#include "rml/StyleSheetSpecification.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Rml {

namespace {

// ============================================================================================
// [SECTION] Parsers
// ============================================================================================

bool ParseFloatPrefix(const String& text, float& number, String& suffix) {
	// Splits a number from its unit: "1.5em" gives 1.5 and "em", because strtod takes the 'e' as
	// an exponent only if digits follow. Callers must trim first: strtod skips leading blanks, but
	// the character check below then refuses them.
	const char* begin = text.c_str();
	char* end = nullptr;
	double v = std::strtod(begin, &end);
	if (end == begin || !std::isfinite(v))
		return false;
	// strtod accepts hex, inf and nan spellings that RCSS does not have.
	for (const char* p = begin; p < end; ++p)
		if (!(std::isdigit((unsigned char)*p) || *p == '.' || *p == '-' || *p == '+' || *p == 'e' || *p == 'E'))
			return false;
	number = float(v);
	// The suffix is lower-cased, so "10PX" works, but it is not trimmed: "10 px" leaves a suffix
	// with a leading space that matches no unit.
	suffix = ToLower(String(end));
	return true;
}

// Pairs a lower-case suffix with its unit. ParserNumeric compares the whole suffix, so "x" and
// "px" cannot be confused and the order of the table has no meaning.
struct UnitName {
	const char* name;
	Unit unit;
};
constexpr UnitName kUnitNames[] = {
	{"px", Unit::PX}, {"dp", Unit::DP}, {"%", Unit::PERCENT}, {"em", Unit::EM},   {"rem", Unit::REM},
	{"vw", Unit::VW}, {"vh", Unit::VH}, {"x", Unit::X},       {"in", Unit::INCH}, {"cm", Unit::CM},
	{"mm", Unit::MM}, {"pt", Unit::PT}, {"pc", Unit::PC},     {"deg", Unit::DEG}, {"rad", Unit::RAD},
};

// Reads a number with an optional unit and accepts it only if the unit is in the set given to the
// constructor. One class thus serves all the numeric parsers in ParserRegistry, as well as the
// arguments of transform functions.
class ParserNumeric : public PropertyParser {
public:
	explicit ParserNumeric(Unit accepted) : accepted_(accepted) {}
	bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
		float number;
		String suffix;
		if (!ParseFloatPrefix(Trim(value), number, suffix))
			return false;
		Unit unit = Unit::UNKNOWN;
		// A bare number takes the first unit that the set allows, in the order number, pixels,
		// degrees. A set with both numbers and lengths therefore keeps "2" as a plain number and
		// does not turn it into 2px.
		if (suffix.empty()) {
			if (Any(accepted_, Unit::NUMBER))
				unit = Unit::NUMBER;
			else if (Any(accepted_, Unit::PX))
				unit = Unit::PX; // bare numbers are pixels
			else if (Any(accepted_, Unit::DEG))
				unit = Unit::DEG;
		} else {
			for (const UnitName& u : kUnitNames)
				if (suffix == u.name)
					unit = u.unit;
		}
		// Catches an unknown suffix as well as a known unit that this parser does not take, such
		// as "5deg" for a length. The property is still untouched at this point.
		if (unit == Unit::UNKNOWN || !Any(unit, accepted_))
			return false;
		property.value = Variant(number);
		property.unit = unit;
		return true;
	}

private:
	// A set of Unit flags, tested with Any, and not one single unit.
	Unit accepted_;
};

// Looks the value up in the keyword table of the property being parsed, which
// PropertyDefinition::Parse passes in. The stored value is the keyword's number, not its text, so
// it means something only together with that property.
class ParserKeyword : public PropertyParser {
public:
	bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const override {
		// Only the value is lower-cased here, so the keys of the table must already be lower case.
		auto it = parameters.find(ToLower(Trim(value)));
		if (it == parameters.end())
			return false;
		property.value = Variant(it->second);
		property.unit = Unit::KEYWORD;
		return true;
	}
};

// Accepts every value, so a parser listed after it for the same property would never be tried.
class ParserString : public PropertyParser {
public:
	bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
		String v = Trim(value);
		// The length test keeps a lone quote character from counting as both the opening and the
		// closing one. Only one outer pair is removed, and the quotes must be of the same kind.
		if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
			v = v.substr(1, v.size() - 2);
		property.value = Variant(v);
		property.unit = Unit::STRING;
		return true;
	}
};

// Font weight: keywords carry the weight; a bare number 1..1000 is accepted as the weight.
class ParserFontWeight : public PropertyParser {
public:
	// Does not use the keyword table: the words carry real weights here, not positions in a list.
	// Numbers are cut to whole ones, so "450.7" gives 450.
	bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const override {
		String v = ToLower(Trim(value));
		// Below zero means that nothing matched. Zero cannot serve for that, because it is the
		// stored value of "auto".
		int weight = -1;
		if (v == "normal")
			weight = 400;
		else if (v == "bold")
			weight = 700;
		else if (v == "auto")
			weight = 0;
		else {
			float number;
			String suffix;
			if (ParseFloatPrefix(v, number, suffix) && suffix.empty() && number >= 1 && number <= 1000)
				weight = int(number);
		}
		if (weight < 0)
			return false;
		property.value = Variant(weight);
		// Numeric weights are marked as keywords too, so a reader of the property finds an int in
		// both cases.
		property.unit = Unit::KEYWORD;
		return true;
	}
};

struct NamedColour {
	const char* name;
	Colourb colour;
};
// Searched in order by exact comparison, so the names must be lower case. Entries with three
// components rely on the default alpha of Colourb.
constexpr NamedColour kNamedColours[] = {
	{"transparent", {0, 0, 0, 0}}, {"black", {0, 0, 0}},      {"white", {255, 255, 255}},  {"red", {255, 0, 0}},
	{"green", {0, 128, 0}},        {"lime", {0, 255, 0}},     {"blue", {0, 0, 255}},       {"yellow", {255, 255, 0}},
	{"cyan", {0, 255, 255}},       {"aqua", {0, 255, 255}},   {"magenta", {255, 0, 255}},  {"fuchsia", {255, 0, 255}},
	{"gray", {128, 128, 128}},     {"grey", {128, 128, 128}}, {"silver", {192, 192, 192}}, {"maroon", {128, 0, 0}},
	{"olive", {128, 128, 0}},      {"purple", {128, 0, 128}}, {"teal", {0, 128, 128}},     {"navy", {0, 0, 128}},
	{"orange", {255, 165, 0}},
};

// Returns -1 for anything that is not a hex digit. ParseColour checks the whole string for this
// first, so the -1 never gets into its arithmetic.
int HexDigit(char c) {
	if (c >= '0' && c <= '9')
		return c - '0';
	c = char(std::tolower((unsigned char)c));
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

class ParserColour : public PropertyParser {
public:
	// An application may give colour values rules of its own (SetParserReplacement).
	std::atomic<const PropertyParser*> replacement{nullptr};

	bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const override {
		// The acquire load pairs with the release store in SetParserReplacement, so a thread that
		// sees the pointer also sees the finished object behind it. The replacement decides alone:
		// if it refuses a value, the built-in rules are not tried.
		if (const PropertyParser* r = replacement.load(std::memory_order_acquire))
			return r->ParseValue(property, value, parameters);
		String v = ToLower(Trim(value));
		Colourb c;
		if (!ParseColour(v, c))
			return false;
		property.value = Variant(c);
		property.unit = Unit::COLOUR;
		return true;
	}

	// Expects trimmed, lower-case text. Tries the '#' form, then the function form, then the
	// names. Once a value has the shape of one of the first two, a mistake in it ends the search
	// and no later form is tried.
	static bool ParseColour(const String& v, Colourb& c) {
		if (v.empty())
			return false;
		if (v[0] == '#') {
			String hex = v.substr(1);
			for (char ch : hex)
				if (HexDigit(ch) < 0)
					return false;
			int d[8] = {};
			// Short forms double each digit: in "#f80" the 8 fills both d[2] and d[3], which gives
			// 8 * 16 + 8 = 136 for green.
			if (hex.size() == 3 || hex.size() == 4) {
				for (std::size_t i = 0; i < hex.size(); ++i)
					d[i * 2] = d[i * 2 + 1] = HexDigit(hex[i]);
			} else if (hex.size() == 6 || hex.size() == 8) {
				for (std::size_t i = 0; i < hex.size(); ++i)
					d[i] = HexDigit(hex[i]);
			} else
				return false;
			c.red = byte(d[0] * 16 + d[1]);
			c.green = byte(d[2] * 16 + d[3]);
			c.blue = byte(d[4] * 16 + d[5]);
			// Without alpha digits the colour is opaque. The size must be tested, because the
			// unused digits in d are zero and would make it fully transparent.
			c.alpha = (hex.size() == 4 || hex.size() == 8) ? byte(d[6] * 16 + d[7]) : 255;
			return true;
		}
		auto open = v.find('(');
		if (open != String::npos) {
			String fn = Trim(v.substr(0, open));
			if (v.back() != ')' || (fn != "rgb" && fn != "rgba"))
				return false;
			// The length cannot wrap below zero: v has '(' at open and ')' as its last character,
			// so it has at least open + 2 characters.
			String inner = v.substr(open + 1, v.size() - open - 2);
			for (char& ch : inner)
				if (ch == '/')
					ch = ',';
			StringList parts = SplitString(inner, ',');
			// A single part means that there were no commas, so the components are taken as
			// separated by spaces.
			if (parts.size() == 1)
				parts = SplitString(inner, ' ');
			if (parts.size() != 3 && parts.size() != 4)
				return false;
			// Alpha starts at 255, so a value with three components is opaque.
			float comp[4] = {0, 0, 0, 255};
			for (std::size_t i = 0; i < parts.size(); ++i) {
				float n;
				String suffix;
				if (!ParseFloatPrefix(parts[i], n, suffix))
					return false;
				// 100% stands for 255, so "20%" gives 51. This holds for alpha as well as for the
				// colours.
				if (suffix == "%")
					n = n * 2.55f;
				else if (!suffix.empty())
					return false;
				else if (i == 3 && fn == "rgba" && n <= 1.0f && parts[i].find('.') != String::npos)
					n *= 255.f; // alpha written as a fraction
				// Out-of-range components are clamped and not refused, which also keeps the
				// conversion to byte below in range.
				comp[i] = std::fmin(255.f, std::fmax(0.f, n));
			}
			c = Colourb(byte(std::lround(comp[0])), byte(std::lround(comp[1])), byte(std::lround(comp[2])),
			            byte(std::lround(comp[3])));
			return true;
		}
		for (const NamedColour& n : kNamedColours)
			if (v == n.name) {
				c = n.colour;
				return true;
			}
		return false;
	}
};

// Splits on whitespace (and optionally commas) outside parentheses and quotes.
StringList SplitValue(const String& value, bool commas = false) {
	// Separators are dropped and empty pieces are never returned, so runs of spaces count as one
	// and "a,,b" with commas gives two pieces. Quotes stay in the pieces, for ParserString to
	// remove.
	StringList out;
	String cur;
	int depth = 0;
	char quote = 0;
	for (char ch : value) {
		// Inside quotes nothing else is looked at, so spaces and parentheses there neither split
		// the value nor change the depth. A quote that is never closed runs to the end of the
		// value.
		if (quote) {
			cur += ch;
			if (ch == quote)
				quote = 0;
			continue;
		}
		if (ch == '"' || ch == '\'')
			quote = ch;
		if (ch == '(')
			++depth;
		// Stays at zero on a stray ')'. A negative depth would stop all further splitting, as
		// separators count only at depth zero.
		if (ch == ')')
			depth = depth > 0 ? depth - 1 : 0;
		bool separator = depth == 0 && (std::isspace((unsigned char)ch) || (commas && ch == ','));
		if (separator) {
			if (!cur.empty())
				out.push_back(cur);
			cur.clear();
		} else
			cur += ch;
	}
	if (!cur.empty())
		out.push_back(cur);
	return out;
}

// Turns a list of functions into a Transform, one primitive for each function in the order
// written. Any unknown function or bad argument refuses the whole value, so no partly built
// transform is stored. "none" gives a Transform without primitives.
class ParserTransform : public PropertyParser {
public:
	bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
		String v = ToLower(Trim(value));
		auto transform = std::make_shared<Transform>();
		if (v != "none") {
			ParserNumeric length(Unit::LENGTH_PERCENT), number(Unit::NUMBER), angle(Unit::ANGLE | Unit::NUMBER);
			// Spaces inside parentheses do not split, so "translate(1px, 2px) scale(2)" gives two
			// pieces. A space before the parenthesis does split, and the name on its own is then
			// refused.
			for (const String& fn_text : SplitValue(v)) {
				auto open = fn_text.find('(');
				if (open == String::npos || fn_text.back() != ')')
					return false;
				String fn = fn_text.substr(0, open);
				StringList args = SplitValue(fn_text.substr(open + 1, fn_text.size() - open - 2), true);
				// Parses argument i with the given numeric parser and fails if it is missing, so
				// the callers below need to check only for too many arguments.
				auto arg = [&](const ParserNumeric& p, std::size_t i, NumericValue& out) {
					Property prop;
					if (i >= args.size() || !p.ParseValue(prop, args[i], {}))
						return false;
					out = prop.GetNumericValue();
					return true;
				};
				TransformPrimitive prim;
				if (fn == "translate" || fn == "translatex" || fn == "translatey") {
					// A missing second argument means no vertical shift. For translatey the one
					// argument is read into x and then swapped: "translatey(5px)" gives x = 0px
					// and y = 5px.
					NumericValue x, y{0, Unit::PX};
					if (!arg(length, 0, x) || args.size() > (fn == "translate" ? 2u : 1u))
						return false;
					if (args.size() == 2 && !arg(length, 1, y))
						return false;
					if (fn == "translatey")
						std::swap(x, y);
					prim = Transforms::Translate2D(x, y);
				} else if (fn == "scale" || fn == "scalex" || fn == "scaley") {
					NumericValue x, y;
					if (!arg(number, 0, x) || args.size() > (fn == "scale" ? 2u : 1u))
						return false;
					// One argument scales both axes, so "scale(2)" gives 2 and 2. The one-axis
					// forms then set the other axis back to 1, which leaves it unscaled.
					y = x;
					if (args.size() == 2 && !arg(number, 1, y))
						return false;
					if (fn == "scalex")
						y.number = 1;
					if (fn == "scaley")
						x.number = 1;
					prim = Transforms::Scale2D(x.number, y.number);
				} else if (fn == "rotate" || fn == "rotatez") {
					NumericValue a;
					if (args.size() != 1 || !arg(angle, 0, a))
						return false;
					// The angle parser also takes plain numbers, and these count as degrees:
					// "rotate(45)" equals "rotate(45deg)".
					prim = Transforms::Rotate2D(a.number, a.unit == Unit::RAD ? Unit::RAD : Unit::DEG);
				} else
					return false;
				transform->AddPrimitive(prim);
			}
		}
		property.value = Variant(transform);
		property.unit = Unit::TRANSFORM;
		return true;
	}
};

// Holds one instance of each parser, shared by all properties. Definitions keep raw pointers to
// these members, so the registry must not be copied or moved and has to outlive them.
struct ParserRegistry {
	ParserNumeric number{Unit::NUMBER};
	ParserNumeric length{Unit::LENGTH};
	ParserNumeric length_percent{Unit::LENGTH_PERCENT};
	ParserNumeric number_length_percent{Unit::NUMBER_LENGTH_PERCENT};
	ParserNumeric angle{Unit::ANGLE};
	ParserKeyword keyword;
	ParserString string;
	ParserColour colour;
	ParserTransform transform;
	ParserFontWeight font_weight;

	// Gives null for an unknown name. PropertyDefinition::Parse skips null entries, so a misspelt
	// name in the table goes unreported and simply never matches.
	PropertyParser* Get(const String& name) {
		if (name == "number")
			return &number;
		if (name == "length")
			return &length;
		if (name == "length_percent")
			return &length_percent;
		if (name == "number_length_percent")
			return &number_length_percent;
		if (name == "angle")
			return &angle;
		if (name == "keyword")
			return &keyword;
		if (name == "string")
			return &string;
		if (name == "color" || name == "colour")
			return &colour;
		if (name == "transform")
			return &transform;
		if (name == "font_weight")
			return &font_weight;
		return nullptr;
	}
};

ParserRegistry& Parsers() {
	// Built on first use, so that the constructor of Specification can already rely on it. It is
	// complete before that constructor ends, and is therefore destroyed after the specification.
	static ParserRegistry registry;
	return registry;
}

// ============================================================================================
// [SECTION] Definitions
// ============================================================================================

struct DefinitionSource {
	// Also the index into Specification::definitions, so it must be below kNumPropertyIds.
	PropertyId id;
	const char* name;
	bool inherited;
	// Goes through the property's own parsers like any other value. If none accepts it, it is kept
	// as a plain string.
	const char* default_value;
	const char* keywords; // comma-separated, in value order
	const char* parsers;  // comma-separated parser names, tried in order
};

// The position of a word is the number stored for it: none is 0, block 1, inline 2. A new word in
// the middle would renumber all that follow, so the order has to agree with the code that reads
// these numbers.
#define KW_DISPLAY                                                                                                               \
	"none, block, inline, inline-block, flow-root, flex, inline-flex, table, inline-table, table-row, table-row-group, "         \
	"table-column, table-column-group, table-cell"
#define KW_OVERFLOW "visible, hidden, auto, scroll"
// The nav properties list the string parser after the keywords, so any other word is kept as text.
#define KW_NAV "none, auto, horizontal, vertical"

// The order of rows is free, as each is stored by its id, but the order of parsers in a row
// matters. For line-height, "1.5" is taken by number before length_percent could read it as
// pixels, while "1.5em" is refused by number and goes on to length_percent.
constexpr DefinitionSource kDefinitions[] = {
	{PropertyId::MarginTop, "margin-top", false, "0px", "auto", "keyword, length_percent"},
	{PropertyId::MarginRight, "margin-right", false, "0px", "auto", "keyword, length_percent"},
	{PropertyId::MarginBottom, "margin-bottom", false, "0px", "auto", "keyword, length_percent"},
	{PropertyId::MarginLeft, "margin-left", false, "0px", "auto", "keyword, length_percent"},
	{PropertyId::PaddingTop, "padding-top", false, "0px", "", "length_percent"},
	{PropertyId::PaddingRight, "padding-right", false, "0px", "", "length_percent"},
	{PropertyId::PaddingBottom, "padding-bottom", false, "0px", "", "length_percent"},
	{PropertyId::PaddingLeft, "padding-left", false, "0px", "", "length_percent"},
	{PropertyId::BorderTopWidth, "border-top-width", false, "0px", "", "length"},
	{PropertyId::BorderRightWidth, "border-right-width", false, "0px", "", "length"},
	{PropertyId::BorderBottomWidth, "border-bottom-width", false, "0px", "", "length"},
	{PropertyId::BorderLeftWidth, "border-left-width", false, "0px", "", "length"},
	{PropertyId::BorderTopColor, "border-top-color", false, "black", "", "color"},
	{PropertyId::BorderRightColor, "border-right-color", false, "black", "", "color"},
	{PropertyId::BorderBottomColor, "border-bottom-color", false, "black", "", "color"},
	{PropertyId::BorderLeftColor, "border-left-color", false, "black", "", "color"},
	{PropertyId::BorderTopLeftRadius, "border-top-left-radius", false, "0px", "", "length_percent"},
	{PropertyId::BorderTopRightRadius, "border-top-right-radius", false, "0px", "", "length_percent"},
	{PropertyId::BorderBottomRightRadius, "border-bottom-right-radius", false, "0px", "", "length_percent"},
	{PropertyId::BorderBottomLeftRadius, "border-bottom-left-radius", false, "0px", "", "length_percent"},
	{PropertyId::Display, "display", false, "inline", KW_DISPLAY, "keyword"},
	{PropertyId::Position, "position", false, "static", "static, relative, absolute, fixed", "keyword"},
	{PropertyId::Top, "top", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::Right, "right", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::Bottom, "bottom", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::Left, "left", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::ZIndex, "z-index", false, "auto", "auto", "keyword, number"},
	{PropertyId::Width, "width", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::MinWidth, "min-width", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::MaxWidth, "max-width", false, "none", "none", "keyword, length_percent"},
	{PropertyId::Height, "height", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::MinHeight, "min-height", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::MaxHeight, "max-height", false, "none", "none", "keyword, length_percent"},
	{PropertyId::BoxSizing, "box-sizing", false, "content-box", "content-box, border-box", "keyword"},
	{PropertyId::OverflowX, "overflow-x", false, "visible", KW_OVERFLOW, "keyword"},
	{PropertyId::OverflowY, "overflow-y", false, "visible", KW_OVERFLOW, "keyword"},
	{PropertyId::Visibility, "visibility", true, "visible", "visible, hidden", "keyword"},
	{PropertyId::BackgroundColor, "background-color", false, "transparent", "", "color"},
	{PropertyId::Color, "color", true, "white", "", "color"},
	{PropertyId::ImageColor, "image-color", false, "white", "", "color"},
	{PropertyId::Opacity, "opacity", false, "1", "", "number"},
	{PropertyId::FontFamily, "font-family", true, "", "", "string"},
	{PropertyId::FontStyle, "font-style", true, "normal", "normal, italic", "keyword"},
	{PropertyId::FontWeight, "font-weight", true, "normal", "", "font_weight"},
	{PropertyId::FontSize, "font-size", true, "12px", "", "length_percent"},
	{PropertyId::LetterSpacing, "letter-spacing", true, "normal", "normal", "keyword, length"},
	{PropertyId::LineHeight, "line-height", true, "normal", "normal", "keyword, number, length_percent"},
	{PropertyId::TextAlign, "text-align", true, "left", "left, right, center, justify", "keyword"},
	{PropertyId::TextDecoration, "text-decoration", false, "none", "none, underline, overline, line-through", "keyword"},
	{PropertyId::TextTransform, "text-transform", true, "none", "none, capitalize, uppercase, lowercase", "keyword"},
	{PropertyId::WhiteSpace, "white-space", true, "normal", "normal, pre, nowrap, pre-wrap, pre-line", "keyword"},
	{PropertyId::WordBreak, "word-break", true, "normal", "normal, break-all, break-word", "keyword"},
	{PropertyId::Cursor, "cursor", true, "", "", "string"},
	{PropertyId::Drag, "drag", false, "none", "none, drag, drag-drop, block, clone", "keyword"},
	{PropertyId::TabIndex, "tab-index", false, "none", "none, auto", "keyword"},
	{PropertyId::Focus, "focus", true, "auto", "none, auto", "keyword"},
	{PropertyId::PointerEvents, "pointer-events", true, "auto", "none, auto", "keyword"},
	{PropertyId::NavUp, "nav-up", false, "none", KW_NAV, "keyword, string"},
	{PropertyId::NavRight, "nav-right", false, "none", KW_NAV, "keyword, string"},
	{PropertyId::NavDown, "nav-down", false, "none", KW_NAV, "keyword, string"},
	{PropertyId::NavLeft, "nav-left", false, "none", KW_NAV, "keyword, string"},
	{PropertyId::Transform, "transform", false, "none", "", "transform"},
	{PropertyId::TransformOriginX, "transform-origin-x", false, "50%", "left, center, right", "keyword, length_percent"},
	{PropertyId::TransformOriginY, "transform-origin-y", false, "50%", "top, center, bottom", "keyword, length_percent"},
	{PropertyId::AlignContent, "align-content", false, "stretch",
     "flex-start, flex-end, center, space-between, space-around, space-evenly, stretch", "keyword"},
	{PropertyId::AlignItems, "align-items", false, "stretch", "flex-start, flex-end, center, baseline, stretch", "keyword"},
	{PropertyId::AlignSelf, "align-self", false, "auto", "auto, flex-start, flex-end, center, baseline, stretch", "keyword"},
	{PropertyId::FlexBasis, "flex-basis", false, "auto", "auto", "keyword, length_percent"},
	{PropertyId::FlexDirection, "flex-direction", false, "row", "row, row-reverse, column, column-reverse", "keyword"},
	{PropertyId::FlexGrow, "flex-grow", false, "0", "", "number"},
	{PropertyId::FlexShrink, "flex-shrink", false, "1", "", "number"},
	{PropertyId::FlexWrap, "flex-wrap", false, "nowrap", "nowrap, wrap, wrap-reverse", "keyword"},
	{PropertyId::JustifyContent, "justify-content", false, "flex-start",
     "flex-start, flex-end, center, space-between, space-around, space-evenly", "keyword"},
	{PropertyId::RowGap, "row-gap", false, "0px", "", "length_percent"},
	{PropertyId::ColumnGap, "column-gap", false, "0px", "", "length_percent"},
};

// The finished table: an array for lookup by id and a map for lookup by name. The properties and
// default values point into the array, so the object must stay where it is.
struct Specification {
	PropertyDefinition definitions[kNumPropertyIds];
	std::unordered_map<String, PropertyId> ids;

	// Runs inside the first call of Spec(), so nothing here may call Spec() again, not even
	// through ParseOne: entering a static's initialisation a second time is undefined. That is why
	// each default is parsed directly on its definition.
	Specification() {
		for (const DefinitionSource& src : kDefinitions) {
			PropertyDefinition& def = definitions[int(src.id)];
			def.id = src.id;
			def.name = src.name;
			def.inherited = src.inherited;
			// Numbers the keywords from 0 in the order of the row.
			int index = 0;
			for (const String& kw : SplitString(src.keywords, ','))
				if (!kw.empty())
					def.keywords[kw] = index++;
			if (src.id == PropertyId::TransformOriginX || src.id == PropertyId::TransformOriginY) {
				// Origin keywords map onto percentages when computed.
				def.keywords = src.id == PropertyId::TransformOriginX ? ParameterMap{{"left", 0}, {"center", 1}, {"right", 2}}
				                                                      : ParameterMap{{"top", 0}, {"center", 1}, {"bottom", 2}};
			}
			for (const String& p : SplitString(src.parsers, ','))
				def.parsers.push_back(Parsers().Get(p));
			ids[def.name] = src.id;
			// Has to come after the keywords and parsers are filled in, because Parse uses both.
			if (!def.Parse(def.default_value, src.default_value))
				def.default_value = Property(String(src.default_value), Unit::STRING);
			// Needed for the fallback above, which sets no definition. Parse has already set the
			// same pointer when it succeeded.
			def.default_value.definition = &def;
		}
		definitions[0].name = "";
	}
};

Specification& Spec() {
	static Specification spec;
	return spec;
}

// ============================================================================================
// [SECTION] Shorthands
// ============================================================================================

bool ParseOne(PropertyList& out, PropertyId id, const String& value) {
	// Parses into a local and appends only on success, so a failed attempt leaves the list as it
	// was. The shorthands below rely on this when they try one property after another. The id is
	// used as an index unchecked.
	Property p;
	if (!Spec().definitions[int(id)].Parse(p, value))
		return false;
	out.emplace_back(id, p);
	return true;
}

// 1-4 values distributed as top, right, bottom, left (CSS box rule).
bool ParseBox(PropertyList& out, const PropertyId ids[4], const String& value) {
	StringList v = SplitValue(value);
	if (v.empty() || v.size() > 4)
		return false;
	// The row is the number of values less one, and the column is the side. "1px 2px" uses row 1,
	// {0, 1, 0, 1}: top and bottom get 1px, right and left get 2px.
	const int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
	// Gathers the four results first, so that a bad value for one side leaves nothing behind in
	// out.
	PropertyList tmp;
	for (int i = 0; i < 4; ++i)
		if (!ParseOne(tmp, ids[i], v[pick[v.size() - 1][i]]))
			return false;
	out.insert(out.end(), tmp.begin(), tmp.end());
	return true;
}

// One or two values: the first for `a`, the last for `b`.
bool ParsePair(PropertyList& out, PropertyId a, PropertyId b, const String& value) {
	StringList v = SplitValue(value);
	if (v.empty() || v.size() > 2)
		return false;
	PropertyList tmp;
	// With a single value, v.back() is v[0] again, so "gap: 4px" sets both properties to 4px.
	if (!ParseOne(tmp, a, v[0]) || !ParseOne(tmp, b, v.back()))
		return false;
	out.insert(out.end(), tmp.begin(), tmp.end());
	return true;
}

// Takes width and colour in any order, each at most once: "1px solid red" and "red 1px" both work.
// A part that fits neither refuses the whole value, and so does a second width, which falls
// through to the colour parser and fails there.
bool ParseBorderSide(PropertyList& out, PropertyId width, PropertyId colour, const String& value) {
	PropertyList tmp;
	bool have_width = false, have_colour = false;
	for (const String& part : SplitValue(value)) {
		String lower = ToLower(part);
		if (lower == "none" || lower == "solid" || lower == "dashed" || lower == "dotted" || lower == "double")
			continue; // line styles: every border is drawn solid
		// The flag is tested first, so once a width is found no later part is tried as one.
		if (!have_width && ParseOne(tmp, width, part))
			have_width = true;
		else if (!have_colour && ParseOne(tmp, colour, part))
			have_colour = true;
		else
			return false;
	}
	if (!have_width && !have_colour)
		return false;
	out.insert(out.end(), tmp.begin(), tmp.end());
	return true;
}

// Handles the names that stand for several properties. It expects a trimmed, lower-case name and
// returns false for one it does not know. Each branch adds to out only when the whole value is
// good, so a refused declaration changes nothing.
bool ParseShorthand(PropertyList& out, const String& name, const String& value) {
	using P = PropertyId;
	// These arrays run top, right, bottom, left, the order ParseBox hands out its values. The
	// border branches also pair bwidth[i] with bcolour[i], so those two have to agree.
	static const P margin[4] = {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft};
	static const P padding[4] = {P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft};
	static const P bwidth[4] = {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth};
	static const P bcolour[4] = {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor};
	// Corners run clockwise from the top left, so two values give the first to top-left and
	// bottom-right and the second to the other two.
	static const P radius[4] = {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius,
	                            P::BorderBottomLeftRadius};
	static const P inset[4] = {P::Top, P::Right, P::Bottom, P::Left};
	static const P nav[4] = {P::NavUp, P::NavRight, P::NavDown, P::NavLeft};
	if (name == "margin")
		return ParseBox(out, margin, value);
	if (name == "padding")
		return ParseBox(out, padding, value);
	if (name == "border-width")
		return ParseBox(out, bwidth, value);
	if (name == "border-color")
		return ParseBox(out, bcolour, value);
	if (name == "border-radius")
		return ParseBox(out, radius, value);
	if (name == "inset")
		return ParseBox(out, inset, value);
	if (name == "nav")
		return ParseBox(out, nav, value);
	if (name == "border") {
		PropertyList tmp;
		// The same value is parsed once for each side, and all four must succeed before anything
		// is added.
		for (int i = 0; i < 4; ++i)
			if (!ParseBorderSide(tmp, bwidth[i], bcolour[i], value))
				return false;
		out.insert(out.end(), tmp.begin(), tmp.end());
		return true;
	}
	// In the order of bwidth and bcolour, because the index found here selects from both.
	static const char* sides[4] = {"border-top", "border-right", "border-bottom", "border-left"};
	for (int i = 0; i < 4; ++i)
		if (name == sides[i])
			return ParseBorderSide(out, bwidth[i], bcolour[i], value);
	if (name == "background") {
		String v = ToLower(Trim(value));
		// Only a colour is accepted here; "none" is translated because the colour parser does not
		// have that word.
		return ParseOne(out, P::BackgroundColor, v == "none" ? "transparent" : value);
	}
	if (name == "overflow")
		return ParsePair(out, P::OverflowX, P::OverflowY, value);
	if (name == "gap")
		return ParsePair(out, P::RowGap, P::ColumnGap, value);
	if (name == "transform-origin") {
		StringList v = SplitValue(value);
		if (v.empty() || v.size() > 3)
			return false;
		PropertyList tmp;
		// The horizontal value comes first: "top left" is refused, as "top" is no keyword of the X
		// property. A missing second value becomes "center".
		if (!ParseOne(tmp, P::TransformOriginX, v[0]) || !ParseOne(tmp, P::TransformOriginY, v.size() > 1 ? v[1] : "center"))
			return false;
		out.insert(out.end(), tmp.begin(), tmp.end());
		return true;
	}
	if (name == "flex-flow") {
		PropertyList tmp;
		// The two properties share no keyword, so a word can fit only one of them and the parts
		// may come in either order.
		for (const String& part : SplitValue(value))
			if (!ParseOne(tmp, P::FlexDirection, part) && !ParseOne(tmp, P::FlexWrap, part))
				return false;
		out.insert(out.end(), tmp.begin(), tmp.end());
		return !tmp.empty();
	}
	// Brings every form to three parts, grow, shrink and basis, which are then parsed together
	// below. "none" becomes 0 0 auto and "auto" becomes 1 1 auto.
	if (name == "flex") {
		String v = ToLower(Trim(value));
		PropertyList tmp;
		StringList parts = SplitValue(v);
		if (v == "none")
			parts = {"0", "0", "auto"};
		else if (v == "auto")
			parts = {"1", "1", "auto"};
		else if (parts.size() == 1) {
			// A trial parse whose result is thrown away; it only shows whether the part is a plain
			// number. "2" is then the grow factor and gives 2 1 0%, while "100px" is the basis and
			// gives 1 1 100px.
			Property p;
			if (Spec().definitions[int(P::FlexGrow)].Parse(p, parts[0]))
				parts = {parts[0], "1", "0%"};
			else
				parts = {"1", "1", parts[0]};
		} else if (parts.size() == 2) {
			Property p;
			// The same test on the second part: "2 3" gives 2 3 0%, and "2 100px" gives 2 1 100px.
			if (Spec().definitions[int(P::FlexShrink)].Parse(p, parts[1]))
				parts.push_back("0%");
			else
				parts = {parts[0], "1", parts[1]};
		}
		if (parts.size() != 3)
			return false;
		if (!ParseOne(tmp, P::FlexGrow, parts[0]) || !ParseOne(tmp, P::FlexShrink, parts[1]) ||
		    !ParseOne(tmp, P::FlexBasis, parts[2]))
			return false;
		out.insert(out.end(), tmp.begin(), tmp.end());
		return true;
	}
	if (name == "font") {
		// "[style] [weight] size[/line-height] family"
		StringList parts = SplitValue(value);
		PropertyList tmp;
		std::size_t i = 0;
		// Takes style and weight words until a part fits neither, and that part must be the size.
		// Style is tried first, so a "normal" counts as style. A bare number from 1 to 1000 counts
		// as a weight, so a size in that range needs a unit.
		for (; i < parts.size(); ++i) {
			if (ParseOne(tmp, P::FontStyle, parts[i]) || ParseOne(tmp, P::FontWeight, parts[i]))
				continue;
			break;
		}
		if (i >= parts.size())
			return false;
		String size = parts[i++];
		// "12px/1.5" is split at the slash into the size 12px and the line height 1.5, which has
		// no unit and so stays a plain number.
		auto slash = size.find('/');
		if (slash != String::npos) {
			if (!ParseOne(tmp, P::LineHeight, size.substr(slash + 1)))
				return false;
			size = size.substr(0, slash);
		}
		if (!ParseOne(tmp, P::FontSize, size))
			return false;
		// Joins the remaining parts with single spaces, so a family name of several words needs no
		// quotes. With no parts left, the family is not set at all.
		String family;
		for (; i < parts.size(); ++i)
			family += (family.empty() ? "" : " ") + parts[i];
		if (!family.empty() && !ParseOne(tmp, P::FontFamily, family))
			return false;
		out.insert(out.end(), tmp.begin(), tmp.end());
		return true;
	}
	return false;
}

} // namespace

// ============================================================================================
// [SECTION] Public entry points
// ============================================================================================

bool PropertyDefinition::Parse(Property& property, const String& value) const {
	// An empty value is refused here, before any parser sees it; ParserString would otherwise
	// accept it.
	String v = Trim(value);
	if (v.empty())
		return false;
	// The first parser that accepts the value wins. Each gets a fresh Property, so nothing set by
	// a failed one can leak into the result, and the caller's property changes only on success.
	for (std::size_t i = 0; i < parsers.size(); ++i) {
		Property p;
		if (parsers[i] && parsers[i]->ParseValue(p, v, keywords)) {
			// Ties the value to its definition and to the parser that took it, so that later code
			// can tell how it was read. The pointer stays valid because the definitions live in a
			// static.
			p.definition = this;
			p.parser_index = int(i);
			property = std::move(p);
			return true;
		}
	}
	return false;
}

// Builds the tables now instead of at the first lookup. Further calls do nothing.
void InitialisePropertySpecification() { (void)Spec(); }

const Property& GetDefaultProperty(PropertyId id) {
	// An id past the end gets the default of slot 0, so there is always something to refer to. The
	// reference stays valid until the program's statics are destroyed.
	return Spec().definitions[int(id) < kNumPropertyIds ? int(id) : 0].default_value;
}

bool IsInheritedProperty(PropertyId id) { return int(id) < kNumPropertyIds && Spec().definitions[int(id)].inherited; }

// The parser is shared and belongs to the registry, so callers must not delete it. An unknown name
// gives null.
PropertyParser* StyleSheetSpecification::GetParser(const String& name) { return Parsers().Get(name); }

bool StyleSheetSpecification::SetParserReplacement(const String& name, const PropertyParser* replacement) {
	if (name != "color" && name != "colour")
		return false;
	// Both spellings lead to the same parser. The change affects only values parsed afterwards,
	// and null brings back the built-in rules. If it is set before the tables are built, the
	// colour defaults go through the replacement as well.
	Parsers().colour.replacement.store(replacement, std::memory_order_release);
	return true;
}

const PropertyDefinition* StyleSheetSpecification::GetProperty(PropertyId id) {
	if (id == PropertyId::Invalid || int(id) >= kNumPropertyIds)
		return nullptr;
	return &Spec().definitions[int(id)];
}

PropertyId StyleSheetSpecification::GetPropertyId(const String& name) {
	// Only single properties are in the map; a shorthand such as "margin" gives Invalid.
	// ParsePropertyDeclaration uses that to decide where to go next.
	auto it = Spec().ids.find(ToLower(Trim(name)));
	return it == Spec().ids.end() ? PropertyId::Invalid : it->second;
}

const String& StyleSheetSpecification::GetPropertyName(PropertyId id) {
	// A static, because the function returns a reference that has to outlive the call.
	static const String empty;
	if (int(id) >= kNumPropertyIds)
		return empty;
	return Spec().definitions[int(id)].name;
}

bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyList& out, const String& name, const String& value) {
	// Cleaned up here because ParseShorthand compares names exactly. The value is passed on as
	// written, and is trimmed or split further down.
	String n = ToLower(Trim(name));
	PropertyId id = GetPropertyId(n);
	// A name found in the table is never tried as a shorthand, even if its value is refused.
	if (id != PropertyId::Invalid)
		return ParseOne(out, id, value);
	return ParseShorthand(out, n, value);
}

} // namespace Rml
