// Element events, driven through the layout library's own input entry points on laid-out
// elements: phases, mouse buttons, keys, focus, hover, drag, change, and the context switch.
#include "ui_test_support.h"

#include "zephroui/element.h"

#include "rml/Input.h"

namespace {

using namespace zephroui;

// ORs the event_bit of the given types into one subscription mask. An empty list gives 0. Click,
// Focus, Hover and Enable give 2 + 4 + 8 + 16 = 30.
uint32_t bits(std::initializer_list<EventType> types) {
    uint32_t m = 0;
    for (EventType t : types)
        m |= event_bit(t);
    return m;
}

// Test element that logs what process_event receives. Its mask goes to the Element constructor.
// The tests read the log straight from the public fields and clear parts of it between steps.
class EventRecorder : public Element {
public:
    EventRecorder(ResourceId id, Element* parent, uint32_t events, bool consume = false)
        : Element(id, parent, events), consume_keys(consume) {}
    // Returning true claims the raw input event, and no Navigate or MenuAction is then made from
    // it. The counter shows whether the element was asked at all, which the resulting events alone
    // can't tell.
    bool handle_raw_event(Rml::Event&) override {
        ++raw_asks;
        return consume_keys;
    }
    void process_event(const Event& e) override {
        events.push_back(e);
        // Taken while the event is being handled, because the open context may be a different one
        // once the input call has returned.
        open_during.push_back(detail_open());
    }
    // Learns which context is open by closing it, since the close call returns its id. It must
    // open it again at once, or the code that delivered the event would go on without its context.
    // Null means none was open, so there is nothing to restore.
    static ContextId detail_open() {
        ContextId open = try_close_current_context();
        if (open != ContextId::null())
            open.open();
        return open;
    }
    std::vector<EventType> types() const {
        std::vector<EventType> t;
        for (const Event& e : events)
            t.push_back(e.type);
        return t;
    }
    std::vector<Event> events;
    // Gets one entry per event, parallel to events. Clearing events alone breaks that pairing, so
    // a test that matches indexes must clear both or neither.
    std::vector<ContextId> open_during;
    bool consume_keys;
    int raw_asks = 0;
};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { context = uitest::make_shown_context(); }

    // An absolutely placed box.
    EventRecorder* box(Element* parent, uint32_t mask, float x, float y, float w, float h, bool consume = false) {
        // create_element supplies the ResourceId that the constructor takes first. The callers
        // hold the context open around this call, and lay out afterwards with uitest::update()
        // before they send pointer input.
        EventRecorder* r = context.create_element<EventRecorder>(parent, mask, consume);
        r->set_position(Position::Absolute);
        // Offsets count from the parent's box: a child at 50, 50 in a parent at 300, 300 covers
        // 350 to 400 on both axes.
        r->set_left(x, Unit::Px);
        r->set_top(y, Unit::Px);
        r->set_width(w, Unit::Px);
        r->set_height(h, Unit::Px);
        return r;
    }

    ContextId context;
};

TEST_F(EventsTest, MouseButtonsAndClicksWithTheirCoordinates) {
    EventRecorder* r;
    {
        uitest::Open open(context);
        r = box(context.get_root_element(), bits({EventType::MouseButton, EventType::Click}), 100, 100, 50, 50);
    }
    uitest::update();
    uitest::click_at(110, 120, 0);
    // The click comes after the release, so one click_at gives three events. The assertion is
    // fatal because the lines below index into them.
    ASSERT_EQ(r->types(), (std::vector<EventType>{EventType::MouseButton, EventType::MouseButton, EventType::Click}));
    auto down = std::get<EventMouseButton>(r->events[0].variant);
    // Coordinates are those of the whole context, not of the box: relative to its corner this
    // point would be 10, 20.
    EXPECT_EQ(down.x, 110);
    EXPECT_EQ(down.y, 120);
    EXPECT_EQ(down.button, MouseButton::Left);
    EXPECT_TRUE(down.pressed);
    EXPECT_FALSE(std::get<EventMouseButton>(r->events[1].variant).pressed);
    auto click = std::get<EventClick>(r->events[2].variant);
    EXPECT_EQ(click.x, 110);
    EXPECT_EQ(click.y, 120);
    r->events.clear();
    // The pointer still rests on the box. A press and release with index 2 give the two button
    // events but no Click.
    uitest::press(2);
    uitest::release(2);
    EXPECT_EQ(r->types(), (std::vector<EventType>{EventType::MouseButton, EventType::MouseButton}));
    EXPECT_EQ(std::get<EventMouseButton>(r->events[0].variant).button, MouseButton::Middle);
    r->events.clear();
    uitest::press(3);
    uitest::release(3);
    EXPECT_TRUE(r->events.empty()) << "button index 3 is dropped";
}

