// The settings page frame, the option rows and the options page, headless, over real stores
// whose files live in a scratch app folder.
#include "menus_test_support.h"

#include "zephromenus/config_options.h"
#include "zephroui/widgets/modal.h"

#include <fstream>

namespace {

using namespace zephroui;
using namespace menustest;
using zephro::config::Config;
using zephro::config::ConfigValue;
using P = Rml::PropertyId;

class ConfigPageTest : public ::testing::Test {
protected:
    // The app folder is made before a test builds its store, because a store that saves writes its
    // JSON file there.
    void SetUp() override {
        folder = make_app_folder("page");
        context = uitest::make_shown_context();
    }
    void TearDown() override { widgettest::retire(context); }

    // Creates an element under the root of the context and forwards the remaining arguments to its
    // constructor. The context is open just for this call, so a test can run a frame straight
    // after it.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        uitest::Open open(context);
        return context.create_element<T>(context.get_root_element(), std::forward<Args>(args)...);
    }
    // One pass of the interface. Changes queued in a store reach the widgets here, so tests call
    // it between a change and the check of its effect.
    void frame() {
        uitest::process(context);
        uitest::update();
    }

    std::filesystem::path folder;
    ContextId context;
};

TEST_F(ConfigPageTest, FrameShowsOnlyTheBodyUntilBarsAreShown) {
    ConfigPage* page = make<ConfigPage>(0u);
    frame();
    EXPECT_FALSE(displayed(page->get_header()));
    EXPECT_FALSE(displayed(page->get_footer()));
    EXPECT_TRUE(displayed(page->get_body()));
    EXPECT_EQ(widgettest::length_of(page, P::BorderBottomLeftRadius), 16.0f);

    // The checks from here on read properties right after the calls, without a frame between them,
    // so showing and hiding must take effect at once.
    uitest::Open open(context);
    // The bottom corners belong to whatever is lowest: the page is rounded by 16 while it has no
    // footer, and square once the footer, with its own rounded corners, is shown. Hiding the
    // footer must give the rounding back.
    EXPECT_EQ(page->show_footer(), page->get_footer());
    EXPECT_TRUE(displayed(page->get_footer()));
    EXPECT_EQ(widgettest::length_of(page, P::BorderBottomLeftRadius), 0.0f);
    EXPECT_EQ(widgettest::length_of(page, P::BorderBottomRightRadius), 0.0f);
    page->hide_footer();
    EXPECT_FALSE(displayed(page->get_footer()));
    EXPECT_EQ(widgettest::length_of(page, P::BorderBottomRightRadius), 16.0f);
    page->show_header();
    EXPECT_TRUE(displayed(page->get_header()));
    page->hide_header();
    EXPECT_FALSE(displayed(page->get_header()));

    // Header and footer differ in the edge of their border and the footer's rounded corners.
    EXPECT_EQ(widgettest::length_of(page->get_header(), P::BorderBottomWidth), 1.1f);
    // The header leaves its top border unset instead of setting it to zero, hence the test for a
    // local property and not for a length.
    EXPECT_FALSE(widgettest::has_local(page->get_header(), P::BorderTopWidth));
    EXPECT_EQ(widgettest::length_of(page->get_footer(), P::BorderTopWidth), 1.1f);
    EXPECT_EQ(widgettest::length_of(page->get_footer(), P::BorderBottomLeftRadius), 16.0f);
    // The columns share the width.
    ConfigBody* body = page->get_body();
    EXPECT_EQ(body->get_left()->get_children().size(), 0u);
    EXPECT_EQ(widgettest::length_of(body->get_left(), P::PaddingTop), 16.0f);
}

// A store with every kind of row and the edge cases of each.
void add_rows(Config& c) {
    // Tests reach the rows by their position in this list, from 0 for choice to 7 for stray.
    // Inserting an option in the middle shifts those numbers and the table of expected rows.
    c.add_enum_option("choice", "Choice", "Pick <b>one</b>.", {{0, "A"}, {1, "B"}, {2, "C"}}, 1);
    c.add_percent_number_option("percent", "Percent", "", 25.0);
    // Two decimals are asked for here, so the value 1.5 must be displayed as 1.50.
    c.add_number_option("fine", "Fine", "", 0.0, 10.0, 0.01, 2, false, 1.5);
    c.add_string_option("text", "Text", "", "hello");
    c.add_bool_option("flag", "Flag", "", true);
    c.add_number_option("untitled", "", "", 0.0, 10.0, 1, 0, false, 3);
    // The last argument hides the option from the start. It still gets a row, which is neither
    // displayed nor enabled.
    c.add_bool_option("secret", "Secret", "", false, true);
    // The default 7 matches neither choice, so the radio must report index 2, one past its last
    // option.
    c.add_enum_option("stray", "Stray", "", {{0, "X"}, {1, "Y"}}, 7);
}

