// Updates after a change: whatever a change restyles and lays out again, the result is the one a
// full style and layout pass gives; and a change only lays out the boxes it can affect.
#include "rml_test_support.h"

#include "rml/Factory.h"
#include "rml/Stream.h"

#include <functional>
#include <map>
#include <random>

using namespace rmltest;

namespace {

// Mixes sizes that stop a change from spreading, such as fixed heights and absolute boxes, with
// sizes that follow their content, so that an update has to tell the two apart.
const char* kStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 14dp; line-height: normal; }
	div { display: block; }
	scrollbarvertical { width: 10dp; }
	.page { display: flex; flex-direction: column; height: 100%; overflow-y: auto; padding: 8dp; row-gap: 4dp; box-sizing: border-box; }
	.row { display: flex; align-items: center; height: 40dp; flex-shrink: 0; padding: 0 6dp; column-gap: 6dp; }
	.row:hover { padding-left: 9dp; }
	.label { flex: 1 1 auto; }
	.option { padding: 2dp 6dp; border: 1dp solid #888; }
	.option.checked { background-color: #6060c0; }
	.option.wide { padding: 2dp 20dp; }
	.toggle { position: relative; flex: 0 0 auto; width: 40dp; height: 20dp; }
	.knob { position: absolute; left: 2dp; top: 2dp; width: 16dp; height: 16dp; }
	.on .knob { left: 22dp; }
	.free { padding: 4dp; }
	.free span { padding: 0 3dp; }
	.scroller { height: 60dp; overflow-y: auto; }
	.scroller > div { height: 25dp; }
	.hidden { display: none; }
)";

// The ids are the keys by which results are compared and changes find their target. Some boxes
// exist for one change only: mc and mc1 for margin collapsing, and cb, esc and abs for switching
// the containing block of an absolute box.
const char* kBody = R"(<div class="page" id="page">
	<div class="row" id="r0"><div class="label" id="l0">First setting</div><div class="option checked" id="o0">On</div><div class="option" id="o1">Off</div></div>
	<div class="row" id="r1"><div class="toggle" id="t1"><div class="knob" id="k1"></div></div><div class="label" id="l1">A mod with a long name</div></div>
	<div class="free" id="free">Text that flows <span id="s">with a span</span> and <div id="ib" style="display: inline-block"><div id="ibt">a box</div></div> inside.</div>
	<div class="scroller" id="sc"><div id="c0"></div><div id="c1"></div><div id="c2"><div id="c3"></div></div></div>
	<div id="flow"><div id="mc" style="height: 30dp"><div id="mc1"></div></div><div id="after">after</div></div>
	<div class="row" id="r2"><div class="label" id="l2">Last</div></div>
	<div id="cb" style="position: relative"><div id="esc"><div id="abs" style="position: absolute; right: 4dp; bottom: 4dp; width: 10dp; height: 10dp"></div>Beside an absolute box</div><div id="grows" style="height: 5dp"></div></div>
</div>)";

struct Snapshot {
	float x, y, w, h, sw, sh;
	std::string hit; // what a click on the box's centre reaches (transforms and clips applied)
};

// Every element with an id: its box, scroll size and what a click on its centre reaches.
std::map<std::string, Snapshot> TakeFrom(Rml::Context* context, Rml::ElementDocument* document) {
	std::map<std::string, Snapshot> out;
	std::vector<Rml::Element*> all;
	document->QuerySelectorAll(all, "*");
	for (Rml::Element* e : all) {
		// Only elements with an id can be matched between two snapshots; ids have to be unique,
		// since a second one would overwrite the first.
		if (e->GetId().empty())
			continue;
		Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
		// Asking the context for the element at the centre also covers what box numbers do not
		// show: a translated row keeps its layout position but is hit elsewhere.
		Rml::Element* hit =
			context->GetElementAtPoint({e->GetAbsoluteLeft() + size.x * 0.5f, e->GetAbsoluteTop() + size.y * 0.5f});
		// The tag name is added because the element hit may have no id, and an empty string is
		// kept for hitting nothing.
		out[e->GetId()] = {e->GetAbsoluteLeft(),
		                   e->GetAbsoluteTop(),
		                   size.x,
		                   size.y,
		                   e->GetScrollWidth(),
		                   e->GetScrollHeight(),
		                   hit ? hit->GetId() + "/" + hit->GetTagName() : std::string()};
	}
	return out;
}

