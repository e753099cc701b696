// Containers, the pulse colour, the button family and toggles, headless on real layout with the
// widgets' clock set by the test.
#include "widgets_test_support.h"

#include "zephroui/widgets/basic.h"
#include "zephroui/widgets/header_footer.h"
#include "zephroui/widgets/toggle.h"

namespace {

using namespace zephroui;
using namespace widgettest;
using P = Rml::PropertyId;
using TC = theme::Color;

using WidgetsTest = ShownContextTest;

// Checks one 750 ms pulse: light at 0, full at the halfway point of 375, and light again at 750.
// The clock is set by hand, so each colour depends on nothing but the chosen time.
TEST(PulseColor, TriangleBetweenTheLightAndTheFullSecondary) {
    const Color light = theme::get_theme_color(TC::SecondaryL);
    const Color full = theme::get_theme_color(TC::Secondary);
    struct Case {
        uint64_t ms;
        Color expected;
    } cases[] = {{0, light}, {375, full}, {750, light}, {750 * 1000 + 375, full}};
    // The last case is 750375 ms, which is 1000 whole periods plus 375, so it must match the
    // second case exactly. A phase that lost precision at large clock values would miss it.
    for (const Case& c : cases) {
        set_clock_ms(c.ms);
        EXPECT_EQ(get_pulse_color(750), c.expected) << c.ms;
    }
    // 187 of the 375 ms rise is a factor of about 0.499, so the green channel must lie within 2 of
    // the mean of both ends. The tolerance covers that small offset and the rounding to whole
    // channel values.
    set_clock_ms(187);
    Color half = get_pulse_color(750);
    EXPECT_NEAR(half.g, (light.g + full.g) / 2, 2);
    EXPECT_EQ(lerp_color(light, full, 0.0f), light);
    EXPECT_EQ(lerp_color(light, full, 1.0f), full);
    // At factor 1 the result must be the second colour exactly, also for blue, which falls from
    // 200 to 100, and for alpha, which rises from 0 to 255.
    EXPECT_EQ(lerp_color(Color{0, 10, 200, 0}, Color{255, 20, 100, 255}, 1.0f), (Color{255, 20, 100, 255}));
}

TEST_F(WidgetsTest, BordersSitWhereTheirWidthsAndSpacingsSay) {
    uitest::Open open(context);
    Container* box = context.create_element<Container>(root(), FlexDirection::Row, JustifyContent::Center, 0u);
    // The insets follow from the widths: -4.1 is the 1.1 width plus the 3.0 passed in, negated,
    // while -4.4 and -6.6 are two and three times the 2.2 width. A negative inset puts the border
    // outside its parent's box.
    struct Case {
        Element* border;
        float width, inset;
    } cases[] = {
        {context.create_element<PseudoBorder>(box, true, 0.0f, 0.0f), 1.1f, 1.1f},
        {context.create_element<PseudoBorder>(box, false, 0.0f, 3.0f), 1.1f, -4.1f},
        {context.create_element<FocusBorder>(box, false), 2.2f, -4.4f},
        {context.create_element<FocusBorder>(box, true), 2.2f, -6.6f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(length_of(c.border, P::BorderTopWidth), c.width) << c.border->get_type_name();
        EXPECT_FLOAT_EQ(length_of(c.border, P::Left), c.inset);
        EXPECT_FLOAT_EQ(length_of(c.border, P::Bottom), c.inset);
    }
    // A focus border whose parent has no focus is fully transparent, though its width and insets
    // are already set.
    EXPECT_EQ(colour_of(cases[2].border, P::BorderTopColor).alpha, 0);
}

TEST_F(WidgetsTest, FocusRingPulsesOnlyWhileItsParentHasFocus) {
    Button* button;
    FocusBorder* ring;
    {
        uitest::Open open(context);
        button = context.create_element<Button>(root(), "Go", ButtonStyle::Primary, 48);
        // The cast is unchecked and relies on the button's first child being its focus border. If
        // the button's children were reordered, this line would have to change with them.
        ring = static_cast<FocusBorder*>(button->get_children()[0]);
    }
    uitest::process(context);
    EXPECT_EQ(colour_of(ring, P::BorderTopColor).alpha, 0);
    {
        uitest::Open open(context);
        // The style flag is switched on directly, so the test needs no real keyboard or pointer
        // focus.
        button->set_style_enabled("focus", true);
    }
    // Each new clock value is followed by process(), which gives the ring its chance to take the
    // colour for that time: 375 is the peak of the 750 ms pulse and 750 is the start of the next
    // one.
    set_clock_ms(375);
    uitest::process(context);
    EXPECT_EQ(to_color(colour_of(ring, P::BorderTopColor)), theme_color(TC::Secondary));
    set_clock_ms(750);
    uitest::process(context);
    EXPECT_EQ(to_color(colour_of(ring, P::BorderTopColor)), theme_color(TC::SecondaryL));
}

TEST_F(WidgetsTest, ClickableReportsLeftPressesAndDragsOnlyWhenEnabled) {
    Clickable* area;
    Clickable* still;
    std::vector<std::string> calls;
    {
        uitest::Open open(context);
        // The two areas differ only in the constructor flag: the first reports drags and the
        // second does not.
        area = context.create_element<Clickable>(root(), true);
        still = context.create_element<Clickable>(root(), false);
        for (Clickable* c : {area, still}) {
            c->set_width(100, Unit::Px);
            c->set_height(40, Unit::Px);
            std::string name = c == area ? "area" : "still";
            // The name is captured by value because the string ends with each loop pass, while the
            // callbacks run later. The call list is captured by reference and outlives the clicks
            // below.
            c->add_pressed_callback([&calls, name](float, float) { calls.push_back(name + " press"); });
            c->add_dragged_callback([&calls, name](float, float, DragPhase) { calls.push_back(name + " drag"); });
        }
    }
    click(area);
    uitest::click_at(10, 10, 1); // right button
    // One entry proves two things: the right button reports nothing, and a press without movement
    // is no drag, even on the area that reports drags.
    EXPECT_EQ(calls, (std::vector<std::string>{"area press"}));
    calls.clear();
    click(still);
    uitest::move_mouse(10, 10);
    uitest::press(0);
    uitest::move_mouse(60, 20);
    uitest::move_mouse(70, 20);
    uitest::release(0);
    // The press on the second area comes first, then the press and drag on the first one. How many
    // drag calls the two moves cause is left open, so only the last entry is checked.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "still press");
    EXPECT_EQ(calls[1], "area press");
    EXPECT_EQ(calls.back(), "area drag");
    calls.clear();
    {
        uitest::Open open(context);
        area->set_enabled(false);
    }
    // The same press and drag as before must now leave the list empty, so disabling stops both
    // kinds of callback.
    uitest::move_mouse(10, 10);
    uitest::press(0);
    uitest::move_mouse(60, 20);
    uitest::release(0);
    EXPECT_TRUE(calls.empty());
}

// The scheme table, read back from the properties the layout element holds in each state.
TEST_F(WidgetsTest, ButtonSchemesInEveryState) {
    // Each pair of numbers is the border alpha and the background alpha for one state. The
    // disabled pair is the rest pair divided by four and cut to a whole number, 204 to 51 and 13
    // to 3. The last pair is the active pair treated the same way, 255 to 63, 77 to 19 and 26 to
    // 6. A change to a rest or active value therefore has to be carried over to the disabled
    // columns.
    struct Case {
        ButtonStyle style;
        TC color;
        int rest_b, rest_bg, active_b, active_bg, dis_b, dis_bg, hdis_b, hdis_bg;
    } cases[] = {
        {ButtonStyle::Primary, TC::Primary, 204, 13, 255, 77, 51, 3, 63, 19},
        {ButtonStyle::Danger, TC::Danger, 204, 13, 255, 77, 51, 3, 63, 19},
        {ButtonStyle::Tertiary, TC::Elevated, 204, 13, 255, 26, 51, 3, 63, 6},
        {ButtonStyle::Basic, TC::Elevated, 0, 0, 26, 26, 0, 0, 6, 6},
    };
    for (const Case& c : cases) {
        uitest::Open open(context);
        Button* b = context.create_element<Button>(root(), "B", c.style, 48);
        auto check = [&](int border, int background, const char* state) {
            EXPECT_EQ(to_color(colour_of(b, P::BorderTopColor)), theme_color(c.color, border)) << int(c.style) << " " << state;
            EXPECT_EQ(to_color(colour_of(b, P::BackgroundColor)), theme_color(c.color, background))
                << int(c.style) << " " << state;
        };
        // The colours are read straight after each flag change, with no process() between, so a
        // style must reach the layout element at once.
        check(c.rest_b, c.rest_bg, "rest");
        b->set_style_enabled("hover", true);
        check(c.active_b, c.active_bg, "hover");
        // Hover is cleared before focus is tried, so each state is seen alone. Disabled is left on
        // further down, because the last check needs it together with hover.
        b->set_style_enabled("hover", false);
        b->set_style_enabled("focus", true);
        check(c.active_b, c.active_bg, "focus");
        b->set_style_enabled("focus", false);
        b->set_style_enabled("disabled", true);
        check(c.dis_b, c.dis_bg, "disabled");
        b->set_style_enabled("hover", true);
        check(c.hdis_b, c.hdis_bg, "hover and disabled");
    }
}

TEST_F(WidgetsTest, ButtonSizesAndRecolouring) {
    uitest::Open open(context);
    // Padding and label typography depend on the size. 48 and 32 share a padding of 9.8 but not a
    // typography row, and 40 gets the wider 21.8.
    struct Case {
        int size;
        float padding;
        theme::Typography label_row;
    } cases[] = {{48, 9.8f, theme::Typography(7)}, {32, 9.8f, theme::Typography(6)}, {40, 21.8f, theme::Typography(4)}};
    for (const Case& c : cases) {
        Button* b = context.create_element<Button>(root(), "x", ButtonStyle::Primary, c.size);
        EXPECT_NEAR(length_of(b, P::PaddingLeft), c.padding, 1e-4);
        // The height property is the requested size less 2.2, so a button of 48 holds 45.8.
        EXPECT_NEAR(length_of(b, P::Height), c.size - 2.2f, 1e-4);
        EXPECT_FLOAT_EQ(length_of(b->get_label(), P::FontSize), theme::get_typography(c.label_row).font_size);
    }
    Button* b = context.create_element<Button>(root(), "x", ButtonStyle::Primary, 48);
    Rml::Colourb before = colour_of(b, P::BorderTopColor);
    // Style 7 is not among the four in the scheme table. It is stored and returned as given, but
    // the colours of the previous style stay.
    b->apply_button_style(ButtonStyle(7));
    EXPECT_EQ(b->get_button_style(), ButtonStyle(7));
    EXPECT_EQ(colour_of(b, P::BorderTopColor), before);
    IconButton* icon = context.create_element<IconButton>(root(), "icons/Caret.svg", ButtonStyle::Primary, 32);
    EXPECT_FLOAT_EQ(length_of(icon->get_icon(), P::Width), 24);
    PillButton* pill = context.create_element<PillButton>(root(), "", "icons/Caret.svg", ButtonStyle::Primary, 32);
    EXPECT_FLOAT_EQ(length_of(pill->get_icon(), P::Height), 12);
    // With neither text nor icon the pill button creates no child for them, so only its focus
    // border remains. The size is asserted first because the next line indexes the list.
    PillButton* empty = context.create_element<PillButton>(root(), "", "", ButtonStyle::Primary, 32);
    ASSERT_EQ(empty->get_children().size(), 1u);
    EXPECT_EQ(empty->get_children()[0]->get_type_name(), "FocusBorder");
    Image* image = context.create_element<Image>(root(), "a.png");
    EXPECT_EQ(image->get_type_name(), "ImageView");
    Label* plain = context.create_element<Label>(root(), "t", LabelStyle(4));
    // This label style sets no font size on the element itself.
    EXPECT_FALSE(has_local(plain, P::FontSize));
}

TEST_F(WidgetsTest, DisabledButtonRunsNothingAndShowsNoHover) {
    Button* b;
    int presses = 0;
    {
        uitest::Open open(context);
        b = context.create_element<Button>(root(), "<Go>", ButtonStyle::Primary, 48);
        b->add_pressed_callback([&] { ++presses; });
    }
    uitest::process(context);
    click(b);
    EXPECT_EQ(presses, 1);
    {
        uitest::Open open(context);
        b->set_enabled(false);
    }
    // The pointer is moved away first, so the next click has to enter the button again. If it
    // stayed there, no new hover would be due and the hover check below would prove nothing.
    uitest::move_mouse(0, 700);
    click(b);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(b->is_style_enabled("hover"));
    EXPECT_TRUE(b->is_style_enabled("disabled"));
    {
        zephroui::LayoutLock lock(zephroui::layout_mutex());
        // The angle brackets must arrive escaped, so that the layout library shows them as text
        // instead of parsing a tag. The lock is held because the layout element is read directly.
        EXPECT_EQ(b->get_label()->get_base_element()->GetInnerRML(), "&lt;Go&gt;");
    }
}

// Knob travel with 1 ms updates: 740 dp/s.
int updates_until_rest(ContextId context, Toggle* t, float target) {
    // The exact comparison needs the knob to land on its target and not pass it. The result counts
    // updates from 1; 500 is far above the 98 that the longest travel needs, and a knob that never
    // arrives gives -1.
    for (int i = 1; i <= 500; ++i) {
        advance_clock_ms(1);
        uitest::process(context);
        if (t->get_knob_left() == target)
            return i;
    }
    return -1;
}

TEST_F(WidgetsTest, ToggleKnobTravelsAtItsSpeedAndReverses) {
    // The times follow from the speed of 740 dp/s, or 0.74 per update: 28 from 6 to 34 takes 37.8,
    // so 38 updates, and 72 from 8 to 80 takes 97.3, so 98.
    struct Case {
        bool large;
        float from, to;
        int ms;
    } cases[] = {{false, 6, 34, 38}, {true, 8, 80, 98}};
    for (const Case& c : cases) {
        Toggle* t;
        std::vector<std::pair<bool, float>> seen;
        {
            uitest::Open open(context);
            t = context.create_element<Toggle>(root(), c.large);
            t->add_checked_callback([&, t_ptr = &t](bool on) { seen.push_back({on, (*t_ptr)->get_knob_left()}); });
        }
        uitest::process(context);
        EXPECT_EQ(t->get_knob_left(), c.from);
        EXPECT_FLOAT_EQ(length_of(t->get_knob(), P::Left), c.from);
        click(t);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].first);
        EXPECT_EQ(seen[0].second, c.from); // the callback ran before the knob moved
        EXPECT_TRUE(t->is_style_enabled("checked"));
        int n = updates_until_rest(context, t, c.to);
        EXPECT_GE(n, c.ms - 1);
        EXPECT_LE(n, c.ms);
        EXPECT_FLOAT_EQ(length_of(t->get_knob(), P::Left), c.to);
        // Mid-travel reversal.
        click(t);
        // Ten updates cover 7.4, which leaves the small knob at 26.6 and the large one at 72.6.
        for (int i = 0; i < 10; ++i) {
            advance_clock_ms(1);
            uitest::process(context);
        }
        float mid = t->get_knob_left();
        EXPECT_NEAR(mid, c.to - 7.4f, 0.01f);
        click(t);
        // The second click turns the toggle on again, and its callback sees the knob where it was
        // caught, not at either end.
        EXPECT_EQ(seen.back().first, true);
        EXPECT_FLOAT_EQ(seen.back().second, mid);
        // The way back is the same 7.4, so it takes ten updates; a knob that restarted from the
        // far end would need many more.
        EXPECT_EQ(updates_until_rest(context, t, c.to), 10);
    }
}

