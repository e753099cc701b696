// Layout checked against a real browser: every fixture is laid out by headless Chromium (one run
// for all fixtures, each in its own 800 x 600 frame) and by the library, and every element with
// an id must agree on its border box within 1 px. Skipped when Chromium is not installed.
// Fixtures that use dp run at two dp ratios; the browser gets the dp values converted to px at
// the context's ratio. Both sides use the same fonts and 12 dp scrollbars, and the browser page
// itself never scrolls.
#include "rml_test_support.h"

#include "platform/process.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace rmltest;

namespace {

// One layout case, held as pointers to string literals, so the table owns nothing. No expected
// numbers are stored: Chromium supplies them at run time, so a new case needs an entry in
// kFixtures and nothing else. flex-max-freeze shows what is left to the browser: 600px shared by
// three equal items gives 200 each, #a is then held at its 80px maximum, and #b and #c split the
// remaining 520 into 260 each, which already satisfies #c's 250px minimum.
struct Fixture {
	// Appears in failure messages together with the dp ratio; it takes no part in the layout.
	const char* name;
	// Follows the shared style sheets on both sides, so at equal specificity its rules win over
	// them. It has to be CSS that both Chromium and the library understand. A "dp" in here or in
	// body makes the fixture run once per entry of kDpRatios.
	const char* css;
	// Markup for the inside of the body element. An element without an id is laid out but not
	// measured. Ids have to be unique within a fixture, as the rectangles are stored by id and a
	// repeated one would overwrite the first; different fixtures may reuse them. An id must not
	// contain '|', which separates the fields in the browser's report.
	const char* body;
};

// Given to both sides. The zero body margin puts the first box at the corner of the viewport, and
// the fixed 20px line height keeps font metrics out of line heights unless a fixture sets
// line-height itself. The div rule is needed on the library's side, which has no built-in style
// sheet to make div a block; the browser does that anyway.
const char* kBaseCss = R"(body { margin: 0; font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; color: #000; }
div { display: block; } )";
// What each side needs so that scrollbars take the same room.
const char* kBrowserCss = "html { overflow: hidden; } ::-webkit-scrollbar { width: 12dp; height: 12dp; } "
						  "::-webkit-scrollbar-thumb { background: #888; } ";
// The library builds its scrollbars from elements, which get their size by tag name here. The 12dp
// has to match the ::-webkit-scrollbar rule in kBrowserCss, or the content boxes beside a
// scrollbar would differ by the mismatch. At ratio 0.75 both come to 9px and at 1.5 to 18px.
const char* kLibraryCss =
	"scrollbarvertical { width: 12dp; } scrollbarhorizontal { height: 12dp; } sliderbar { background-color: #888; } ";
// One ratio below 1 and one above, both able to turn whole dp values into fractional pixels: 3dp
// becomes 2.25px and 4.5px, 5dp becomes 3.75px and 7.5px. That exercises rounding, which a ratio
// of 1 or 2 would leave untested for whole numbers.
const float kDpRatios[] = {0.75f, 1.5f};

