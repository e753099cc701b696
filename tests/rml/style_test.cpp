// Properties, RCSS parsing, selectors, the cascade and markup parsing.
#include "rml_test_support.h"

#include "rml/ComputedValues.h"
#include "rml/Input.h"
#include "rml/Stream.h"
#include "rml/StyleSheetSpecification.h"

#include <cstdlib>
#include <cstring>
#include <random>

using namespace rmltest;

namespace {

TEST(RmlProperties, ColourParserAcceptsTheCssForms) {
	struct Row {
		const char* label;
		const char* text;
		bool ok;
		Rml::Colourb colour;
	};
	// A short hex digit is doubled: in "#f80" f becomes 0xff = 255, 8 becomes 0x88 = 136 and 0
	// stays 0. An alpha of 0.5 is a fraction of 255, 127.5, and rounds to 128, while a whole 128
	// is taken as the byte itself. Channels out of range are clamped, not refused, so 300 gives
	// 255 and -5 gives 0.
	const Row rows[] = {
		{"short hex", "#f80", true, {255, 136, 0, 255}},
		{"short hex alpha", "#f808", true, {255, 136, 0, 136}},
		{"long hex", "#102030", true, {16, 32, 48, 255}},
		{"long hex alpha", "#10203040", true, {16, 32, 48, 64}},
		{"rgb", "rgb(1, 2, 3)", true, {1, 2, 3, 255}},
		{"rgba byte alpha", "rgba(1,2,3,128)", true, {1, 2, 3, 128}},
		{"rgba fraction alpha", "rgba(1,2,3,0.5)", true, {1, 2, 3, 128}},
		{"clamped", "rgb(300,-5,3)", true, {255, 0, 3, 255}},
		{"name", "Transparent", true, {0, 0, 0, 0}},
		{"bad hex digit", "#ggg", false, {}},
		{"bad hex length", "#12345", false, {}},
		{"unknown name", "blurple", false, {}},
		{"unclosed", "rgb(1,2,3", false, {}},
		{"too few", "rgb(1,2)", false, {}},
		{"empty", "", false, {}},
	};
	Rml::PropertyParser* parser = Rml::StyleSheetSpecification::GetParser("color");
	ASSERT_NE(parser, nullptr);
	for (const Row& r : rows) {
		Rml::Property p;
		bool ok = parser->ParseValue(p, r.text, {});
		EXPECT_EQ(ok, r.ok) << r.label;
		// The value is read only when parsing succeeded and was meant to; a failed row has no
		// colour to compare, and the mismatch is already reported above.
		if (ok && r.ok) {
			EXPECT_EQ(p.unit, Rml::Unit::COLOUR) << r.label;
			EXPECT_EQ(p.Get<Rml::Colourb>(), r.colour) << r.label;
		}
	}
}

// Keywords are stored as their position in the property's list, so inserting or reordering a
// keyword shifts the numbers checked here. Font weights are the exception: "bold" is 700, and the
// number 300 is stored as 300 but still carries the KEYWORD unit.
TEST(RmlProperties, KeywordValuesFollowTheKeywordOrder) {
	struct Row {
		const char* name;
		const char* value;
		int keyword;
	};
	// clang-format off
	const Row rows[] = {
		{"display", "none", 0}, {"display", "block", 1}, {"display", "inline-block", 3}, {"display", "flex", 5},
		{"display", "table-cell", 13}, {"position", "static", 0}, {"position", "relative", 1}, {"position", "absolute", 2},
		{"flex-direction", "row", 0}, {"flex-direction", "row-reverse", 1}, {"flex-direction", "column", 2},
		{"flex-direction", "column-reverse", 3}, {"justify-content", "space-evenly", 5}, {"align-items", "stretch", 4},
		{"overflow-x", "scroll", 3}, {"white-space", "pre-line", 4}, {"text-transform", "lowercase", 3},
		{"drag", "clone", 4}, {"nav-up", "vertical", 3}, {"font-weight", "bold", 700}, {"font-weight", "normal", 400},
		{"font-weight", "300", 300}, {"tab-index", "auto", 1}, {"focus", "none", 0}, {"pointer-events", "auto", 1},
	};
	// clang-format on
	for (const Row& r : rows) {
		// A fresh vector for each row, since the size check below expects exactly one longhand
		// from this one declaration.
		std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
		ASSERT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, r.name, r.value)) << r.name << ": " << r.value;
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0].second.unit, Rml::Unit::KEYWORD) << r.name;
		EXPECT_EQ(out[0].second.Get<int>(), r.keyword) << r.name << ": " << r.value;
	}
}