class RmlUpdate : public RmlTest {
protected:
	std::map<std::string, Snapshot> Take() { return TakeFrom(context, document); }
	// Styles and lays out everything again from scratch (a new dp ratio and back).
	void FullUpdate() {
		// Both updates are needed. Doubling and restoring the ratio without an Update between them
		// would leave the same value as before, and nothing would have to be computed again.
		float ratio = context->GetDensityIndependentPixelRatio();
		context->SetDensityIndependentPixelRatio(ratio * 2);
		context->Update();
		context->SetDensityIndependentPixelRatio(ratio);
		context->Update();
	}
};

TEST_F(RmlUpdate, EveryIncrementalUpdateMatchesAFullOne) {
	// At 1.25 many lengths are not whole pixels, such as 14dp = 17.5px, so differences in rounding
	// between the two ways of updating can show.
	context->SetDensityIndependentPixelRatio(1.25f);
	Load(kStyle, kBody);
	struct Change {
		const char* name;
		std::function<void()> apply;
	};
	// The changes build on each other and run in this order: a later one sees the page left by all
	// before it, so moving an entry can take away the element it looks up. Elements are looked up
	// when a change runs, not when the list is built, because earlier changes may replace them.
	const std::vector<Change> changes = {
		{"colour class", [&] { Get("o1")->SetClass("checked", true); }},
		{"padding class in a fixed-height row", [&] { Get("o1")->SetClass("wide", true); }},
		{"inline padding", [&] { Get("o0")->SetProperty(Rml::PropertyId::PaddingRight, Rml::Property(30.f, Rml::Unit::DP)); }},
		{"absolute knob moves", [&] { Get("r1")->SetClass("on", true); }},
		{"text of a label", [&] { Get("l0")->SetInnerRML("A much longer label that now needs more room than before"); }},
		{"text in a flowing block", [&] { Get("s")->SetInnerRML("with a longer span that wraps onto another line"); }},
		{"text deep in a detached block",
	     [&] {
			 // RemoveChild hands over ownership, so the subtree lives in this pointer while its
			 // text changes. No update runs in between; the page learns of the change only when
			 // the block is put back.
			 Rml::ElementPtr free = Get("page")->RemoveChild(Get("free"));
			 static_cast<Rml::ElementText*>(free->GetElementById("ibt")->GetChild(0))->SetText("a much wider box than before");
			 Get("page")->InsertBefore(std::move(free), Get("sc"));
		 }},
		{"inline-block width", [&] { Get("ib")->SetProperty(Rml::PropertyId::Width, Rml::Property(120.f, Rml::Unit::DP)); }},
		{"transform on a row", [&] { Get("r0")->SetProperty("transform", "translate(40px, 12px)"); }},
		{"hover on a row", [&] { Get("r2")->SetPseudoClass("hover", true); }},
		{"scroller overflows", [&] { Get("c1")->SetProperty(Rml::PropertyId::Height, Rml::Property(80.f, Rml::Unit::DP)); }},
		{"scroller fits again", [&] { Get("c1")->RemoveProperty(Rml::PropertyId::Height); }},
		{"fixed box overflows into the scroller",
	     [&] { Get("c3")->SetProperty(Rml::PropertyId::Height, Rml::Property(100.f, Rml::Unit::DP)); }},
		{"margin collapsing out of a fixed box",
	     [&] { Get("mc1")->SetProperty(Rml::PropertyId::MarginTop, Rml::Property(12.f, Rml::Unit::DP)); }},
		{"row hidden", [&] { Get("r1")->SetClass("hidden", true); }},
		{"row shown", [&] { Get("r1")->SetClass("hidden", false); }},
		{"row added",
	     [&] {
			 Rml::ElementPtr row = document->CreateElement("div");
			 row->SetClassNames("row");
			 row->SetId("r3");
			 Get("page")->AppendChild(std::move(row))->SetInnerRML("<div class=\"label\" id=\"l3\">Added</div>");
		 }},
		{"row removed", [&] { Get("page")->RemoveChild(Get("r0")); }},
		{"row changed while detached",
	     [&] {
			 // The row is put back in front of r1 and not in its old place, so the update has to
			 // handle new content and a new order together.
			 Rml::ElementPtr row = Get("page")->RemoveChild(Get("r2"));
			 row->GetElementById("l2")->SetInnerRML("A label rewritten while its row was out of the document");
			 Get("page")->InsertBefore(std::move(row), Get("r1"));
		 }},
		{"inherited font size", [&] { Get("page")->SetProperty(Rml::PropertyId::FontSize, Rml::Property(18.f, Rml::Unit::DP)); }},
		{"a row grows", [&] { Get("r2")->SetProperty(Rml::PropertyId::Height, Rml::Property(55.f, Rml::Unit::DP)); }},
		{"the page's padding",
	     [&] { Get("page")->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(20.f, Rml::Unit::DP)); }},
		{"the absolute box's containing block grows",
	     [&] { Get("grows")->SetProperty(Rml::PropertyId::Height, Rml::Property(30.f, Rml::Unit::DP)); }},
		{"the absolute box's containing block changes", [&] { Get("esc")->SetProperty("position", "relative"); }},
		{"fixed box content",
	     [&] { Get("t1")->SetInnerRML("<div class=\"knob\" id=\"k2\"></div><div id=\"k3\" style=\"height: 5dp\"></div>"); }},
	};
	for (const Change& change : changes) {
		change.apply();
		context->Update();
		// Taken before FullUpdate, which lays out the same document again and would wipe out any
		// wrong result of the incremental pass.
		auto incremental = Take();
		FullUpdate();
		auto full = Take();
		// Comparing the counts first matters because the lookup below would quietly create an
		// empty snapshot for a missing id.
		ASSERT_EQ(incremental.size(), full.size()) << change.name;
		for (const auto& [id, want] : full) {
			const Snapshot& got = incremental[id];
			float a[6] = {got.x, got.y, got.w, got.h, got.sw, got.sh}, b[6] = {want.x, want.y, want.w, want.h, want.sw, want.sh};
			const char* what[6] = {"x", "y", "width", "height", "scroll width", "scroll height"};
			for (int k = 0; k < 6; ++k)
				EXPECT_NEAR(a[k], b[k], 0.01f) << change.name << ": #" << id << " " << what[k];
			EXPECT_EQ(got.hit, want.hit) << change.name << ": what a click on #" << id << " reaches";
		}
	}
}