// clang-format off
const Fixture kFixtures[] = {
	{"nested-blocks", "#a { margin: 10px 20px; padding: 5px 7px; border: 3px solid #000; } #b { height: 30px; margin: 0 4px; border: 1px solid #000; } #c { height: 12px; padding: 2px; }",
	 R"(<div id="a"><div id="b"></div><div id="c"></div></div>)"},
	{"sibling-margins", "#a { height: 10px; margin-bottom: 25px; } #b { height: 10px; margin-top: 10px; margin-bottom: -5px; } #c { height: 10px; margin-top: 15px; }",
	 R"(<div id="a"></div><div id="b"></div><div id="c"></div>)"},
	{"negative-margins", "#a { height: 10px; margin-bottom: -20px; } #b { height: 30px; margin-top: -4px; } #c { height: 5px; margin-left: -10px; }",
	 R"(<div id="p" style="padding-top: 40px"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"auto-margins", "#a { max-width: 300px; margin: 0 auto; height: 20px; } #b { width: 50%; margin-left: auto; height: 20px; } #c { width: 100px; margin-right: auto; margin-left: 30px; height: 5px; }",
	 R"(<div id="a"></div><div id="b"></div><div id="c"></div>)"},
	{"percentages", "#a { width: 50%; padding: 5%; height: 40px; } #b { width: 25%; margin-left: 10%; height: 10px; }",
	 R"(<div id="a"><div id="b"></div></div>)"},
	{"border-box", "#a { box-sizing: border-box; width: 200px; height: 100px; padding: 15px; border: 5px solid #000; } #b { height: 10px; }",
	 R"(<div id="a"><div id="b"></div></div>)"},
	{"min-max", "#a { width: 900px; max-width: 500px; min-height: 30px; } #b { width: 10px; min-width: 60px; height: 200px; max-height: 50px; } #c { max-width: 40%; height: 10px; }",
	 R"(<div id="a"></div><div id="b"></div><div id="c"></div>)"},
	{"flex-grow", ".f { display: flex; width: 700px; height: 40px; } .f > div { flex: 1 1 50px; } #b { flex-grow: 2; } #c { flex-grow: 0.5; }",
	 R"(<div class="f" id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-shrink", ".f { display: flex; width: 300px; height: 40px; } #a { flex: 0 1 200px; } #b { flex: 0 2 200px; } #c { flex: 0 0 50px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-basis", ".f { display: flex; width: 400px; height: 30px; } #a { flex-basis: 25%; } #b { flex-basis: 100px; padding: 0 10px; } #c { width: 60px; } #d { flex: 1 0 0px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div></div>)"},
	{"flex-gap-between", ".f { display: flex; width: 500px; column-gap: 20px; justify-content: space-between; height: 10px; } .f > div { width: 60px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div></div>)"},
	{"flex-space-evenly", ".f { display: flex; width: 500px; justify-content: space-evenly; height: 10px; } .f > div { width: 70px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-space-around", ".f { display: flex; width: 500px; justify-content: space-around; height: 10px; gap: 10px; } .f > div { width: 70px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-center-end", "#f1 { display: flex; width: 400px; justify-content: center; height: 10px; } #f2 { display: flex; width: 400px; justify-content: flex-end; height: 10px; } .f > div { width: 50px; }",
	 R"(<div class="f" id="f1"><div id="a"></div><div id="b"></div></div><div class="f" id="f2"><div id="c"></div><div id="d"></div></div>)"},
	{"flex-align", ".f { display: flex; width: 400px; height: 100px; } .f > div { width: 50px; } #a { height: 20px; } #b { height: 30px; align-self: center; } #c { height: 10px; align-self: flex-end; } #d { margin: 5px 0; }",
	 R"(<div class="f" style="align-items: flex-start"><div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div></div>)"},
	{"flex-align-items", "#f1 { display: flex; width: 300px; height: 60px; align-items: center; } #f2 { display: flex; width: 300px; height: 60px; align-items: flex-end; } .f > div { width: 40px; height: 16px; }",
	 R"(<div class="f" id="f1"><div id="a"></div><div id="b" style="height: 30px"></div></div><div class="f" id="f2"><div id="c"></div></div>)"},
	{"flex-row-reverse", ".f { display: flex; flex-direction: row-reverse; width: 400px; height: 20px; column-gap: 8px; } .f > div { width: 60px; } #b { margin-left: 12px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-column", ".f { display: flex; flex-direction: column; width: 200px; height: 400px; row-gap: 10px; } .f > div { height: 50px; } #b { flex-grow: 1; } #c { width: 80px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-column-auto", ".f { display: flex; flex-direction: column; width: 300px; align-items: center; padding: 10px; } .f > div { height: 25px; width: 100px; } #b { width: 50%; }",
	 R"(<div class="f" id="f"><div id="a"></div><div id="b"></div></div><div id="after" style="height: 5px"></div>)"},
	{"flex-column-reverse", ".f { display: flex; flex-direction: column-reverse; width: 100px; height: 200px; justify-content: center; } .f > div { height: 30px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div></div>)"},
	{"flex-auto-margins", ".f { display: flex; width: 500px; height: 80px; } .f > div { width: 50px; height: 20px; } #b { margin-left: auto; } #c { margin: auto 0; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"flex-max-freeze", ".f { display: flex; width: 600px; height: 10px; } .f > div { flex: 1 1 0px; } #a { max-width: 80px; } #c { min-width: 250px; }",
	 R"(<div class="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"nested-flex", "#col { display: flex; flex-direction: column; width: 400px; height: 300px; } #top { height: 50px; } #mid { display: flex; flex-grow: 1; } #left { width: 100px; } #right { flex-grow: 1; padding: 10px; } #inner { height: 20px; }",
	 R"(<div id="col"><div id="top"></div><div id="mid"><div id="left"></div><div id="right"><div id="inner"></div></div></div></div>)"},
	{"abs-px", "#cb { position: relative; width: 400px; height: 300px; margin: 20px; } #a { position: absolute; left: 10px; top: 15px; width: 50px; height: 40px; } #b { position: absolute; right: 5px; bottom: 6px; width: 30px; height: 20px; }",
	 R"(<div id="cb"><div id="a"></div><div id="b"></div></div>)"},
	{"abs-percent", "#cb { position: relative; width: 400px; height: 200px; padding: 10px; border: 5px solid #000; } #a { position: absolute; left: 25%; top: 50%; width: 10%; height: 20%; } #b { position: absolute; right: -10%; top: -5%; width: 20px; height: 20px; }",
	 R"(<div id="cb"><div id="a"></div><div id="b"></div></div>)"},
	{"abs-stretch-centre", "#cb { position: relative; width: 500px; height: 300px; } #a { position: absolute; left: 20px; right: 30px; top: 10px; height: 20px; } #b { position: absolute; left: 0; right: 0; top: 0; bottom: 0; width: 100px; height: 60px; margin: auto; } #c { position: absolute; top: 40px; bottom: 40px; left: 5px; width: 10px; }",
	 R"(<div id="cb"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"},
	{"abs-nested-cb", "#cb { position: relative; width: 300px; height: 300px; padding: 20px; } #mid { margin-left: 40px; padding-top: 30px; } #a { position: absolute; left: 1px; top: 2px; width: 3px; height: 4px; } #b { height: 10px; }",
	 R"(<div id="cb"><div id="mid"><div id="b"></div><div id="a"></div></div></div>)"},
	{"relative", "#a { position: relative; left: 15px; top: -5px; height: 10px; } #b { height: 10px; position: relative; right: 10px; bottom: 10px; } #c { height: 10px; }",
	 R"(<div id="a"></div><div id="b"></div><div id="c"></div>)"},
	{"text-wrap", "#a { width: 160px; } #b { width: 300px; padding: 4px; }",
	 R"(<div id="a">Some words that need to wrap onto several lines here</div><div id="b">A shorter line of text</div>)"},
	{"text-breaks", "#a { width: 400px; } #b { width: 60px; white-space: nowrap; } #c { width: 200px; }",
	 R"(<div id="a">first<br>second<br>third</div><div id="b">no wrapping at all in this one</div><div id="c">end</div>)"},
	{"inline-blocks", "#row { width: 200px; line-height: 0; } #row > div { display: inline-block; width: 45px; height: 20px; }",
	 R"(<div id="row"><div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div><div id="e"></div></div>)"},
	{"text-shrink-to-fit", "#a { display: inline-block; letter-spacing: 2px; } #b { display: inline-block; text-transform: uppercase; } #c { position: absolute; left: 10px; top: 100px; }",
	 R"(<div id="wrap"><div id="a">spaced out</div></div><div><div id="b">upper case</div></div><div id="c">absolute text sizes to fit</div>)"},
	{"text-pre", "#a { white-space: pre; width: 50px; } #b { white-space: pre-line; width: 400px; } #c { text-align: center; width: 300px; }",
	 "<div id=\"a\">two\nlines  here</div><div id=\"b\">kept\nbreaks   collapsed</div><div id=\"c\"><span id=\"s\">centred</span></div>"},
	{"text-justify", "#a { width: 180px; text-align: justify; } #a span { color: #333; }",
	 R"(<div id="a">Justified text <span id="w1">spreads</span> words <span id="w2">across</span> each full line but not the last</div>)"},
	{"flex-direct-text", ".b { display: flex; align-items: center; justify-content: center; width: 200px; height: 50px; } #c { display: flex; flex-direction: column; width: 120px; } #c > div { height: 10px; }",
	 R"(<div class="b" id="b1"> Press start </div><div id="c"> <div id="k1"></div> text between <div id="k2"></div> </div>)"},
	{"parent-child-margins", "#a { margin-top: 10px; } #a1 { margin-top: 25px; height: 10px; margin-bottom: 30px; } #b { height: 5px; margin-top: 5px; } #c { padding-top: 1px; margin-top: 4px; } #c1 { margin-top: 6px; height: 3px; } #d { display: flex; } #d1 { margin-top: 7px; height: 2px; }",
	 R"(<div id="a"><div id="a1"></div></div><div id="b"></div><div id="c"><div id="c1"></div></div><div id="d"><div id="d1"></div></div>)"},
	{"flex-text-items", ".f { display: flex; width: 500px; column-gap: 10px; } #a { flex: 0 0 100px; } #b { flex: 1 1 0px; min-width: 0; }",
	 R"(<div class="f"><div id="a">Label</div><div id="b">A longer description that wraps inside the remaining width of the row</div></div>)"},
	// The initial containing block is the viewport, whatever the document's own height.
	{"viewport-insets", "#a { position: absolute; left: 10dp; right: 10dp; top: 20dp; bottom: 30dp; } #b { position: absolute; right: 0; bottom: 0; width: 25%; height: 10%; } #c { position: absolute; left: 50%; top: 50%; width: 100dp; height: 40dp; margin-left: -50dp; margin-top: -20dp; }",
	 R"(<div id="a"></div><div id="b"></div><div id="c"></div>)"},
	{"viewport-percent-heights", "html { height: 100%; } body { height: 100%; } #page { display: flex; flex-direction: column; height: 100%; } #top { height: 40dp; } #mid { flex: 1 1 auto; overflow-y: auto; } #row { height: 30dp; } #modal { position: absolute; top: 25%; bottom: 25%; left: 20%; right: 20%; }",
	 R"(<div id="page"><div id="top"></div><div id="mid"><div id="row"></div></div></div><div id="modal"></div>)"},
	// Flex items keep their min-content size unless min-width: 0 or overflow says otherwise.
	{"flex-min-auto-row", ".f { display: flex; width: 200dp; height: 30dp; } .f > div { flex: 0 1 150dp; } #c { min-width: 0; } #d { overflow: hidden; }",
	 R"(<div class="f"><div id="a">Unbreakablewordhere</div><div id="b">x y z</div></div><div class="f"><div id="c">Unbreakablewordhere</div><div id="d">Unbreakablewordhere</div></div>)"},
	{"flex-min-auto-column", ".c { display: flex; flex-direction: column; width: 150dp; height: 100dp; } .c > div { flex: 0 1 80dp; } #g { min-height: 0; }",
	 R"(<div class="c"><div id="e">one two three four five six</div><div id="f"></div></div><div class="c"><div id="g">one two three four five six</div><div id="h"></div></div>)"},
	{"flex-min-auto-scroller", "#s { overflow-y: auto; width: 300dp; height: 80dp; } .f { display: flex; width: 280dp; font-size: 12dp; } .f > div { flex: 1 1 0px; } #w { flex: 0 1 40dp; }",
	 R"(<div id="s"><div class="f"><div id="a">Wideunbreakablewordhere</div><div id="b">x</div><div id="w">Tiny words</div></div></div>)"},
	// A scrollbar takes its room from the content box.
	{"scrollbar-room", "#s1 { width: 200dp; height: 100dp; overflow-y: scroll; } #s1 > div { height: 30dp; } #s2 { width: 200dp; height: 60dp; overflow-y: auto; padding: 5dp; border: 2dp solid #000; } #s2 > div { height: 40dp; } #s3 { width: 200dp; height: 60dp; overflow-y: auto; } #s3 > div { height: 20dp; }",
	 R"(<div id="s1"><div id="a"></div></div><div id="s2"><div id="b"></div><div id="c"></div></div><div id="s3"><div id="d"></div></div>)"},
	{"scrollbar-room-flex", "#s4 { width: 150dp; overflow-x: scroll; } #s4 > div { width: 300dp; height: 20dp; } #s5 { display: flex; width: 300dp; height: 50dp; overflow-y: scroll; } #s5 > div { flex: 1 1 0px; height: 20dp; } #s6 { display: flex; flex-direction: column; box-sizing: border-box; width: 200dp; height: 80dp; padding: 4dp; overflow-y: auto; } #s6 > div { flex: 0 0 30dp; }",
	 R"(<div id="s4"><div id="a"></div></div><div id="s5"><div id="b"></div><div id="c"></div></div><div id="s6"><div id="d"></div><div id="e"></div><div id="f"></div></div>)"},
	// Lines from font metrics round ascent and descent to whole pixels.
	{"line-height-normal", "#list > div { line-height: normal; font-size: 13dp; } #m { line-height: normal; } #m span { font-size: 23dp; } #m .ib { display: inline-block; width: 10dp; height: 31dp; }",
	 R"(<div id="list"><div id="l1">Row one</div><div id="l2">Row two</div><div id="l3">Row three</div><div id="l4">Row four</div><div id="l5">Row five</div><div id="l6">Row six</div><div id="l7">Row seven</div><div id="l8">Row eight</div></div><div id="m">small <span id="big">big</span> <div class="ib" id="ib"></div> small</div><div id="after">after</div>)"},
	{"line-height-normal-flex", ".f { display: flex; flex-direction: column; line-height: normal; font-size: 15dp; } .r { display: flex; align-items: center; } .r span { font-size: 11dp; } #s { overflow-y: auto; height: 90dp; line-height: normal; }",
	 R"(<div class="f"><div id="a">Alpha</div><div id="b">Beta</div><div class="r" id="r">Gamma <span id="g">small</span></div><div id="c">Delta</div></div><div id="s"><div id="s1">One</div><div id="s2">Two</div><div id="s3">Three</div><div id="s4">Four</div><div id="s5">Five</div><div id="s6">Six</div></div>)"},
	// An inline box is as tall as its font's content area plus padding and border.
	{"inline-box-height", "#a span { padding: 2dp 4dp; border: 1dp solid #000; } #b { line-height: 30dp; font-size: 12dp; } #c { display: flex; } #c span { font-size: 20dp; padding-top: 3dp; }",
	 R"(<div id="a">text <span id="s1">span</span> text</div><div id="b">text <span id="s2">small</span></div><div id="c"><div>x <span id="s3">big</span></div></div>)"},
	{"inline-box-height-scroller", "#s { overflow-y: auto; height: 50dp; width: 200dp; } #s span { padding: 3dp 2dp; border: 2dp solid #000; font-size: 18dp; }",
	 R"(<div id="s">one <span id="s1">two</span> three four five six seven eight nine ten <span id="s2">eleven</span></div>)"},
	// No break between an inline box's opening edge and its first word.
	{"inline-open-edge-break", ".w span { padding-left: 10dp; border-left: 2dp solid #000; } .w { margin-bottom: 4dp; }",
	 R"(<div class="w" style="width: 90dp">aaaa bbbb <span id="s1">cccc</span> dd</div><div class="w" style="width: 95dp">aaaa bbbb <span id="s2">cccc</span> dd</div><div class="w" style="width: 100dp">aaaa bbbb <span id="s3">cccc</span> dd</div><div class="w" style="width: 105dp">aaaa bbbb <span id="s4">cccc</span> dd</div><div class="w" style="width: 110dp">aaaa bbbb <span id="s5">cccc</span> dd</div><div class="w" style="width: 115dp">aaaa bbbb <span id="s6">cccc</span> dd</div><div class="w" style="width: 120dp">aaaa bbbb <span id="s7">cccc</span> dd</div><div class="w" style="width: 125dp">aaaa bbbb <span id="s8">cccc</span> dd</div><div class="w" style="width: 130dp">aaaa bbbb <span id="s9">cccc</span> dd</div>)"},
	{"inline-open-edge-break-flex", ".f { display: flex; } .f > div { flex: 0 0 105dp; } span { padding-left: 10dp; border-left: 2dp solid #000; } #s { overflow-y: auto; height: 40dp; width: 112dp; }",
	 R"(<div class="f"><div id="a">aaaa bbbb <span id="s1">cccc</span> dd</div><div id="b">aaaa bbbbb <span id="s2">cccc</span></div></div><div id="s">aaaa bbbb <span id="s3">cccc</span> dd ee ff gg</div>)"},
	// A line break at the very end of a block ends its last line and starts none.
	{"trailing-break", ".f { display: flex; } .ib { display: inline-block; } #s { overflow-y: auto; height: 60dp; }",
	 R"(<div id="a">text<br/></div><div id="b">after</div><div class="f"><div id="c">x<br/></div></div><div><div class="ib" id="d">y<br/><br/></div></div><div id="s"><div id="e">z<br/></div></div><div id="f">end</div>)"},
	// Margins collapse through empty blocks.
	{"margins-through-empty", "#a { margin-bottom: 20dp; height: 10dp; } #e1 { margin: 15dp 0 30dp; } #w { margin-top: 7dp; } #b { margin-top: 10dp; height: 10dp; } #p { margin-top: 5dp; } #e2 { margin: 12dp 0; } #c { margin-top: 8dp; height: 5dp; } #n { margin: -6dp 0 4dp; } #d { height: 5dp; margin-top: 2dp; }",
	 R"(<div id="a"></div><div id="e1"></div><div id="w"> </div><div id="b"></div><div id="p"><div id="e2"></div><div id="c"></div></div><div id="n"></div><div id="d"></div>)"},
	{"margins-through-empty-scroller", "#s { overflow-y: auto; height: 100dp; width: 200dp; } #s > div { margin: 10dp 0; } #x { height: 10dp; } #f { display: flex; flex-direction: column; } #f > div { margin: 6dp 0; } #fy { height: 8dp; }",
	 R"(<div id="s"><div id="e1"></div><div id="x"></div><div id="e2"></div><div id="e3"> </div><div id="y" style="height: 10dp"></div></div><div id="f"><div id="fe"></div><div id="fy"></div></div>)"},
	// An overflowing centred or right-aligned line starts at the left edge.
	{"overflowing-aligned-lines", "#a { width: 100dp; text-align: center; white-space: nowrap; } #b { width: 80dp; text-align: right; } .f { display: flex; } #c { flex: 0 0 60dp; text-align: center; } #s { overflow-x: auto; width: 90dp; text-align: center; white-space: nowrap; }",
	 R"(<div id="a"><span id="sa">A line much wider than its box</span></div><div id="b"><span id="sb">Extraordinarily</span> long</div><div class="f"><div id="c"><span id="sc">Unbreakable</span></div></div><div id="s"><span id="ss">Scrolling wide centred text</span></div>)"},
	// Flex containers have a baseline: their first item's.
	{"flex-baseline", "#row { font-size: 14dp; } .if { display: inline-flex; padding: 5dp; border: 1dp solid #000; } .ib { display: inline-block; } .ib > div { display: flex; } #e { display: inline-flex; width: 30dp; height: 20dp; }",
	 R"(<div id="row">text <div class="if" id="f"><div id="fi" style="font-size: 20dp">item</div><div>two</div></div> <div class="ib" id="ib"><div><div id="j">flex in block</div></div></div> <div id="e"></div> after</div>)"},
	{"flex-baseline-in-flex", ".f { display: flex; align-items: center; height: 60dp; } .if { display: inline-flex; padding: 3dp; } #s { overflow-y: auto; height: 50dp; }",
	 R"(<div class="f"><div id="w">label <div class="if" id="g"><div id="gi">value</div></div></div></div><div id="s"><div id="t">in scroller <div class="if" id="h"><div id="hi">x</div></div></div></div>)"},
	// Case mapping beyond ASCII, and capitalisation of every word.
	{"text-transform-unicode", ".ib { display: inline-block; } #u { text-transform: uppercase; } #l { text-transform: lowercase; } #c { text-transform: capitalize; } .f { display: flex; } #fu { text-transform: uppercase; }",
	 R"(<div><div class="ib" id="u">straße café naïve</div></div><div><div class="ib" id="l">ÀÉÎÕÜ ÇA ΣΟΦΙΑ</div></div><div><div class="ib" id="c">jean-luc (hello) élan 3rd x.y</div></div><div class="f"><div id="fu">größe über</div></div>)"},
	{"text-transform-scroller", "#s { overflow-y: auto; height: 40dp; width: 150dp; text-transform: uppercase; } #c { text-transform: capitalize; }",
	 R"(<div id="s"><span id="a">maße und gewichte straße</span> <span id="c">o'neil mcdonald-smith</span></div>)"},
	{"hyphen-breaks", "#a { width: 90dp; } .f { display: flex; width: 200dp; } .f > div { flex: 0 1 80dp; min-width: 0; } #n { width: 60dp; }",
	 R"(<div id="a"><span id="s">well-known self-contained up-to-date</span></div><div class="f"><div id="b">mcdonald-smith jean-luc</div><div id="c">x</div></div><div id="n"><span id="m">pages 10-20 of the re-run</span></div>)"},
	// Border widths round down to whole device pixels, at least one.
	{"fractional-borders", ".b { border: 3dp solid #000; width: 50dp; height: 20dp; } #b2 { border-width: 1dp; } #b3 { border-width: 0.5dp 2.6dp; } .f { display: flex; } .f > div { border: 3dp solid #000; flex: 1 1 0px; height: 10dp; } #s { overflow-y: auto; height: 40dp; border: 1.5dp solid #000; } #s > div { border: 2.5dp solid #000; height: 30dp; }",
	 R"(<div class="b" id="b1"></div><div class="b" id="b2"></div><div class="b" id="b3"></div><div class="f" style="width: 200dp"><div id="f1"></div><div id="f2"></div></div><div id="s"><div id="s1"></div><div id="s2"></div></div>)"},
	// Scroll extents reach every descendant that overflows.
	{"scroll-extent-descendants", "#s { position: relative; overflow: auto; width: 200dp; height: 100dp; } #t { height: 20dp; } #abs { position: absolute; top: 150dp; left: 10dp; width: 10dp; height: 10dp; } #h { overflow: hidden; width: 150dp; height: 50dp; } #h > div { width: 300dp; height: 20dp; } #g { overflow: auto; width: 150dp; height: 50dp; } #g > div > div { width: 250dp; height: 70dp; }",
	 R"(<div id="s"><div id="t">Text that overflows its short box by several lines of words in a row</div><div id="abs"></div></div><div id="h"><div id="h1"></div></div><div id="g"><div id="g1"><div id="g2"></div></div></div>)"},
	// A page of option rows in a modal frame: the flex items between the frame and the list
	// take min-height: 0, so the list scrolls inside the frame instead of growing it.
	{"modal-page-scrolls", "#w { position: absolute; top: 0; right: 0; bottom: 0; left: 0; padding: 30dp; display: flex; align-items: center; justify-content: center; } #frame { display: flex; position: relative; flex: 1 1 100%; flex-direction: column; width: 100%; height: 100%; margin: auto; border: 1dp solid #000; } #head { display: flex; flex: 0 0 40dp; } #body { display: flex; position: relative; flex: 1 1 auto; flex-direction: row; width: 100%; min-height: 0; } #page { display: flex; position: relative; flex: 1 1 100%; flex-direction: column; justify-content: space-between; width: 100%; height: 100%; min-height: 0; } #cbody { display: flex; position: relative; flex: 1 1 auto; flex-direction: row; width: 100%; min-height: 0; } #left { flex: 1 1 100%; padding: 0; display: block; position: relative; height: 100%; } #right { flex: 1 1 100%; padding: 16dp; } #list { display: block; width: 100%; min-height: 100%; max-height: 100%; padding: 16dp; overflow-y: auto; } .r { height: 60dp; }",
	 R"(<div id="w"><div id="frame"><div id="head"></div><div id="body"><div id="page"><div id="cbody"><div id="left"><div id="list"><div class="r" id="r0"></div><div class="r" id="r1"></div><div class="r" id="r2"></div><div class="r" id="r3"></div><div class="r" id="r4"></div><div class="r" id="r5"></div><div class="r" id="r6"></div><div class="r" id="r7"></div><div class="r" id="r8"></div><div class="r" id="r9"></div><div class="r" id="r10"></div><div class="r" id="r11"></div><div class="r" id="r12"></div><div class="r" id="r13"></div><div class="r" id="r14"></div><div class="r" id="r15"></div><div class="r" id="r16"></div><div class="r" id="r17"></div><div class="r" id="r18"></div><div class="r" id="r19"></div></div></div><div id="right"></div></div></div></div></div></div>)"},
	// A flex row's min-content width is its items' together: a row of choices beside a long note
	// keeps its width and the note wraps.
	{"flex-row-min-content", ".line { display: flex; width: 300dp; column-gap: 12dp; align-items: center; } .choices { display: flex; column-gap: 16dp; } .choices > div { padding: 2dp 4dp; } #note { font-size: 12dp; }",
	 R"(<div class="line"><div class="choices" id="c"><div id="c1">Off</div><div id="c2">Twice</div><div id="c3">Four</div></div><div id="note">A note that is much longer than the room beside the choices</div></div>)"},
	// A box with a min-height is no empty box: margins do not collapse through it, nor its last
	// child's bottom margin through its bottom.
	{"margins-and-min-height", "#a { height: 10dp; margin-bottom: 20dp; } #e { min-height: 8dp; margin: 15dp 0; } #b { height: 10dp; margin-top: 10dp; } #p { min-height: 40dp; margin-bottom: 5dp; } #c { height: 10dp; margin-bottom: 25dp; } #q { min-height: 5dp; margin-bottom: 3dp; } #d { height: 12dp; margin-bottom: 9dp; } #z { min-height: 0; margin: 6dp 0; } #after { height: 5dp; margin-top: 2dp; }",
	 R"(<div id="a"></div><div id="e"></div><div id="b"></div><div id="p"><div id="c"></div></div><div id="q"><div id="d"></div></div><div id="z"></div><div id="after"></div>)"},
	// Elements inside display: none have no boxes, even after being laid out.
	{"display-none-subtree", ".gone { display: none; } #a { height: 10dp; } #a1 { height: 20dp; margin: 5dp; } .f { display: flex; } .f > div { width: 30dp; height: 10dp; } #s { overflow-y: auto; height: 40dp; } #s1 { height: 60dp; }",
	 R"(<div id="a" class="gone"><div id="a1"><div id="a2">text</div></div></div><div class="f"><div id="f1"></div><div id="f2" class="gone"><div id="f3"></div></div></div><div id="s"><div id="s1" class="gone"><div id="s2"></div></div><div id="s3" style="height: 10dp"></div></div>)"},
};
// clang-format on

