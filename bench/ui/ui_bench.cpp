// Navigation and restyling on a settings-like page of about 500 framework elements, each as a
// ratio to the layout library's own relayout of the same page, measured in the same run; and the
// update pass of a page of 100 toggles (100 focus rings) with one focused, pulsing toggle, as a
// ratio to the layout library's own update of that page.
#include "zephroui/color_parser.h"
#include "zephroui/layout_host.h"
#include "zephroui/ui_context.h"
#include "zephroui/widgets/toggle.h"

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/Input.h"
#include "rml/RenderInterface.h"

#include "thread_clock.h"

#include <benchmark/benchmark.h>

namespace {

using namespace zephroui;
using uibench::cpu_seconds;

// Drawing does nothing, so the timings hold layout and update work without any rendering.
class NullRender : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(Rml::TextureHandle& h, const Rml::byte*, const Rml::Vector2i&) override {
        // Handles count up from 2, so each texture gets a distinct, nonzero one, and returning
        // true reports success.
        h = ++next;
        return true;
    }
    Rml::TextureHandle next = 1;
};

// The page shared by the relayout, arrow key and hover benchmarks, with the reference time their
// ratios are divided by.
struct Page {
    ContextId context;
    std::vector<Element*> rows;
    Style* hover = nullptr;
    Rml::Context* layout = nullptr;
    // Average thread CPU seconds of one full relayout, measured once while the page is built.
    double relayout_seconds = 0; // the reference
};

// Builds the page on the first call and returns the same one afterwards. Callers fetch it before
// they read the clock, so that building it is not counted in their time.
Page& page() {
    static Page* p = [] {
        auto* pg = new Page;
        // Static, because the layout library keeps using the interface after this function has
        // returned.
        static NullRender render;
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        register_color_element();
        install_color_parser_hack();
        // The layout context is created and handed to the framework before the framework's own
        // context is created and opened.
        pg->layout = Rml::CreateContext("main", {1920, 1080});
        set_layout_context(pg->layout);
        load_base_styles({});
        pg->context = create_context();
        pg->context.open();
        Document* root = pg->context.get_root_element();
        root->set_font_family("DejaVu Sans");
        // One style object is shared by all 100 rows. Each row attaches it under the name "hover",
        // the name by which the hover benchmark switches it on and off.
        pg->hover = pg->context.create_style();
        pg->hover->set_background_color_theme(theme::Color::PrimaryA20);
        pg->hover->set_border_color_theme(theme::Color::Primary);
        Element* list = pg->context.create_element<Element>(root);
        list->set_as_navigation_container(NavigationType::Vertical);
        list->set_display(Display::Flex);
        list->set_flex_direction(FlexDirection::Column);
        list->set_overflow_y(Overflow::Auto);
        list->set_height(100, Unit::Percent);
        // Each pass adds five elements, a row, a label and three options, so the loop makes 500.
        for (int i = 0; i < 100; ++i) {
            Element* row = pg->context.create_element<Element>(list);
            row->set_as_navigation_container(NavigationType::Horizontal);
            row->set_display(Display::Flex);
            row->set_padding(8, Unit::Dp);
            row->set_border_width(1.1f, Unit::Dp);
            row->set_background_color_theme(theme::Color::Background2);
            row->add_style(pg->hover, "hover");
            Element* label = pg->context.create_element<Element>(row, 0u, std::string("div"), true);
            label->set_flex(1, 1);
            label->set_text("Setting number " + std::to_string(i));
            for (int k = 0; k < 3; ++k) {
                Element* option = pg->context.create_element<Element>(row);
                option->enable_focus();
                option->set_width(80, Unit::Dp);
                option->set_height(30, Unit::Dp);
                option->set_margin_left(6, Unit::Dp);
            }
            pg->rows.push_back(row);
        }
        // The pending framework updates are applied before the document is shown and laid out.
        pg->context.process_updates();
        pg->context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        pg->rows[50]->get_children()[0]->focus();
        pg->context.close();
        // This update takes the first layout of the new page out of the way, so the reference
        // below times only repeated relayouts.
        pg->layout->Update();
        // The reference: a full relayout of the page by the layout library.
        const int runs = 100;
        double start = cpu_seconds();
        for (int r = 0; r < runs; ++r) {
            // Marking the layout dirty is what makes each update a full relayout; without it,
            // later updates would find the layout already done.
            pg->context.get_document()->DirtyLayout();
            pg->layout->Update();
        }
        pg->relayout_seconds = (cpu_seconds() - start) / runs;
        return pg;
    }();
    return *p;
}

// Divides the CPU time per iteration by the reference: 0.5 ms against a relayout of 2 ms gives
// 0.25. The start must be read just before the loop, since everything after it is counted.
void report(benchmark::State& state, double start) {
    double per_iteration = (cpu_seconds() - start) / double(state.iterations());
    state.counters["ratio_to_relayout"] = per_iteration / page().relayout_seconds;
}

