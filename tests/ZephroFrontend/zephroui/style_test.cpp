// Styles: every typed setter checked on the style's own map and on what the layout element
// really holds (property id, unit, keyword index as the library reports them).
#include "ui_test_support.h"

#include "zephroui/element.h"

#include "rml/StyleSheetSpecification.h"

#include <functional>

namespace {

using namespace zephroui;
using P = Rml::PropertyId;
using U = Rml::Unit;

// One property a setter should leave behind. Rml::Variant equality compares the stored type as
// well as the value, so a row has to give a float for lengths and numbers, an int for keywords and
// an Rml::String for strings: 10 in place of 10.0f would not match a width.
struct Expect {
    P id;
    U unit;
    Rml::Variant value;
};

class StyleTest : public ::testing::Test {
protected:
    // The context stays open from here until TearDown, so the test bodies can create styles and
    // elements directly, without opening it themselves.
    void SetUp() override {
        context = uitest::make_shown_context();
        context.open();
    }
    void TearDown() override { context.close(); }
    // Adds another child under the root on each call, so a case starts without the properties an
    // earlier case set on its own element.
    Element* fresh() { return context.create_element<Element>(context.get_root_element()); }

    // The property as the style recorded it and as the layout element holds it.
    void expect(Element* e, const Expect& x) {
        auto it = e->get_property_map().find(x.id);
        // A fatal assertion returns only from this helper, and the calling test goes on with its
        // next expectation. It has to come before the lines that dereference the iterator.
        ASSERT_NE(it, e->get_property_map().end()) << Rml::StyleSheetSpecification::GetPropertyName(x.id);
        EXPECT_EQ(it->second.unit, x.unit) << Rml::StyleSheetSpecification::GetPropertyName(x.id);
        EXPECT_TRUE(it->second.value == x.value)
            << Rml::StyleSheetSpecification::GetPropertyName(x.id) << " = " << it->second.ToString();
        // Null unless the element itself has a value. Inherited and default values do not count,
        // so a setter that filled only the style's map would be caught here.
        const Rml::Property* local = e->get_base_element()->GetLocalProperty(x.id);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->unit, x.unit);
        EXPECT_TRUE(local->value == x.value) << local->ToString();
    }

    ContextId context;
};

TEST_F(StyleTest, FreshBareStyleIsEmptyAndDisplaysAsBlock) {
    // Made by the context with no layout element behind it, so its own map and getters are all
    // there is to check.
    Style* style = context.create_style();
    EXPECT_FALSE(style->is_element());
    EXPECT_TRUE(style->get_property_map().empty());
    // The map has no display entry, yet the getter answers Block. The remembered value starts at
    // 1, the same number the keyword rows below expect for block.
    EXPECT_EQ(style->get_display(), Display::Block);
    EXPECT_EQ(style->get_remembered_display(), 1);
    // 0x40000000 is bit 30 of the id, which has to be clear on a style that is not an element.
    EXPECT_EQ(style->get_resource_id().id & 0x40000000u, 0u);
}

