// One thread fills and changes a context while another runs the frame: queued work, the layout
// library's update and render (over a counting render interface) and key input. Run under
// ThreadSanitizer (build-tsan) to check the locking.
#include "ui_test_support.h"

#include "zephroui/element.h"

#include "rml/Context.h"
#include "rml/Input.h"

#include <atomic>
#include <thread>

namespace {

using namespace zephroui;

class Button : public Element {
public:
    Button(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Navigate)) {}
    void process_event(const Event& e) override {
        if (e.type == EventType::Focus)
            set_style_enabled("focus", std::get<EventFocus>(e.variant).active);
    }
};

TEST(UiThreads, FillingAContextWhileTheFrameLoopRuns) {
    ContextId context = uitest::make_shown_context();
    Style* focus_style;
    {
        uitest::Open open(context);
        focus_style = context.create_style();
        focus_style->set_background_color_theme(theme::Color::PrimaryA30);
        context.get_root_element()->set_display(Display::Flex);
        context.get_root_element()->set_flex_direction(FlexDirection::Column);
    }
    std::atomic<bool> done{false};
    std::thread filler([&] {
        std::vector<ResourceId> made;
        for (int i = 0; i < 150; ++i) {
            uitest::Open open(context);
            Document* root = context.get_root_element();
            auto* b = context.create_element<Button>(root);
            b->enable_focus();
            b->set_height(20, Unit::Px);
            b->set_background_color_theme(theme::Color::BW25);
            b->add_style(focus_style, "focus");
            auto* label = context.create_element<Element>(b, 0u, std::string("div"), true);
            label->set_text("row " + std::to_string(i) + " <ok>");
            b->set_as_navigation_container(NavigationType::Horizontal);
            if (i % 10 == 0)
                b->focus();
            made.push_back(b->get_resource_id());
            if (made.size() > 40) {
                root->remove_child(made.front(), true);
                made.erase(made.begin());
            }
        }
        done = true;
    });
    int frames = 0;
    while (!done || frames < 10) {
        {
            uitest::Open open(context);
            context.process_updates();
        }
        {
            LayoutLock lock(layout_mutex());
            uitest::layout()->ProcessKeyDown(frames % 2 ? Rml::Input::KI_DOWN : Rml::Input::KI_UP, 0);
            uitest::layout()->Update();
            uitest::layout()->Render();
        }
        ++frames;
    }
    filler.join();
    uitest::process(context);
    {
        LayoutLock lock(layout_mutex());
        uitest::layout()->Update();
        uitest::layout()->Render();
    }
    uitest::Open open(context);
    EXPECT_EQ(context.get_root_element()->get_children().size(), 40u);
    EXPECT_GT(uitest::renderer().draws, 0);
}

// Whether another thread can take the layout lock right now (taking it and letting it go).
bool free_for_another_thread() {
    bool taken = false;
    std::thread other([&] {
        taken = layout_mutex().try_lock();
        if (taken)
            layout_mutex().unlock();
    });
    other.join();
    return taken;
}

TEST(UiThreads, ALayoutLockTakenBeforeTheLayoutContextChangesExcludesOneTakenAfter) {
    // The UI's init and shutdown set the layout context while a mod's thread may hold the lock:
    // a lock taken before the change must still keep out every thread that locks after it.
    Rml::Context other("other", {64, 64}, nullptr);
    struct Case {
        const char* name;
        Rml::Context* from;
        Rml::Context* to;
        bool holder_switches; // else a third thread sets the context
    };
    const Case cases[] = {
        {"set at init", nullptr, &other, true},
        {"cleared at shutdown", uitest::layout(), nullptr, true},
        {"replaced", uitest::layout(), &other, true},
        {"set by another thread", nullptr, uitest::layout(), false},
        {"cleared by another thread", uitest::layout(), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_layout_context(c.from);
        {
            LayoutLock before(layout_mutex());
            if (c.holder_switches)
                set_layout_context(c.to);
            else
                std::thread([&] { set_layout_context(c.to); }).join();
            ASSERT_EQ(get_layout_context(), c.to);
            EXPECT_FALSE(free_for_another_thread());
            // The holder takes the lock again after the change (recursively) and lets both go.
            LayoutLock again(layout_mutex());
            EXPECT_FALSE(free_for_another_thread());
        }
        EXPECT_TRUE(free_for_another_thread());
    }
    set_layout_context(uitest::layout());
}

} // namespace