// Which elements a class change restyles follows the sheet in use, also when a new sheet of the
// same size takes the place of the old one.
TEST_F(RmlUpdate, AClassChangeRestylesWhatTheCurrentSheetReaches) {
	Load("div { display: block; } .on { height: 5px; } #child { height: 1px; }",
	     R"(<div id="parent"><div id="child"></div></div>)");
	// The first sheet's .on rule concerns only the element with the class, while this one's
	// reaches a descendant. Knowledge kept from the old sheet would leave the child unstyled when
	// the parent's class changes.
	auto sheet = std::make_shared<Rml::StyleSheetContainer>();
	Rml::StreamMemory text(std::string("div { display: block; } .on #child { height: 7px; } #child { height: 1px; }"));
	ASSERT_TRUE(sheet->LoadStyleSheetContainer(&text));
	// Equal rule counts, three each, make sure that the number of rules cannot be what tells the
	// sheets apart.
	ASSERT_EQ(sheet->GetNumRules(), document->GetStyleSheetContainer()->GetNumRules());
	document->SetStyleSheetContainer(sheet);
	context->Update();
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 1.f);
	Get("parent")->SetClass("on", true);
	context->Update();
	// The class and id together outrank the plain #child rule that comes later, hence 7 and not 1.
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 7.f) << "a class on an ancestor reaches its descendants";
	Get("parent")->SetClass("on", false);
	context->Update();
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 1.f);
}

