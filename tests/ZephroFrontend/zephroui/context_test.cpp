// UI contexts: handles, ids, the fatal context errors (each reached by a death test checking the
// error line, the exit line and status 1), queued updates and texts, focus queries, shutdown.
#include "ui_test_support.h"

#include "zephroui/element.h"

#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace zephroui;

// An element that counts the events it receives.
class Probe : public Element {
public:
    using Element::Element;
    // Keeps a copy of the event in arrival order, so a test can still count events after the
    // dispatching call has returned.
    void process_event(const Event& e) override { events.push_back(e); }
    // The name becomes the prefix of the element's id: a Probe with handle 0x40100001 is called
    // "Probe-1074790401", where a plain Element gets "Element-1074790401".
    std::string_view get_type_name() override { return "Probe"; }
    // Adds one for each stored event whose type equals t, as the comparison yields 0 or 1. Nothing
    // clears the list, so counts are totals since construction and tests compare growing numbers.
    int count(EventType t) const {
        int n = 0;
        for (const Event& e : events)
            n += e.type == t;
        return n;
    }
    std::vector<Event> events;
};

// Element numbering belongs to the context: the first element made in either context has handle
// 0x40100001, and the id prints that handle in decimal, 1074790401. The layout element carries the
// same id. Any mismatch turns ok false and the child ends with status 3 instead of 0, with no
// message saying which check failed.
TEST(Contexts, FirstContextsAndElementsGetTheDocumentedHandlesAndIds) {
    // A fresh process (death-test child) starts with an empty registry.
    EXPECT_EXIT(
        {
            ContextId first = create_context();
            ContextId second = create_context();
            bool ok = first.id == 0x00100000u && second.id == 0x00100001u;
            first.open();
            ok = ok && first.get_root_element()->get_resource_id().id == 0x00100000u;
            Element* e = first.create_element<Element>(first.get_root_element());
            ok = ok && e->get_resource_id().id == 0x40100001u && e->get_id() == "Element-1074790401" &&
                 e->get_base_element()->GetId() == "Element-1074790401";
            first.close();
            second.open();
            Probe* p = second.create_element<Probe>(second.get_root_element(), 0u);
            ok = ok && p->get_id() == "Probe-1074790401";
            second.close();
            _exit(ok ? 0 : 3); // no static destructors: the layout library is still up
        },
        ::testing::ExitedWithCode(0), "");
}

// Each row reaches one context error; the child process must end with the documented lines.
struct ErrorCase {
    // Numeric value of a ContextErrorType; it selects the expected text and is printed when the
    // check fails.
    int code;
    // Runs inside the death-test child, so contexts and elements it creates do not reach the
    // parent process or the next case.
    std::function<void()> trigger;
};

// Builds a pattern from the error's own text and runs the trigger in a child process. The part
// (.|\n)* admits further output lines between the error line and the exit line, and [0-9]+ accepts
// any source line number. The text enters the pattern unescaped, so its characters are read as
// regular-expression syntax.
void expect_context_error(const ErrorCase& c) {
    std::string text = context_error_text(ContextErrorType(c.code));
    std::string pattern = "\\[ERROR\\] Fatal error in mod - " + std::string(text) +
                          "\\.\n(.|\n)*Exiting with exit status '1'\\. Function context_error, at file .*ui_context\\.cpp:[0-9]+";
    // Death tests match against stderr, which is why stdout is redirected before the trigger runs.
    // A trigger that returns normally ends the child with 42, which fails the status check even if
    // the output happened to match.
    EXPECT_EXIT(
        {
            uitest::stdout_to_stderr();
            c.trigger();
            std::exit(42); // not reached when the error fires
        },
        ::testing::ExitedWithCode(1), pattern)
        << "context error " << c.code;
}

