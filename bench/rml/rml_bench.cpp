// Layout library speed, each figure a ratio against a reference measured in the same run:
// - a full layout of a settings page of about 560 elements (the reference for the others);
// - one property change on that page: a colour (restyle of one element, no layout) and a
//   padding (restyle of one element, layout of its row);
// - toggling one entry of a 200-entry mod list, and of a 214-entry list (1,500 elements)
//   whose rows are sized by their content;
// - full layout cost per element from about 100 to 2,000 elements;
// - style-sheet parsing cost per rule at 5,000 and 40,000 rules;
// - full layout cost per element of inline elements and of inline-blocks nested 8,000 and 64,000
//   deep (the markup keeps 200 levels and flattens the rest into the innermost).
#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/ElementDocument.h"
#include "rml/RenderInterface.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"
#include "rml/SystemInterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

class NullRender : public Rml::RenderInterfaceCompatibility {
public:
	void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
	void EnableScissorRegion(bool) override {}
	void SetScissorRegion(int, int, int, int) override {}
	bool GenerateTexture(Rml::TextureHandle& h, const Rml::byte*, const Rml::Vector2i&) override {
		h = ++next;
		return true;
	}
	Rml::TextureHandle next = 1;
};

const char* kSettingsStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 16dp; color: #e0e0e0; width: 100%; height: 100%; }
	div { display: block; }
	scrollbarvertical { width: 12dp; }
	.page { display: flex; flex-direction: column; padding: 16dp; row-gap: 8dp; height: 100%; overflow-y: auto; box-sizing: border-box; }
	.row { display: flex; flex-direction: row; align-items: center; justify-content: space-between; padding: 8dp 12dp; height: 64dp;
	       flex-shrink: 0; border: 1dp #333333; border-radius: 6dp; background-color: #202020; }
	.row:hover { background-color: #303030; }
	.label { flex: 1 1 auto; font-size: 18dp; }
	.desc { font-size: 13dp; color: #a0a0a0; }
	.controls { display: flex; flex-direction: row; column-gap: 6dp; }
	.option { padding: 4dp 10dp; border-radius: 4dp; background-color: #404040; }
	.option.checked { background-color: #6060c0; }
)";

std::string SettingsDocument() {
	std::string body = "<div class=\"page\" id=\"page\">";
	for (int i = 0; i < 46; ++i) {
		body += "<div class=\"row\"><div class=\"label\">Setting number " + std::to_string(i) +
		        "<div class=\"desc\">What this setting changes, in a sentence long enough to wrap.</div></div><div "
		        "class=\"controls\">";
		for (int k = 0; k < 3; ++k)
			body += "<div class=\"option" + std::string(k == 0 ? " checked" : "") + "\" id=\"o" + std::to_string(i) + "_" +
			        std::to_string(k) + "\">Opt " + std::to_string(k) + "</div>";
		body += "</div></div>";
	}
	body += "</div>";
	return "<rml><head><style>" + std::string(kSettingsStyle) + "</style></head><body>" + body + "</body></rml>";
}

const char* kListStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 15dp; color: #e0e0e0; width: 100%; height: 100%; }
	div { display: block; }
	scrollbarvertical { width: 12dp; }
	.list { display: flex; flex-direction: column; height: 100%; overflow-y: auto; }
	.entry { display: flex; align-items: center; height: 48dp; flex-shrink: 0; padding: 0 12dp; column-gap: 10dp; }
	.toggle { position: relative; flex: 0 0 auto; width: 40dp; height: 20dp; border-radius: 10dp; background-color: #444444; }
	.knob { position: absolute; left: 2dp; top: 2dp; width: 16dp; height: 16dp; border-radius: 8dp; background-color: #cccccc; }
	.entry.enabled .toggle { background-color: #40a040; }
	.entry.enabled .knob { left: 22dp; }
	.text { flex: 1 1 0px; min-width: 0; }
	.desc { font-size: 12dp; color: #909090; }
)";

std::string ListDocument(int entries) {
	std::string body = "<div class=\"list\">";
	for (int i = 0; i < entries; ++i)
		body += "<div class=\"entry\" id=\"e" + std::to_string(i) +
		        "\"><div class=\"toggle\"><div class=\"knob\"></div></div><div class=\"text\">Mod " + std::to_string(i) +
		        "<div class=\"desc\">Changes things in the game</div></div></div>";
	body += "</div>";
	return "<rml><head><style>" + std::string(kListStyle) + "</style></head><body>" + body + "</body></rml>";
}

int CountElements(Rml::Element* e) {
	int n = 1;
	for (int i = 0; i < e->GetNumChildren(); ++i)
		n += CountElements(e->GetChild(i));
	return n;
}

// Warnings about hostile documents would come by the thousand: they are not what is measured.
class QuietSystem : public Rml::SystemInterface {
public:
	bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
	double GetElapsedTime() override { return 0; }
};

class Library {
public:
	Library() {
		Rml::SetSystemInterface(&system_);
		Rml::SetRenderInterface(render_.GetAdaptedInterface());
		Rml::Initialise();
		Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
	}
	~Library() {
		Rml::Shutdown();
		Rml::SetSystemInterface(nullptr);
	}

private:
	NullRender render_;
	QuietSystem system_;
};

struct Page {
	Rml::Context* context = nullptr;
	Rml::ElementDocument* document = nullptr;
	bool toggle = false;
	Page(const char* name, const std::string& rml) {
		context = Rml::CreateContext(name, {1280, 720});
		context->SetDensityIndependentPixelRatio(720.f / 1080.f);
		document = context->LoadDocumentFromMemory(rml);
		document->Show();
		context->Update();
	}
	~Page() { Rml::RemoveContext(Rml::String(context->GetName())); }
	// A new width lays everything out again (styles stay).
	void FullLayout() {
		toggle = !toggle;
		context->SetDimensions({1280 + int(toggle), 720});
		context->Update();
	}
};

// Processor seconds (not wall time: the machine may be shared) since the start of the process.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Processor seconds per call of `f`, over at least `min_calls` calls and 50 ms.
double SecondsPerCall(const std::function<void()>& f, int min_calls = 20) {
	int calls = 0;
	double start = CpuSeconds(), elapsed = 0;
	while (calls < min_calls || elapsed < 0.05) {
		f();
		++calls;
		elapsed = CpuSeconds() - start;
	}
	return elapsed / calls;
}

// The least of `rounds` measurements: other work on the machine only ever adds time.
double LeastSecondsPerCall(const std::function<void()>& f, int rounds = 5) {
	double least = SecondsPerCall(f);
	for (int i = 1; i < rounds; ++i)
		least = std::min(least, SecondsPerCall(f));
	return least;
}

// Runs `change` in the benchmark loop and reports its cost as a ratio of a full layout's.
void RunAgainstReference(benchmark::State& state, Page& page, const std::function<void()>& change) {
	double reference = LeastSecondsPerCall([&] { page.FullLayout(); }, 3);
	double start = CpuSeconds();
	for (auto _ : state)
		change();
	double per_change = (CpuSeconds() - start) / double(state.iterations());
	state.counters["us_per_change"] = per_change * 1e6;
	state.counters["full_layout_us"] = reference * 1e6;
	state.counters["ratio_to_full_layout"] = per_change / reference;
	state.counters["elements"] = CountElements(page.document);
}

void BM_FullLayoutSettingsPage(benchmark::State& state) {
	Library library;
	Page page("settings", SettingsDocument());
	for (auto _ : state)
		page.FullLayout();
	state.counters["elements"] = CountElements(page.document);
}
BENCHMARK(BM_FullLayoutSettingsPage)->Unit(benchmark::kMicrosecond);

// Switches `class_name` on and off on the element `id`, updating after each switch.
void ToggleClass(benchmark::State& state, Page& page, const char* id, const char* class_name) {
	Rml::Element* element = page.document->GetElementById(id);
	bool on = false;
	RunAgainstReference(state, page, [&] {
		on = !on;
		element->SetClass(class_name, on);
		page.context->Update();
	});
}

void BM_SettingsColourChange(benchmark::State& state) {
	Library library;
	Page page("settings", SettingsDocument());
	ToggleClass(state, page, "o20_1", "checked");
}
BENCHMARK(BM_SettingsColourChange)->Unit(benchmark::kMicrosecond);

void BM_SettingsPaddingChange(benchmark::State& state) {
	Library library;
	Page page("settings", SettingsDocument());
	Rml::Element* option = page.document->GetElementById("o20_1");
	float pad = 10;
	RunAgainstReference(state, page, [&] {
		pad = pad == 10 ? 12 : 10;
		option->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(pad, Rml::Unit::DP));
		page.context->Update();
	});
}
BENCHMARK(BM_SettingsPaddingChange)->Unit(benchmark::kMicrosecond);

// Rows as the menus make them: sized by their content (no fixed height), in a block list that
// scrolls. A row's change that leaves its size as it was is laid out without the rest of the
// list.
const char* kAutoListStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 15dp; color: #e0e0e0; width: 100%; height: 100%; }
	div { display: block; }
	scrollbarvertical { width: 12dp; }
	.list { height: 100%; overflow-y: auto; padding: 16dp; }
	.entry { display: flex; flex-direction: row; align-items: center; padding: 6dp 12dp; column-gap: 10dp; margin-bottom: 4dp; }
	.toggle { position: relative; flex: 0 0 auto; width: 40dp; height: 20dp; border-radius: 10dp; background-color: #444444; }
	.knob { position: absolute; left: 2dp; top: 2dp; width: 16dp; height: 16dp; border-radius: 8dp; background-color: #cccccc; }
	.entry.enabled .toggle { background-color: #40a040; }
	.entry.enabled .knob { left: 22dp; }
	.text { flex: 1 1 0px; min-width: 0; }
	.desc { font-size: 12dp; color: #909090; }
)";

std::string AutoListDocument(int entries) {
	std::string body = "<div class=\"list\">";
	for (int i = 0; i < entries; ++i)
		body += "<div class=\"entry\" id=\"e" + std::to_string(i) +
		        "\"><div class=\"toggle\"><div class=\"knob\"></div></div><div class=\"text\">Mod " + std::to_string(i) +
		        "<div class=\"desc\">Changes things in the game</div></div></div>";
	body += "</div>";
	return "<rml><head><style>" + std::string(kAutoListStyle) + "</style></head><body>" + body + "</body></rml>";
}

void BM_AutoHeightListToggle(benchmark::State& state) {
	Library library;
	Page page("autolist", AutoListDocument(214));
	ToggleClass(state, page, "e120", "enabled");
}
BENCHMARK(BM_AutoHeightListToggle)->Unit(benchmark::kMicrosecond);

void BM_AutoHeightListText(benchmark::State& state) {
	Library library;
	Page page("autolist", AutoListDocument(214));
	Rml::Element* desc = page.document->GetElementById("e120")->GetChild(1)->GetChild(1);
	bool on = false;
	RunAgainstReference(state, page, [&] {
		on = !on;
		desc->SetInnerRML(on ? "Changes other things in it" : "Changes things in the game");
		page.context->Update();
	});
}
BENCHMARK(BM_AutoHeightListText)->Unit(benchmark::kMicrosecond);

void BM_AutoHeightListGrow(benchmark::State& state) {
	Library library;
	Page page("autolist", AutoListDocument(214));
	Rml::Element* row = page.document->GetElementById("e120");
	float pad = 6;
	RunAgainstReference(state, page, [&] {
		pad = pad == 6 ? 9 : 6;
		row->SetProperty(Rml::PropertyId::PaddingTop, Rml::Property(pad, Rml::Unit::DP));
		page.context->Update();
	});
}
BENCHMARK(BM_AutoHeightListGrow)->Unit(benchmark::kMicrosecond);

void BM_ModListToggle(benchmark::State& state) {
	Library library;
	Page page("mods", ListDocument(200));
	ToggleClass(state, page, "e120", "enabled");
}
BENCHMARK(BM_ModListToggle)->Unit(benchmark::kMicrosecond);

// Full layout cost per element of lists of about 100, 500 and 2,000 elements.
void BM_FullLayoutCostPerElement(benchmark::State& state) {
	Library library;
	const int entries[3] = {15, 72, 286};
	double per_element[3] = {1, 1, 1};
	for (auto _ : state) {
		std::vector<std::unique_ptr<Page>> pages;
		int elements[3];
		for (int k = 0; k < 3; ++k) {
			pages.push_back(std::make_unique<Page>(("list" + std::to_string(k)).c_str(), ListDocument(entries[k])));
			elements[k] = CountElements(pages[k]->document);
			state.counters["elements_" + std::to_string(k)] = elements[k];
			per_element[k] = 1e9;
		}
		// Sizes take turns, so that a busy spell on the machine does not favour one of them.
		for (int round = 0; round < 5; ++round)
			for (int k = 0; k < 3; ++k)
				per_element[k] = std::min(per_element[k], SecondsPerCall([&] { pages[k]->FullLayout(); }) / elements[k]);
	}
	state.counters["ns_per_element_100"] = per_element[0] * 1e9;
	state.counters["ns_per_element_500"] = per_element[1] * 1e9;
	state.counters["ns_per_element_2000"] = per_element[2] * 1e9;
	state.counters["ratio_2000_to_100"] = per_element[2] / per_element[0];
}
BENCHMARK(BM_FullLayoutCostPerElement)->Unit(benchmark::kMillisecond)->Iterations(1);

// Style-sheet parsing cost per rule, a sheet of 5,000 rules against one of 40,000 (the same rules
// repeated, one per line, with a comment every hundred): the ratio stays near 1 while parsing is
// linear in the sheet's size.
void BM_StyleSheetParseCostPerRule(benchmark::State& state) {
	Library library;
	const int rules[2] = {5000, 40000};
	std::string sheets[2];
	for (int k = 0; k < 2; ++k)
		for (int i = 0; i < rules[k]; ++i) {
			if (i % 100 == 0)
				sheets[k] += "/* group " + std::to_string(i / 100) + "\n */\n";
			sheets[k] += ".r" + std::to_string(i) + " > div:hover { width: 10px; margin: 0 auto; color: #ff8000; }\n";
		}
	double per_rule[2] = {1e9, 1e9};
	for (auto _ : state)
		for (int round = 0; round < 3; ++round)
			for (int k = 0; k < 2; ++k)
				per_rule[k] = std::min(per_rule[k], SecondsPerCall(
														[&] {
															Rml::StyleSheetContainer container;
															Rml::StreamMemory stream(sheets[k]);
															container.LoadStyleSheetContainer(&stream);
															benchmark::DoNotOptimize(container.GetNumRules());
														},
														2) /
				                                        rules[k]);
	state.counters["ns_per_rule_5000"] = per_rule[0] * 1e9;
	state.counters["ns_per_rule_40000"] = per_rule[1] * 1e9;
	state.counters["ratio_40000_to_5000"] = per_rule[1] / per_rule[0];
}
BENCHMARK(BM_StyleSheetParseCostPerRule)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string NestedInlineDocument(int depth, const char* span_style) {
	std::string body;
	for (int i = 0; i < depth; ++i)
		body += i % 1000 == 0 ? "<span>a " : "<span>";
	body += "end";
	for (int i = 0; i < depth; ++i)
		body += "</span>";
	return "<rml><head><style>body { font-family: \"DejaVu Sans\"; font-size: 16dp; } span { " + std::string(span_style) +
	       " }</style></head><body>" + body + "</body></rml>";
}

// Full layout cost per element of inline elements nested 8,000 and 64,000 deep: the ratio stays
// near 1 while inline layout is linear in the element count.
void NestedCostPerElement(benchmark::State& state, const char* span_style) {
	Library library;
	const int depths[2] = {8000, 64000};
	double per_element[2] = {1e9, 1e9};
	for (auto _ : state) {
		std::vector<std::unique_ptr<Page>> pages;
		for (int k = 0; k < 2; ++k)
			pages.push_back(
				std::make_unique<Page>(("nested" + std::to_string(k)).c_str(), NestedInlineDocument(depths[k], span_style)));
		for (int round = 0; round < 3; ++round)
			for (int k = 0; k < 2; ++k)
				per_element[k] = std::min(per_element[k], SecondsPerCall([&] { pages[k]->FullLayout(); }, 3) / depths[k]);
	}
	state.counters["ns_per_element_8000"] = per_element[0] * 1e9;
	state.counters["ns_per_element_64000"] = per_element[1] * 1e9;
	state.counters["ratio_64000_to_8000"] = per_element[1] / per_element[0];
}

void BM_NestedInlineCostPerElement(benchmark::State& state) { NestedCostPerElement(state, "padding: 0 1dp;"); }
BENCHMARK(BM_NestedInlineCostPerElement)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same with inline-blocks, which are measured before they are laid out.
void BM_NestedInlineBlockCostPerElement(benchmark::State& state) {
	NestedCostPerElement(state, "display: inline-block; padding: 0 1dp;");
}
BENCHMARK(BM_NestedInlineBlockCostPerElement)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RenderSettingsPage(benchmark::State& state) {
	Library library;
	Page page("settings", SettingsDocument());
	for (auto _ : state)
		page.context->Render();
}
BENCHMARK(BM_RenderSettingsPage)->Unit(benchmark::kMicrosecond);

} // namespace