TEST_F(ConfigPageTest, RowsFollowTheSchemaWithTheirKindAndEdgeCases) {
    Config store("Rows", "rows", false);
    add_rows(store);
    // Set before the page exists, so the page has to pick it up while building its rows and not
    // through a later update.
    store.set_enum_value_disabled("choice", 2, true);
    ConfigPageOptionsMenu* page = make<ConfigPageOptionsMenu>(&store, true);
    frame();
    const auto& rows = page->get_rows();
    // Stops the test on a wrong count, since the loop below uses the row number as an index into
    // the table of cases.
    ASSERT_EQ(rows.size(), 8u);

    struct Case {
        const char* id;
        const char* type;
        bool shown;
        const char* name;
    };
    const Case cases[] = {
        {"choice", "ConfigOptionEnum", true, "Choice"},  {"percent", "ConfigOptionNumber", true, "Percent"},
        {"fine", "ConfigOptionNumber", true, "Fine"},    {"text", "ConfigOptionString", true, "Text"},
        {"flag", "ConfigOptionBool", true, "Flag"},      {"untitled", "ConfigOptionNumber", true, ""},
        {"secret", "ConfigOptionBool", false, "Secret"}, {"stray", "ConfigOptionEnum", true, "Stray"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(rows[i]->get_option_id(), cases[i].id);
        EXPECT_EQ(rows[i]->get_option_index(), i);
        EXPECT_EQ(rows[i]->get_type_name(), cases[i].type);
        EXPECT_EQ(displayed(rows[i]), cases[i].shown);
        // A hidden row must also be disabled, so one flag in the table serves both checks.
        EXPECT_EQ(rows[i]->is_enabled(), cases[i].shown);
        EXPECT_EQ(inner(rows[i]->get_name_label()), cases[i].name);
    }
    // An empty name keeps an empty label and drops the row's top padding.
    EXPECT_EQ(widgettest::length_of(rows[5], P::PaddingTop), 0.0f);
    EXPECT_EQ(widgettest::length_of(rows[1], P::PaddingTop), 12.0f);

    auto* choice = static_cast<ConfigOptionEnum*>(rows[0]);
    EXPECT_EQ(choice->get_radio()->get_index(), 1u);
    EXPECT_TRUE(choice->get_radio()->get_options()[0]->is_enabled());
    EXPECT_FALSE(choice->get_radio()->get_options()[2]->is_enabled());
    // A value that matches no choice selects none.
    EXPECT_EQ(static_cast<ConfigOptionEnum*>(rows[7])->get_radio()->get_index(), 2u);
    EXPECT_EQ(inner(static_cast<ConfigOptionNumber*>(rows[1])->get_slider()->get_value_label()), "25%");
    EXPECT_EQ(inner(static_cast<ConfigOptionNumber*>(rows[2])->get_slider()->get_value_label()), "1.50");
    EXPECT_EQ(static_cast<ConfigOptionString*>(rows[3])->get_text_input()->get_text(), "hello");
    EXPECT_TRUE(static_cast<ConfigOptionBool*>(rows[4])->get_toggle()->is_checked());
    // No store with confirmation: no footer.
    EXPECT_EQ(page->get_apply_button(), nullptr);
    EXPECT_FALSE(displayed(page->get_footer()));
}

TEST_F(ConfigPageTest, DisabledOptionsDisableTheirWidgets) {
    Config store("Rows", "rows", false);
    add_rows(store);
    // Disabling happens before the page is made. The fine option is left alone as a control, to
    // show that one disabled option does not affect its neighbours.
    for (const char* id : {"choice", "percent", "text", "flag"})
        store.set_option_disabled(id, true);
    ConfigPageOptionsMenu* page = make<ConfigPageOptionsMenu>(&store, true);
    frame();
    const auto& rows = page->get_rows();
    for (auto* option : static_cast<ConfigOptionEnum*>(rows[0])->get_radio()->get_options())
        EXPECT_FALSE(option->is_enabled());
    EXPECT_FALSE(static_cast<ConfigOptionNumber*>(rows[1])->get_slider()->is_enabled());
    EXPECT_FALSE(static_cast<ConfigOptionString*>(rows[3])->get_text_input()->is_enabled());
    EXPECT_FALSE(static_cast<ConfigOptionBool*>(rows[4])->get_toggle()->is_enabled());
    // Disabled is not hidden: these rows stay on the page and just stop taking input.
    for (int i : {0, 1, 3, 4})
        EXPECT_TRUE(displayed(rows[i])) << i;
    EXPECT_TRUE(static_cast<ConfigOptionNumber*>(rows[2])->get_slider()->is_enabled());
}

TEST_F(ConfigPageTest, ApplyIsEnabledExactlyWhileChangesAreUnapplied) {
    // The last argument turns on confirmation. Edits are then held back until they are applied,
    // and the page gets a footer with an apply button.
    Config store("Confirm", "confirm", true);
    store.add_enum_option("mode", "Mode", "", {{0, "A"}, {1, "B"}}, 0);
    ConfigPageOptionsMenu* page = make<ConfigPageOptionsMenu>(&store, true);
    frame();
    Button* apply = page->get_apply_button();
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(displayed(page->get_footer()));
    EXPECT_FALSE(apply->is_enabled());
    Radio* radio = static_cast<ConfigOptionEnum*>(page->get_rows()[0])->get_radio();
    const std::filesystem::path file = folder / "confirm.json";

    // One action with the state expected after it: whether the button is enabled, and the value
    // the store reports, which stays the old one while an edit waits.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool enabled;
        uint32_t applied;
    };
    // The steps run in order on the same store and build on each other. Going to 1 and back to 0
    // disables the button again, so what counts is a difference from the applied value and not
    // that something was touched. After the first apply the baseline is 1, so choosing 0 is now
    // the edit.
    const Step steps[] = {
        {"edit", [&] { radio->set_index_internal(1, false, true); }, true, 0},
        {"edit back", [&] { radio->set_index_internal(0, false, true); }, false, 0},
        {"edit again", [&] { radio->set_index_internal(1, false, true); }, true, 0},
        {"apply action", [&] { page->process_event(Event::menu_action_event(MenuAction::Apply)); }, false, 1},
        {"edit after apply", [&] { radio->set_index_internal(0, false, true); }, true, 1},
        {"apply button", [&] { widgettest::click(apply); }, false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            // The inner scope closes the context before the frame below runs.
            uitest::Open open(context);
            step.act();
        }
        frame();
        EXPECT_EQ(apply->is_enabled(), step.enabled);
        EXPECT_EQ(std::get<uint32_t>(store.get_option_value("mode")), step.applied);
    }
    // Reads the saved file with a separate JSON parser. The last step applied value 0, and the
    // file holds the key of that choice, A, not its number. The line break comes from print.
    EXPECT_EQ(python("import json,sys; print(json.load(open(sys.argv[1]))['mode'])", file), "A\n");
}

