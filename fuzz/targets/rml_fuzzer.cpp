// Markup and style sheets of the layout library: a style sheet read on its own, then a document
// (with that sheet added) styled, laid out, painted and given a few input events, and the same
// markup set as an element's inner markup. The input holds two files (fuzz::split_two): the
// style sheet, then the markup.
#include "fuzz_support.h"
#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/ElementDocument.h"
#include "rml/RenderInterface.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"
#include "rml/SystemInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

class NullRender : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte*, const Rml::Vector2i&) override {
        handle = ++next_;
        return true;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}

private:
    Rml::TextureHandle next_ = 1;
};

// Warnings about bad markup are expected by the thousand: keep them quiet.
class QuietSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
    double GetElapsedTime() override { return 0; }
};

Rml::Context* library() {
    static Rml::Context* context = [] {
        static NullRender render;
        static QuietSystem system;
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        Rml::Context* created = Rml::CreateContext("fuzz", {640, 360});
        created->SetDensityIndependentPixelRatio(360.f / 1080.f);
        return created;
    }();
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rml::Context* context = library();
    const fuzz::TwoFiles files = fuzz::split_two(data, size);
    const std::string sheet_text(reinterpret_cast<const char*>(files.first.data()), files.first.size());
    const std::string markup(reinterpret_cast<const char*>(files.second.data()), files.second.size());

    auto sheet = std::make_shared<Rml::StyleSheetContainer>();
    Rml::StreamMemory stream(sheet_text);
    stream.SetSourceURL("fuzz.rcss");
    sheet->LoadStyleSheetContainer(&stream);

    Rml::ElementDocument* document = context->LoadDocumentFromMemory(markup);
    if (document) {
        const auto& own = document->GetStyleSheetContainer();
        document->SetStyleSheetContainer(own ? own->CombineStyleSheetContainer(*sheet) : sheet);
        document->Show();
        context->Update();
        context->Render();
        context->ProcessMouseMove(100, 40, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
        context->ProcessTextInput("ab");
        context->Update();
        context->Render();
        // The same markup inside an element, and a narrower context for another layout.
        if (Rml::Element* first = document->GetNumChildren() > 0 ? document->GetChild(0) : nullptr) {
            first->SetInnerRML(markup);
        }
        context->SetDimensions({97, 360});
        context->Update();
        context->Render();
        context->SetDimensions({640, 360});
        context->UnloadDocument(document);
        context->Update();
    }
    return 0;
}