// Counts its layouts.
class CountingElement : public Rml::Element {
public:
	using Rml::Element::Element;
	// Runs once for each layout of the element, so a difference between two readings tells whether
	// the box was laid out in between.
	void OnLayout() override { ++layouts; }
	int layouts = 0;
};

TEST_F(RmlUpdate, AChangeLaysOutOnlyTheBoxesItCanAffect) {
	// Registration passes only the address, and the fixture shuts the library down after the test
	// body has ended; a static instancer still exists then.
	static Rml::ElementInstancerGeneric<CountingElement> instancer;
	Rml::Factory::RegisterElementInstancer("counted", &instancer);
	Load(
		"counted { display: block; } #fixed { width: 200px; height: 100px; } #inner { height: 10px; } "
		"#inner.tall { height: 30px; } "
		"#other { height: 20px; } .red { background-color: #f00; }",
		R"(<counted id="before"/><counted id="fixed"><counted id="inner"/><counted id="sibling">text</counted></counted><counted id="other"/>)");
	auto counts = [&] {
		std::map<std::string, int> out;
		// Each id listed belongs to a "counted" element, which the static_cast below relies on; an
		// id with another tag must not be added.
		for (const char* id : {"before", "fixed", "inner", "sibling", "other"})
			out[id] = static_cast<CountingElement*>(Get(id))->layouts;
		return out;
	};
	// Names the elements whose count changed since the given reading. They come out in the map's
	// alphabetical order and not in document order, which is why "sibling" is last in the longest
	// expected text.
	auto laid_out_since = [&](const std::map<std::string, int>& before) {
		std::string out;
		for (const auto& [id, n] : counts())
			if (n != before.at(id))
				out += (out.empty() ? "" : " ") + id;
		return out;
	};

	// A colour needs no layout at all.
	auto before = counts();
	Get("inner")->SetClass("red", true);
	context->Update();
	EXPECT_EQ(laid_out_since(before), "");

	// A new height inside a fixed-size box lays out that box and the changed one; the sibling
	// after it only moves.
	before = counts();
	Get("inner")->SetClass("tall", true);
	context->Update();
	EXPECT_EQ(laid_out_since(before), "fixed inner");
	// The empty box above takes no height, so the fixed box starts at 0 and the sibling sits just
	// below the 30px inner box.
	EXPECT_FLOAT_EQ(Get("sibling")->GetAbsoluteTop(), 30.f);

	// A box that grows moves what follows it; only the boxes on the way from it to the
	// document are laid out again.
	before = counts();
	Get("before")->SetProperty(Rml::PropertyId::Height, Rml::Property(15.f, Rml::Unit::PX));
	context->Update();
	// The two boxes after it keep their sizes and are moved without a layout of their own.
	EXPECT_EQ(laid_out_since(before), "before");
	// 15 for the box that grew plus 100 for the fixed one.
	EXPECT_FLOAT_EQ(Get("other")->GetAbsoluteTop(), 115.f);

	// A new size of the context lays out everything.
	before = counts();
	// One pixel of width is enough, as the outermost available width has changed.
	context->SetDimensions({801, 600});
	context->Update();
	EXPECT_EQ(laid_out_since(before), "before fixed inner other sibling");

	// Nothing changed: nothing is laid out.
	before = counts();
	context->Update();
	EXPECT_EQ(laid_out_since(before), "");
}

// Random changes, several between two updates, on a page like the menus' (rows sized by their
// content in a scrolling flex column, fixed-size boxes, absolute boxes, inline content, margins
// that collapse): after every update the page matches the same page laid out from scratch in
// a second context.
const char* kRandomStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 14dp; }
	div { display: block; }
	scrollbarvertical { width: 10dp; }
	.page { display: flex; flex-direction: column; height: 100%; overflow-y: auto; padding: 8dp; row-gap: 4dp; box-sizing: border-box; }
	.entry { display: flex; flex-direction: row; align-items: center; padding: 6dp 12dp; column-gap: 10dp; }
	.toggle { position: relative; flex: 0 0 auto; width: 40dp; height: 20dp; }
	.knob { position: absolute; left: 2dp; top: 2dp; width: 16dp; height: 16dp; }
	.on .knob { left: 22dp; }
	.text { flex: 1 1 0px; min-width: 0; }
	.fixed { height: 50dp; }
	.list { overflow-y: auto; height: 120dp; }
	.pos { position: relative; }
	.big { padding: 10dp; margin: 6dp 0; }
)";