// A click on a child bubbles to the parent. Hover is the element's own: it comes when the
// pointer enters the element (also onto a child) and goes when it leaves it, never for moves
// within it.
TEST_F(EventsTest, ClicksBubbleToTheParentAndHoverFollowsThePointerInAndOut) {
    EventRecorder *parent, *child;
    {
        uitest::Open open(context);
        parent = box(context.get_root_element(), bits({EventType::Click, EventType::Hover}), 300, 300, 200, 200);
        child = box(parent, 0, 50, 50, 50, 50);
    }
    uitest::update();
    // Parks the pointer outside first, so that the move made by the click below counts as entering
    // the parent.
    uitest::move_mouse(10, 10);
    // Hits the child, which covers 350 to 400. The parent hears Hover from the pointer's arrival,
    // then the Click.
    uitest::click_at(360, 360);
    EXPECT_EQ(parent->types(), (std::vector<EventType>{EventType::Hover, EventType::Click}));
    EXPECT_TRUE(std::get<EventHover>(parent->events.front().variant).active);
    EXPECT_TRUE(child->events.empty()) << "mask 0 subscribes to nothing";
    // Inside the parent, which starts at 300, but outside the child, which starts at 350.
    uitest::move_mouse(310, 310);
    EXPECT_EQ(parent->types().size(), 2u) << "from the child onto the parent itself: still inside";
    uitest::move_mouse(10, 10);
    ASSERT_EQ(parent->types().back(), EventType::Hover);
    EXPECT_FALSE(std::get<EventHover>(parent->events.back().variant).active);
    {
        uitest::Open open(context);
        // A queued update reaches the child although its mask is 0: Update does not depend on the
        // subscription bits.
        child->queue_update();
        context.process_updates();
    }
    EXPECT_EQ(child->types(), (std::vector<EventType>{EventType::Update}));
}