// Many operations have two failing situations with separate codes: no context open, and a
// different context open. Text queueing gives 10 and 11, resource destruction gives 14 and 15, and
// closing gives 2 and 3. Cases that need the second situation create a and b and leave the wrong
// one open.
TEST(ContextErrorsDeathTest, EveryErrorAnOperationCanRaise) {
    // Codes run from 0 to 20 with no row for 4, whose text is checked in
    // UnknownCodesHaveTheirOwnText. A new error code needs a row here and a new unknown value in
    // that test, which uses 21.
    const std::vector<ErrorCase> cases = {
        {0,
         [] {
             ContextId a = create_context();
             a.open();
             a.open();
         }},
        {1, [] { ContextId(0x00300005u).open(); }},
        {2, [] { create_context().close(); }},
        {3,
         [] {
             // Both contexts are valid and a is open, so the failure comes from b not being the
             // current one, which separates this from case 2, where nothing is open.
             ContextId a = create_context();
             ContextId b = create_context();
             a.open();
             b.close();
         }},
        {5, [] { get_current_context(); }},
        {6, [] { create_context().create_style(); }},
        {7,
         [] {
             ContextId a = create_context();
             ContextId b = create_context();
             a.open();
             b.reserve_resource_id(true);
         }},
        {8, [] { create_context().queue_element_update(ResourceId{0x00100000u}); }},
        {9,
         [] {
             ContextId a = create_context();
             ContextId b = create_context();
             b.open();
             Element* other = b.create_element<Element>(b.get_root_element());
             // The id is read while b is open and then shifted by 5, so it has the form of an
             // element handle but matches nothing in a.
             ResourceId id = other->get_resource_id();
             b.close();
             a.open();
             // Not live in a (a has only its root): error 9.
             a.queue_element_update(ResourceId{id.id + 5});
         }},
        {10,
         [] {
             ContextId a = create_context();
             a.open();
             Element* e = a.create_element<Element>(a.get_root_element(), 0u, std::string("div"), true);
             a.close();
             a.queue_set_text(e, "x");
         }},
        {11,
         [] {
             ContextId a = create_context();
             ContextId b = create_context();
             a.open();
             Element* e = a.create_element<Element>(a.get_root_element(), 0u, std::string("div"), true);
             a.close();
             b.open();
             a.queue_set_text(e, "x");
         }},
        {12, [] { get_style_from_current_context(ResourceId{0x00100000u}); }},
        {13,
         [] {
             ContextId a = create_context();
             a.open();
             Element* e = a.create_element<Element>(a.get_root_element());
             ResourceId id = e->get_resource_id();
             // Passing true destroys the element as well as unlisting it. With false it would stay
             // findable and the lookup below would succeed, so error 13 would not fire.
             a.get_root_element()->remove_child(id, true);
             get_element_from_current_context(id);
         }},
        {14,
         [] {
             ContextId a = create_context();
             a.open();
             Element* e = a.create_element<Element>(a.get_root_element());
             a.close();
             a.destroy_resource(e);
         }},
        {15,
         [] {
             ContextId a = create_context();
             ContextId b = create_context();
             a.open();
             Element* e = a.create_element<Element>(a.get_root_element());
             a.close();
             b.open();
             a.destroy_resource(e);
         }},
        {16,
         [] {
             ContextId a = create_context();
             a.open();
             // A wrapper whose handle names no resource of the context.
             Element stranger(ResourceId{0x40100009u}, static_cast<Rml::Element*>(a.get_document()));
             a.destroy_resource(&stranger);
         }},
        {17, [] { ContextId(0x00700003u).get_document(); }},
        {18, [] { ContextId(0x00700003u).get_autofocus_element(); }},
        {19, [] { ContextId(0x00700003u).set_autofocus_element(nullptr); }},
        {20,
         [] {
             ContextId a = create_context();
             a.process_updates();
         }},
    };
    for (const ErrorCase& c : cases)
        expect_context_error(c);
}

// The context is closed before the triggers run, so the pointer e is still valid and the missing
// open context is the sole cause. Setting text, queueing an update and constructing a wrapper from
// a handle all depend on the current context and therefore share code 5.
TEST(ContextErrorsDeathTest, UsingElementsWithoutAnOpenContextEndsWithError5) {
    ContextId a = create_context();
    a.open();
    Element* e = a.create_element<Element>(a.get_root_element(), 0u, std::string("div"), true);
    a.close();
    expect_context_error({5, [e] { e->set_text("hello"); }});
    expect_context_error({5, [e] { e->queue_update(); }});
    expect_context_error({5, [&a] { Element(ResourceId{0x40100002u}, a.get_root_element()); }});
}

TEST(Contexts, UnknownCodesHaveTheirOwnText) {
    // 21 lies just past the last code that has a row in the table, so it must fall through to the
    // generic text.
    EXPECT_STREQ(context_error_text(ContextErrorType(21)), "Unknown UI context error");
    EXPECT_STREQ(context_error_text(ContextErrorType(4)), "Attempted to destroy an invalid UI element");
}

// The return value tells whether this call did the opening, so a caller knows whether it has to
// close. Opens are not counted: after two calls a single try_close releases the context, and the
// next one finds nothing and returns null, where close would raise error 2.
TEST(Contexts, OpenIfNotAlreadyAndTryClose) {
    ContextId a = create_context();
    EXPECT_TRUE(a.open_if_not_already());
    EXPECT_FALSE(a.open_if_not_already());
    EXPECT_EQ(try_close_current_context(), a);
    EXPECT_EQ(try_close_current_context(), ContextId::null());
}

