// Layout of fixture documents, checked against numbers worked out by hand from the CSS rules
// (and, for text, from FreeType's own advances measured here).
#include "rml_test_support.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

using namespace rmltest;

namespace {

// A box in pixels from the document's top left corner, used both for element boxes and for painted
// quads.
struct Rect {
	float x, y, w, h;
};

class RmlLayout : public RmlTest {
protected:
	// An unknown id fails the test but still returns a rectangle of zeros, since an ASSERT cannot
	// be used in a function that returns a value. Position and size both belong to the border box,
	// so margins are left out and padding and borders are counted.
	Rect R(const char* id) {
		Rml::Element* e = Get(id);
		EXPECT_NE(e, nullptr) << id;
		if (!e)
			return {};
		Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
		return {e->GetAbsoluteLeft(), e->GetAbsoluteTop(), size.x, size.y};
	}
	// Checks each element's border box: id, x, y, width, height.
	struct Expect {
		const char* id;
		float x, y, w, h;
	};
	// The fixture name and the id go into the failure text, since many elements share this one
	// loop.
	void Check(const char* fixture, std::initializer_list<Expect> expected) {
		for (const Expect& e : expected)
			ExpectRect(R(e.id), {e.x, e.y, e.w, e.h}, std::string(fixture) + " #" + e.id);
	}
	// Static and free of element lookups, so that painted rectangles can be compared in the same
	// way. The tolerance takes up float rounding and stays far below a pixel.
	static void ExpectRect(const Rect& r, const Rect& expected, const std::string& what) {
		EXPECT_NEAR(r.x, expected.x, 0.01f) << what << " x";
		EXPECT_NEAR(r.y, expected.y, 0.01f) << what << " y";
		EXPECT_NEAR(r.w, expected.w, 0.01f) << what << " width";
		EXPECT_NEAR(r.h, expected.h, 0.01f) << what << " height";
	}
};

// Text in the body has no size, so white space between the tags of a fixture adds nothing to the
// numbers worked out by hand.
const char* kBase = "div { display: block; } body { font-size: 0; } ";

// The boxes stack, so each y follows from the ones before. The box a ends at 10 + 44 = 54, and b
// starts 15 below, at 69. Half of 800 leaves c 200 on either side. The size of d already holds its
// padding and border. The width of e is cut to 120 and its height raised to 33, and the auto
// margin of f takes the 700 that is left over.
TEST_F(RmlLayout, BlockFlowWithBoxModel) {
	Load(
		std::string(kBase) + R"(
		#a { margin: 10px 20px; padding: 5px; border: 2px #000; height: 30px; }
		#b { margin-top: 15px; height: 10px; }
		#c { width: 50%; margin: 0 auto; height: 8px; }
		#d { box-sizing: border-box; width: 100px; padding: 10px; border: 5px #fff; height: 40px; }
		#e { width: 300px; max-width: 120px; min-height: 33px; }
		#f { margin-left: auto; width: 100px; height: 1px; }
	)",
		R"(<div id="a"><div id="a1" style="height: 4px"/></div><div id="b"/><div id="c"/><div id="d"/><div id="e"/><div id="f"/>)");
	// #a: 800 - 2*20 margin = 760 border box; content 760 - 14 = 746.
	// #b: margins 10 (a's bottom) and 15 collapse to 15.
	Check("block", {
					   {"a", 20, 10, 760, 44},
					   {"a1", 27, 17, 746, 4},
					   {"b", 0, 69, 800, 10},
					   {"c", 200, 79, 400, 8},
					   {"d", 0, 87, 100, 40},
					   {"e", 0, 127, 120, 33},
					   {"f", 700, 160, 100, 1},
				   });
}

