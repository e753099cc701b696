/*
 * Brings the layout library up without a window: the render interface goes in before Initialise,
 * and the context exists before it is handed to zephroui.
 */
#include "headless_ui.h"

#include "zephroui/color_parser.h"
#include "zephroui/layout_host.h"
#include "zephroui/ui_context.h"

#include "rml/Core.h"
#include "rml/RenderInterface.h"

namespace uiprobe {

namespace {
class NullRender : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
};
} // namespace

void start_headless_ui() {
    // Allocated once and never deleted, because the library keeps using the adapted interface
    // until the process exits.
    static auto* render = new NullRender;
    Rml::SetRenderInterface(render->GetAdaptedInterface());
    Rml::Initialise();
    zephroui::register_color_element();
    zephroui::install_color_parser_hack();
    Rml::Context* context = Rml::CreateContext("main", {1280, 720});
    zephroui::set_layout_context(context);
    zephroui::load_base_styles({});
}

} // namespace uiprobe