TEST(RmlProperties, ShorthandsExpandInCssOrder) {
	using P = Rml::PropertyId;
	// Parses one declaration and returns its longhands as text. It uses EXPECT because ASSERT
	// needs a function returning void. Looking up a longhand that was not produced yields an empty
	// string, which differs from each literal compared below.
	auto parse = [](const char* name, const char* value) {
		std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
		EXPECT_TRUE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, name, value)) << name;
		std::map<Rml::PropertyId, std::string> m;
		for (auto& [id, p] : out)
			m[id] = p.ToString();
		return m;
	};
	// Three values mean top, both sides, bottom: the left margin has no value of its own and
	// repeats the right one, 2dp.
	auto m = parse("margin", "1px 2dp 3%");
	EXPECT_EQ(m[P::MarginTop], "1px");
	EXPECT_EQ(m[P::MarginRight], "2dp");
	EXPECT_EQ(m[P::MarginBottom], "3%");
	EXPECT_EQ(m[P::MarginLeft], "2dp");
	m = parse("padding", "4px");
	EXPECT_EQ(m[P::PaddingLeft], "4px");
	m = parse("border", "2px #ff0000");
	EXPECT_EQ(m[P::BorderLeftWidth], "2px");
	EXPECT_EQ(m[P::BorderTopColor], "rgba(255,0,0,255)");
	m = parse("flex", "2 3 10px");
	EXPECT_EQ(m[P::FlexGrow], "2");
	EXPECT_EQ(m[P::FlexShrink], "3");
	EXPECT_EQ(m[P::FlexBasis], "10px");
	// With a single number the basis is not left at auto but becomes 0%, so items share the whole
	// line and not just the space left over.
	m = parse("flex", "1");
	EXPECT_EQ(m[P::FlexBasis], "0%");
	m = parse("gap", "5px 6px");
	EXPECT_EQ(m[P::RowGap], "5px");
	EXPECT_EQ(m[P::ColumnGap], "6px");
	m = parse("overflow", "hidden");
	EXPECT_EQ(m[P::OverflowX], m[P::OverflowY]);
	// Corners run clockwise from the top left, so the fourth value belongs to the bottom left.
	m = parse("border-radius", "1px 2px 3px 4px");
	EXPECT_EQ(m[P::BorderTopLeftRadius], "1px");
	EXPECT_EQ(m[P::BorderBottomLeftRadius], "4px");
}

TEST(RmlProperties, TransformsParseIntoPrimitives) {
	std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
	ASSERT_TRUE(
		Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "transform", "translate(0, -50%) rotate(180deg) scale(2)"));
	auto t = out[0].second.Get<Rml::TransformPtr>();
	ASSERT_TRUE(t);
	ASSERT_EQ(t->GetPrimitives().size(), 3u);
	EXPECT_EQ(t->GetPrimitives()[0].type, Rml::TransformPrimitive::TRANSLATE2D);
	// values[1] is the vertical part. The percentage stays unresolved, because the size it refers
	// to is known only after layout.
	EXPECT_EQ(t->GetPrimitives()[0].values[1].unit, Rml::Unit::PERCENT);
	EXPECT_FLOAT_EQ(t->GetPrimitives()[0].values[1].number, -50.f);
	EXPECT_EQ(t->GetPrimitives()[1].type, Rml::TransformPrimitive::ROTATE2D);
	// scale(2) names one factor, which has to be filled in for the second axis as well.
	EXPECT_FLOAT_EQ(t->GetPrimitives()[2].values[1].number, 2.f);
	out.clear();
	// An unknown function and a missing bracket each fail the whole declaration; no partial list
	// of primitives is accepted.
	EXPECT_FALSE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "transform", "skew(10deg)"));
	EXPECT_FALSE(Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, "transform", "translate(1px"));
}