TEST_F(RmlLayout, FlexRowGrowShrinkBasisAndGap) {
	// The rows lie at y 0, 60, 110 and 160, where the second has a margin of 10 above it. The
	// items have no height of their own and stretch to the 50 of their row. The id rules outweigh
	// the shared flex rule, so a single item or row can differ from it.
	Load(std::string(kBase) + R"(
		.row { display: flex; width: 600px; height: 50px; }
		.row > div { flex: 0 1 100px; }
		#g1 { flex-grow: 1; } #g2 { flex-grow: 2; } #g3 { flex-grow: 3; }
		#r2 { column-gap: 30px; margin-top: 10px; }
		#r3 { width: 300px; }
		#s1 { flex: 0 1 200px; } #s2 { flex: 0 3 200px; }
		#r4 > div { flex: 1 1 0px; }
		#m1 { max-width: 50px; }
	)",
	     R"(<div class="row" id="r1"><div id="g1"/><div id="g2"/><div id="g3"/></div>
	        <div class="row" id="r2"><div id="h1"/><div id="h2"/></div>
	        <div class="row" id="r3"><div id="s1"/><div id="s2"/></div>
	        <div class="row" id="r4"><div id="m1"/><div id="m2"/><div id="m3"/></div>)");
	Check("flex row", {
						  // Free space 300 shared 1:2:3.
						  {"g1", 0, 0, 150, 50},
						  {"g2", 150, 0, 200, 50},
						  {"g3", 350, 0, 250, 50},
						  // No grow: items keep the basis, gap between.
						  {"h1", 0, 60, 100, 50},
						  {"h2", 130, 60, 100, 50},
						  // Overflow 100 shared by shrink x basis (200 vs 600): 25 and 75.
						  {"s1", 0, 110, 175, 50},
						  {"s2", 175, 110, 125, 50},
						  // Equal flex from zero: 200 each, but m1 stops at 50 and the others split 550.
						  {"m1", 0, 160, 50, 50},
						  {"m2", 50, 160, 275, 50},
						  {"m3", 325, 160, 275, 50},
					  });
}

// Each row is 100 high, so row n starts at 100 * (n - 1). Three items leave 250 free:
// space-between makes two gaps of 125, which puts a2 at 175. Two items leave 300: centring puts
// 150 before c1, and flex-end puts all of it before d1. In the last row the auto margin takes the
// whole 300 before any justification can.
TEST_F(RmlLayout, FlexJustifyAndAlign) {
	Load(std::string(kBase) + R"(
		.row { display: flex; width: 400px; height: 100px; }
		.row > div { width: 50px; height: 20px; }
		#j1 { justify-content: space-between; align-items: flex-start; }
		#j2 { justify-content: space-evenly; align-items: center; }
		#j3 { justify-content: center; align-items: flex-end; }
		#j4 { justify-content: flex-end; align-items: stretch; }
		#j4 > div { height: auto; }
		#j5 { justify-content: space-around; flex-direction: row-reverse; }
		#j6 > #auto { margin-left: auto; }
	)",
	     R"(<div class="row" id="j1"><div id="a1"/><div id="a2"/><div id="a3"/></div>
	        <div class="row" id="j2"><div id="b1"/><div id="b2"/><div id="b3"/></div>
	        <div class="row" id="j3"><div id="c1"/><div id="c2"/></div>
	        <div class="row" id="j4"><div id="d1"/><div id="d2" style="margin-top: 10px"/></div>
	        <div class="row" id="j5"><div id="e1"/><div id="e2"/></div>
	        <div class="row" id="j6"><div id="f1"/><div id="auto"/></div>)");
	Check("justify/align", {
							   {"a1", 0, 0, 50, 20},
							   {"a2", 175, 0, 50, 20},
							   {"a3", 350, 0, 50, 20},
							   // Free 250 in 4 equal gaps of 62.5; centred vertically at (100-20)/2.
							   {"b1", 62.5f, 140, 50, 20},
							   {"b2", 175, 140, 50, 20},
							   {"b3", 287.5f, 140, 50, 20},
							   {"c1", 150, 280, 50, 20},
							   {"c2", 200, 280, 50, 20},
							   // Stretch fills the line minus the item's margins.
							   {"d1", 300, 300, 50, 100},
							   {"d2", 350, 310, 50, 90},
							   // Row-reverse: first item at the right; space-around gives 75 at the ends, 150 between.
							   {"e1", 275, 400, 50, 20},
							   {"e2", 75, 400, 50, 20},
							   {"f1", 0, 500, 50, 20},
							   {"auto", 350, 500, 50, 20},
						   });
}

