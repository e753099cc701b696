// Elements: construction, tree, enabled state, conditional styles, text escaping, apply_style's
// writes, input values and navigation candidates, on real layout elements.
#include "ui_test_support.h"

#include "zephroui/element.h"

#include <cmath>
#include <limits>

namespace {

using namespace zephroui;
using P = Rml::PropertyId;

// Stores copies of received events so that tests can check their number, their order and the data
// they carry.
class Recorder : public Element {
public:
    using Element::Element;
    void process_event(const Event& e) override { events.push_back(e); }
    std::vector<Event> events;
};

// Feeds a chosen value into the inherited conversions: get_input_value_u32 and
// get_input_value_float are not overridden and work on what get_input_value returns.
class Valued : public Element {
public:
    using Element::Element;
    ElementValue get_input_value() override { return value; }
    // Holds no value at first; std::monostate converts to 0 in both conversions.
    ElementValue value = std::monostate{};
};

// Each test gets its own context, open for the whole test body, because creating elements and
// changing their text or styles needs an open one. TearDown closes it so that the next test starts
// with none open from here.
class ElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = uitest::make_shown_context();
        context.open();
        root = context.get_root_element();
    }
    void TearDown() override { context.close(); }
    ContextId context;
    Document* root = nullptr;
};

// Each default must be present twice, in the element's own property map and as a local property of
// the layout element. The root's layout element is the document, so the new element's layout
// parent is the document itself.
TEST_F(ElementTest, NewElementIsABorderBoxBlockOnBothSides) {
    Element* e = context.create_element<Element>(root);
    EXPECT_EQ(e->get_property_map().at(P::Display).Get<int>(), int(Display::Block));
    EXPECT_EQ(e->get_property_map().at(P::BoxSizing).Get<int>(), 1);
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Display)->Get<int>(), int(Display::Block));
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::BoxSizing)->Get<int>(), 1);
    EXPECT_EQ(e->get_base_element()->GetParentNode(), context.get_document());
    EXPECT_EQ(root->get_children().back(), e);
    EXPECT_EQ(e->get_parent(), root);
}

// The list from get_children and the layout tree can disagree. A child of a text holder is
// attached in the layout but not listed, so clear_children does not find it. A child made under
// the shim is listed by the shim and not by the root, although both stand on the same document.
TEST_F(ElementTest, ChildrenOfTextHoldersAndShims) {
    Element* text = context.create_element<Element>(root, 0u, std::string("div"), true);
    Element* inner = context.create_element<Element>(text);
    EXPECT_EQ(inner->get_base_element()->GetParentNode(), text->get_base_element());
    EXPECT_TRUE(text->get_children().empty());
    text->clear_children();
    EXPECT_EQ(get_element_from_current_context(inner->get_resource_id()), inner) << "survives clear_children";

    Element* shim = get_element_from_current_context(ResourceId{0x00100000u});
    ASSERT_TRUE(shim->get_is_shim());
    // Taken before the shim gets its child, to show that the root's list keeps its length.
    size_t root_children = root->get_children().size();
    Element* loose = context.create_element<Element>(shim);
    EXPECT_EQ(root->get_children().size(), root_children);
    EXPECT_EQ(shim->get_children().back(), loose);
    EXPECT_EQ(loose->get_base_element()->GetParentNode(), context.get_document());

    // Replacing the text holder's markup destroys the inner layout element; the element notices.
    text->set_text("gone");
    // The text is written during this pass, so the inner layout element is lost here and not at
    // set_text. The Element object outlives it and reports a null base element from then on.
    context.process_updates();
    EXPECT_EQ(inner->get_base_element(), nullptr);
    inner->set_width(5, Unit::Px); // recorded, nothing to write into
    root->remove_child(text->get_resource_id(), true);
}