// One layout of one fixture at one dp ratio.
struct FixtureRun {
	// Index into kFixtures. It differs from the run's own place in the vector once a dp fixture
	// has produced two runs, and it is that place, not this index, which keys the browser's
	// rectangles.
	std::size_t fixture;
	// Pixels per dp; 1 for a fixture that mentions no dp, where it still sizes the 12dp
	// scrollbars.
	float dp_ratio;
};

// Expands the table into the list of layouts to do. The same list goes to RunChromium and to the
// comparison loop, which match results by position, so its order must not change between the two.
std::vector<FixtureRun> Runs() {
	std::vector<FixtureRun> runs;
	for (std::size_t i = 0; i < std::size(kFixtures); ++i) {
		// Style and markup are searched together because dp may occur in either, as in the inline
		// widths of inline-open-edge-break.
		std::string all = std::string(kFixtures[i].css) + kFixtures[i].body;
		// A plain substring search: the letters dp inside a word or an id would also count, at the
		// cost of one extra run. The scrollbar rules of the two sides are left out of the search;
		// they use dp themselves, so every fixture would match.
		if (all.find("dp") == std::string::npos)
			runs.push_back({i, 1.f});
		else
			for (float ratio : kDpRatios)
				runs.push_back({i, ratio});
	}
	return runs;
}