// Centring puts the 60 wide items at (200 - 60) / 2 = 70. The growing item gets 40 + 160 = 200, so
// the third starts at 50 + 200 + 10 = 260. The reversed column covers y 350 to 450 and fills from
// the bottom, so its first item is at 420 and the second above it at 390.
TEST_F(RmlLayout, FlexColumn) {
	Load(std::string(kBase) + R"(
		#col { display: flex; flex-direction: column; width: 200px; height: 300px; row-gap: 10px; align-items: center; }
		#col > div { height: 40px; width: 60px; }
		#grow { flex-grow: 1; }
		#auto-col { display: flex; flex-direction: column; width: 100px; }
		#auto-col > div { height: 25px; }
		#rev { display: flex; flex-direction: column-reverse; height: 100px; width: 10px; }
		#rev > div { height: 30px; }
	)",
	     R"(<div id="col"><div id="c1"/><div id="grow"/><div id="c3"/></div>
	        <div id="auto-col"><div id="k1"/><div id="k2"/></div>
	        <div id="rev"><div id="r1"/><div id="r2"/></div>)");
	Check("column", {
						// 300 - 3*40 - 2*10 = 160 free, all to the growing item.
						{"c1", 70, 0, 60, 40},
						{"grow", 70, 50, 60, 200},
						{"c3", 70, 260, 60, 40},
						// Auto height sums the items; stretch gives full width.
						{"auto-col", 0, 300, 100, 50},
						{"k1", 0, 300, 100, 25},
						{"k2", 0, 325, 100, 25},
						{"r1", 0, 420, 10, 30},
						{"r2", 0, 390, 10, 30},
					});
}

TEST_F(RmlLayout, AbsoluteAndRelativePositioning) {
	// Set before the fixture is loaded. Half a pixel per dp turns the offset of -20dp into -10px,
	// so the box neg lies at 55 - 10 = 45.
	context->SetDensityIndependentPixelRatio(0.5f);
	Load(std::string(kBase) + R"(
		#cb { position: relative; width: 400px; height: 200px; margin-left: 50px; padding: 10px; border: 5px #000; }
		#tl { position: absolute; left: 10px; top: 20px; width: 30px; height: 40px; }
		#br { position: absolute; right: 10%; bottom: 25%; width: 20px; height: 10px; }
		#fill { position: absolute; left: 0; right: 0; top: 0; bottom: 0; margin: 5px; }
		#neg { position: absolute; left: -20dp; top: 50%; width: 10px; height: 10px; }
		#centre { position: absolute; left: 0; right: 0; width: 100px; height: 30px; top: 0; bottom: 0; margin: auto; }
		#rel { position: relative; left: 7px; top: -3px; height: 10px; }
		#inner { width: 100px; height: 10px; }
		#deep { position: absolute; left: 1px; top: 2px; width: 3px; height: 4px; }
	)",
	     R"(<div id="cb"><div id="tl"/><div id="br"/><div id="fill"/><div id="neg"/><div id="centre"/>
	          <div id="rel"/><div id="inner"><div id="deep"/></div></div>)");
	// Padding box of #cb: origin (55, 5), size 420 x 220.
	Check("positioned", {
							{"cb", 50, 0, 430, 230},
							{"tl", 65, 25, 30, 40},
							{"br", 55 + 420 - 42 - 20, 5 + 220 - 55 - 10, 20, 10},
							{"fill", 60, 10, 410, 210},
							{"neg", 45, 115, 10, 10},
							{"centre", 55 + 160, 5 + 95, 100, 30},
							{"rel", 72, 12, 400, 10},
							{"inner", 65, 25, 100, 10},
							{"deep", 56, 7, 3, 4},
						});
	// The offset is relative to the padding edge of cb, so it gives back the values of the style,
	// while the absolute position above was (65, 25).
	EXPECT_FLOAT_EQ(Get("tl")->GetOffsetLeft(), 10.f);
	EXPECT_FLOAT_EQ(Get("tl")->GetOffsetTop(), 20.f);
	EXPECT_FLOAT_EQ(Get("cb")->GetClientWidth(), 420.f);
	// The content starts after the margin, border and padding: 50 + 5 + 10.
	EXPECT_FLOAT_EQ(Get("cb")->GetAbsoluteOffset(Rml::BoxArea::Content).x, 65.f);
}