class RmlStyle : public RmlTest {};

TEST_F(RmlStyle, CascadeOrdersBySpecificityThenSourceOrder) {
	// Each element isolates one step of the cascade. For x the id rule beats .a and div, and of
	// the widths 10, 20, 30 and 40 the important 30 wins. For y, div.a beats the plain div. Only z
	// lacks class a, so it alone gets the height from :not(.a).
	Load(R"(
		div { color: #010101; }
		.a { color: #020202; }
		div { width: 10px; }
		#x { color: #030303; }
		div.a { width: 20px; }
		.b { width: 30px !important; }
		p > span { color: #040404; }
		p span.deep { color: #050505; }
		div:not(.a) { height: 7px; }
	)",
	     R"(<div id="x" class="a b" style="width: 40px"/><div id="y" class="a"/><div id="z"/>
	        <p><span id="s1"/><em><span id="s2" class="deep"/></em></p>)");
	EXPECT_EQ(Get("x")->GetComputedValues().color, Rml::Colourb(3, 3, 3));
	EXPECT_EQ(Get("x")->GetComputedValues().width.value, 30.f) << "!important beats the inline style";
	EXPECT_EQ(Get("y")->GetComputedValues().color, Rml::Colourb(2, 2, 2));
	EXPECT_EQ(Get("y")->GetComputedValues().width.value, 20.f);
	EXPECT_EQ(Get("z")->GetComputedValues().width.value, 10.f);
	EXPECT_EQ(Get("z")->GetComputedValues().height.value, 7.f);
	EXPECT_TRUE(Get("y")->GetComputedValues().height.IsAuto());
	// s1 is a direct child of p and takes the child rule. s2 sits inside em, so that rule cannot
	// match it and only the descendant rule p span.deep does.
	EXPECT_EQ(Get("s1")->GetComputedValues().color, Rml::Colourb(4, 4, 4));
	EXPECT_EQ(Get("s2")->GetComputedValues().color, Rml::Colourb(5, 5, 5));
}

TEST_F(RmlStyle, LocalPropertyIsInlineElseFromRules) {
	Load("#a { width: 12px; height: 3px; }", R"(<div id="a"/>)");
	Rml::Element* a = Get("a");
	// An inline value hides the rule's 12px. The different unit, DP against PX, is what lets the
	// checks below tell which of the two was returned.
	a->SetProperty(Rml::PropertyId::Width, Rml::Property(50.f, Rml::Unit::DP));
	const Rml::Property* w = a->GetLocalProperty(Rml::PropertyId::Width);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->unit, Rml::Unit::DP);
	const Rml::Property* h = a->GetLocalProperty(Rml::PropertyId::Height);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->Get<float>(), 3.f);
	// A property that neither the inline style nor a rule sets gives null, not its default value.
	EXPECT_EQ(a->GetLocalProperty(Rml::PropertyId::Opacity), nullptr);
	a->RemoveProperty(Rml::PropertyId::Width);
	// Removing the inline value uncovers the rule's value again, so the pointer is not null here.
	EXPECT_EQ(a->GetLocalProperty(Rml::PropertyId::Width)->unit, Rml::Unit::PX);
}

TEST_F(RmlStyle, PseudoClassesRestyleAndPseudoElementRulesAreIgnored) {
	// If the parser dropped the pseudo-element and kept the rest of the selector, #a would match
	// and its width would be 98 instead of 10.
	Load(R"(#a { width: 10px; } #a:hover { width: 20px; } #a:focus { width: 30px; } #a:checked { height: 4px; }
	        #a:before { width: 99px; } #a::after { width: 98px; })",
	     R"(<div id="a"/>)");
	Rml::Element* a = Get("a");
	EXPECT_EQ(a->GetComputedValues().width.value, 10.f);
	// The values are read with no Update in between, so reading computed values must itself take
	// the changed pseudo-class into account.
	a->SetPseudoClass("hover", true);
	EXPECT_EQ(a->GetComputedValues().width.value, 20.f);
	a->SetPseudoClass("checked", true);
	EXPECT_EQ(a->GetComputedValues().height.value, 4.f);
	EXPECT_TRUE(a->IsPseudoClassSet("checked"));
	a->SetPseudoClass("hover", false);
	a->SetPseudoClass("checked", false);
	EXPECT_EQ(a->GetComputedValues().width.value, 10.f);
}

TEST_F(RmlStyle, InheritanceAndRelativeUnits) {
	// Set before loading, so that the first style pass already uses a ratio of 2.
	context->SetDensityIndependentPixelRatio(2.f);
	Load(R"(body { font-size: 10px; color: #112233; line-height: 1.5; }
	        #outer { font-size: 2em; width: 10dp; }
	        #inner { padding-left: 1.5em; height: 50%; })",
	     R"(<div id="outer"><div id="inner"/></div>)");
	// Nothing below changes a style, so these references can be held across all the checks.
	const Rml::ComputedValues& outer = Get("outer")->GetComputedValues();
	const Rml::ComputedValues& inner = Get("inner")->GetComputedValues();
	EXPECT_FLOAT_EQ(outer.font_size, 20.f);
	EXPECT_FLOAT_EQ(outer.width.value, 20.f) << "dp scales with the ratio";
	EXPECT_FLOAT_EQ(inner.font_size, 20.f) << "font-size inherits the computed px";
	// Index 3 is the left side. The 1.5em refers to the element's own inherited font size: 1.5 *
	// 20 = 30.
	EXPECT_FLOAT_EQ(inner.padding[3].value, 30.f);
	EXPECT_EQ(inner.height.type, Rml::LengthValue::Percent);
	EXPECT_EQ(inner.color, Rml::Colourb(0x11, 0x22, 0x33));
	// Body alone would have 1.5 * 10 = 15. The factor is inherited, not that length, so both inner
	// elements get 1.5 * 20 = 30.
	EXPECT_FLOAT_EQ(inner.line_height, 30.f) << "a number line-height multiplies each element's own font size";
	EXPECT_FLOAT_EQ(outer.line_height, 30.f);
}

TEST_F(RmlStyle, StyleSheetContainersMergeAndCombineInOrder) {
	Rml::StyleSheetContainer a, b;
	Rml::StreamMemory sa(std::string("#t { width: 1px; height: 1px; }"));
	Rml::StreamMemory sb(std::string("#t { width: 2px; }"));
	ASSERT_TRUE(a.LoadStyleSheetContainer(&sa));
	ASSERT_TRUE(b.LoadStyleSheetContainer(&sb));
	// Combining makes a new container with a's rules before b's and leaves a as it was. Both rules
	// have the same specificity, so b's later width of 2px wins while the height still comes from
	// a.
	auto combined = a.CombineStyleSheetContainer(b);
	EXPECT_EQ(combined->GetNumRules(), 2u);
	EXPECT_EQ(a.GetNumRules(), 1u);
	Load("", R"(<div id="t"/>)");
	document->SetStyleSheetContainer(combined);
	EXPECT_EQ(Get("t")->GetComputedValues().width.value, 2.f);
	EXPECT_EQ(Get("t")->GetComputedValues().height.value, 1.f);
	// Merging changes b itself and appends a's rule. The order is now the reverse of the combined
	// sheet, so the width goes back to 1px.
	b.MergeStyleSheetContainer(a);
	// The document takes a shared pointer, so it is given a copy; b is a local object and cannot
	// be shared.
	document->SetStyleSheetContainer(std::make_shared<Rml::StyleSheetContainer>(b));
	EXPECT_EQ(Get("t")->GetComputedValues().width.value, 1.f) << "merged rules come after the container's own";
}

TEST_F(RmlStyle, ReplacedColourParserIsUsedForEveryColour) {
	// The application may swap the colour parser's behaviour in place; parsing must go through it.
	struct Upper : Rml::PropertyParser {
		bool ParseValue(Rml::Property& p, const std::string& v, const Rml::ParameterMap&) const override {
			if (v != "theme-primary")
				return false;
			p.value = Rml::Variant(Rml::Colourb(9, 8, 7));
			p.unit = Rml::Unit::COLOUR;
			return true;
		}
	};
	Rml::PropertyParser* parser = Rml::StyleSheetSpecification::GetParser("color");
	// The swap below copies one pointer's worth of bytes, which covers the object only while the
	// parser has no data members.
	static_assert(sizeof(Upper) == sizeof(void*), "a parser is just its vtable");
	Upper replacement;
	void* saved;
	// The library's parser object stays at its address and only its vtable pointer is exchanged,
	// so code that already holds the parser reaches the replacement too.
	std::memcpy(&saved, static_cast<void*>(parser), sizeof saved);
	std::memcpy(static_cast<void*>(parser), static_cast<void*>(&replacement), sizeof saved);
	Load("#a { color: theme-primary; background-color: red; }", R"(<div id="a"/>)");
	EXPECT_EQ(Get("a")->GetComputedValues().color, Rml::Colourb(9, 8, 7));
	EXPECT_EQ(Get("a")->GetComputedValues().background_color.alpha, 0) << "plain names now fail and are skipped";
	// Restores the parser before later parsing can meet the replacement. The checks above are
	// EXPECTs, so a failure there still reaches this line; an ASSERT would leave the swap in
	// place.
	std::memcpy(static_cast<void*>(parser), &saved, sizeof saved);
}

TEST_F(RmlStyle, BrokenStyleSheetsAreReportedAndTheRestApplies) {
	const char* broken[] = {
		"#a { width: 5px; ",           // unclosed block at the end
		"#a width: 5px; }",            // missing brace
		"#a { width: ; height: 5px }", // empty value
		"#a { widht: 5px }",           // unknown property
		"#a { width: 5qq }",           // unknown unit
		"@media screen { #a { width: 9px } }",
		"#a[ { width: 5px }",    // broken selector
		"#a { color: rgb(1,2 }", // unclosed function
		"}}}",
		"/* unterminated comment",
		"#a { transform: translate(; }",
		"#a:not( { width: 5px }",
		"#a { width: 5px !importnt }",
	};
	for (const char* text : broken) {
		// Cleared for each sheet, so that a report for an earlier one cannot count for this one.
		system.messages.clear();
		Load(std::string(text) + "\n#ok { width: 11px; }", R"(<div id="a"/><div id="ok"/>)");
		EXPECT_FALSE(system.messages.empty()) << "no report for: " << text;
		// The rule for #ok is not expected to survive everywhere: an unclosed block or comment
		// swallows it, and sheets without an opening brace are left out of the check. For all
		// others the parser has to recover and find the next rule.
		bool rest_survives = std::string(text).find('{') != std::string::npos && std::string(text) != "#a { width: 5px; " &&
		                     std::string(text).find("/*") == std::string::npos;
		if (rest_survives) {
			EXPECT_EQ(Get("ok")->GetComputedValues().width.value, 11.f) << "rule after the broken one lost for: " << text;
		}
		// Each sheet gets its own document, which is removed again so that they do not pile up in
		// the context.
		context->UnloadDocument(document);
		context->Update();
	}
}

// Every report names the line of what it is about, counted from the sheet's first line number,
// through comments that span lines and after thousands of rules; rules keep their line too.
TEST_F(RmlStyle, ReportsAndRulesCarryTheirLineNumbers) {
	std::string sheet = "/* a comment\nover two lines */ #a { width: 1px; }\n" // 1-2
						"\n"                                                   // 3
						"  #b {\n  width: 5qq;\n}\n"                           // 4-6: bad value, rule on 4
						"#c width: 5px; }\n"                                   // 7: '}' without a block
						"{ width: 1px; }\n"                                    // 8: no selector
						"#d[ { width: 1px; }\n";                               // 9: bad selector
	for (int i = 0; i < 3000; ++i)                                             // 10-3009
		sheet += ".r" + std::to_string(i) + " { height: 1px; }\n";
	sheet += "/* x\n\n */ #e { widht: 1px; }\n" // 3010-3012: unknown property on 3012
			 "#f { width: 1px;";                // 3013: not closed
	const struct {
		int first_line;
		std::vector<std::string> expected;
	} cases[] = {
		{1,
	     {"s.rcss:4: cannot parse 'width: 5qq'", "s.rcss:7: unexpected '}'", "s.rcss:8: block without a selector",
	      "s.rcss:9: cannot parse selector", "s.rcss:3012: cannot parse 'widht", "s.rcss:3013: block is not closed"}},
		{100,
	     {"s.rcss:103: cannot parse 'width: 5qq'", "s.rcss:106: unexpected '}'", "s.rcss:107: block without a selector",
	      "s.rcss:108: cannot parse selector", "s.rcss:3111: cannot parse 'widht", "s.rcss:3112: block is not closed"}},
	};
	// The second case shifts each line by 99: the bad value moves from 4 to 103, and the unclosed
	// block from 3013 to 3112.
	for (const auto& c : cases) {
		system.messages.clear();
		Rml::StyleSheetContainer container;
		Rml::StreamMemory stream(sheet);
		stream.SetSourceURL("s.rcss");
		ASSERT_TRUE(container.LoadStyleSheetContainer(&stream, c.first_line));
		for (const std::string& expected : c.expected) {
			// Each expected text is searched for within all messages, so order and extra reports
			// do not matter. The entries with "'widht" leave the quote open to match only the
			// beginning of the quoted declaration.
			bool found = false;
			for (const std::string& m : system.messages)
				found |= m.find(expected) != std::string::npos;
			EXPECT_TRUE(found) << "first line " << c.first_line << ": no report starting '" << expected << "'";
		}
		// 3001 is #a plus the 3000 generated rules. Rules without a valid declaration, such as #b
		// and #e, and the unclosed #f do not count.
		ASSERT_EQ(container.GetNumRules(), 3001u);
		Load("", R"(<div id="a"/><div id="r0" class="r0"/><div id="r2999" class="r2999"/>)");
		document->SetStyleSheetContainer(std::make_shared<Rml::StyleSheetContainer>(container));
		context->Update();
		auto line_of = [&](const char* id, Rml::PropertyId property) {
			const Rml::Property* p = Get(id)->GetLocalProperty(property);
			// -1 stands for a property that is not set or has no source, and cannot equal an
			// expected line.
			return p && p->source ? p->source->line : -1;
		};
		EXPECT_EQ(line_of("a", Rml::PropertyId::Width), c.first_line + 1);
		EXPECT_EQ(line_of("r0", Rml::PropertyId::Height), c.first_line + 9);
		EXPECT_EQ(line_of("r2999", Rml::PropertyId::Height), c.first_line + 3008);
		context->UnloadDocument(document);
		context->Update();
	}
}

TEST_F(RmlStyle, MarkupEntitiesAttributesAndBrokenInput) {
	Load("", R"(<p id="p" data-x='a&amp;b' flag>x &lt; y &amp;&#65;&#x42; &bogus; <br/>z</p>)");
	Rml::Element* p = Get("p");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->GetAttribute<std::string>("data-x", ""), "a&b");
	EXPECT_TRUE(p->HasAttribute("flag"));
	// The three children are the text before the br, the br and the text after it.
	ASSERT_EQ(p->GetNumChildren(), 3);
	auto* text = dynamic_cast<Rml::ElementText*>(p->GetChild(0));
	ASSERT_NE(text, nullptr);
	// 65 is A and hexadecimal 42 is B. An unknown entity is kept as written instead of being
	// dropped.
	EXPECT_EQ(text->GetText(), "x < y &AB &bogus; ");
	EXPECT_EQ(p->GetChild(1)->GetTagName(), "br");

	// The last entry holds character numbers that are no valid text: one beyond the Unicode range,
	// zero, and 55296, which is 0xD800, a surrogate.
	const char* broken[] = {"<div",   "<div id=\"x>",      "</span>",  "<a><b></a>",
	                        "<<<>>>", "<!-- never closed", "<div =x>", "&#xFFFFFFFF; &#0; &#55296;"};
	for (const char* markup : broken) {
		// No result is checked in this loop; surviving the parse and the update is the test. The
		// element is looked up again each time, and the lookup itself requires that p outlives its
		// broken content.
		Rml::Element* host = Get("p");
		host->SetInnerRML(markup);
		context->Update();
	}
	// Well-formed markup after the broken pieces shows that none of them left the parser in a bad
	// state: b, the text between and the custom tag make three children.
	Get("p")->SetInnerRML("<b>bold</b> and <zephro-color primary>tint</zephro-color>");
	EXPECT_EQ(Get("p")->GetNumChildren(), 3);
	EXPECT_TRUE(Get("p")->GetChild(2)->HasAttribute("primary"));
}