TEST_F(ElementTest, RemoveChildAndSetParent) {
    Element* a = context.create_element<Element>(root);
    Element* b = context.create_element<Element>(a);
    // An id that is not among the children gives false and is no fatal error.
    EXPECT_FALSE(a->remove_child(ResourceId{0x40100FFFu}, true));
    // With false the child leaves the list but is not destroyed: its handle still resolves and its
    // layout element stays under the old parent.
    EXPECT_TRUE(a->remove_child(b->get_resource_id(), false));
    EXPECT_TRUE(a->get_children().empty());
    EXPECT_EQ(get_element_from_current_context(b->get_resource_id()), b);
    EXPECT_EQ(b->get_base_element()->GetParentNode(), a->get_base_element()) << "still attached";

    Element* orphan = context.create_element<Element>(nullptr);
    orphan->set_parent(a);
    EXPECT_EQ(orphan->get_parent(), nullptr) << "an element without a parent does nothing";
    EXPECT_EQ(orphan->get_base_element()->GetParentNode(), nullptr);

    Element* c = context.create_element<Element>(root);
    Element* moved = context.create_element<Element>(a);
    // A move changes three places together: the old parent's list, the new parent's list and the
    // layout tree. The checks below cover each, since updating just one would leave them
    // contradicting each other.
    moved->set_parent(c);
    EXPECT_EQ(moved->get_parent(), c);
    EXPECT_EQ(c->get_children().back(), moved);
    EXPECT_TRUE(std::find(a->get_children().begin(), a->get_children().end(), moved) == a->get_children().end());
    EXPECT_EQ(moved->get_base_element()->GetParentNode(), c->get_base_element());
}

// An element is enabled when its own flag and those of its ancestors are all on. Enable events go
// out when this combined state changes, and just to elements whose mask has the Enable bit; the
// one with mask 0u still gets the "disabled" attribute but no event.
TEST_F(ElementTest, EnabledStatePropagatesWithEnableEvents) {
    const uint32_t enable = event_bit(EventType::Enable);
    Recorder* parent = context.create_element<Recorder>(root, enable);
    Recorder* child = context.create_element<Recorder>(parent, enable);
    Recorder* grandchild = context.create_element<Recorder>(child, enable);
    Recorder* deaf = context.create_element<Recorder>(parent, 0u);
    parent->set_enabled(false);
    for (Element* e : {static_cast<Element*>(parent), static_cast<Element*>(child), static_cast<Element*>(grandchild),
                       static_cast<Element*>(deaf)})
        EXPECT_TRUE(e->get_base_element()->HasAttribute("disabled"));
    for (Recorder* r : {parent, child, grandchild}) {
        ASSERT_EQ(r->events.size(), 1u);
        EXPECT_EQ(r->events[0].type, EventType::Enable);
        EXPECT_FALSE(std::get<EventEnable>(r->events[0].variant).active);
    }
    EXPECT_TRUE(deaf->events.empty());
    parent->set_enabled(false);
    EXPECT_EQ(parent->events.size(), 1u) << "no change, no event";

    // is_enabled gives the combined state, false because of the parent, while get_enabled_flag
    // gives the child's own flag, which is still true.
    EXPECT_FALSE(child->is_enabled());
    EXPECT_TRUE(child->get_enabled_flag());
    // The child is already disabled through its parent, so clearing its own flag changes nothing
    // visible and sends nothing. When the parent comes back, child and grandchild stay disabled
    // and their event counts stay at 1.
    child->set_enabled(false);
    parent->set_enabled(true);
    EXPECT_TRUE(child->get_disabled()) << "its own flag keeps it disabled";
    EXPECT_TRUE(child->get_base_element()->HasAttribute("disabled"));
    EXPECT_FALSE(parent->get_base_element()->HasAttribute("disabled"));
    EXPECT_EQ(child->events.size(), 1u);
    EXPECT_EQ(grandchild->events.size(), 1u);
    // The last obstacle goes away here, so the grandchild becomes enabled and receives its second
    // event, this time with active true.
    child->set_enabled(true);
    EXPECT_FALSE(grandchild->get_base_element()->HasAttribute("disabled"));
    ASSERT_EQ(grandchild->events.size(), 2u);
    EXPECT_TRUE(std::get<EventEnable>(grandchild->events[1].variant).active);
}