// Three boxes of 30 fit into 100 and the fourth starts a new line. That line covers y 10 to 35
// because of the tall box, and i4 stands on its bottom, at 25. The break sends i6 to a third line,
// so the box is 10 + 25 + 10 = 45 high. Centring leaves (100 - 60) / 2 = 20 before the pair below.
TEST_F(RmlLayout, InlineBlocksWrapIntoLines) {
	Load(std::string(kBase) + R"(
		#box { width: 100px; }
		#box > div { display: inline-block; width: 30px; height: 10px; }
		#box > #tall { height: 25px; }
		#centred { width: 100px; text-align: center; }
		#centred > div { display: inline-block; width: 30px; height: 10px; }
	)",
	     R"(<div id="box"><div id="i1"/><div id="i2"/><div id="i3"/><div id="i4"/><div id="tall"/><br/><div id="i6"/></div>
	        <div id="centred"><div id="c1"/><div id="c2"/></div>)");
	Check("inline blocks", {
							   {"i1", 0, 0, 30, 10},
							   {"i2", 30, 0, 30, 10},
							   {"i3", 60, 0, 30, 10},
							   // Second line: the tall box sets the line height; shorter boxes sit on the baseline.
							   {"i4", 0, 25, 30, 10},
							   {"tall", 30, 10, 30, 25},
							   {"i6", 0, 35, 30, 10},
							   {"box", 0, 0, 100, 45},
							   {"c1", 20, 45, 30, 10},
							   {"c2", 50, 45, 30, 10},
						   });
}

// Advance widths straight from FreeType, as an independent check of the text measurement.
class FreeTypeMeasure {
public:
	// At 72 dots per inch a point is a pixel, so the size can be given in pixels. FreeType takes
	// it in 64ths, and a width of zero means the same as the height.
	FreeTypeMeasure(const std::string& path, float size) {
		FT_Init_FreeType(&lib_);
		FT_New_Face(lib_, path.c_str(), 0, &face_);
		FT_Set_Char_Size(face_, 0, FT_F26Dot6(size * 64), 72, 72);
		size_ = size;
	}
	// The face belongs to the library, so it is released first.
	~FreeTypeMeasure() {
		FT_Done_Face(face_);
		FT_Done_FreeType(lib_);
	}
	// Adds up fractional advances without rounding glyphs to whole pixels. Each char is taken as
	// one code point, so only ASCII text gives a correct sum.
	float Width(const std::string& ascii) {
		float w = 0;
		FT_UInt prev = 0;
		for (char c : ascii) {
			FT_UInt g = FT_Get_Char_Index(face_, FT_ULong(c));
			// Zero marks the start of the text, where there is no pair to kern. Unscaled kerning
			// comes in font units, so it is multiplied by the pixel size and divided by the units
			// per em.
			if (prev && FT_HAS_KERNING(face_)) {
				FT_Vector k;
				FT_Get_Kerning(face_, prev, g, FT_KERNING_UNSCALED, &k);
				w += float(k.x) * size_ / float(face_->units_per_EM);
			}
			FT_Load_Glyph(face_, g, FT_LOAD_TARGET_LIGHT);
			// The linear advance is the unhinted one, in 16.16 fixed point, hence the division by
			// 65536.
			w += float(face_->glyph->linearHoriAdvance) / 65536.f;
			prev = g;
		}
		return w;
	}
	float Ascent() const { return float(face_->ascender) * size_ / float(face_->units_per_EM); }
	// FreeType gives the descender as a negative number below the baseline, so the sign is turned
	// to get a height that can be added to the ascent.
	float Descent() const { return float(-face_->descender) * size_ / float(face_->units_per_EM); }

private:
	FT_Library lib_ = nullptr;
	FT_Face face_ = nullptr;
	float size_;
};