std::string RandomBody() {
	std::string b = "<div class=\"page\" id=\"page\">";
	// Six like rows, numbered 0 to 5: row 2 has the ids e2, t2, k2, x2 and d2 for the row, toggle,
	// knob, text and description.
	for (int i = 0; i < 6; ++i) {
		std::string n = std::to_string(i);
		b += "<div class=\"entry\" id=\"e" + n + "\"><div class=\"toggle\" id=\"t" + n + "\"><div class=\"knob\" id=\"k" + n +
		     "\"></div></div><div class=\"text\" id=\"x" + n + "\">Entry " + n + "<div id=\"d" + n +
		     "\">Says what it does</div></div></div>";
	}
	// One group for each kind of layout the rows lack: a fixed height, a scrolling list, absolute
	// boxes in a positioned parent with one left at its static position, inline content, and a
	// bottom margin that may collapse out of its parent.
	b += R"(<div class="fixed" id="f"><div id="f0">in a fixed box</div><div id="f1"><div id="f2">deeper</div></div></div>
		<div class="list" id="l"><div id="l0">one</div><div id="l1">two</div><div id="l2"><div id="l3">three</div></div>
			<div id="l4">four</div></div>
		<div class="pos" id="p"><div id="p0"><div id="a" style="position: absolute; right: 3dp; bottom: 3dp; width: 8dp;
			height: 8dp"></div><div id="s" style="position: absolute; width: 8dp; height: 8dp"></div>text</div>
			<div id="p1">Text <span id="sp">in a span</span> and <div id="ib" style="display: inline-block">a box</div>.</div></div>
		<div id="m" style="min-height: 10dp"><div id="m0" style="margin-bottom: 8dp">margin</div></div><div id="m1">after</div>)";
	b += "</div>";
	return b;
}

// One change of the random test: a property, class, content or scroll position of `id`.
struct RandomChange {
	std::string id;
	// Selects the case in Apply. 11 has no case of its own and lands in the default branch, which
	// scrolls or transforms.
	int kind;
	// The random test uses 0 to 30 in steps of 5. Apply scales this to the property or compares it
	// with a threshold to choose between two outcomes.
	float amount;
	// Used by kind 10 alone, to choose the child in front of which a new element goes.
	std::size_t where;
};

// Prints the four fields of each change in order, so that a failing step can be copied back as a
// fixed sequence.
std::string Describe(const std::vector<RandomChange>& changes) {
	std::string out;
	for (const RandomChange& c : changes)
		out += "#" + c.id + " change " + std::to_string(c.kind) + " by " + std::to_string(int(c.amount)) + " at " +
		       std::to_string(c.where) + "; ";
	return out;
}