// Rewrites every "<number>dp" as px at `ratio`, as the context converts it.
std::string DpToPx(const std::string& text, float ratio) {
	// Walks the text once, copying what is not a dp length and replacing what is. At ratio 1.5,
	// "margin-left: -50dp" becomes "margin-left: -75.0000px": the minus sign is copied as an
	// ordinary character and only the digits are converted. "0px" and "50%" come out unchanged.
	std::string out;
	std::size_t i = 0;
	while (i < text.size()) {
		std::size_t start = i;
		// A digit or dot begins a number unless it follows a letter, digit or underscore, so the
		// digits of names such as f1 or r10 are copied one by one and not read as numbers. At i ==
		// 0 there is no previous character to look at, so that test comes first. The casts matter
		// because the fixtures hold text beyond ASCII, whose bytes may be negative as char, and
		// the ctype functions are undefined for those.
		bool number_start = (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.') &&
		                    (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'));
		if (!number_start) {
			out += text[i++];
			continue;
		}
		// Takes the whole number, decimals included, before looking at the unit, so 2.6dp is
		// converted as 2.6 in one piece.
		while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
			++i;
		// The unit has to be exactly dp: the character after it must not be a letter or digit. The
		// number may be the last thing in the text, since compare accepts a position equal to the
		// size and then finds no match. A number with another unit or none, such as 16px or the
		// 888 of #888, is copied as it stood.
		if (text.compare(i, 2, "dp") == 0 && (i + 2 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i + 2])))) {
			char buffer[32];
			// Four decimals keep the rounding far below the 1 px tolerance: 2.6dp at 0.75 is
			// written as 1.9500px.
			std::snprintf(buffer, sizeof buffer, "%.4fpx", std::stod(text.substr(start, i - start)) * ratio);
			out += buffer;
			i += 2;
		} else
			out += text.substr(start, i - start);
	}
	return out;
}

