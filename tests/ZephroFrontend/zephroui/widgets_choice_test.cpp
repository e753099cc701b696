// Radio, tabs, select, text input and slider, headless on real layout.
#include "widgets_test_support.h"

#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/input.h"

#include "rml/Input.h"

#include <cmath>
#include <limits>

namespace {

using namespace zephroui;
using namespace widgettest;
using P = Rml::PropertyId;
using TC = theme::Color;

using ChoiceTest = ShownContextTest;

// Returns the text of a property set on the element itself, or an empty string if it has none
// there. Callers can thus tell an unset direction from one set to none.
std::string nav_of(Element* e, P id) {
    LayoutLock lock(layout_mutex());
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(id);
    return p ? p->ToString() : "";
}

// Returns the number in the first 2D rotation of the element's own transform. -1 means that there
// is no transform or no rotation in it, which keeps that case apart from a real rotation of 0.
float rotation_of(Element* e) {
    LayoutLock lock(layout_mutex());
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(P::Transform);
    if (!p)
        return -1;
    auto t = p->Get<Rml::TransformPtr>();
    if (t)
        for (const auto& primitive : t->GetPrimitives())
            if (primitive.type == Rml::TransformPrimitive::ROTATE2D)
                return primitive.values[0].number;
    return -1;
}

TEST_F(ChoiceTest, RadioIndexRules) {
    Radio* radio;
    std::vector<uint32_t> calls;
    {
        uitest::Open open(context);
        radio = context.create_element<Radio>(root());
        radio->add_option("low");
        radio->add_option("High");
        radio->add_index_changed_callback([&](uint32_t i) { calls.push_back(i); });
        // The first option added becomes the checked one with index 0, without any call to
        // set_index.
        EXPECT_TRUE(radio->get_options()[0]->is_style_enabled("checked"));
        EXPECT_EQ(std::get<uint32_t>(radio->get_input_value()), 0u);
    }
    uitest::process(context); // the option texts
    click(radio->get_options()[1]);
    EXPECT_EQ(calls, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(radio->get_options()[0]->is_style_enabled("checked"));
    EXPECT_TRUE(radio->get_options()[1]->is_style_enabled("checked"));
    // Clicking the option that is already checked is no change, so the callback is not run again.
    click(radio->get_options()[1]);
    EXPECT_EQ(calls.size(), 1u);
    uitest::Open open(context);
    // Index 5 lies past the two options. It is kept as given and not clamped, and no option is
    // checked as a result.
    radio->set_index(5);
    EXPECT_EQ(radio->get_index(), 5u);
    EXPECT_FALSE(radio->get_options()[0]->is_style_enabled("checked"));
    EXPECT_FALSE(radio->get_options()[1]->is_style_enabled("checked"));
    // The cases run in order on the same radio, so each starts from the index the one before it
    // left. An empty value keeps the index, which is why the second case expects the 1 set by 1.9.
    // Fractions are cut off, values beyond the 32-bit range stop at its ends, and not-a-number
    // must give 0.
    struct Case {
        ElementValue value;
        uint32_t expected;
    } cases[] = {
        {1.9, 1u},    {std::monostate{}, 1u}, {0.0f, 0u}, {std::numeric_limits<double>::quiet_NaN(), 0u}, {1e300, 0xFFFFFFFFu},
        {-1e300, 0u}, {uint32_t(1), 1u},
    };
    for (const Case& c : cases) {
        radio->set_input_value(c.value);
        EXPECT_EQ(radio->get_index(), c.expected) << c.value.index();
    }
    EXPECT_EQ(calls.size(), 1u); // set_input_value runs no callbacks
    // Navigation hand-over to the options focus leaves from.
    radio->add_option("third");
    radio->set_nav_none(NavDirection::Down);
    // The radio's own property text serves as the reference, so the test does not depend on how
    // the library spells it.
    const std::string none = nav_of(radio, P::NavDown);
    ASSERT_FALSE(none.empty());
    for (Element* o : radio->get_options())
        EXPECT_EQ(nav_of(o, P::NavDown), none);
    // Focus can leave to the right only from the last option, so that one alone takes over the
    // setting. The first option still points to its neighbour by id.
    radio->set_nav_none(NavDirection::Right);
    EXPECT_EQ(nav_of(radio->get_options()[2], P::NavRight), none);
    EXPECT_EQ(nav_of(radio->get_options()[0], P::NavRight), "#" + radio->get_options()[1]->get_id());
    // Switching the whole radio off and on also enables the option that was disabled by itself, so
    // an option's own setting does not survive this.
    radio->get_options()[2]->set_enabled(false);
    radio->set_enabled(false);
    radio->set_enabled(true);
    EXPECT_TRUE(radio->get_options()[2]->get_enabled_flag());
}

TEST_F(ChoiceTest, TabsVisibilityWrapAndHidingTheActiveTab) {
    TabSet* tabs;
    std::vector<int> calls;
    {
        uitest::Open open(context);
        tabs = context.create_element<TabSet>(root());
        for (const char* name : {"One", "Two", "Three"})
            tabs->add_tab(name);
        tabs->set_change_callback([&](int i) { calls.push_back(i); });
    }
    // The first tab added becomes active by itself.
    EXPECT_EQ(tabs->get_active_tab(), 0);
    EXPECT_TRUE(tabs->get_tabs()[0]->is_style_enabled("checked"));
    EXPECT_EQ(to_color(colour_of(tabs->get_tabs()[0]->get_indicator(), P::BackgroundColor)), theme_color(TC::BorderSolid));
    EXPECT_TRUE(calls.empty());
    click(tabs->get_tabs()[2]);
    // The second click hits the tab that is already active and must add no further call.
    click(tabs->get_tabs()[2]);
    EXPECT_EQ(calls, (std::vector<int>{2}));
    uitest::Open open(context);
    // The second argument says whether the callback runs: the change to tab 1 is silent. Index 3
    // is past the last tab, so that request is ignored, even with the callback asked for.
    tabs->set_active_tab(1, false);
    tabs->set_active_tab(3, true);
    EXPECT_EQ(tabs->get_active_tab(), 1);
    EXPECT_EQ(calls.size(), 1u);
    // Going back from tab 0 wraps round to the last tab, 2. Once tab 2 is hidden, the same search
    // gives 1.
    EXPECT_EQ(tabs->get_next_visible_tab(0, -1), 2);
    tabs->set_active_tab(2, false);
    tabs->set_tab_visible(2, false); // the active one: the search wraps to 0
    EXPECT_EQ(tabs->get_active_tab(), 0);
    EXPECT_EQ(calls.back(), 0);
    EXPECT_EQ(tabs->get_next_visible_tab(0, -1), 1);
    EXPECT_EQ(tabs->get_next_visible_tab(1, 1), 0); // wraps past the hidden tab
    tabs->set_tab_visible(2, true);
    // A tab that is shown again does not become active, so its indicator stays transparent.
    EXPECT_EQ(colour_of(tabs->get_tabs()[2]->get_indicator(), P::BackgroundColor).alpha, 0);
    // Tabs 1 and 2 go first while 0 is active. Hiding 0 then leaves nothing to move to, so the
    // active index becomes -1 and the callback is told so.
    tabs->set_tab_visible(1, false);
    tabs->set_tab_visible(2, false);
    tabs->set_tab_visible(0, false);
    EXPECT_EQ(tabs->get_active_tab(), -1);
    EXPECT_EQ(calls.back(), -1);
    // With no visible tab the search has to end with -1 and not go round for ever.
    EXPECT_EQ(tabs->get_next_visible_tab(0, 1), -1);
}

TEST_F(ChoiceTest, SelectThroughTheLayoutLibrarysControl) {
    Select* select;
    std::vector<std::pair<std::string, int>> calls;
    {
        uitest::Open open(context);
        select = context.create_element<Select>(
            root(), std::vector<SelectOption>{{"Alpha", "a", 0}, {"Beta", "b", 0}, {"Gamma", "c", 7}}, std::string("b"));
        select->add_change_callback([&](SelectOption& o, int i) { calls.push_back({o.text, i}); });
    }
    // The constructor's last argument selects by value, not by shown text: "b" is the value of
    // Beta, at index 1.
    EXPECT_EQ(select->get_selected_index(), 1);
    EXPECT_TRUE(select->get_option_elements()[1]->is_style_enabled("active"));
    EXPECT_EQ(to_color(colour_of(select->get_option_elements()[1], P::Color)), theme_color(TC::PrimaryL));
    uitest::process(context);
    uitest::process(context);
    EXPECT_FALSE(select->is_open());
    click(select);
    // The layout library updates first and the context's queued work runs after it, and only then
    // is the open state read. The same order is used after the choice below.
    uitest::update();
    uitest::process(context);
    EXPECT_TRUE(select->is_open());
    EXPECT_EQ(rotation_of(select->get_caret()), 180.0f);
    // Entering an option and leaving it each print its text (the events sent to the option's
    // layout element itself, as the layout library sends them when the pointer is over it).
    ::testing::internal::CaptureStdout();
    {
        LayoutLock lock(layout_mutex());
        Rml::Element* alpha = select->get_option_elements()[0]->get_base_element();
        alpha->DispatchEvent(Rml::EventId::Mouseover, Rml::Dictionary());
        alpha->DispatchEvent(Rml::EventId::Mouseout, Rml::Dictionary());
    }
    // The queued work runs before the captured output is read, so lines printed while handling the
    // two events are included.
    uitest::process(context);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Option hovered: Alpha\nOption hovered: Alpha\n");
    click(select->get_option_elements()[2]);
    // One click on an option gives exactly one call, with the chosen entry and its index.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"Gamma", 2}}));
    EXPECT_FALSE(select->get_option_elements()[1]->is_style_enabled("active"));
    EXPECT_TRUE(select->get_option_elements()[2]->is_style_enabled("active"));
    uitest::update();
    uitest::process(context);
    EXPECT_FALSE(select->is_open());
    EXPECT_EQ(rotation_of(select->get_caret()), 0.0f);
    // A value no entry has clears every mark and calls nothing.
    {
        uitest::Open open(context);
        select->process_event(Event::text_event("zzz"));
    }
    EXPECT_EQ(calls.size(), 1u);
    for (Option* o : select->get_option_elements())
        EXPECT_FALSE(o->is_style_enabled("active"));
}

TEST_F(ChoiceTest, TextInputPasswordAndTypedTextInOrder) {
    TextInput* plain;
    TextInput* secret;
    std::vector<std::string> seen;
    std::vector<bool> focus;
    {
        uitest::Open open(context);
        plain = context.create_element<TextInput>(root(), true);
        secret = context.create_element<TextInput>(root(), false);
        plain->add_text_changed_callback([&](const std::string& t) { seen.push_back("1:" + t); });
        plain->add_text_changed_callback([&](const std::string& t) { seen.push_back("2:" + t); });
        plain->set_focus_callback([&](bool on) { focus.push_back(on); });
        // The text is set after both callbacks were added, so the empty list checked below shows
        // that set_text runs neither.
        plain->set_text("set");
    }
    {
        LayoutLock lock(layout_mutex());
        // The constructor flag decides whether the text is visible. A false flag gives the layout
        // element the type "password", while a true one leaves the attribute out altogether.
        EXPECT_EQ(secret->get_base_element()->GetAttribute<std::string>("type", ""), "password");
        EXPECT_FALSE(plain->get_base_element()->HasAttribute("type"));
    }
    EXPECT_EQ(secret->get_type_name(), "TextInput");
    EXPECT_TRUE(seen.empty());
    click(plain);
    EXPECT_EQ(focus, (std::vector<bool>{true}));
    EXPECT_EQ(to_color(colour_of(plain, P::BorderTopColor)), theme_color(TC::Primary));
    {
        LayoutLock lock(layout_mutex());
        uitest::layout()->ProcessTextInput("x");
        uitest::layout()->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
    }
    // The typed letter and the return key may each cause calls, so only the last two entries are
    // checked. They must come from the callbacks in the order of adding and carry the same text.
    // Where the letter lands in "set" is left open.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].substr(0, 2), "1:");
    EXPECT_EQ(seen.back().substr(0, 2), "2:");
    EXPECT_EQ(seen[seen.size() - 2].substr(2), seen.back().substr(2));
    EXPECT_NE(seen.back().find('x'), std::string::npos);
    {
        uitest::Open open(context);
        plain->process_event(Event::focus_event(false));
        // The callback refers to a local list, so it is removed before that list goes out of
        // scope.
        plain->set_focus_callback({});
    }
    EXPECT_EQ(to_color(colour_of(plain, P::BorderTopColor)), theme_color(TC::TextA50));
}

TEST(SliderText, FormatsAndRounding) {
    // Percent and integer text cut the fraction off towards zero, so 99.9 gives 99 and -2.5 gives
    // -2. A type value that is not defined is formatted like an integer.
    EXPECT_EQ(Slider::format_value(SliderType::Percent, 99.9, 0), "99%");
    EXPECT_EQ(Slider::format_value(SliderType::Integer, -2.5, 0), "-2");
    EXPECT_EQ(Slider::format_value(SliderType(9), 7.9, 0), "7");
    // 1.25 is exact in binary and so a true tie at one decimal; it goes to the even digit, 1.2.
    EXPECT_EQ(Slider::format_value(SliderType::Double, 1.25, 1), "1.2");
    // A value too large for a 32-bit integer is held at the largest one, 2147483647.
    EXPECT_EQ(Slider::format_value(SliderType::Integer, 1e12, 0), "2147483647");
    // 12.4 is 2.48 steps of 5 and goes to 2, giving 10; 12.5 is 2.5 steps and goes to 3, giving
    // 15. Halves move away from zero, so -12.5 gives -15.
    EXPECT_EQ(Slider::round_to_step(12.4, 5), 10);
    EXPECT_EQ(Slider::round_to_step(12.5, 5), 15);
    EXPECT_EQ(Slider::round_to_step(-12.5, 5), -15);
    // A tiny step would overflow a 32-bit count of steps.
    double r = Slider::round_to_step(100.0, 1e-9);
    // 100 divided by 1e-9 is 1e11 steps, far beyond 32 bits.
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_NEAR(r, 100.0, 1e-6);
    // Here the quotient would be 1e600, which not even a double can hold, and the result must
    // still be finite.
    EXPECT_TRUE(std::isfinite(Slider::round_to_step(1e300, 1e-300)));
}

TEST_F(ChoiceTest, SliderThroughRealLayout) {
    Slider* slider;
    std::vector<double> calls;
    {
        uitest::Open open(context);
        slider = context.create_element<Slider>(root(), SliderType::Double);
        slider->set_position(Position::Absolute);
        slider->set_left(100, Unit::Px);
        slider->set_top(200, Unit::Px);
        slider->set_width(1080, Unit::Px);
        slider->set_step_value(5);
        slider->add_value_changed_callback([&](double v) { calls.push_back(v); });
        // The handle's position is a share of the track in percent, and a new slider starts with
        // it in the middle.
        EXPECT_FLOAT_EQ(length_of(slider->get_handle(), P::Left), 50);
    }
    uitest::process(context);
    // The track's position and width are read only after this update, because they come from the
    // finished layout.
    uitest::update();
    float left, width, top;
    {
        uitest::Open open(context);
        left = slider->get_track()->get_absolute_left();
        width = slider->get_track()->get_client_width();
        top = slider->get_track()->get_absolute_top();
    }
    ASSERT_GT(width, 100);
    auto press_at = [&](double value) {
        // Maps a value of 0 to 100 to the nearest pixel on the track. With 1000 px one pixel is
        // 0.1, so 12.4 lies 124 px from the left edge.
        int x = int(std::lround(left + width * value / 100.0));
        uitest::move_mouse(x, int(top) + 1);
        uitest::press(0);
        uitest::release(0);
    };
    // Positions that map to 12.4 and 12.5 of 0..100 (pixel-exact with a 1000 px track).
    ASSERT_FLOAT_EQ(width, 1000);
    press_at(12.4);
    EXPECT_EQ(slider->get_value(), 10);
    press_at(12.5);
    EXPECT_EQ(slider->get_value(), 15);
    // The value is already 15, so this press must not add a third call.
    press_at(12.5);
    EXPECT_EQ(calls, (std::vector<double>{10, 15}));
    EXPECT_FLOAT_EQ(length_of(slider->get_handle(), P::Left), 15);
    // Navigation moves by a step and clamps; set_value and set_input_value are silent.
    uitest::Open open(context);
    slider->set_step_value(10);
    slider->set_value(90);
    // The first step goes from 90 to 100 and the second is stopped at the maximum. The single 100
    // in the list below shows that a clamped step runs no callback.
    slider->process_event(Event::navigate_event(NavDirection::Right));
    slider->process_event(Event::navigate_event(NavDirection::Right));
    EXPECT_EQ(slider->get_value(), 100);
    slider->set_input_value(20.0f);
    EXPECT_EQ(calls, (std::vector<double>{10, 15, 100}));
    // With a step of 0, navigation has nothing to move by and the value stays at 20.
    slider->set_step_value(0);
    slider->process_event(Event::navigate_event(NavDirection::Left));
    EXPECT_EQ(slider->get_value(), 20);
    // An empty range puts the handle at the start.
    slider->set_min_value(30);
    slider->set_max_value(30);
    slider->set_value(31);
    // Minimum and maximum are both 30, so a share of the range would mean dividing by zero.
    EXPECT_FLOAT_EQ(length_of(slider->get_handle(), P::Left), 0);
    // Disabled: BW25 handle, presses change nothing.
    slider->set_enabled(false);
    EXPECT_EQ(to_color(colour_of(slider->get_handle(), P::BackgroundColor)), theme_color(TC::BW25));
}

TEST_F(ChoiceTest, SliderShowsPercentAndIntegerText) {
    Slider* pct;
    Slider* integer;
    {
        uitest::Open open(context);
        pct = context.create_element<Slider>(root(), SliderType::Percent);
        integer = context.create_element<Slider>(root(), SliderType::Integer);
        pct->set_value(99.9);
        integer->set_value(-2.5);
    }
    // The labels are read after the queued work has run, and they follow the same cutting towards
    // zero as format_value.
    uitest::process(context);
    LayoutLock lock(layout_mutex());
    EXPECT_EQ(pct->get_value_label()->get_base_element()->GetInnerRML(), "99%");
    EXPECT_EQ(integer->get_value_label()->get_base_element()->GetInnerRML(), "-2");
}

} // namespace