TEST_F(StyleTest, SettersWriteTheLibrarysValues) {
    struct Case {
        const char* label;
        // Takes a Style&, so the same call can run on an element and on a bare style.
        std::function<void(Style&)> set;
        std::vector<Expect> expected;
    };
    // The colour of theme::Color::Primary at full alpha, used for the four border sides. The
    // explicit alpha rows keep its red, green and blue. An alpha of 300 is cut to eight bits, 300
    // - 256 = 44, and an alpha of 0 is taken as given rather than as a request for the default.
    const Rml::Colourb primary(29, 93, 226, 255);
    // Keyword rows hold the library's index, except font weight, which carries the weight itself.
    // For an unknown enum value the setters listed here fall back to a keyword: overflow 9 becomes
    // visible, tab index 7 none, display 20 block. An unknown length unit keeps its number and
    // gets the unit UNKNOWN. The plain flex setter writes keyword 0 as the basis, while the one
    // with a basis writes a length.
    const std::vector<Case> cases = {
        {"width px", [](Style& s) { s.set_width(10, Unit::Px); }, {{P::Width, U::PX, 10.0f}}},
        {"width dp", [](Style& s) { s.set_width(10, Unit::Dp); }, {{P::Width, U::DP, 10.0f}}},
        {"width percent", [](Style& s) { s.set_width(50, Unit::Percent); }, {{P::Width, U::PERCENT, 50.0f}}},
        {"width with unit 7 has no unit", [](Style& s) { s.set_width(10, Unit(7)); }, {{P::Width, U::UNKNOWN, 10.0f}}},
        {"width auto", [](Style& s) { s.set_width_auto(); }, {{P::Width, U::KEYWORD, 0}}},
        {"position absolute is index 2", [](Style& s) { s.set_position(Position::Absolute); }, {{P::Position, U::KEYWORD, 2}}},
        {"position relative is index 1", [](Style& s) { s.set_position(Position::Relative); }, {{P::Position, U::KEYWORD, 1}}},
        {"flex direction column is index 2",
         [](Style& s) { s.set_flex_direction(FlexDirection::Column); },
         {{P::FlexDirection, U::KEYWORD, 2}}},
        {"flex direction row-reverse is index 1",
         [](Style& s) { s.set_flex_direction(FlexDirection::RowReverse); },
         {{P::FlexDirection, U::KEYWORD, 1}}},
        {"overflow 9 writes visible on both axes",
         [](Style& s) { s.set_overflow(Overflow(9)); },
         {{P::OverflowX, U::KEYWORD, 0}, {P::OverflowY, U::KEYWORD, 0}}},
        {"tab index 7 writes none", [](Style& s) { s.set_tab_index(TabIndex(7)); }, {{P::TabIndex, U::KEYWORD, 0}}},
        {"justify content 9 writes flex-start",
         [](Style& s) { s.set_justify_content(JustifyContent(9)); },
         {{P::JustifyContent, U::KEYWORD, 0}}},
        {"space-evenly",
         [](Style& s) { s.set_justify_content(JustifyContent::SpaceEvenly); },
         {{P::JustifyContent, U::KEYWORD, 5}}},
        {"cursor none is the empty string",
         [](Style& s) { s.set_cursor(Cursor::None); },
         {{P::Cursor, U::STRING, Rml::String()}}},
        {"cursor pointer", [](Style& s) { s.set_cursor(Cursor::Pointer); }, {{P::Cursor, U::STRING, Rml::String("pointer")}}},
        {"theme colour keeps its alpha",
         [](Style& s) { s.set_background_color_theme(theme::Color::PrimaryA50); },
         {{P::BackgroundColor, U::COLOUR, Rml::Colourb(29, 93, 226, 128)}}},
        {"theme colour alpha 0",
         [](Style& s) { s.set_background_color_theme(theme::Color::Primary, 0); },
         {{P::BackgroundColor, U::COLOUR, Rml::Colourb(29, 93, 226, 0)}}},
        {"theme colour alpha 300 is 44",
         [](Style& s) { s.set_background_color_theme(theme::Color::Primary, 300); },
         {{P::BackgroundColor, U::COLOUR, Rml::Colourb(29, 93, 226, 44)}}},
        {"border colour theme on four sides",
         [](Style& s) { s.set_border_color_theme(theme::Color::Primary); },
         {{P::BorderTopColor, U::COLOUR, primary},
          {P::BorderBottomColor, U::COLOUR, primary},
          {P::BorderLeftColor, U::COLOUR, primary},
          {P::BorderRightColor, U::COLOUR, primary}}},
        {"inset",
         [](Style& s) { s.set_inset(3, Unit::Dp); },
         {{P::Top, U::DP, 3.0f}, {P::Left, U::DP, 3.0f}, {P::Right, U::DP, 3.0f}, {P::Bottom, U::DP, 3.0f}}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {{P::MarginLeft, U::KEYWORD, 0},
          {P::MarginTop, U::KEYWORD, 0},
          {P::MarginRight, U::KEYWORD, 0},
          {P::MarginBottom, U::KEYWORD, 0}}},
        {"flex",
         [](Style& s) { s.set_flex(1, 0); },
         {{P::FlexGrow, U::NUMBER, 1.0f}, {P::FlexShrink, U::NUMBER, 0.0f}, {P::FlexBasis, U::KEYWORD, 0}}},
        {"flex with basis",
         [](Style& s) { s.set_flex_with_basis(2, 1, 30, Unit::Percent); },
         {{P::FlexGrow, U::NUMBER, 2.0f}, {P::FlexShrink, U::NUMBER, 1.0f}, {P::FlexBasis, U::PERCENT, 30.0f}}},
        {"font weight carries the weight", [](Style& s) { s.set_font_weight(700); }, {{P::FontWeight, U::KEYWORD, 700}}},
        {"typography row 0",
         [](Style& s) { s.set_typography(theme::Typography(0)); },
         {{P::FontSize, U::DP, 68.0f},
          {P::LetterSpacing, U::DP, 4.76f},
          {P::LineHeight, U::DP, 68.0f},
          {P::FontWeight, U::KEYWORD, 700},
          {P::FontStyle, U::KEYWORD, 0}}},
        {"focusable false", [](Style& s) { s.set_focusable(false); }, {{P::Focus, U::KEYWORD, 0}}},
        {"nav auto", [](Style& s) { s.set_nav_auto(NavDirection::Down); }, {{P::NavDown, U::KEYWORD, 1}}},
        {"nav none", [](Style& s) { s.set_nav_none(NavDirection::Left); }, {{P::NavLeft, U::KEYWORD, 0}}},
        {"nav manual",
         [](Style& s) { s.set_nav_manual(NavDirection::Up, "#other"); },
         {{P::NavUp, U::STRING, Rml::String("#other")}}},
        {"white space pre-line", [](Style& s) { s.set_white_space(WhiteSpace::PreLine); }, {{P::WhiteSpace, U::KEYWORD, 4}}},
        {"display 20 writes block", [](Style& s) { s.set_display(Display(20)); }, {{P::Display, U::KEYWORD, 1}}},
        {"opacity", [](Style& s) { s.set_opacity(0.25f); }, {{P::Opacity, U::NUMBER, 0.25f}}},
        {"font family", [](Style& s) { s.set_font_family("Chiaro"); }, {{P::FontFamily, U::STRING, Rml::String("Chiaro")}}},
        {"gap", [](Style& s) { s.set_gap(4, Unit::Dp); }, {{P::RowGap, U::DP, 4.0f}, {P::ColumnGap, U::DP, 4.0f}}},
        {"pointer events none", [](Style& s) { s.set_pointer_events(PointerEvents::None); }, {{P::PointerEvents, U::KEYWORD, 0}}},
        {"drag clone", [](Style& s) { s.set_drag(Drag::Clone); }, {{P::Drag, U::KEYWORD, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new element per row, so a property left by an earlier row cannot stand in for one this
        // setter failed to write.
        Element* e = fresh();
        c.set(*e);
        for (const Expect& x : c.expected)
            expect(e, x);
        // The same setter on a style without a layout element. expect() cannot be used because it
        // asks the element for its local property, so only the map is compared.
        Style* bare = context.create_style();
        c.set(*bare);
        for (const Expect& x : c.expected) {
            auto it = bare->get_property_map().find(x.id);
            // This assertion sits in the test body, so a failure ends the whole table, whereas one
            // inside expect() lets the remaining checks run.
            ASSERT_NE(it, bare->get_property_map().end());
            EXPECT_TRUE(it->second.value == x.value && it->second.unit == x.unit);
        }
    }
}

TEST_F(StyleTest, OutOfRangeValuesThatAreIgnoredChangeNothing) {
    // These setters write nothing for an unknown value, unlike the ones above that fall back to a
    // keyword. Position(2) is unknown even though Position::Absolute is written as index 2: the
    // enum's own numbers are not the library's.
    const std::vector<std::pair<const char*, std::function<void(Style&)>>> ignored = {
        {"position 2", [](Style& s) { s.set_position(Position(2)); }},
        {"font style 5", [](Style& s) { s.set_font_style(FontStyle(5)); }},
        {"flex direction 4", [](Style& s) { s.set_flex_direction(FlexDirection(4)); }},
        {"cursor 2", [](Style& s) { s.set_cursor(Cursor(2)); }},
        {"pointer events 3", [](Style& s) { s.set_pointer_events(PointerEvents(3)); }},
        {"visibility 2", [](Style& s) { s.set_visibility(Visibility(2)); }},
        {"nav direction 4", [](Style& s) { s.set_nav_auto(NavDirection(4)); }},
        {"nav direction 5 manual", [](Style& s) { s.set_nav_manual(NavDirection(5), "#x"); }},
    };
    for (const auto& [label, set] : ignored) {
        SCOPED_TRACE(label);
        // A bare style starts with an empty map, so a single stray write is enough to fail the
        // check.
        Style* style = context.create_style();
        set(*style);
        EXPECT_TRUE(style->get_property_map().empty());
    }
}

TEST_F(StyleTest, DisplayHideAndUnhide) {
    Style* s = context.create_style();
    s->set_display(Display(20));
    // The raw 20 is remembered although block is what gets written. Hiding and unhiding sends that
    // 20 through the same fallback, so the map ends with keyword 1 again.
    EXPECT_EQ(s->get_remembered_display(), 20);
    EXPECT_EQ(s->get_display(), Display::Block);
    s->hide();
    s->unhide();
    EXPECT_EQ(s->get_property_map().at(P::Display).Get<int>(), 1);

    s = context.create_style();
    s->set_display(Display::Flex);
    // Setting None must not replace the remembered value. It stays Flex, and that is what unhide()
    // brings back.
    s->set_display(Display::None);
    EXPECT_EQ(s->get_remembered_display(), int(Display::Flex));
    s->unhide();
    EXPECT_EQ(s->get_display(), Display::Flex);

    s = context.create_style();
    // Hiding a style that never had a display leaves the remembered value at its initial 1, so a
    // later unhide has something to restore.
    s->hide();
    EXPECT_EQ(s->get_display(), Display::None);
    EXPECT_EQ(s->get_remembered_display(), 1);

    Element* e = fresh();
    e->set_display(Display::InlineBlock);
    e->hide();
    // The second hide finds the element already at None. If it remembered that, unhide() would
    // restore None instead of InlineBlock.
    e->hide();
    e->unhide();
    expect(e, {P::Display, U::KEYWORD, int(Display::InlineBlock)});
}

TEST_F(StyleTest, TransformPrimitivesKeepTheOrderTheirKindsWereFirstSet) {
    Element* e = fresh();
    e->set_rotation(90);
    e->set_translate_2d(5, 0, Unit::Px);
    // The second rotation replaces the value in the slot the first one took, so the list is rotate
    // 45, then translate 5, with two entries. Appending it would give three, and moving it to the
    // end would change the result, since transforms are applied in list order.
    e->set_rotation(45);
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(P::Transform);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->unit, U::TRANSFORM);
    // The primitives are reached through a shared pointer held by the property, which is checked
    // for null before use.
    auto t = p->Get<Rml::TransformPtr>();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetPrimitives().size(), 2u);
    EXPECT_EQ(t->GetPrimitives()[0].type, Rml::TransformPrimitive::ROTATE2D);
    EXPECT_EQ(t->GetPrimitives()[0].values[0].number, 45.0f);
    EXPECT_EQ(t->GetPrimitives()[1].type, Rml::TransformPrimitive::TRANSLATE2D);
    EXPECT_EQ(t->GetPrimitives()[1].values[0].number, 5.0f);
}

TEST_F(StyleTest, NavTargetNamesTheTargetsId) {
    Element* a = fresh();
    Element* b = fresh();
    // The target is stored as text, "#" followed by b's id, and not as a pointer to the element.
    a->set_nav(NavDirection::Left, b);
    expect(a, {P::NavLeft, U::STRING, Rml::String("#" + b->get_id())});
}

TEST_F(StyleTest, SettingTwiceKeepsOneEntryAndClearingAbsentDoesNothing) {
    Element* e = fresh();
    e->set_height(1, Unit::Px);
    // The same property id is written again, so the map keeps one entry with the newer 2 px.
    e->set_height(2, Unit::Px);
    EXPECT_EQ(e->get_property_map().count(P::Height), 1u);
    expect(e, {P::Height, U::PX, 2.0f});
    // Taken while height is still set, so clearing the absent opacity can be seen to leave the
    // other entries alone.
    size_t size = e->get_property_map().size();
    e->clear_property(P::Opacity);
    EXPECT_EQ(e->get_property_map().size(), size);
    // Clearing has to reach both places: the entry leaves the map and the layout element loses its
    // local value.
    e->clear_property(P::Height);
    EXPECT_EQ(e->get_property_map().count(P::Height), 0u);
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Height), nullptr);
}

TEST_F(StyleTest, LengthsLayOutInTheLibrary) {
    Element* e = fresh();
    e->set_position(Position::Absolute);
    e->set_left(10, Unit::Px);
    // Given in dp and read back below as 20, so this context lays out one pixel per dp.
    e->set_top(20, Unit::Dp);
    e->set_width(50, Unit::Percent);
    e->set_height(30, Unit::Px);
    // Padding lies inside the given size. The client height stays 30, of which 5 + 5 is padding
    // and 20 is left for content.
    e->set_padding(5, Unit::Px);
    // Positions and sizes are results of layout, so they can be read only after an update has run.
    uitest::update();
    EXPECT_FLOAT_EQ(e->get_absolute_left(), 10);
    EXPECT_FLOAT_EQ(e->get_absolute_top(), 20);
    EXPECT_FLOAT_EQ(e->get_client_width(), 640) << "border-box: 50% of 1280 includes the padding";
    EXPECT_FLOAT_EQ(e->get_client_height(), 30);
}

} // namespace