// Input and mouse capture both start out true. Operations on the null context are tolerated here:
// the getter answers false and the setter has no effect, unlike the fatal errors for an unknown
// handle in the table above.
TEST(Contexts, CaptureFlagsAndDocumentLookups) {
    ContextId a = create_context();
    EXPECT_TRUE(a.captures_input());
    EXPECT_TRUE(a.captures_mouse());
    a.set_captures_mouse(false);
    EXPECT_FALSE(a.captures_mouse());
    EXPECT_FALSE(ContextId::null().captures_input());
    ContextId::null().set_captures_mouse(true); // ignored
    EXPECT_EQ(get_context_from_document(a.get_document()), a);
    Rml::ElementDocument* stray;
    {
        // The layout library is called directly here, without going through a context, so the test
        // takes the layout mutex itself for the duration of the call.
        LayoutLock lock(layout_mutex());
        stray = uitest::layout()->CreateDocument("body");
    }
    EXPECT_EQ(get_context_from_document(stray), ContextId::null());
    // A context for no document stands on the process-wide empty document.
    ContextId empty = create_context_for_document(nullptr);
    EXPECT_EQ(empty.get_document(), Rml::GetEmptyDocument());
    // The empty document is shared by the whole process, so it cannot identify one context; the
    // lookup gives null even though a context now stands on it.
    EXPECT_EQ(get_context_from_document(Rml::GetEmptyDocument()), ContextId::null());
}

// Creation queues one update by itself. Together with the two explicit requests that makes three,
// yet the pass delivers a single Update event. The Probe has event mask 0u and receives it all the
// same, so updates do not depend on the mask.
TEST(Contexts, RepeatedUpdateRequestsCollapseAndNewElementsGetOne) {
    ContextId a = uitest::make_shown_context();
    Probe* p;
    {
        uitest::Open open(a);
        p = a.create_element<Probe>(a.get_root_element(), 0u);
        p->queue_update();
        p->queue_update();
        a.queue_element_update(a.get_root_element()->get_resource_id()); // the root is accepted
        a.process_updates();
        EXPECT_EQ(p->count(EventType::Update), 1);
        a.process_updates();
        EXPECT_EQ(p->count(EventType::Update), 1) << "the set is empty after a pass";
        p->queue_update();
        a.process_updates();
        EXPECT_EQ(p->count(EventType::Update), 2);
        // An update for an element destroyed before the pass is skipped.
        Probe* gone = a.create_element<Probe>(a.get_root_element(), 0u);
        a.get_root_element()->remove_child(gone->get_resource_id(), true);
        a.process_updates();
    }
}

// Both texts for e are applied in one pass, so the later one is what remains, with its markup
// escaped. The text queued for the destroyed element must be dropped without stopping the pass. An
// empty text leaves no child node at all, not an empty one.
TEST(Contexts, QueuedTextsApplyInOrderAndTextsOfDestroyedElementsAreDropped) {
    ContextId a = uitest::make_shown_context();
    uitest::Open open(a);
    Element* e = a.create_element<Element>(a.get_root_element(), 0u, std::string("div"), true);
    Element* gone = a.create_element<Element>(a.get_root_element(), 0u, std::string("div"), true);
    e->set_text("first");
    e->set_text("second <b>");
    gone->set_text("never");
    EXPECT_EQ(e->get_base_element()->GetInnerRML(), "") << "texts wait for the pass";
    a.get_root_element()->remove_child(gone->get_resource_id(), true);
    a.process_updates();
    EXPECT_EQ(e->get_base_element()->GetInnerRML(), "second &lt;b&gt;");
    e->set_text("");
    a.process_updates();
    EXPECT_EQ(e->get_base_element()->GetNumChildren(), 0);
}

TEST(Contexts, DestroyedElementsFailLookupsAndFreshSlotsAreUsed) {
    ContextId a = create_context();
    uitest::Open open(a);
    Element* e = a.create_element<Element>(a.get_root_element());
    ResourceId id = e->get_resource_id();
    EXPECT_EQ(get_element_from_current_context(id), e);
    a.get_root_element()->remove_child(id, true);
    Element* f = a.create_element<Element>(a.get_root_element());
    // The mask keeps the low 20 bits, the slot part of the handle: 0x40100001 gives 1. Comparing
    // slots is stricter than comparing whole handles, which could differ in their upper bits while
    // sharing a slot.
    EXPECT_NE(f->get_resource_id().id & 0xFFFFFu, id.id & 0xFFFFFu);
    Style* style = a.create_style();
    EXPECT_EQ(get_style_from_current_context(style->get_resource_id()), style);
    // The root handle finds the shim around the document, not the Document itself.
    Element* shim = get_element_from_current_context(ResourceId{0x00100000u});
    EXPECT_TRUE(shim->get_is_shim());
    EXPECT_EQ(shim->get_base_element(), a.get_document());
}