// A style keeps a count of its states that are not yet active and applies at 0. Here it needs
// hover and focus: hover is on already when the style is added, so the count starts at 1, and
// focus brings it to 0.
TEST_F(ElementTest, ConditionalStylesApplyWhileAllTheirStatesAreActive) {
    Element* e = context.create_element<Element>(root);
    e->set_width(10, Unit::Px);
    Style* s = context.create_style();
    s->set_width(20, Unit::Px);
    s->set_height(7, Unit::Px);
    e->set_style_enabled("hover", true);
    e->add_style(s, {"hover", "focus"});
    EXPECT_EQ(e->get_style_missing_states(0), 1u);
    e->set_style_enabled("focus", true);
    EXPECT_EQ(e->get_style_missing_states(0), 0u);
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Width)->Get<float>(), 20.0f) << "applied after the own properties";
    // The counter of layout writes is compared before and after, because reading the property back
    // could not tell a repeated write from none.
    uint64_t writes = layout_property_writes();
    e->set_style_enabled("focus", true);
    EXPECT_EQ(layout_property_writes(), writes) << "enabling an active state again re-applies nothing";
    // Losing a state does not undo the style. The element's own properties are written again,
    // which restores width 10, but it has no height of its own, so the style's 7 remains in the
    // layout.
    e->set_style_enabled("hover", false);
    EXPECT_EQ(e->get_style_missing_states(0), 1u);
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Width)->Get<float>(), 10.0f) << "the own width is written again";
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Height)->Get<float>(), 7.0f) << "left in place";
    EXPECT_EQ(e->get_property_map().count(P::Height), 0u) << "nothing goes into the own map";

    Style* always = context.create_style();
    always->set_opacity(0.5f);
    // An empty state list leaves nothing missing, so the style applies without any state being
    // enabled.
    e->add_style(always, std::vector<std::string_view>{});
    e->apply_styles();
    EXPECT_EQ(e->get_base_element()->GetLocalProperty(P::Opacity)->Get<float>(), 0.5f);
}

// The style holds four properties, and three are written the first time: width, background colour
// and translation. Display already equals the element's default, so it is skipped, and a second
// apply writes nothing.
TEST_F(ElementTest, ApplyStyleWritesOnlyWhatDiffers) {
    Element* e = context.create_element<Element>(root);
    Style* s = context.create_style();
    s->set_width(20, Unit::Px);
    s->set_background_color({1, 2, 3, 4});
    s->set_translate_2d(1, 2, Unit::Px);
    s->set_display(Display::Block); // the element already holds it
    uint64_t before = layout_property_writes();
    e->apply_style(s);
    EXPECT_EQ(layout_property_writes() - before, 3u);
    before = layout_property_writes();
    e->apply_style(s);
    EXPECT_EQ(layout_property_writes() - before, 0u);
    // The comparison includes the unit, so 20 dp is not taken for 20 px. The counter was last read
    // before the previous apply, which wrote nothing, so the difference of 1 belongs to this
    // change alone.
    s->set_width(20, Unit::Dp); // same number, other unit
    e->apply_style(s);
    EXPECT_EQ(layout_property_writes() - before, 1u);

    // A value from a matching style-sheet rule counts as the local value.
    Element* marked = context.create_element<Element>(root);
    marked->set_attribute("class", "zephro-test-marker");
    Style* same = context.create_style();
    same->set_background_color_theme(theme::Color::PrimaryA50);
    // The class was just set, so a layout update runs first to let the style sheet's rule take
    // effect on the element before the values are compared.
    uitest::update();
    before = layout_property_writes();
    marked->apply_style(same);
    EXPECT_EQ(layout_property_writes() - before, 0u);
}