// Applies `c` to `d`; false when its element is gone. `added` numbers the elements it adds.
bool Apply(Rml::ElementDocument* d, const RandomChange& c, int added) {
	// A missing element is normal here: an earlier change may have replaced the content that held
	// it.
	Rml::Element* e = d->GetElementById(c.id);
	if (!e)
		return false;
	// Zero removes the inline value instead of setting it, so changes also go back to what the
	// sheet says.
	auto set = [&](Rml::PropertyId property, float value, Rml::Unit unit) {
		if (value == 0)
			e->RemoveProperty(property);
		else
			e->SetProperty(property, Rml::Property(value, unit));
	};
	const float amount = c.amount;
	switch (c.kind) {
	case 0: set(Rml::PropertyId::Height, amount * 2, Rml::Unit::DP); break;
	// 20 and more set 50%, anything lower removes the height again.
	case 1: set(Rml::PropertyId::Height, amount > 15 ? 50.f : 0.f, Rml::Unit::PERCENT); break;
	case 2: set(Rml::PropertyId::PaddingTop, amount, Rml::Unit::DP); break;
	// The shift gives margins from -10dp to 20dp; an amount of 10 comes to zero and removes the
	// margin.
	case 3: set(Rml::PropertyId::MarginTop, amount - 10, Rml::Unit::DP); break;
	case 4: set(Rml::PropertyId::MarginBottom, amount, Rml::Unit::DP); break;
	case 5: set(Rml::PropertyId::MinHeight, amount * 3, Rml::Unit::DP); break;
	case 6: set(Rml::PropertyId::Width, amount * 8, Rml::Unit::DP); break;
	case 7:
		if (amount > 15)
			e->SetProperty("display", "none");
		else
			e->RemoveProperty(Rml::PropertyId::Display);
		break;
	case 8:
		// With steps of 5, 30 makes the box absolute, 25 makes it relative, and up to 20 removes
		// the inline position, which may leave a box that was absolute by its style attribute in
		// normal flow.
		if (amount > 20)
			e->SetProperty("position", amount > 25 ? "absolute" : "relative");
		else
			e->RemoveProperty(Rml::PropertyId::Position);
		break;
	// Toggles a class: "big" for amounts above 15, "on" otherwise.
	case 9: e->SetClass(amount > 15 ? "big" : "on", !e->IsClassSet(amount > 15 ? "big" : "on")); break;
	case 10:
		// Replacing the content destroys the elements inside, so later changes to them find
		// nothing. An empty element takes this branch too, which keeps the remainder below from
		// dividing by zero.
		if (e->GetNumChildren() == 0 || amount > 20)
			e->SetInnerRML(std::string("Words ") + std::string(std::size_t(amount), 'w') + " end");
		else {
			Rml::ElementPtr child = d->CreateElement("div");
			// The running number keeps ids distinct, and both pages of a comparison get the same
			// one.
			child->SetId("n" + std::to_string(added));
			child->SetInnerRML("added " + std::to_string(added));
			// The index wraps around: 22 with three children is 22 % 3 = 1, in front of the second
			// child.
			e->InsertBefore(std::move(child), e->GetChild(int(c.where % std::size_t(e->GetNumChildren()))));
		}
		break;
	case 12: set(Rml::PropertyId::Width, amount > 15 ? 50.f : 0.f, Rml::Unit::PERCENT); break;
	case 13:
		// 20 and more give an auto margin, lower amounts a fixed one, and 0 removes it.
		if (amount > 15)
			e->SetProperty("margin-left", "auto");
		else
			set(Rml::PropertyId::MarginLeft, amount, Rml::Unit::DP);
		break;
	case 14: e->SetProperty("flex-direction", amount > 15 ? "row" : "column"); break;
	default:
		if (amount > 20)
			e->SetProperty("transform", "translate(" + std::to_string(int(amount)) + "px, 4px)");
		else
			e->SetScrollTop(amount * 4);
		break;
	}
	return true;
}