TEST_F(RmlLayout, TextWrapsGreedilyAtSpaces) {
	FreeTypeMeasure ft(FontPath("DejaVuSans.ttf"), 16);
	const std::vector<std::string> words = {"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"};
	std::string text;
	for (const std::string& w : words)
		text += (text.empty() ? "" : " ") + w;
	const float width = 120;
	// Greedy line breaking computed here from word widths.
	std::vector<std::string> lines(1);
	for (const std::string& w : words) {
		// A word joins the line together with the space before it. If that is too wide, the word
		// starts the next line without the space. An empty line takes its word whatever the width,
		// so a word that is too long could not cause an endless row of empty lines.
		std::string candidate = lines.back().empty() ? w : lines.back() + " " + w;
		if (!lines.back().empty() && ft.Width(candidate) > width)
			lines.push_back(w);
		else
			lines.back() = candidate;
	}
	// Makes sure the text really wraps, otherwise the height check below would prove little.
	ASSERT_GE(lines.size(), 3u);
	// The first computed line serves as the text of c, so it is known to fit into 120px and needs
	// no wrapping of its own.
	Load(R"(div { display: block; } #t { width: 120px; font-size: 16px; line-height: 20px; font-family: "DejaVu Sans"; }
	        #c { width: 120px; font-size: 16px; line-height: 20px; text-align: right; }
	        #n { white-space: nowrap; width: 50px; font-size: 16px; line-height: 20px; }
	        #u { text-transform: uppercase; font-size: 16px; line-height: 20px; }
	        #b { font-size: 16px; line-height: 20px; width: 500px; })",
	     "<div id=\"t\">" + text + "</div><div id=\"c\">" + lines[0] + "</div><div id=\"n\">" + text +
	         "</div><div id=\"u\"><span id=\"us\">fox</span></div><div id=\"b\">one<br/>two</div>");
	// The height shows the number of lines, and the widest line below shows that the words were
	// split at the same places.
	EXPECT_FLOAT_EQ(R("t").h, 20.f * float(lines.size()));
	Rml::Element* t = Get("t")->GetChild(0);
	// The text element spans all lines; its width is the widest line.
	float widest = 0;
	for (const std::string& l : lines)
		widest = std::max(widest, ft.Width(l));
	EXPECT_NEAR(t->GetBox().GetSize().x, widest, 0.05f);
	// Right alignment puts the line's end at the right edge.
	Rml::Element* c = Get("c")->GetChild(0);
	EXPECT_NEAR(c->GetAbsoluteLeft() + c->GetBox().GetSize().x, 120.f, 0.05f);
	// nowrap keeps one line and overflows.
	EXPECT_FLOAT_EQ(R("n").h, 20.f);
	// The box itself stays 50px wide, so the overflowing text shows only in the scroll width.
	EXPECT_NEAR(Get("n")->GetScrollWidth(), ft.Width(text), 0.05f);
	// Measured on the span, because the div around it takes the full width. The width has to come
	// from the capitals that are drawn and not from the letters in the markup.
	EXPECT_NEAR(R("us").w, ft.Width("FOX"), 0.05f);
	EXPECT_FLOAT_EQ(R("b").h, 40.f) << "<br/> forces a second line";
}

TEST_F(RmlLayout, NormalLineHeightUsesFontMetrics) {
	// Rounding each part and then adding can differ from rounding the sum: 18.6 and 4.7, for
	// example, give 19 + 5 = 24, while their sum of 23.3 gives 23.
	FreeTypeMeasure ft(FontPath("DejaVuSans.ttf"), 20);
	Load("div { display: block; } #t { font-size: 20px; }", R"(<div id="t">Hi</div>)");
	// DejaVu's line gap is zero, so the normal line height is ascent + descent, each rounded to
	// a whole pixel.
	EXPECT_FLOAT_EQ(R("t").h, std::round(ft.Ascent()) + std::round(ft.Descent()));
}

// Heights add up to the y of c: 10 + 20 = 30, then 10 without b, then 15 + 20 = 35. Nothing here
// calls Update after a change, so reading a position has to bring the layout up to date by itself.
TEST_F(RmlLayout, DisplayNoneTakesNoSpaceAndRelayoutFollowsChanges) {
	Load(std::string(kBase) + "#a { height: 10px; } #b { height: 20px; } #c { height: 5px; }",
	     R"(<div id="a"/><div id="b"/><div id="c"/>)");
	EXPECT_FLOAT_EQ(R("c").y, 30.f);
	Get("b")->SetProperty(Rml::PropertyId::Display, Rml::Property(Rml::Style::Display::None, Rml::Unit::KEYWORD));
	EXPECT_FLOAT_EQ(R("c").y, 10.f);
	// Removing the local property brings back the block display of the style sheet. Together with
	// the next line, two changes have to show in a single relayout.
	Get("b")->RemoveProperty(Rml::PropertyId::Display);
	Get("a")->SetProperty("height", "15px");
	EXPECT_FLOAT_EQ(R("c").y, 35.f);
}