TEST_F(RmlStyle, DeepNestingIsFlattenedNotFatal) {
	std::string deep;
	// None of the 5000 elements is closed. Reaching the check below means that parsing, styling
	// and layout got through without exhausting the stack, and the log must hold a report.
	for (int i = 0; i < 5000; ++i)
		deep += "<div>";
	Load("div { display: block; padding: 1px; }", deep);
	EXPECT_FALSE(system.messages.empty());
}

// Random mutations of valid style and markup text must never crash the parsers.
TEST_F(RmlStyle, FuzzedInputNeverCrashes) {
	const std::string rcss = R"(body { font-size: 14px; } .a > #b:hover:not(.c), d + e ~ f[x="1"] { margin: 1px 2dp auto;
	    transform: translate(1px, -50%) rotate(3deg); color: rgba(1,2,3,0.5); flex: 1 1 0%; border: 1px red; } @media x { y {} })";
	const std::string rml =
		R"(<div class="a" id="b" style="width: 10px; overflow: auto; display: flex"><p>t &amp; u<br/></p><input value="v"/>)"
		R"(<img src="checker:2x2"/><select><option value="1">a</option><option>b</option></select>)"
		R"rml(<span style="position: absolute; transform: rotate(3deg)">x y</span></div>)rml";
	// A fixed seed makes a failing iteration come back on the next run, as long as the order and
	// number of draws from rng stay the same.
	std::mt19937 rng(1234);
	const char junk[] = "{}();:,.#[]<>/\"'&!@ \n*+~-%";
	// RML_FUZZ_ITERATIONS runs a longer campaign (for sanitizer builds).
	int iterations = std::getenv("RML_FUZZ_ITERATIONS") ? std::atoi(std::getenv("RML_FUZZ_ITERATIONS")) : 300;
	for (int iteration = 0; iteration < iterations; ++iteration) {
		// Each iteration starts from the intact text, so damage does not add up and the inputs
		// stay close to valid.
		std::string a = rcss, b = rml;
		for (std::string* s : {&a, &b}) {
			int edits = 1 + int(rng() % 6);
			// Erasing can empty the string, and the position below would then be taken modulo
			// zero.
			for (int k = 0; k < edits && !s->empty(); ++k) {
				std::size_t pos = rng() % s->size();
				switch (rng() % 3) {
				case 0: s->erase(pos, 1 + rng() % 4); break;
				// The array's size includes the closing zero, which the - 1 leaves out of the
				// choice.
				case 1: s->insert(pos, 1, junk[rng() % (sizeof junk - 1)]); break;
				// Any byte can be written, including zero and bytes that are not valid UTF-8.
				default: (*s)[pos] = char(rng() % 256); break;
				}
			}
		}
		Load(a, b);
		// A damaged page must also stand up to use, so hover, click, focus movement and drawing
		// run over it before it is unloaded.
		context->ProcessMouseMove(int(rng() % 800), int(rng() % 600), 0);
		context->ProcessMouseButtonDown(0, 0);
		context->ProcessMouseButtonUp(0, 0);
		context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
		context->Update();
		context->Render();
		context->UnloadDocument(document);
	}
	context->Update();
	SUCCEED();
}

} // namespace