TEST_F(ConfigPageTest, PendingUpdatesReachTheRowsOnTheNextFrame) {
    Config store("Confirm", "pending", true);
    store.add_enum_option("source", "Source", "", {{0, "A"}, {1, "B"}}, 0);
    store.add_enum_option("target", "Target", "first", {{0, "X"}, {1, "Y"}}, 0);
    store.add_number_option("gauge", "Gauge", "", 0, 10, 1, 0, false, 4);
    // The gauge is hidden while source is 1, which lets one case check that a value change on one
    // option hides another.
    store.add_option_hidden_dependency("gauge", "source", std::vector<uint32_t>{1});
    ConfigPageOptionsMenu* page = make<ConfigPageOptionsMenu>(&store, true);
    frame();
    auto* target = static_cast<ConfigOptionEnum*>(page->get_rows()[1]);
    auto* gauge = static_cast<ConfigOptionNumber*>(page->get_rows()[2]);
    {
        uitest::Open open(context);
        // Hovering the target row puts its description in the label. The last case depends on
        // this, because it changes that text while the row is still the hovered one.
        target->process_event(Event::hover_event(true));
    }
    frame();
    EXPECT_EQ(page->get_hovered_option_id(), "target");
    EXPECT_EQ(inner(page->get_description_label()), "first");

    // Pairs a change made to the store alone with a check that the widgets have caught up.
    struct Case {
        const char* kind;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    // The cases share one store and page, so their order matters: the first disables target until
    // the fourth enables it again, and the second hides the gauge until the fifth reverts the
    // change.
    const Case cases[] = {
        {"0 disabled", [&] { store.set_option_disabled("target", true); },
         [&] { return !target->get_radio()->get_options()[0]->is_enabled(); }},
        {"1 hidden", [&] { store.set_option_value("source", uint32_t(1)); }, [&] { return !displayed(gauge); }},
        {"2 value text", [&] { store.set_option_value_description("target", "why"); },
         [&] { return inner(target->get_value_text_label()) == "why"; }},
        {"3 disabled choices",
         [&] {
             // Target is still disabled by the first case. Without this line its first choice
             // would stay disabled and the check could not single out the second.
             store.set_option_disabled("target", false);
             store.set_enum_value_disabled("target", 1, true);
         },
         [&] {
             return target->get_radio()->get_options()[0]->is_enabled() && !target->get_radio()->get_options()[1]->is_enabled();
         }},
        {"4 value",
         [&] {
             // Both edits are thrown away by the revert, so the gauge must end at 4 and not 9, and
             // target at 0. The revert also takes source back from 1 to 0, which is why the gauge
             // has to be visible again.
             store.set_option_value("gauge", 9.0);
             store.set_option_value("target", uint32_t(1));
             store.revert_changes();
         },
         [&] { return gauge->get_slider()->get_value() == 4.0 && target->get_radio()->get_index() == 0 && displayed(gauge); }},
        {"5 description", [&] { store.set_option_description("target", "<b>second</b>"); },
         [&] { return inner(page->get_description_label()) == "<b>second</b>"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.change();
        // The change has only been queued so far. The frame must both deliver it and leave the
        // queue empty.
        EXPECT_FALSE(store.pending_updates.empty());
        frame();
        EXPECT_TRUE(c.shown());
        EXPECT_TRUE(store.pending_updates.empty());
    }
    // Leaving the page empties the description but keeps the hovered id.
    {
        uitest::Open open(context);
        page->process_event(Event::hover_event(false));
    }
    frame();
    EXPECT_EQ(inner(page->get_description_label()), "");
    EXPECT_EQ(page->get_hovered_option_id(), "target");
}

TEST_F(ConfigPageTest, AnUpdateForAnOptionWithoutRowIsReportedAndDropped) {
    Config store("Late", "late", false);
    store.add_bool_option("early", "Early", "", false);
    make<ConfigPageOptionsMenu>(&store, true);
    frame();
    // The page built its rows before this option was added, so the option has no row to receive
    // the update queued on the next line.
    store.add_bool_option("late", "Late", "", false);
    store.set_option_disabled("late", true);
    // Capturing starts right before the frame, so the comparison covers what that frame prints and
    // nothing earlier.
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to update conf option: 'late'\n");
    // An update that cannot be delivered leaves the queue too, so it is not tried and reported
    // again on later frames.
    EXPECT_TRUE(store.pending_updates.empty());
}

TEST_F(ConfigPageTest, DescriptionsAreMarkupOnSettingsTabsAndEscapedForMods) {
    for (bool markup : {true, false}) {
        SCOPED_TRACE(markup);
        Config store("Rows", "rows", false);
        add_rows(store);
        ConfigPageOptionsMenu* page = make<ConfigPageOptionsMenu>(&store, markup);
        {
            uitest::Open open(context);
            // Focus selects the description just as hovering does, which is what keyboard and
            // controller users rely on.
            page->get_rows()[0]->process_event(Event::focus_event(true));
        }
        frame();
        // With markup off, the tags of the same description must appear as literal text.
        EXPECT_EQ(inner(page->get_description_label()), markup ? "Pick <b>one</b>." : "Pick &lt;b&gt;one&lt;/b&gt;.");
    }
}

} // namespace

namespace {

// A page longer than the window, in a tabbed modal as the settings menu shows it: the frame
// stays inside the window, the list scrolls inside it, arrow keys bring every focused row into
// view, and a description that changes the page's layout keeps the list where it was.
TEST(ConfigPageInModal, ALongPageScrollsInsideTheFrameAndFollowsTheFocus) {
    menustest::make_app_folder("longpage");
    zephro::config::Config store("Long", "long", false);
    // Each description is two dots longer than the one before, up to 38 dots on the last row, so
    // the description area changes its layout during the walk through the list.
    for (int i = 0; i < 20; ++i)
        store.add_bool_option("o" + std::to_string(i), "Option " + std::to_string(i),
                              "Description " + std::to_string(i) + std::string(i * 2, '.'), false, false);
    TabbedModal* modal = TabbedModal::create_modal(ModalType::Standard);
    ContextId context = modal->get_context();
    {
        uitest::Open open(context);
        // The callback builds the page but hands nothing back, so the test finds it afterwards as
        // the first child of the modal's body. It captures the store by reference, so the store
        // has to outlive the modal's use of it.
        modal->add_tab(
            "Long", "long",
            [&store](ContextId c, Element* parent) { c.create_element<ConfigPageOptionsMenu>(parent, &store, true); }, nullptr,
            nullptr);
        modal->set_active_tab(0);
        modal->open();
    }
    // This test has no fixture, so it needs its own version of the frame step, tied to the modal's
    // context.
    auto frame = [&] {
        uitest::process(context);
        uitest::update();
    };
    frame();
    frame();
    // The cast gives null if the body holds some other element, and the check after it ends the
    // test before the pointer is used.
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->get_body()->get_children().at(0));
    ASSERT_NE(page, nullptr);
    // Taken before the raw RmlUi elements are read and kept until the test ends.
    LayoutLock lock(layout_mutex());
    // The parent of the rows is the element that scrolls, so its scroll height and offset are the
    // ones to measure.
    Rml::Element* list = page->get_rows().front()->get_base_element()->GetParentNode();
    const float window = float(uitest::layout()->GetDimensions().y);
    EXPECT_LE(page->get_base_element()->GetAbsoluteTop() + page->get_base_element()->GetBox().GetSize().y, window);
    // The content must overflow clearly, here by more than 100, or the scrolling checks below
    // would pass without any scrolling.
    EXPECT_GT(list->GetScrollHeight(), list->GetClientHeight() + 100);
    // The visible range is measured once, before the walk. Rows are compared with this fixed range
    // even after longer descriptions have changed the layout.
    const float view_top = list->GetAbsoluteTop(), view_bottom = view_top + list->GetClientHeight();

    {
        uitest::Open open(context);
        // Gives the first row the focus as the starting point, so the loop begins at row 1 and
        // sends one press of the down key for each further row.
        static_cast<ConfigOptionBool*>(page->get_rows().front())->get_toggle()->focus();
    }
    for (std::size_t i = 1; i < page->get_rows().size(); ++i) {
        uitest::key(Rml::Input::KI_DOWN);
        frame();
        auto* row = static_cast<ConfigOptionBool*>(page->get_rows()[i]);
        Rml::Element* toggle = row->get_toggle()->get_base_element();
        // Ends the test at the first wrong focus, because the later rows would be off as well.
        ASSERT_EQ(uitest::layout()->GetFocusElement(), toggle) << "row " << i;
        const float top = row->get_base_element()->GetAbsoluteTop();
        // The row must lie fully inside the visible range, top and bottom, with half a unit
        // allowed for rounding.
        EXPECT_GE(top, view_top - 0.5f) << "row " << i;
        EXPECT_LE(top + row->get_base_element()->GetBox().GetSize().y, view_bottom + 0.5f) << "row " << i;
        // Rows and options share the same order, so the row number also finds the option whose
        // description should be shown.
        EXPECT_EQ(inner(page->get_description_label()), store.get_option(i).description) << "row " << i;
    }
    // The largest possible offset is the scroll height minus the visible height. With the last row
    // focused, the list must be within 20 of it.
    EXPECT_GT(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight() - 20.0f);
    widgettest::retire(context);
}

} // namespace