TEST_F(RmlLayout, OverflowScrollsAndClampsTheOffset) {
	Load(std::string(kBase) + "#s { height: 100px; overflow-y: auto; } #s > div { height: 40px; }",
	     R"(<div id="s"><div id="k1"/><div id="k2"/><div id="k3"/><div id="k4"/></div>)");
	EXPECT_FLOAT_EQ(Get("s")->GetScrollHeight(), 160.f);
	// Four children of 40 make 160 in a view of 100, so 60 is the largest offset. The last child
	// then lies at 120 - 60 = 60. A negative offset is held at zero.
	Get("s")->SetScrollTop(1000);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 60.f);
	EXPECT_FLOAT_EQ(R("k4").y, 60.f);
	Get("s")->SetScrollTop(-5);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 0.f);
	Rml::ScrollIntoViewOptions o;
	// Nearest scrolls only as far as needed: k4 ends at 160, so its bottom meets the view's edge
	// at 60, and k1 needs the offset 0.
	o.vertical = Rml::ScrollAlignment::Nearest;
	Get("k4")->ScrollIntoView(o);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 60.f);
	Get("k1")->ScrollIntoView(o);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 0.f);
}

// A scroll box inside a column's flex item is laid out at its content size while the column is
// measured, then at its real size: where it was scrolled to survives that.
TEST_F(RmlLayout, AScrollPositionSurvivesARelayoutThatMeasuresTheBox) {
	// The content is 5 * 80 = 400 in a view of 200, so an offset of 150 is inside the range of
	// 200. Measured at its content size, the box has no range at all, and holding the offset to
	// that passing size would reset it to zero. The minimum height of zero lets the row shrink to
	// the column's height.
	Load(std::string(kBase) + "#col { display: flex; flex-direction: column; height: 200px; } "
	                          "#row { display: flex; flex: 1 1 auto; min-height: 0; } #left { flex: 1 1 100%; height: 100%; } "
	                          "#s { height: 100%; overflow-y: auto; } #s > div { height: 80px; } #right { flex: 1 1 100%; }",
	     R"(<div id="col"><div id="row"><div id="left"><div id="s"><div/><div/><div/><div/><div id="last"/></div></div>)"
	     R"(<div id="right">short</div></div></div>)");
	Get("s")->SetScrollTop(150);
	// Changing the neighbour forces the row to be measured again without touching the scroll box
	// itself.
	Get("right")->SetInnerRML("a longer text that lays the row out again");
	context->Update();
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 150.f);
	EXPECT_FLOAT_EQ(R("last").y, 320.f - 150.f);
	// A box that becomes shorter than its scroll position is held to its new range.
	Get("s")->SetProperty("height", "300px");
	// With a view of 300 the range is 400 - 300 = 100, so the offset of 150 is no longer possible
	// and becomes 100.
	context->Update();
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 100.f);
}

TEST_F(RmlLayout, TextDirectlyInAFlexContainerIsLaidOutAndCentred) {
	FreeTypeMeasure ft(FontPath("DejaVuSans.ttf"), 16);
	Load("#b { display: flex; align-items: center; justify-content: center; width: 200px; height: 50px; font-size: 16px; "
	     "line-height: 20px; }",
	     R"(<div id="b">  Start  </div>)");
	// The text is the flex item itself, with no element around it. The spaces at both ends are
	// dropped, as its width is that of the bare word, and the line of 20 is centred in 50 at y 15.
	Rml::Element* text = Get("b")->GetChild(0);
	float w = ft.Width("Start");
	EXPECT_NEAR(text->GetBox().GetSize().x, w, 0.05f);
	EXPECT_NEAR(text->GetAbsoluteLeft(), (200 - w) / 2, 0.05f);
	EXPECT_FLOAT_EQ(text->GetAbsoluteTop(), 15.f);
	// Earlier draws are removed, so only this frame is counted. Nothing has a background or
	// border, so the text is the one draw left, with four vertices for each of its five glyphs.
	render.draws.clear();
	context->Render();
	ASSERT_EQ(render.draws.size(), 1u);
	EXPECT_EQ(render.draws[0].vertices.size(), 20u) << "five glyph quads";
}

