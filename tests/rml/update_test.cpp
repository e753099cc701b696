// Updates after a change: whatever a change restyles and lays out again, the result is the one a
// full style and layout pass gives; and a change only lays out the boxes it can affect.
#include "rml_test_support.h"

#include "rml/Factory.h"
#include "rml/Stream.h"

#include <functional>
#include <map>

using namespace rmltest;

namespace {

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

const char* kBody = R"(<div class="page" id="page">
	<div class="row" id="r0"><div class="label" id="l0">First setting</div><div class="option checked" id="o0">On</div><div class="option" id="o1">Off</div></div>
	<div class="row" id="r1"><div class="toggle" id="t1"><div class="knob" id="k1"></div></div><div class="label" id="l1">A mod with a long name</div></div>
	<div class="free" id="free">Text that flows <span id="s">with a span</span> and <div id="ib" style="display: inline-block"><div id="ibt">a box</div></div> inside.</div>
	<div class="scroller" id="sc"><div id="c0"></div><div id="c1"></div><div id="c2"><div id="c3"></div></div></div>
	<div id="flow"><div id="mc" style="height: 30dp"><div id="mc1"></div></div><div id="after">after</div></div>
	<div class="row" id="r2"><div class="label" id="l2">Last</div></div>
</div>)";

struct Snapshot {
	float x, y, w, h, sw, sh;
	std::string hit; // what a click on the box's centre reaches (transforms and clips applied)
};

class RmlUpdate : public RmlTest {
protected:
	std::map<std::string, Snapshot> Take() {
		std::map<std::string, Snapshot> out;
		std::vector<Rml::Element*> all;
		document->QuerySelectorAll(all, "*");
		for (Rml::Element* e : all) {
			if (e->GetId().empty())
				continue;
			Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			Rml::Element* hit =
				context->GetElementAtPoint({e->GetAbsoluteLeft() + size.x * 0.5f, e->GetAbsoluteTop() + size.y * 0.5f});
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
	// Styles and lays out everything again from scratch (a new dp ratio and back).
	void FullUpdate() {
		float ratio = context->GetDensityIndependentPixelRatio();
		context->SetDensityIndependentPixelRatio(ratio * 2);
		context->Update();
		context->SetDensityIndependentPixelRatio(ratio);
		context->Update();
	}
};

TEST_F(RmlUpdate, EveryIncrementalUpdateMatchesAFullOne) {
	context->SetDensityIndependentPixelRatio(1.25f);
	Load(kStyle, kBody);
	struct Change {
		const char* name;
		std::function<void()> apply;
	};
	const std::vector<Change> changes = {
		{"colour class", [&] { Get("o1")->SetClass("checked", true); }},
		{"padding class in a fixed-height row", [&] { Get("o1")->SetClass("wide", true); }},
		{"inline padding", [&] { Get("o0")->SetProperty(Rml::PropertyId::PaddingRight, Rml::Property(30.f, Rml::Unit::DP)); }},
		{"absolute knob moves", [&] { Get("r1")->SetClass("on", true); }},
		{"text of a label", [&] { Get("l0")->SetInnerRML("A much longer label that now needs more room than before"); }},
		{"text in a flowing block", [&] { Get("s")->SetInnerRML("with a longer span that wraps onto another line"); }},
		{"text deep in a detached block",
	     [&] {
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
			 Rml::ElementPtr row = Get("page")->RemoveChild(Get("r2"));
			 row->GetElementById("l2")->SetInnerRML("A label rewritten while its row was out of the document");
			 Get("page")->InsertBefore(std::move(row), Get("r1"));
		 }},
		{"inherited font size", [&] { Get("page")->SetProperty(Rml::PropertyId::FontSize, Rml::Property(18.f, Rml::Unit::DP)); }},
		{"fixed box content",
	     [&] { Get("t1")->SetInnerRML("<div class=\"knob\" id=\"k2\"></div><div id=\"k3\" style=\"height: 5dp\"></div>"); }},
	};
	for (const Change& change : changes) {
		change.apply();
		context->Update();
		auto incremental = Take();
		FullUpdate();
		auto full = Take();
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
	auto sheet = std::make_shared<Rml::StyleSheetContainer>();
	Rml::StreamMemory text(std::string("div { display: block; } .on #child { height: 7px; } #child { height: 1px; }"));
	ASSERT_TRUE(sheet->LoadStyleSheetContainer(&text));
	ASSERT_EQ(sheet->GetNumRules(), document->GetStyleSheetContainer()->GetNumRules());
	document->SetStyleSheetContainer(sheet);
	context->Update();
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 1.f);
	Get("parent")->SetClass("on", true);
	context->Update();
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 7.f) << "a class on an ancestor reaches its descendants";
	Get("parent")->SetClass("on", false);
	context->Update();
	EXPECT_FLOAT_EQ(Get("child")->GetBox().GetSize().y, 1.f);
}

// Counts its layouts.
class CountingElement : public Rml::Element {
public:
	using Rml::Element::Element;
	void OnLayout() override { ++layouts; }
	int layouts = 0;
};

TEST_F(RmlUpdate, AChangeLaysOutOnlyTheBoxesItCanAffect) {
	static Rml::ElementInstancerGeneric<CountingElement> instancer;
	Rml::Factory::RegisterElementInstancer("counted", &instancer);
	Load(
		"counted { display: block; } #fixed { width: 200px; height: 100px; } #inner { height: 10px; } "
		"#inner.tall { height: 30px; } "
		"#other { height: 20px; } .red { background-color: #f00; }",
		R"(<counted id="before"/><counted id="fixed"><counted id="inner"/><counted id="sibling">text</counted></counted><counted id="other"/>)");
	auto counts = [&] {
		std::map<std::string, int> out;
		for (const char* id : {"before", "fixed", "inner", "sibling", "other"})
			out[id] = static_cast<CountingElement*>(Get(id))->layouts;
		return out;
	};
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

	// A new height inside a fixed-size box lays out that box and what is inside it.
	before = counts();
	Get("inner")->SetClass("tall", true);
	context->Update();
	EXPECT_EQ(laid_out_since(before), "fixed inner sibling");
	EXPECT_FLOAT_EQ(Get("sibling")->GetAbsoluteTop(), 30.f);

	// A box that grows moves what follows it: everything is laid out again.
	before = counts();
	Get("before")->SetProperty(Rml::PropertyId::Height, Rml::Property(15.f, Rml::Unit::PX));
	context->Update();
	EXPECT_EQ(laid_out_since(before), "before fixed inner other sibling");
	EXPECT_FLOAT_EQ(Get("other")->GetAbsoluteTop(), 115.f);

	// Nothing changed: nothing is laid out.
	before = counts();
	context->Update();
	EXPECT_EQ(laid_out_since(before), "");
}

} // namespace