TEST_F(WidgetsTest, ToggleSetCheckedIsInstantAndSilentAndDisabledIgnoresClicks) {
    Toggle* t;
    int calls = 0;
    {
        uitest::Open open(context);
        t = context.create_element<Toggle>(root(), false);
        t->add_checked_callback([&](bool) { ++calls; });
        t->set_checked(true);
        // The knob is at its end with no clock step and no process() in between.
        EXPECT_EQ(t->get_knob_left(), 34);
        // Setting the value it already has must leave the checked look in place.
        t->set_checked(true);
        EXPECT_EQ(to_color(colour_of(t->get_knob(), P::BackgroundColor)), theme_color(TC::Primary));
        t->set_checked(false);
        EXPECT_EQ(to_color(colour_of(t->get_knob(), P::BackgroundColor)), theme_color(TC::TextDim));
        EXPECT_EQ(to_color(colour_of(t, P::BorderTopColor)), theme_color(TC::BW50));
        t->set_enabled(false);
    }
    // The callback was registered before the three set_checked calls, so a count of zero shows
    // that none of them ran it.
    EXPECT_EQ(calls, 0);
    click(t);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(t->is_checked());
    // The disabled look sets alpha to 128, about half of 255, on the knob and on the border alike.
    EXPECT_EQ(colour_of(t->get_knob(), P::BackgroundColor).alpha, 128);
    EXPECT_EQ(colour_of(t, P::BorderTopColor).alpha, 128);
}