// Makes a whole HTML document fit inside the double-quoted srcdoc attribute. Only the ampersand
// and the double quote have a meaning there, so angle brackets pass through. The browser's parser
// undoes the escaping before it reads the document in the frame.
std::string EscapeAttribute(const std::string& s) {
	std::string out;
	// Each input character is looked at once, so the ampersands added here are not escaped again,
	// as they could be with separate replace passes in the wrong order.
	for (char c : s) {
		if (c == '&')
			out += "&amp;";
		else if (c == '"')
			out += "&quot;";
		else
			out += c;
	}
	return out;
}

// A border box as the browser reports it, in px and relative to the frame's own viewport, which
// makes it comparable with the library's absolute offsets. The fields are filled by position in
// RunChromium, so their order has to match the order in which the page script writes them.
struct BrowserRect {
	float x, y, w, h;
	// -1 marks an element whose overflow is visible on both axes; real scroll sizes are 0 or more,
	// so the sign is enough to tell them apart.
	float scroll_w = -1, scroll_h = -1; // scroll containers only
};

// run index -> id -> rect
std::map<int, std::map<std::string, BrowserRect>> RunChromium(const std::vector<FixtureRun>& runs, std::string& error) {
	// Builds one page with a frame per run, has Chromium load it and print the resulting DOM, and
	// parses the rectangles that the page's script left there. Failure is reported through error
	// along with an empty map: the text "not installed" makes the caller skip, other texts make it
	// fail. On success error is not touched, so it has to come in empty.
	std::map<int, std::map<std::string, BrowserRect>> result;
	std::string html = "<!doctype html><html><body style=\"margin:0\">";
	// The frame's id carries the run index and comes back in the report. Separate frames keep the
	// fixtures apart: they reuse ids such as a and b, and their styles would otherwise apply to
	// one another's elements.
	for (std::size_t i = 0; i < runs.size(); ++i) {
		const Fixture& fx = kFixtures[runs[i].fixture];
		// The order mirrors the library's side: that side's own rules, then the shared ones, then
		// the fixture's, so that the cascade resolves alike.
		std::string doc =
			std::string("<!doctype html><style>") + kBrowserCss + kBaseCss + fx.css + "</style><body>" + fx.body + "</body>";
		// The document is converted as a whole, so the 12dp of kBrowserCss and the dp of inline
		// styles follow the run's ratio too. The frame's own 800px by 600px are outside the
		// conversion and stay the same at each ratio, so viewport percentages and insets resolve
		// against one size.
		html += "<iframe id=\"f" + std::to_string(i) + "\" style=\"border:0;width:800px;height:600px\" srcdoc=\"" +
		        EscapeAttribute(DpToPx(doc, runs[i].dp_ratio)) + "\"></iframe>";
	}
	// Runs in the outer page at its load event, which waits for the frames. srcdoc frames share
	// the outer page's origin, so their documents can be read. Each element with an id gives one
	// line of eight fields, frame index first; overflow hidden counts as scrolling here, as such a
	// box has scroll extents too. The lines go into a pre element, so they appear in the dumped
	// DOM. A closing parenthesis followed by a double quote would end the raw string, so the
	// script keeps to single quotes.
	html += R"(<script>
window.addEventListener('load', function() {
  var out = [];
  document.querySelectorAll('iframe').forEach(function(f) {
    f.contentDocument.querySelectorAll('[id]').forEach(function(e) {
      var r = e.getBoundingClientRect();
      var o = f.contentWindow.getComputedStyle(e);
      var scrolls = o.overflowX != 'visible' || o.overflowY != 'visible';
      out.push(f.id.substring(1) + '|' + e.id + '|' + r.x + '|' + r.y + '|' + r.width + '|' + r.height + '|' +
               (scrolls ? e.scrollWidth : -1) + '|' + (scrolls ? e.scrollHeight : -1));
    });
  });
  var pre = document.createElement('pre'); pre.id = 'rects'; pre.textContent = out.join('\n'); document.body.appendChild(pre);
});
</script></body></html>)";
	// The process id keeps test programs that run at the same time from sharing a page or a
	// browser profile.
	std::string dir = ::testing::TempDir() + "rml_browser_" + std::to_string(::getpid());
	std::string path = dir + ".html";
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before Chromium is started on it.
	std::ofstream(path) << html;
	// The separate profile keeps this run apart from a browser the user may have open. --dump-dom
	// prints the page's DOM after loading, so the text written by the script is part of the
	// output.
	platform::ProcessResult r =
		platform::run_process({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
	                           "--disable-dev-shm-usage", "--user-data-dir=" + dir + "-profile", "--dump-dom", "file://" + path},
	                          90000);
	// Cleaning up comes before the checks on the result, so the early returns below have it done
	// as well. The error_code overload of remove_all does not throw when something in the profile
	// cannot be deleted, so leftovers do not fail the test.
	std::remove(path.c_str());
	std::error_code ignored;
	std::filesystem::remove_all(dir + "-profile", ignored);
	if (!r.started) {
		// The caller compares this text word for word to tell a skip from a failure.
		error = "not installed";
		return result;
	}
	// The opening tag is spelled out in full only where the script created the element. The
	// script's source is dumped as well, but it names 'pre' and 'rects' separately and so does not
	// match.
	auto begin = r.output.find("<pre id=\"rects\">");
	// If begin is npos this search finds nothing either, so neither position is used before the
	// check below.
	auto end = r.output.find("</pre>", begin);
	if (begin == std::string::npos || end == std::string::npos) {
		// A timeout matters only when the rectangles are missing; output that holds them is used
		// even if the run was marked as timed out.
		error = r.timed_out ? "timed out" : "no rectangles in the output";
		return result;
	}
	// 16 is the length of the opening tag searched for above; the two have to change together.
	std::istringstream lines(r.output.substr(begin + 16, end - begin - 16));
	std::string line;
	while (std::getline(lines, line)) {
		// Splits one line of the report. The first run, nested-blocks, should give
		// 0|a|20|10|760|64|-1|-1 for #a: it fills 800 less its two 20px margins, and its height is
		// 32 for #b with its border, 16 for #c with its padding, then 10 of padding and 6 of
		// border of its own.
		std::vector<std::string> f;
		std::stringstream ls(line);
		std::string part;
		while (std::getline(ls, part, '|'))
			f.push_back(part);
		// Lines without exactly eight fields are dropped. Losing all the lines of a frame shows up
		// later, when the caller compares the number of frames with the number of runs.
		if (f.size() != 8)
			continue;
		// Fields 2 to 7 land in BrowserRect in declaration order. The first line of a frame
		// creates its entry in the outer map, so a frame that reported nothing has no entry at
		// all.
		result[std::stoi(f[0])][f[1]] = {std::stof(f[2]), std::stof(f[3]), std::stof(f[4]),
		                                 std::stof(f[5]), std::stof(f[6]), std::stof(f[7])};
	}
	return result;
}