// Resources include styles as well as elements, so the search has to step over the style made
// first. With nothing focused the answer is nullptr, not an error.
TEST(Contexts, FocusedElementIsFoundAmongTheResources) {
    ContextId a = uitest::make_shown_context();
    Element* button;
    {
        uitest::Open open(a);
        a.create_style(); // bare styles are passed over
        EXPECT_EQ(a.get_focused_element(), nullptr);
        button = a.create_element<Element>(a.get_root_element(), 0u, std::string("button"));
        button->enable_focus();
    }
    uitest::update();
    {
        uitest::Open open(a);
        EXPECT_TRUE(button->focus());
        EXPECT_EQ(a.get_focused_element(), button);
    }
}

// Destruction has to reset the stored pointer, otherwise the getter would hand out an element that
// no longer exists.
TEST(Contexts, DestroyingTheAutofocusElementClearsIt) {
    ContextId a = create_context();
    uitest::Open open(a);
    Element* e = a.create_element<Element>(a.get_root_element());
    a.set_autofocus_element(e);
    EXPECT_EQ(a.get_autofocus_element(), e);
    a.get_root_element()->remove_child(e->get_resource_id(), true);
    EXPECT_EQ(a.get_autofocus_element(), nullptr);
}

// Shutdown must reach elements that walking down from the root would miss: parentless trees,
// children of text holders and children listed by the shim. The autofocus element sits inside one
// of the parentless trees, and a second context without elements is destroyed too. Status 0
// requires that no layout document remains after the update; otherwise the child ends with 3.
TEST(Contexts, ShutdownDestroysParentlessTreesWithTheirContextOpen) {
    EXPECT_EXIT(
        {
            ContextId a = uitest::make_shown_context();
            a.open();
            Element* root = a.get_root_element();
            // Parentless elements with children, as mods can make.
            Element* loose = a.create_element<Element>(nullptr);
            Element* child = a.create_element<Element>(loose);
            a.create_element<Element>(child);
            Element* text = a.create_element<Element>(root, 0u, std::string("div"), true);
            a.create_element<Element>(text); // a child its parent does not list
            a.create_element<Element>(root);
            Element* shim = get_element_from_current_context(ResourceId{0x00100000u});
            a.create_element<Element>(a.create_element<Element>(shim)); // a loose element with a child
            a.set_autofocus_element(child);
            a.close();
            create_context();
            destroy_all_contexts();
            uitest::update();
            _exit(uitest::layout()->GetNumDocuments() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two threads open the same context 200 times each. A second thread must wait in open until the
// first closes; error 0 is for a context opened again by its holder, and here it would end the
// whole process.
TEST(Contexts, ContextsSerialiseThreadsThatOpenThem) {
    ContextId a = create_context();
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            uitest::Open open(a);
            // fetch_add returns the previous value, so anything but 0 means the other thread is
            // inside as well. The counter rises after the context opens and falls before the guard
            // goes out of scope, so it covers just the time the context is held.
            if (inside.fetch_add(1) != 0)
                overlap.fetch_add(1);
            a.create_style();
            inside.fetch_sub(1);
        }
    };
    std::thread t1(worker), t2(worker);
    t1.join();
    t2.join();
    EXPECT_EQ(overlap.load(), 0);
}

} // namespace

namespace {
// Destroys a nested tree in two ways, by clear_children and by remove_child, before shutdown, so
// shutdown must not meet leftovers of them. Reaching _exit(0) is the whole check: a context error
// would end the child with status 1, and a crash would not count as an exit with 0.
TEST(Contexts, DestroyingAParentWithChildrenLeavesShutdownClean) {
    EXPECT_EXIT(
        {
            ContextId a = uitest::make_shown_context();
            a.open();
            Element* root = a.get_root_element();
            Element* parent = a.create_element<Element>(root);
            Element* child = a.create_element<Element>(parent);
            a.create_element<Element>(child);
            Element* text = a.create_element<Element>(parent, 0u, std::string("div"), true);
            a.create_element<Element>(text);
            Element* other = a.create_element<Element>(root);
            a.create_element<Element>(a.create_element<Element>(other));
            other->clear_children();
            root->remove_child(parent->get_resource_id(), true);
            a.close();
            destroy_all_contexts();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