TEST_F(RmlLayout, FontWeightPicksTheMatchingFace) {
	// All the spans hold the same word, so the width alone tells which face was picked. The two
	// measured widths serve as the reference for the regular and the bold face.
	FreeTypeMeasure regular(FontPath("DejaVuSans.ttf"), 16), bold(FontPath("DejaVuSans-Bold.ttf"), 16);
	Load(
		R"(span { font-size: 16px; } #b { font-weight: bold; } #n { font-weight: 600; } #i { font-style: italic; }
	        #u { font-family: "No Such Family", "DejaVu Sans"; })",
		R"(<span id="r">Weight</span><span id="b">Weight</span><span id="n">Weight</span><span id="i">Weight</span><span id="u">Weight</span>)");
	EXPECT_NEAR(R("r").w, regular.Width("Weight"), 0.05f);
	EXPECT_NEAR(R("b").w, bold.Width("Weight"), 0.05f);
	EXPECT_NEAR(R("n").w, bold.Width("Weight"), 0.05f) << "600 is closer to the bold face's 700 than to 400";
	EXPECT_NEAR(R("i").w, regular.Width("Weight"), 0.05f) << "no italic face loaded: the upright one serves";
	EXPECT_NEAR(R("u").w, regular.Width("Weight"), 0.05f) << "the next family in the list is used";
}

} // namespace

namespace {
// Nested inline boxes with padding, borders and margins (one negative) that wrap across lines,
// an inline-block inside them, nested inline-blocks, and nestings deeper than the markup keeps
// (the rest is flattened).
const char* kNestedInlineStyle = R"(
	div { display: block; }
	body { font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; }
	#box { width: 230px; }
	#deep { width: 300px; }
	span { padding: 0 3px; border: 1px #000; margin: 0 2px; background-color: #ff0000; }
	#s2 { margin-left: -4px; padding: 2px 5px; }
	#ib { display: inline-block; width: 30px; height: 12px; }
	#deep span { padding: 0; border: 0; margin: 0 1px; }
	#blocks { width: 260px; }
	#blocks span { display: inline-block; padding: 1px 2px; margin: 0 1px; border: 0; }
	#b2 { width: 120px; }
)";
// Builds the markup in loops, as the nesting is too deep to write by hand. Each level has an id,
// so single levels can be checked, and only some levels hold text: every fiftieth of the inline
// spans and every fortieth of the inline-blocks. The levels between them start without any text of
// their own.
std::string NestedInlineBody() {
	std::string deep;
	for (int i = 0; i < 260; ++i)
		deep += "<span id=\"d" + std::to_string(i) + "\">" + (i % 50 == 0 ? "w " : "");
	// This text stands inside the innermost span, so there is content behind the deepest level,
	// and the closing tags follow in one run.
	deep += "end";
	for (int i = 0; i < 260; ++i)
		deep += "</span>";
	std::string deep_blocks;
	for (int i = 0; i < 230; ++i)
		deep_blocks += "<span id=\"e" + std::to_string(i) + "\">" + (i % 40 == 0 ? "x y " : "");
	deep_blocks += "end";
	for (int i = 0; i < 230; ++i)
		deep_blocks += "</span>";
	return R"(<div id="box">lead <span id="s1">one two <span id="s2">three <span id="s3">four five six</span> seven</span> eight)"
	       R"( <span id="ib"></span> nine</span> tail</div><div id="deep">)" +
	       deep + "</div>" +
	       R"(<div id="blocks">a <span id="b0">b <span id="b1">c d <span id="b2">e f g h <span id="b3">i</span> j</span> k</span> l m</span> n)" +
	       deep_blocks + "</div>";
}
} // namespace