// Loads `rml` anew in both contexts and makes the steps' changes in both, updating after each
// step: `context` as usual, `reference` from scratch (its sheet set again: every style and box
// again, scroll positions kept). The first difference, or empty.
std::string Replay(Rml::Context* context, Rml::Context* reference, const std::string& rml,
                   const std::vector<std::vector<RandomChange>>& steps) {
	// Both contexts start empty, so nothing from an earlier sequence can influence this one.
	// Pointers to documents loaded before are no longer valid after this call.
	context->UnloadAllDocuments();
	reference->UnloadAllDocuments();
	Rml::ElementDocument* document = context->LoadDocumentFromMemory(rml, "test.rml");
	Rml::ElementDocument* other = reference->LoadDocumentFromMemory(rml, "reference.rml");
	if (!document || !other)
		return "the page did not load";
	document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
	other->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
	context->Update();
	reference->Update();
	int added = 0;
	for (std::size_t step = 0; step < steps.size(); ++step) {
		// The same change goes to both pages before either is updated. The counter moves on only
		// after a content change that reached both, so the next added element gets the same fresh
		// id on each page.
		for (const RandomChange& c : steps[step])
			if (Apply(document, c, added) && Apply(other, c, added) && c.kind == 10)
				++added;
		context->Update();
		// This is what makes the reference a full pass after each step, while the other page keeps
		// whatever its incremental update chose to reuse.
		other->SetStyleSheetContainer(other->GetStyleSheetContainer());
		reference->Update();
		auto got = TakeFrom(context, document), want = TakeFrom(reference, other);
		// Names the step and its changes for whichever difference is returned below.
		const std::string where = "step " + std::to_string(step) + " (" + Describe(steps[step]) + ")";
		if (got.size() != want.size())
			return where + ": " + std::to_string(got.size()) + " elements, not " + std::to_string(want.size());
		for (const auto& [id, w] : want) {
			// The sizes are equal at this point, but an id present in only one page would still
			// give a snapshot of zeros and show up as a difference.
			const Snapshot& g = got[id];
			const float a[6] = {g.x, g.y, g.w, g.h, g.sw, g.sh}, b[6] = {w.x, w.y, w.w, w.h, w.sw, w.sh};
			const char* what[6] = {"x", "y", "width", "height", "scroll width", "scroll height"};
			// The first difference ends the replay, since later steps would only build on a page
			// that is already wrong. Up to 0.01px is put down to floating-point error.
			for (int k = 0; k < 6; ++k)
				if (std::abs(a[k] - b[k]) > 0.01f)
					return where + ": #" + id + " " + what[k] + " " + std::to_string(a[k]) + ", not " + std::to_string(b[k]);
			if (g.hit != w.hit)
				return where + ": a click on #" + id + " reaches " + g.hit + ", not " + w.hit;
		}
	}
	return "";
}

// Sequences the random changes once got wrong, each with what went wrong.
TEST_F(RmlUpdate, ChangeSequencesThatOnceWentWrong) {
	// The same size as the fixture's context and, below, the same ratio; otherwise the two pages
	// would differ from the first step on.
	Rml::Context* reference = Rml::CreateContext("reference", {800, 600});
	ASSERT_NE(reference, nullptr);
	context->SetDensityIndependentPixelRatio(1.25f);
	reference->SetDensityIndependentPixelRatio(1.25f);
	const std::string rml =
		"<rml><head><style>" + std::string(kRandomStyle) + "</style></head><body>" + RandomBody() + "</body></rml>";
	struct Case {
		const char* what;
		std::vector<RandomChange> changes; // one step each
	};
	// Each entry is {id, kind, amount, where}. The first case reads: p gets a height of 2 * 25 =
	// 50dp, the content of a is replaced, s loses its inline position, p gets a minimum height of
	// 3 * 5 = 15dp, and a is hidden.
	const std::vector<Case> cases = {
		{"an absolute box hidden inside the box laid out first (its block further out kept its overflow)",
	     {{"p", 0, 25, 0}, {"a", 10, 20, 0}, {"s", 8, 20, 0}, {"p", 5, 5, 0}, {"a", 7, 20, 0}}},
		{"an absolute box removed with the content of a fixed-size box", {{"p0", 0, 30, 0}, {"a", 10, 5, 0}, {"p0", 10, 25, 0}}},
		{"a box moved inside a box that is not displayed",
	     {{"page", 0, 15, 0}, {"l", 11, 5, 0}, {"l", 7, 30, 0}, {"l4", 11, 25, 0}}},
		{"an inline box that a layout kept while it was absolutely positioned",
	     {{"p1", 6, 20, 0},
	      {"sp", 10, 5, 22},
	      {"sp", 10, 15, 26},
	      {"p", 0, 25, 0},
	      {"sp", 8, 30, 0},
	      {"p1", 4, 20, 0},
	      {"sp", 8, 20, 0}}},
		{"a scrollbar that the content needs only without it",
	     {{"m1", 10, 0, 5},
	      {"m1", 10, 10, 27},
	      {"page", 6, 30, 0},
	      {"ib", 2, 25, 0},
	      {"m", 8, 30, 0},
	      {"p1", 2, 20, 0},
	      {"p1", 1, 30, 0},
	      {"ib", 6, 20, 0},
	      {"p1", 8, 30, 0},
	      {"m1", 2, 30, 0},
	      {"ib", 3, 30, 0},
	      {"sp", 8, 30, 0},
	      {"p", 4, 25, 0},
	      {"ib", 10, 0, 0},
	      {"ib", 4, 15, 0}}},
		{"a box with an auto margin across its flex column (not stretched: its width follows its content) taken for one of a "
	     "given width",
	     {{"p", 13, 20, 0}, {"p1", 0, 10, 0}, {"ib", 13, 5, 0}}},
		{"a percentage of the width of such a box taken for a given width",
	     {{"t5", 12, 30, 0}, {"e5", 13, 20, 0}, {"t5", 10, 10, 45}}},
		{"a span whose box the measuring of its block's widths emptied, in a block kept as it was",
	     {{"ib", 6, 25, 0}, {"page", 12, 25, 0}, {"p", 13, 20, 0}}},
		{"a flex item of a width in pixels that shrinks to its content taken for one of a given width (a box of a "
	     "percentage width inside it was laid out alone when its content changed)",
	     {{"t0", 12, 25, 0}, {"page", 14, 20, 0}, {"e0", 6, 15, 0}, {"t0", 10, 25, 2}}},
	};
	for (const Case& c : cases) {
		// Each change becomes a step of its own, because what these sequences exercise depends on
		// an update having run between the changes.
		std::vector<std::vector<RandomChange>> steps;
		for (const RandomChange& change : c.changes)
			steps.push_back({change});
		// EXPECT lets the remaining sequences run after one has failed; Replay loads new pages, so
		// they do not depend on each other.
		EXPECT_EQ(Replay(context, reference, rml, steps), "") << c.what;
	}
}