// Markup characters and double quotes become entities and a newline becomes a line break element,
// while apostrophes and carriage returns pass through unchanged.
TEST_F(ElementTest, TextIsEscapedByteByByte) {
    Element* e = context.create_element<Element>(root, 0u, std::string("div"), true);
    const std::pair<const char*, const char*> cases[] = {
        {"a<b", "a&lt;b"},           {"a&b", "a&amp;b"}, {"a>b", "a&gt;b"},        {"say \"hi\"", "say &quot;hi&quot;"},
        {"one\ntwo", "one<br/>two"}, {"it's", "it's"},   {"cr\rhere", "cr\rhere"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escape_text(in), out) << in;
    // Created without the text flag, this element does not take text, so it still has no child
    // nodes after the pass.
    Element* plain = context.create_element<Element>(root);
    plain->set_text("ignored");
    e->set_text("x < y\nz");
    context.process_updates();
    EXPECT_EQ(plain->get_base_element()->GetNumChildren(), 0);
    EXPECT_EQ(e->get_base_element()->GetNumChildren(), 3) << "text, <br/>, text";
}

// Floating values go through a signed 64-bit integer and keep its low 32 bits. So -1.5 truncates
// to -1, which gives 4294967295, and 4294967301, which is 2^32 + 5, gives 5. Out-of-range values
// saturate first: the largest 64-bit value has all low bits set, the most negative has none.
TEST_F(ElementTest, InputValuesConvertWithoutUndefinedBehaviour) {
    Valued* v = context.create_element<Valued>(root);
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        ElementValue value;
        uint32_t u32;
        float f;
    };
    const Case cases[] = {
        {-1.5f, 4294967295u, -1.5f},
        {3.9, 3u, 3.9f},
        {std::monostate{}, 0u, 0.0f},
        {uint32_t(4000000000u), 4000000000u, 4.0e9f},
        {1e30f, 0xFFFFFFFFu, 1e30f}, // saturates at the largest 64-bit value, low 32 bits
        {-1e30, 0u, -1e30f},         // the most negative 64-bit value, low 32 bits
        {4294967296.0 + 5.0, 5u, 4294967301.0f},
    };
    for (const Case& c : cases) {
        v->value = c.value;
        EXPECT_EQ(v->get_input_value_u32(), c.u32);
        // Compares within a few units of the last place, since a double such as 3.9 is narrowed to
        // float on the way.
        EXPECT_FLOAT_EQ(v->get_input_value_float(), c.f);
    }
    // NaN stands outside the table because it equals nothing, itself included, so the float
    // comparison in the loop would fail. As an unsigned integer it becomes 0.
    v->value = nanf;
    EXPECT_EQ(v->get_input_value_u32(), 0u);
    v->value = std::numeric_limits<double>::infinity();
    EXPECT_EQ(v->get_input_value_u32(), 0xFFFFFFFFu);
}

TEST_F(ElementTest, InputTextAttributesAndSelectParts) {
    Element* input = context.create_element<Element>(root, 0u, std::string("input"));
    EXPECT_EQ(input->get_input_text(), "");
    input->set_input_text("typed");
    EXPECT_EQ(input->get_input_text(), "typed");
    Element* select = context.create_element<Element>(root, 0u, std::string("select"));
    // The part is returned by value as a shim around a layout element that RmlUi makes for the
    // select, so this test did not create it through the context.
    Element arrow = select->get_element_with_tag_name("selectarrow");
    EXPECT_EQ(arrow.get_base_element()->GetTagName(), "selectarrow");
    EXPECT_TRUE(arrow.get_is_shim());
    try {
        select->get_element_with_tag_name("nothing");
        // Reached when no exception is thrown, which would otherwise let the test pass unnoticed.
        // Catching by hand makes the message available for the check.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Select element has no child with the specified tag name");
    }
}