// Adds nothing to RmlTest but a name, under which the browser comparison can be run or filtered by
// itself.
class RmlBrowser : public RmlTest {};

// The browser goes first, once; then each run is loaded into the library, updated, measured
// against the stored rectangles and unloaded before the next. Box mismatches use EXPECT, so one
// execution lists the failing boxes of many fixtures, while ASSERT stops at conditions that would
// make the later results meaningless.
TEST_F(RmlBrowser, FixtureBoxesMatchChromiumWithinOnePixel) {
	std::string error;
	std::vector<FixtureRun> runs = Runs();
	auto browser = RunChromium(runs, error);
	// A machine without the browser skips. A browser that started but gave no rectangles fails on
	// the next check instead, so a broken run is not mistaken for a missing installation.
	if (error == "not installed")
		GTEST_SKIP() << "chromium is not installed";
	ASSERT_TRUE(error.empty()) << "chromium: " << error;
	// Each run must have reported at least one rectangle. Without this, the lookup by run index
	// below would create an empty entry for a missing frame, and that fixture would pass with
	// nothing compared.
	ASSERT_EQ(browser.size(), runs.size());
	int compared = 0;
	for (std::size_t i = 0; i < runs.size(); ++i) {
		const Fixture& fx = kFixtures[runs[i].fixture];
		// All runs share the context, so the ratio is set for each of them. Otherwise a fixture
		// without dp would be laid out at whatever ratio the run before it used.
		context->SetDensityIndependentPixelRatio(runs[i].dp_ratio);
		// dp stays as written here: the library converts it itself, and that conversion is part of
		// what is compared.
		Load(std::string(kLibraryCss) + kBaseCss + fx.css, fx.body);
		// Elements of class "gone" are laid out once while shown, so that hiding them must drop
		// the boxes they had.
		std::vector<Rml::Element*> gone;
		// The pointers are gathered while the class is still set, because once it is removed the
		// selector finds nothing and the second loop could not restore it. Fixtures without the
		// class get an empty list and are simply updated twice.
		document->QuerySelectorAll(gone, ".gone");
		for (Rml::Element* g : gone)
			g->SetClass("gone", false);
		// This update lays the elements out while shown. Without it the two class changes would
		// cancel out, and there would be no earlier boxes to drop.
		context->Update();
		for (Rml::Element* g : gone)
			g->SetClass("gone", true);
		// Lays out the final state, which the measurements below read.
		context->Update();
		// std::to_string gives six decimals, cut here to four characters: 0.75, 1.50 or 1.00.
		std::string name = std::string(fx.name) + " @" + std::to_string(runs[i].dp_ratio).substr(0, 4);
		// The browser's list drives the comparison, so each id it reported has to exist in the
		// library's document. An element under display: none is listed too, with a rectangle of
		// four zeros, and the library has to report zeros for it within the tolerance.
		for (const auto& [id, want] : browser[int(i)]) {
			Rml::Element* e = document->GetElementById(id);
			// Fatal, because e is dereferenced right after.
			ASSERT_NE(e, nullptr) << name << " #" << id;
			// getBoundingClientRect measures the border box too, so padding and border are
			// included on both sides and margins on neither. In the border-box fixture #a has to
			// come out 200 by 100, with its 15px padding and 5px border inside that.
			Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			float got[4] = {e->GetAbsoluteLeft(), e->GetAbsoluteTop(), size.x, size.y};
			float exp[4] = {want.x, want.y, want.w, want.h};
			const char* what[4] = {"x", "y", "width", "height"};
			// The four values are checked one by one so that a message names the one that is off.
			// A difference of exactly 1 px still passes.
			for (int k = 0; k < 4; ++k)
				EXPECT_LE(std::fabs(got[k] - exp[k]), 1.0f)
					<< name << " #" << id << " " << what[k] << ": ours " << got[k] << ", chromium " << exp[k];
			// Holds for scroll containers only. In scroll-extent-descendants at 1.5, #h is 225px
			// wide and its 300dp child makes the scroll width 450px; a layout that left the child
			// out of the extent would pass the four checks above and fail here. The browser gives
			// scroll sizes as whole numbers, and the tolerance absorbs that rounding.
			if (want.scroll_w >= 0) {
				EXPECT_LE(std::fabs(e->GetScrollWidth() - want.scroll_w), 1.0f)
					<< name << " #" << id << " scroll width: ours " << e->GetScrollWidth() << ", chromium " << want.scroll_w;
				EXPECT_LE(std::fabs(e->GetScrollHeight() - want.scroll_h), 1.0f)
					<< name << " #" << id << " scroll height: ours " << e->GetScrollHeight() << ", chromium " << want.scroll_h;
			}
			++compared;
		}
		// The library holds on to an unloaded document until the context's next Update, hence the
		// call that follows. With it the old document is released before the next run loads its
		// own.
		context->UnloadDocument(document);
		context->Update();
	}
	// Counts elements over all runs, so those of a dp fixture count twice. It catches a table or a
	// report that has shrunk to a few entries and would pass by comparing almost nothing.
	EXPECT_GT(compared, 80);
}

} // namespace
