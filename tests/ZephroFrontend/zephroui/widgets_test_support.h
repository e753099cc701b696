// Shared helpers of the widget tests: a settable clock, reading what the layout element holds,
// and clicking an element at its centre through the layout library.
#pragma once

#include "ui_test_support.h"

#include "zephroui/widgets/containers.h"

#include "rml/Element.h"

namespace widgettest {

// The widgets' clock, in milliseconds, set by the test.
void set_clock_ms(uint64_t ms);
void advance_clock_ms(uint64_t ms);

// The value the layout element holds locally (inline, else from matching rules).
Rml::Colourb colour_of(zephroui::Element* e, Rml::PropertyId id);
float length_of(zephroui::Element* e, Rml::PropertyId id);
bool has_local(zephroui::Element* e, Rml::PropertyId id);

zephroui::Color to_color(const Rml::Colourb& c);
zephroui::Color theme_color(zephroui::theme::Color c, int alpha = -1);

// Lays out, then presses and releases the left button at the element's centre.
void click(zephroui::Element* e);
void hover(zephroui::Element* e);

// Hides a test's document and takes the focus away, so that later tests' input never reaches
// widgets whose callbacks captured a finished test's locals.
void retire(zephroui::ContextId context);

// A test with a shown context of its own and the widgets' clock at 0; the context is retired
// afterwards.
class ShownContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = uitest::make_shown_context();
        set_clock_ms(0);
    }
    void TearDown() override { retire(context); }
    zephroui::Element* root() { return context.get_root_element(); }
    zephroui::ContextId context;
};

} // namespace widgettest
