// Layout of a settings-page-like document of about 500 elements, and a restyle plus relayout
// after one property change.
#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/RenderInterface.h"
#include "rml/SystemInterface.h"

#include <benchmark/benchmark.h>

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

const char* kStyle = R"(
	body { font-family: "DejaVu Sans"; font-size: 16dp; color: #e0e0e0; width: 100%; height: 100%; }
	div { display: block; }
	.page { display: flex; flex-direction: column; padding: 16dp; row-gap: 8dp; height: 100%; overflow-y: auto; box-sizing: border-box; }
	.row { display: flex; flex-direction: row; align-items: center; justify-content: space-between; padding: 8dp 12dp;
	       border: 1dp #333333; border-radius: 6dp; background-color: #202020; }
	.row:hover { background-color: #303030; }
	.label { flex: 1 1 auto; font-size: 18dp; }
	.desc { font-size: 13dp; color: #a0a0a0; }
	.controls { display: flex; flex-direction: row; column-gap: 6dp; }
	.option { padding: 4dp 10dp; border-radius: 4dp; background-color: #404040; }
	.option.checked { background-color: #6060c0; }
)";

std::string MakeDocument() {
	std::string body = "<div class=\"page\" id=\"page\">";
	for (int i = 0; i < 50; ++i) {
		body += "<div class=\"row\"><div class=\"label\">Setting number " + std::to_string(i) +
		        "<div class=\"desc\">What this setting changes, in a sentence long enough to wrap.</div></div><div class=\"controls\">";
		for (int k = 0; k < 3; ++k)
			body += std::string("<div class=\"option") + (k == 0 ? " checked" : "") + "\">Opt " + std::to_string(k) + "</div>";
		body += "</div></div>";
	}
	body += "</div>";
	return "<rml><head><style>" + std::string(kStyle) + "</style></head><body>" + body + "</body></rml>";
}

struct Setup {
	NullRender render;
	Rml::Context* context = nullptr;
	Rml::ElementDocument* document = nullptr;
	Setup() {
		Rml::SetRenderInterface(render.GetAdaptedInterface());
		Rml::Initialise();
		Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
		context = Rml::CreateContext("bench", {1280, 720});
		document = context->LoadDocumentFromMemory(MakeDocument());
		document->Show();
		context->Update();
	}
	~Setup() { Rml::Shutdown(); }
};

void BM_LayoutSettingsPage(benchmark::State& state) {
	Setup s;
	bool toggle = false;
	for (auto _ : state) {
		s.document->UpdateDocument(); // nothing changed: cheap
		toggle = !toggle;
		s.context->SetDimensions({1280 + int(toggle), 720});
		s.context->Update();
	}
}
BENCHMARK(BM_LayoutSettingsPage)->Unit(benchmark::kMicrosecond);

void BM_RestyleAfterOnePropertyChange(benchmark::State& state) {
	Setup s;
	Rml::Element* page = s.document->GetElementById("page");
	float pad = 16;
	for (auto _ : state) {
		pad = pad == 16 ? 17 : 16;
		page->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(pad, Rml::Unit::DP));
		s.context->Update();
	}
}
BENCHMARK(BM_RestyleAfterOnePropertyChange)->Unit(benchmark::kMicrosecond);

void BM_RenderSettingsPage(benchmark::State& state) {
	Setup s;
	for (auto _ : state)
		s.context->Render();
}
BENCHMARK(BM_RenderSettingsPage)->Unit(benchmark::kMicrosecond);

} // namespace