TEST_F(EventsTest, KeysGiveNavigateAndMenuActionUnlessTheElementConsumesThem) {
    EventRecorder *listens, *consumes, *menu_only;
    {
        uitest::Open open(context);
        Element* root = context.get_root_element();
        uint32_t keys = bits({EventType::Navigate, EventType::MenuAction});
        listens = box(root, keys, 0, 0, 10, 10);
        consumes = box(root, keys, 20, 0, 10, 10, true);
        menu_only = box(root, bits({EventType::MenuAction}), 40, 0, 10, 10);
        // Without this the focus() calls below would fail, and keys go to the focused element.
        for (Element* e : {static_cast<Element*>(listens), static_cast<Element*>(consumes), static_cast<Element*>(menu_only)})
            e->enable_focus();
    }
    uitest::update();
    struct Case {
        EventRecorder* target;
        int key;
        std::vector<EventType> expected;
        int raw_asks;
    };
    // KI_F18 is offered raw but maps to nothing. The consuming element is asked and gets no event.
    // The element without the Navigate bit is not asked at all, yet still gets its MenuAction.
    const Case cases[] = {
        {listens, Rml::Input::KI_LEFT, {EventType::Navigate}, 1},
        {listens, Rml::Input::KI_RETURN, {EventType::MenuAction}, 1},
        {listens, Rml::Input::KI_F, {EventType::MenuAction}, 1},
        {listens, Rml::Input::KI_F18, {}, 1},
        {consumes, Rml::Input::KI_UP, {}, 1},
        {consumes, Rml::Input::KI_RETURN, {}, 1},
        {menu_only, Rml::Input::KI_ESCAPE, {EventType::MenuAction}, 0},
        {menu_only, Rml::Input::KI_DOWN, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        {
            uitest::Open open(context);
            ASSERT_TRUE(c.target->focus());
        }
        // Cleared after focusing, so that neither the previous case nor the focus change counts
        // towards this one.
        c.target->events.clear();
        c.target->raw_asks = 0;
        // The Document would move the focus on arrows; it has no container above these boxes
        // other than itself, so it consumes the key only after the element let it through.
        uitest::key(c.key);
        std::vector<EventType> got = c.target->types();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(c.target->raw_asks, c.raw_asks);
    }
    listens->events.clear();
    {
        uitest::Open open(context);
        listens->focus();
    }
    uitest::key(Rml::Input::KI_RETURN);
    ASSERT_EQ(listens->events.size(), 1u);
    // The table above compares event types alone; this pins the action that Return stands for.
    EXPECT_EQ(std::get<EventMenuAction>(listens->events[0].variant).action, MenuAction::Accept);
}

TEST_F(EventsTest, FocusMovesWithOneDocumentUpdatePerBurst) {
    EventRecorder *a, *b;
    Document* root = context.get_root_element();
    {
        uitest::Open open(context);
        a = box(root, bits({EventType::Focus}), 0, 0, 10, 10);
        b = box(root, bits({EventType::Focus}), 20, 0, 10, 10);
        a->enable_focus();
        b->enable_focus();
        // Puts the document's events into the callback queue, where its updates can be counted.
        root->register_callback(context, 0x80000000u, 1);
        context.process_updates(); // the new elements' first updates
    }
    uitest::update();
    // Throws away what the setup queued, so the count below starts from zero.
    drain_ui_callbacks(nullptr);
    a->events.clear();
    {
        uitest::Open open(context);
        // Four focus changes with no update pass between them. Element a gains, loses, gains and
        // loses focus, which makes four events, and b ends up focused.
        a->focus();
        b->focus();
        a->focus();
        b->focus();
    }
    // Focus events arrive during the focus() calls themselves, before any update pass has run.
    EXPECT_EQ(a->types(), std::vector<EventType>(4, EventType::Focus));
    EXPECT_TRUE(std::get<EventFocus>(a->events[0].variant).active);
    EXPECT_FALSE(std::get<EventFocus>(a->events[1].variant).active);
    EXPECT_EQ(context.get_last_focused_element(), nullptr) << "recorded at the next update pass";
    uitest::process(context);
    EXPECT_EQ(context.get_last_focused_element(), b);
    int document_updates = 0;
    // At this point the document is the one element here with a callback, so an Update in the
    // queue is its own. The comparison adds 1 for each.
    drain_ui_callbacks([&](QueuedCallback& q) { document_updates += q.event.type == EventType::Update; });
    EXPECT_EQ(document_updates, 1);

    // Across elements: the one losing focus hears it before the one gaining it.
    {
        uitest::Open open(context);
        // Different callback ids let the queue show which element an entry belongs to.
        a->register_callback(context, 0xA, 0);
        b->register_callback(context, 0xB, 0);
        // Moves the focus back from b to a. The entries this causes are drained below, leaving
        // just the move from a to b to be checked.
        a->focus();
    }
    drain_ui_callbacks(nullptr);
    {
        uitest::Open open(context);
        b->focus();
    }
    std::vector<std::pair<uint32_t, bool>> order;
    drain_ui_callbacks([&](QueuedCallback& q) {
        if (q.event.type == EventType::Focus)
            order.emplace_back(q.callback.callback, std::get<EventFocus>(q.event.variant).active);
    });
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, bool>>{{0xA, false}, {0xB, true}}));
}

TEST_F(EventsTest, ChangeGivesTextOnlyWithTheBitAndAValue) {
    EventRecorder *wants, *deaf;
    {
        uitest::Open open(context);
        wants = box(context.get_root_element(), bits({EventType::Text}), 0, 0, 10, 10);
        deaf = box(context.get_root_element(), bits({EventType::Click}), 0, 0, 10, 10);
    }
    // Dispatches Change straight to the underlying layout element. No context is open here, so the
    // layout mutex is taken explicitly.
    auto change = [](Element* e) {
        LayoutLock lock(layout_mutex());
        e->get_base_element()->DispatchEvent(Rml::EventId::Change, {});
    };
    change(wants);
    EXPECT_TRUE(wants->events.empty()) << "no value attribute";
    {
        uitest::Open open(context);
        wants->set_input_text("hello");
        // Both elements now have a value, so the silence of this one can come only from its
        // missing Text bit.
        deaf->set_input_text("hello");
    }
    change(wants);
    change(deaf);
    ASSERT_EQ(wants->types(), (std::vector<EventType>{EventType::Text}));
    EXPECT_EQ(std::get<EventText>(wants->events[0].variant).text, "hello");
    EXPECT_TRUE(deaf->events.empty());
}