TEST_F(WidgetsTest, IconToggleSwapsItsIconsAndUsesTheSecondaryLookUnchecked) {
    IconToggle* t;
    {
        uitest::Open open(context);
        t = context.create_element<IconToggle>(root(), "icons/Keyboard.svg", "icons/Cont.svg", false);
        // A plain toggle shows TextDim on its unchecked knob; this one shows Secondary.
        EXPECT_EQ(to_color(colour_of(t->get_knob(), P::BackgroundColor)), theme_color(TC::Secondary));
    }
    // Neither icon is ever hidden: the one for the current state has full opacity, the other half,
    // and a click exchanges the two.
    EXPECT_FLOAT_EQ(length_of(t->get_first_icon(), P::Opacity), 1.0f);
    EXPECT_FLOAT_EQ(length_of(t->get_second_icon(), P::Opacity), 0.5f);
    click(t);
    EXPECT_FLOAT_EQ(length_of(t->get_first_icon(), P::Opacity), 0.5f);
    EXPECT_FLOAT_EQ(length_of(t->get_second_icon(), P::Opacity), 1.0f);
}

} // namespace

namespace {

TEST_F(WidgetsTest, HeaderAndFooterBars) {
    uitest::Open open(context);
    auto* header = context.create_element<ConfigHeaderFooter>(root(), true);
    auto* footer = context.create_element<ConfigHeaderFooter>(root(), false);
    // The flag picks the edge: the header has its border at the bottom and square lower corners,
    // the footer has its border at the top and lower corners rounded by 16.
    EXPECT_FLOAT_EQ(length_of(header, P::BorderBottomWidth), 1.1f);
    EXPECT_FALSE(has_local(header, P::BorderBottomLeftRadius));
    EXPECT_FLOAT_EQ(length_of(footer, P::BorderTopWidth), 1.1f);
    EXPECT_FLOAT_EQ(length_of(footer, P::BorderBottomLeftRadius), 16);
    EXPECT_EQ(to_color(colour_of(footer, P::BorderTopColor)), theme_color(TC::BorderSoft));
    ASSERT_EQ(header->get_children().size(), 2u);
    EXPECT_EQ(header->get_children()[0], header->get_left());
    // Navigation visits the left part before the right one, the same order as the children.
    EXPECT_EQ(header->get_navigation_children(), (std::vector<Element*>{header->get_left(), header->get_right()}));
    EXPECT_FLOAT_EQ(length_of(header->get_right(), P::ColumnGap), 8);
}

} // namespace