// Boxes and painted line boxes of nested inline elements and inline-blocks, as they were before
// inline runs were laid out, and inline-blocks measured, in one pass however deep they nest.
TEST_F(RmlLayout, NestedInlineBoxesAndTheirLineBoxes) {
	Load(kNestedInlineStyle, NestedInlineBody());
	// The box of a wrapped span encloses its parts on all lines. A line part is 19 high plus
	// padding and border, so s1 has 21, and two more lines of 20 make 61. For s2 it is 25 + 20 =
	// 45. Of the deep spans, d198 to d200 are flattened: they lie side by side with no width, 2px
	// apart from their two margins of 1px.
	Check("nested inline", {
							   {"box", 0, 0, 230, 60},
							   {"s1", 0, -1, 216.477f, 61},
							   {"s2", 0, -3, 201.984f, 45},
							   {"s3", 0, -1, 201.984f, 41},
							   {"ib", 176.477f, 21, 38, 14},
							   {"deep", 0, 60, 300, 40},
							   {"d0", 0, 60, 394.859f, 39},
							   {"d150", 0, 60, 394.859f, 39},
							   {"d198", 271.688f, 60, 0, 19},
							   {"d199", 273.688f, 60, 0, 19},
							   {"d200", 275.688f, 60, 0, 19},
							   {"d259", 35.1719f, 80, 0, 19},
						   });
	// Here the sizes nest: b3 is a line of 20 plus 2 of padding, and b2 and b1 add 2 each, which
	// gives 22, 24 and 26. From e0 to e1 the width falls by 6, for padding and margin on both
	// sides. The flattened e198 to e200 keep only their padding, 4 by 2, and follow each other
	// every 6px.
	Check("nested inline blocks", {
									  {"blocks", 0, 100, 260, 744},
									  {"b0", 15.8906f, 100, 181.445f, 68},
									  {"b1", 18.8906f, 121, 173.477f, 26},
									  {"b2", 51.0156f, 122, 124, 24},
									  {"b3", 110.133f, 123, 8.44531f, 22},
									  {"e0", 1, 168, 1216.14f, 676},
									  {"e1", 4, 189, 1210.14f, 654},
									  {"e40", 121, 228, 976.141f, 576},
									  {"e198", 595, 479, 4, 2},
									  {"e199", 601, 479, 4, 2},
									  {"e200", 607, 479, 4, 2},
									  {"e229", 601, 619, 4, 2},
								  });
	// The backgrounds of #s1, #s2 and #s3 (drawn first, in that order): one quad per line.
	render.draws.clear();
	context->Render();
	std::vector<std::vector<Rect>> backgrounds;
	// Draws with a texture are glyphs and are skipped. Collecting stops after three plain draws,
	// as other spans have backgrounds too and are painted later.
	for (const auto& d : render.draws) {
		if (d.texture != 0 || backgrounds.size() == 3)
			continue;
		backgrounds.emplace_back();
		// A quad has four vertices in a row, and the first and third are opposite corners, so
		// their difference is the size. The translation has to be added because the vertices are
		// relative to it. The loop condition leaves out an incomplete quad at the end.
		for (std::size_t k = 0; k + 3 < d.vertices.size(); k += 4) {
			Rml::Vector2f p0 = d.vertices[k].position + d.translation, p1 = d.vertices[k + 2].position + d.translation;
			backgrounds.back().push_back({p0.x, p0.y, p1.x - p0.x, p1.y - p0.y});
		}
	}
	// These parts agree with the boxes checked above. For s2, the first line ends at 110.43 +
	// 91.554 = 201.984 and the second starts at 0, so the enclosing width is 201.984, and the
	// height runs from -3 to 17 + 25 = 42, which is 45.
	const std::vector<std::vector<Rect>> expected = {
		{{41.3359f, -1, 160.648f, 21}, {0, 19, 216.477f, 21}, {0, 39, 38.5703f, 21}},
		{{110.43f, -3, 91.554f, 25}, {0, 17, 121.445f, 25}},
		{{165.844f, -1, 36.14f, 21}, {0, 19, 60.7266f, 21}},
	};
	// The counts are asserted before the loops use them as indices. A wrong number of quads would
	// mean that a span wrapped into a different number of lines.
	ASSERT_EQ(backgrounds.size(), expected.size());
	for (std::size_t i = 0; i < expected.size(); ++i) {
		ASSERT_EQ(backgrounds[i].size(), expected[i].size()) << "lines of #s" << i + 1;
		for (std::size_t k = 0; k < expected[i].size(); ++k)
			ExpectRect(backgrounds[i][k], expected[i][k], "#s" + std::to_string(i + 1) + " line " + std::to_string(k));
	}
}