TEST_F(EventsTest, DragStartReachesOnlyTheDraggedChildButMovesBubble) {
    EventRecorder *parent, *child;
    {
        uitest::Open open(context);
        parent = box(context.get_root_element(), bits({EventType::Drag}), 600, 100, 300, 300);
        child = box(parent, bits({EventType::Drag}), 10, 10, 50, 50);
        // Makes the child the dragged element. The parent has the Drag bit but is not made
        // draggable.
        child->set_drag(Drag::Drag);
    }
    uitest::update();
    // Inside the child, which covers 610 to 660 by 110 to 160. Both later moves stay within it
    // too.
    uitest::move_mouse(620, 120);
    uitest::press(0);
    uitest::move_mouse(640, 140);
    uitest::move_mouse(650, 150);
    uitest::release(0);
    std::vector<DragPhase> child_phases, parent_phases;
    for (const Event& e : child->events)
        child_phases.push_back(std::get<EventDrag>(e.variant).phase);
    for (const Event& e : parent->events)
        parent_phases.push_back(std::get<EventDrag>(e.variant).phase);
    // Start and End go to the child alone, while its two Move phases also reach the parent.
    EXPECT_EQ(child_phases, (std::vector<DragPhase>{DragPhase::Start, DragPhase::Move, DragPhase::Move, DragPhase::End}));
    EXPECT_EQ(parent_phases, (std::vector<DragPhase>{DragPhase::Move, DragPhase::Move}));
}

TEST_F(EventsTest, TheElementsOwnContextIsOpenWhileItReactsAndTheEarlierOneAfterwards) {
    ContextId other = create_context();
    EventRecorder* r;
    {
        uitest::Open open(context);
        r = box(context.get_root_element(), bits({EventType::Click}), 700, 500, 20, 20);
    }
    uitest::update();
    {
        // Input arrives while an unrelated context is open. The element must still react in its
        // own, and this one must be back afterwards.
        uitest::Open open(other);
        uitest::click_at(705, 505);
        EXPECT_EQ(try_close_current_context(), other);
        // The check above closed the context, so it is opened again for the scope object to close.
        other.open();
    }
    ASSERT_EQ(r->open_during.size(), 1u);
    EXPECT_EQ(r->open_during[0], context);
    // The same click with no context open: the element again sees its own, and none is left open.
    uitest::click_at(705, 505);
    ASSERT_EQ(r->open_during.size(), 2u);
    EXPECT_EQ(r->open_during[1], context);
    EXPECT_EQ(try_close_current_context(), ContextId::null());
}

TEST_F(EventsTest, TheDocumentNotesFocusableElementsUnderThePointerAndForgetsDestroyedOnes) {
    EventRecorder *focusable, *plain;
    Document* root = context.get_root_element();
    {
        uitest::Open open(context);
        focusable = box(root, bits({EventType::Hover}), 900, 600, 40, 40);
        focusable->enable_focus();
        plain = box(root, bits({EventType::Hover}), 1000, 600, 40, 40);
    }
    uitest::update();
    // Starts away from both boxes, so the next move enters the focusable one.
    uitest::move_mouse(5, 700);
    uitest::move_mouse(910, 610);
    EXPECT_EQ(root->get_hovered(), focusable);
    uitest::move_mouse(1010, 610);
    EXPECT_EQ(root->get_hovered(), focusable) << "an element that cannot take focus is not noted";
    // Shows that the pointer did reach the plain box, so the unchanged note is not due to a missed
    // move.
    ASSERT_FALSE(plain->events.empty());
    uitest::Open open(context);
    // The local pointer must not be used after this. The document has to drop its own note as
    // well, or get_hovered() would hand out a dead element.
    root->remove_child(focusable->get_resource_id(), true);
    EXPECT_EQ(root->get_hovered(), nullptr);
}

TEST(EventRecord, CopiesAndMasks) {
    Event text = Event::text_event("abc");
    Event copy = text;
    // Changing the copy must leave the original's text alone, so the two may not share storage.
    std::get<EventText>(copy.variant).text[0] = 'x';
    EXPECT_EQ(std::get<EventText>(text.variant).text, "abc");
    Event update = Event::update_event();
    // Pins the position of the update record among the variant's alternatives; reordering them
    // breaks this.
    EXPECT_EQ(update.variant.index(), 9u);
    EXPECT_EQ(bits({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}), 30u);
    // 4 + 128 + 256. Focus is the one type in both lists, and 4 the one bit both masks share.
    EXPECT_EQ(bits({EventType::Focus, EventType::Update, EventType::Navigate}), 388u);
}

} // namespace
