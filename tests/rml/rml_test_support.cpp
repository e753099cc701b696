/*
 * Starts the library for a test and keeps copies of what it hands to the render interface. The
 * fixture connects both interfaces, initialises the library and makes a context; loading a page
 * then styles and lays it out, while geometry is recorded as the library draws. Listeners append
 * what they hear to vectors that a test reads afterwards.
 */
#include "rml_test_support.h"

#include "rml/Factory.h"

namespace rmltest {

void RecordingRenderInterface::RenderGeometry(Rml::Vertex* v, int nv, int* idx, int ni, Rml::TextureHandle tex,
                                              const Rml::Vector2f& t) {
	Draw d;
	// The arrays are copied because only pointers and counts arrive here, and a test reads them
	// long after the call has returned.
	d.vertices.assign(v, v + nv);
	d.indices.assign(idx, idx + ni);
	d.texture = tex;
	d.translation = t;
	d.scissor_enabled = scissor_enabled;
	std::copy(scissor, scissor + 4, d.scissor);
	d.has_transform = has_transform;
	d.transform = transform;
	draws.push_back(std::move(d));
}

bool RecordingRenderInterface::LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dims, const std::string& source) {
	loaded_sources.push_back(source);
	// A prefix test. The name is already in loaded_sources, so a test can see the attempt even
	// though it fails.
	if (source.rfind("missing", 0) == 0)
		return false;
	// Test images: "checker:WxH" is a 2-colour checkerboard.
	int w = 4, h = 4;
	// Text that does not match leaves both sizes at 4, and "checker:8" sets w alone, giving 8x4.
	std::sscanf(source.c_str(), "checker:%dx%d", &w, &h);
	if (w < 1 || h < 1 || w > 256 || h > 256)
		return false;
	Texture t;
	t.size = {w, h};
	t.pixels.resize(std::size_t(w) * h * 4);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			Rml::byte c = ((x + y) & 1) ? 255 : 0;
			Rml::byte* p = &t.pixels[(std::size_t(y) * w + x) * 4];
			p[0] = c;
			p[1] = c;
			p[2] = c;
			p[3] = 255;
		}
	// Handles count up and are not reused, so a released one cannot name a later texture.
	handle = next_handle++;
	dims = t.size;
	textures[handle] = std::move(t);
	return true;
}

bool RecordingRenderInterface::GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dims) {
	Texture t;
	t.size = dims;
	t.pixels.assign(source, source + std::size_t(dims.x) * dims.y * 4);
	handle = next_handle++;
	textures[handle] = std::move(t);
	return true;
}

void RecordingRenderInterface::ReleaseTexture(Rml::TextureHandle handle) {
	released.push_back(handle);
	textures.erase(handle);
}

std::string FontPath(const char* file) { return std::string("/usr/share/fonts/truetype/dejavu/") + file; }

void RmlTest::SetUp() {
	Rml::SetSystemInterface(&system);
	Rml::SetRenderInterface(render.GetAdaptedInterface());
	// A failed ASSERT leaves SetUp at once; gtest then skips the test body but still runs
	// TearDown.
	ASSERT_TRUE(Rml::Initialise());
	ASSERT_TRUE(Rml::LoadFontFace(FontPath("DejaVuSans.ttf")));
	ASSERT_TRUE(Rml::LoadFontFace(FontPath("DejaVuSans-Bold.ttf")));
	context = Rml::CreateContext("main", {800, 600});
	ASSERT_NE(context, nullptr);
}

void RmlTest::TearDown() {
	Rml::Shutdown();
	Rml::SetSystemInterface(nullptr);
}

// Replaces the document that Get searches; an earlier one stays in the context until a test
// unloads it.
Rml::ElementDocument* RmlTest::Load(const std::string& rcss, const std::string& body, Rml::Vector2i size) {
	context->SetDimensions(size);
	std::string rml = "<rml><head><style>" + rcss + "</style></head><body>" + body + "</body></rml>";
	document = context->LoadDocumentFromMemory(rml, "test.rml");
	document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
	context->Update();
	return document;
}

void Recorder::ProcessEvent(Rml::Event& event) {
	const char* phase = event.GetPhase() == Rml::EventPhase::Capture  ? "capture"
	                    : event.GetPhase() == Rml::EventPhase::Target ? "target"
	                                                                  : "bubble";
	Rml::Element* current = event.GetCurrentElement();
	log.push_back((current ? current->GetId() : std::string("?")) + ":" + event.GetType() + ":" + phase);
	// Pushed once per event like log, so the same index in both vectors describes the same event.
	parameters.push_back(event.GetParameters());
	if (stop_on_hear)
		event.StopPropagation();
}

} // namespace rmltest