// Of the column's five children two remain. The origin is kept although it cannot take focus, and
// the button qualifies; the container without focusable content is left out, as are the hidden and
// the disabled element.
TEST_F(ElementTest, NavigationCandidatesKeepTheOriginAndDropEmptyContainers) {
    // A plain element collects into its own list (a container's list would also hold the
    // containers registered under it).
    Element* column = context.create_element<Element>(root);
    Element* origin = context.create_element<Element>(column); // not focusable
    Element* button = context.create_element<Element>(column);
    button->enable_focus();
    Element* empty = context.create_element<Element>(column);
    empty->set_as_navigation_container(NavigationType::Horizontal);
    context.create_element<Element>(empty); // nothing focusable inside
    Element* hidden = context.create_element<Element>(column);
    hidden->enable_focus();
    hidden->set_display(Display::None);
    Element* disabled = context.create_element<Element>(column);
    disabled->enable_focus();
    disabled->set_enabled(false);
    uitest::update();
    // Three answers are told apart: 0 when focus was not enabled, 1 when the element can take
    // focus now, and 2 when focus is enabled but the element is hidden or disabled.
    EXPECT_EQ(origin->get_focusability(), 0);
    EXPECT_EQ(button->get_focusability(), 1);
    EXPECT_EQ(hidden->get_focusability(), 2);
    EXPECT_EQ(disabled->get_focusability(), 2);
    column->collect_navigation_candidates(column, origin);
    EXPECT_EQ(column->get_navigation_children(), (std::vector<Element*>{origin, button}));
}

TEST_F(ElementTest, ModCallbacksAreQueuedInRegistrationOrderBeforeTheElementHearsTheEvent) {
    // The queue is shared between tests, so entries left by earlier ones are thrown away first; a
    // null handler discards them.
    drain_ui_callbacks(nullptr);
    Recorder* e = context.create_element<Recorder>(root, 0u);
    Recorder* silent = context.create_element<Recorder>(root, 0u);
    e->register_callback(context, 0x80001000u, 11);
    e->register_callback(context, 0x80002000u, 22);
    // An element without registered callbacks adds nothing to the queue when an event is
    // dispatched to it.
    silent->dispatch_event(Event::click_event(1, 2));
    EXPECT_EQ(queued_ui_callback_count(), 0u);
    Event text = Event::text_event("original");
    e->dispatch_event(text);
    // The event is altered after dispatch but before the queue is drained. Both entries must still
    // read "original", which shows that they do not refer to the caller's event.
    std::get<EventText>(text.variant).text = "changed";
    std::vector<QueuedCallback> got;
    drain_ui_callbacks([&](QueuedCallback& q) { got.push_back(q); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].callback.callback, 0x80001000u);
    EXPECT_EQ(got[1].callback.userdata, 22u);
    EXPECT_EQ(got[0].resource, e->get_resource_id());
    EXPECT_EQ(std::get<EventText>(got[0].event.variant).text, "original");
    EXPECT_EQ(std::get<EventText>(got[1].event.variant).text, "original");
    EXPECT_NE(std::get<EventText>(got[0].event.variant).text.data(), std::get<EventText>(got[1].event.variant).text.data());
    // Queueing for callbacks does not replace normal delivery: the element itself has received the
    // event once, even with mask 0u.
    ASSERT_EQ(e->events.size(), 1u);
}

TEST_F(ElementTest, CallbackQueueIsBoundedAndCountsWhatItDrops) {
    drain_ui_callbacks(nullptr);
    // The drop counter keeps running across tests, so the check uses the difference from this
    // starting value.
    uint64_t dropped = dropped_ui_callback_count();
    Recorder* e = context.create_element<Recorder>(root, 0u);
    e->register_callback(context, 1, 2);
    // Goes ten past the limit: the queue stays at kCallbackQueueLimit and the other ten are
    // counted as dropped.
    for (size_t i = 0; i < kCallbackQueueLimit + 10; ++i)
        e->dispatch_event(Event::update_event());
    EXPECT_EQ(queued_ui_callback_count(), kCallbackQueueLimit);
    EXPECT_EQ(dropped_ui_callback_count() - dropped, 10u);
    // The second argument caps how many entries one call takes, and the return value is the number
    // taken. Five go here, so the uncapped call after it returns the limit less five.
    EXPECT_EQ(drain_ui_callbacks(nullptr, 5), 5u);
    EXPECT_EQ(drain_ui_callbacks(nullptr), kCallbackQueueLimit - 5);
}

} // namespace
