/*
 * Drives widgets for the tests and reads back their styles. A settable clock replaces the widgets'
 * own, and mouse helpers aim at an element's centre after a layout update. Style readers take the
 * layout lock themselves and see only properties set on the element itself. A global test
 * environment starts the stack of shown contexts before the tests and stops it afterwards.
 */
#include "widgets_test_support.h"
#include "zephroui/ui_frame.h"
#include <gtest/gtest.h>

#include "rml/ElementDocument.h"

#include <atomic>

namespace widgettest {
namespace {

std::atomic<uint64_t> now_ns{0};
uint64_t test_clock() { return now_ns.load(); }

void centre(zephroui::Element* e, int& x, int& y) {
    uitest::update();
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    Rml::Element* b = e->get_base_element();
    x = int(b->GetAbsoluteLeft() + b->GetOffsetWidth() / 2);
    y = int(b->GetAbsoluteTop() + b->GetOffsetHeight() / 2);
}

} // namespace

void set_clock_ms(uint64_t ms) {
    zephroui::set_widget_clock(test_clock);
    // Widgets read nanoseconds: 5 ms is stored as 5,000,000.
    now_ns = ms * 1'000'000ull;
}

void advance_clock_ms(uint64_t ms) { set_clock_ms(now_ns.load() / 1'000'000ull + ms); }

Rml::Colourb colour_of(zephroui::Element* e, Rml::PropertyId id) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(id);
    // An unset property gives this odd colour, so a comparison with an expected colour fails
    // instead of crashing.
    return p ? p->Get<Rml::Colourb>() : Rml::Colourb(1, 2, 3, 4);
}

float length_of(zephroui::Element* e, Rml::PropertyId id) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(id);
    return p ? p->Get<float>() : -12345.0f;
}

bool has_local(zephroui::Element* e, Rml::PropertyId id) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    return e->get_base_element()->GetLocalProperty(id) != nullptr;
}

zephroui::Color to_color(const Rml::Colourb& c) { return {c.red, c.green, c.blue, c.alpha}; }

zephroui::Color theme_color(zephroui::theme::Color c, int alpha) {
    zephroui::Color k = zephroui::theme::get_theme_color(c);
    // A negative alpha keeps the theme's own; otherwise pass 0 to 255, as the cast wraps 256 to 0.
    if (alpha >= 0)
        k.a = uint8_t(alpha);
    return k;
}

void click(zephroui::Element* e) {
    int x, y;
    centre(e, x, y);
    uitest::click_at(x, y);
}

void hover(zephroui::Element* e) {
    int x, y;
    centre(e, x, y);
    uitest::move_mouse(x, y);
}

void retire(zephroui::ContextId context) {
    {
        zephroui::LayoutLock lock(zephroui::layout_mutex());
        // Focus is dropped before hiding, so no element of the retired document keeps receiving
        // keys.
        if (Rml::Element* focus = uitest::layout()->GetFocusElement())
            focus->Blur();
        context.get_document()->Hide();
    }
    uitest::update();
}

} // namespace widgettest

namespace {
// The widgets show and hide their documents on the stack of shown contexts, without a renderer.
struct HeadlessShownContexts : ::testing::Environment {
    void SetUp() override { zephroui::start_shown_contexts_for_tests(); }
    void TearDown() override { zephroui::stop_shown_contexts_for_tests(); }
};
// Registered during static initialisation, ahead of the test run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment* const headless_shown_contexts =
    ::testing::AddGlobalTestEnvironment(new HeadlessShownContexts);
} // namespace