// Repeats the reference's own work inside the benchmark loop, so its ratio should stay near 1 and
// shows how steady the reference is.
void BM_Relayout(benchmark::State& state) {
    Page& p = page();
    double start = cpu_seconds();
    for (auto _ : state) {
        // The lock is taken anew in each iteration, so taking and releasing it is part of the
        // measured time.
        LayoutLock lock(layout_mutex());
        p.context.get_document()->DirtyLayout();
        p.layout->Update();
    }
    report(state, start);
}
BENCHMARK(BM_Relayout);

void BM_ArrowKeyMove(benchmark::State& state) {
    Page& p = page();
    bool down = true;
    double start = cpu_seconds();
    for (auto _ : state) {
        LayoutLock lock(layout_mutex());
        // Down and up alternate, so the presses do not run on towards one end of the list. No
        // layout update follows here, so only the key handling is timed.
        p.layout->ProcessKeyDown(down ? Rml::Input::KI_DOWN : Rml::Input::KI_UP, 0);
        down = !down;
    }
    report(state, start);
}
BENCHMARK(BM_ArrowKeyMove);

void BM_HoverChangeWithApplyStyles(benchmark::State& state) {
    Page& p = page();
    bool on = true;
    // The context is opened once, before the clock is read, and closed after the report, so the
    // loop times only the style switch.
    p.context.open();
    double start = cpu_seconds();
    for (auto _ : state) {
        p.rows[40]->set_style_enabled("hover", on);
        on = !on;
    }
    report(state, start);
    p.context.close();
}
BENCHMARK(BM_HoverChangeWithApplyStyles);

// 100 toggles, each with its focus ring; the one at index 50 holds focus, so its ring pulses
// and every ring takes its update each pass. The widgets' clock runs 16 ms a pass.
struct RingPage {
    ContextId context;
    Toggle* focused = nullptr;
    double update_seconds = 0; // the reference: the layout library's update of the page
};

// A global, so that the captureless lambda given to set_widget_clock can read it while the
// benchmark advances it.
uint64_t g_ring_clock = 0;

// Hides only the settings page before showing the given document. Callers restore the settings
// page themselves when they are done.
void show_only(Rml::ElementDocument* shown) {
    page().context.get_document()->Hide();
    shown->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
}

RingPage& ring_page() {
    static RingPage* p = [] {
        auto* rp = new RingPage;
        // The settings page must exist first: building it initialises the layout library, loads
        // the font and creates the layout context that both pages share.
        Page& base = page();
        set_widget_clock([] { return g_ring_clock; });
        rp->context = create_context();
        rp->context.open();
        Document* root = rp->context.get_root_element();
        root->set_font_family("DejaVu Sans");
        Element* list = rp->context.create_element<Element>(root);
        list->set_display(Display::Flex);
        list->set_flex_direction(FlexDirection::Column);
        for (int i = 0; i < 100; ++i) {
            Toggle* t = rp->context.create_element<Toggle>(list, false);
            if (i == 50)
                rp->focused = t;
        }
        // The focus style is switched on directly on this toggle, without a key press or a focus
        // call.
        rp->focused->set_style_enabled("focus", true);
        rp->context.process_updates();
        rp->context.close();
        show_only(rp->context.get_document());
        // Settles the first layout of the toggles before the reference is timed.
        base.layout->Update();
        // Each pass moves the pulse, so the layout library sees one changed border each time.
        const int runs = 200;
        double start = cpu_seconds();
        for (int r = 0; r < runs; ++r) {
            // The red value follows the run number, 0 to 199, so consecutive runs set different
            // colours and each update has a change to process.
            rp->focused->get_base_element()->SetProperty(Rml::PropertyId::BorderTopColor,
                                                         Rml::Property(Rml::Colourb(uint8_t(r), 0, 0, 255), Rml::Unit::COLOUR));
            base.layout->Update();
        }
        rp->update_seconds = (cpu_seconds() - start) / runs;
        // The settings page is put back on show, because the other benchmarks work on it.
        base.context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        rp->context.get_document()->Hide();
        return rp;
    }();
    return *p;
}

// Both pages are fetched and the toggles shown before the clock is read, so a first call that
// builds them does not distort the result.
void BM_FocusRingUpdatePass(benchmark::State& state) {
    RingPage& rp = ring_page();
    Page& base = page();
    show_only(rp.context.get_document());
    double start = cpu_seconds();
    for (auto _ : state) {
        LayoutLock lock(layout_mutex());
        // The clock moves before the framework's pass, so the pulse has a new time to work from;
        // the layout update comes last and picks up what the pass changed.
        g_ring_clock += 16000000;
        rp.context.open();
        rp.context.process_updates();
        rp.context.close();
        base.layout->Update();
    }
    const double per_iteration = (cpu_seconds() - start) / double(state.iterations());
    // The measured pass includes a layout update of its own, so the ratio covers framework and
    // layout together: 1.5 means one and a half times the reference update. The divisor is this
    // page's update time, not the relayout time that report() uses.
    state.counters["ratio_to_layout_update"] = per_iteration / rp.update_seconds;
    base.context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    rp.context.get_document()->Hide();
}
BENCHMARK(BM_FocusRingUpdatePass);

} // namespace