// Random changes, a few between two updates, on a page like the menus' (rows sized by their
// content in a scrolling flex column, fixed-size boxes, absolute boxes, inline content, margins
// that collapse): after every update the page matches the same page laid out from scratch.
TEST_F(RmlUpdate, RandomChangesMatchAPageLaidOutFromScratch) {
	Rml::Context* reference = Rml::CreateContext("reference", {800, 600});
	ASSERT_NE(reference, nullptr);
	context->SetDensityIndependentPixelRatio(1.25f);
	reference->SetDensityIndependentPixelRatio(1.25f);
	const std::string rml =
		"<rml><head><style>" + std::string(kRandomStyle) + "</style></head><body>" + RandomBody() + "</body></rml>";
	// Loaded only to collect the ids. Replay unloads this page, so neither `document` nor Get may
	// be used after the first round.
	Load(kRandomStyle, RandomBody());
	std::vector<std::string> ids;
	// The map yields the ids in sorted order, so an index drawn below names the same element on
	// each run. Elements added by changes are not in the list and are not picked as targets.
	for (const auto& [id, snapshot] : TakeFrom(context, document))
		ids.push_back(id);
	// The fixed seed and the order of the draws decide the whole run. Adding a draw, or an id to
	// the page, changes all sequences that follow.
	std::mt19937 random(63);
	auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
	// Rounds of changes, each on a new page (the changes wear the page down).
	for (int round = 0; round < 30; ++round) {
		std::vector<std::vector<RandomChange>> steps(200);
		// Each step gets one to three changes, so an update often has to combine several that may
		// touch the same box or its ancestors.
		for (std::vector<RandomChange>& step : steps)
			for (std::size_t i = 1 + pick(3); i > 0; --i) {
				RandomChange c;
				c.id = ids[pick(ids.size())];
				// Covers 0 to 14; a new case in Apply is reached only if this bound grows with it.
				c.kind = int(pick(15));
				// One of the seven values 0, 5, up to 30, so a threshold of "above 15" is met by
				// three of them.
				c.amount = float(pick(7)) * 5.f;
				c.where = pick(64);
				step.push_back(c);
			}
		const std::string difference = Replay(context, reference, rml, steps);
		// Stops at the first bad round. The text names the step and its changes, and the rounds
		// before it are repeated exactly on the next run.
		ASSERT_EQ(difference, "") << "round " << round;
	}
}

} // namespace
