// The shared prompt: slot semantics through real button clicks, replacement, close_prompt, the
// quit prompt, and actions that open prompts themselves (which must not deadlock).
#include "widgets_test_support.h"

#include "zephroui/program_config.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

#include "zephroinput/host_hooks.h"

#include "rml/ElementDocument.h"
#include "rml/Input.h"

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace zephroui;
using namespace widgettest;

std::atomic<int> exit_requests{0};

class PromptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool built = false;
        if (!built) {
            init_prompt();
            built = true;
        }
    }
    void SetUp() override { log.clear(); }
    void TearDown() override {
        if (is_context_shown(get_prompt_context()))
            hide_context(get_prompt_context());
        open_notification("", ""); // forgets any action left in the slots
        hide_context(get_prompt_context());
    }
    void press(Button* button) {
        uitest::process(get_prompt_context());
        uitest::update();
        click(button);
    }
    std::function<void()> note(std::string what) {
        return [this, what] { log.push_back(what); };
    }
    bool shown() { return is_context_shown(get_prompt_context()); }
    std::vector<std::string> log;
};

TEST_F(PromptTest, ConfirmRunsOnceAndHides) {
    open_choice_prompt("H", "C", "Yes", "No", note("confirm"), note("cancel"));
    EXPECT_TRUE(shown());
    press(get_prompt_confirm_button());
    EXPECT_EQ(log, (std::vector<std::string>{"confirm"}));
    EXPECT_FALSE(shown());
    close_prompt();
    EXPECT_EQ(log.size(), 1u);
}

// Escape (the Toggle menu action) and Back answer a prompt with its right-hand button, from a
// focused button or with only the prompt's document focused (after mouse use); a notification
// has no button and stays.
TEST_F(PromptTest, EscapeAndBackAnswerWithTheRightHandButton) {
    const struct {
        const char* label;
        int key;
        bool document_focused;
    } cases[] = {
        {"escape on a button", Rml::Input::KI_ESCAPE, false},
        {"back on a button", Rml::Input::KI_F15, false},
        {"escape on the document", Rml::Input::KI_ESCAPE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        open_choice_prompt("H", "C", "Apply", "Discard", note("confirm"), note("cancel"), ButtonStyle::Success,
                           ButtonStyle::Danger, false);
        uitest::process(get_prompt_context());
        uitest::update();
        {
            LayoutLock lock(layout_mutex());
            if (c.document_focused)
                get_prompt_context().get_document()->Focus();
            else
                get_prompt_confirm_button()->get_base_element()->Focus();
        }
        uitest::key(c.key);
        EXPECT_EQ(log, (std::vector<std::string>{"cancel"}));
        EXPECT_FALSE(shown());
    }
    log.clear();
    open_info_prompt("H", "C", "OK", note("okay"), ButtonStyle::Tertiary);
    uitest::key(Rml::Input::KI_ESCAPE);
    EXPECT_EQ(log, (std::vector<std::string>{"okay"}));
    EXPECT_FALSE(shown());
    open_notification("Installing Mods", "Please Wait");
    uitest::key(Rml::Input::KI_ESCAPE);
    EXPECT_TRUE(shown()) << "a notification cannot be answered";
}

// Without a dialog program on PATH, choosing a file says so on screen instead of doing nothing.
TEST_F(PromptTest, AMissingFileDialogProgramIsSaidInThePrompt) {
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent-folder", 1);
    bool called = false, chose = true;
    open_file_dialog([&](bool success, const std::filesystem::path&) {
        called = true;
        chose = success;
    });
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(called) << "the answer waits for the UI thread's frame";
    update_file_dialogs();
    EXPECT_TRUE(called);
    EXPECT_FALSE(chose);
    EXPECT_TRUE(shown());
    uitest::process(get_prompt_context());
    LayoutLock lock(layout_mutex());
    std::string texts;
    std::function<void(Element*)> walk = [&](Element* e) {
        if (e->get_type_name() == "Label")
            texts += e->get_base_element()->GetInnerRML() + "|";
        for (Element* c : e->get_children())
            walk(c);
    };
    walk(get_prompt_context().get_root_element());
    EXPECT_NE(texts.find("No File Dialog|"), std::string::npos) << texts;
    EXPECT_NE(texts.find("neither zenity nor kdialog is installed"), std::string::npos) << texts;
}

// A notification prepared ahead draws with no glyph page of its own, its progress lines too;
// a character outside what was prepared still makes one.
TEST_F(PromptTest, APreparedNotificationMakesNoGlyphPageWhenDrawn) {
    struct Case {
        const char* content;
        bool page_made;
    };
    const Case cases[] = {
        {"Please Wait", false},
        {"Please Wait\nBig Mod (2 of 3): 47%", false},
        {"Please Wait\n\xc3\x89toile: 100%", true}, // an E with an acute accent
    };
    auto render = [] {
        LayoutLock lock(layout_mutex());
        uitest::layout()->Update();
        uitest::layout()->Render();
        return uitest::renderer().next;
    };
    render(); // whatever earlier tests left to draw
    prepare_notification("Installing Mods", "Please Wait");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const Rml::TextureHandle before = render();
        open_notification("Installing Mods", c.content);
        uitest::process(get_prompt_context());
        EXPECT_EQ(render() != before, c.page_made);
    }
}

TEST_F(PromptTest, ReplacingAShownPromptCancelsTheOldOneOnce) {
    open_choice_prompt("H", "C", "Yes", "No", note("confirm 1"), note("cancel 1"));
    open_choice_prompt("H", "C", "Yes", "No", note("confirm 2"), note("cancel 2"));
    EXPECT_EQ(log, (std::vector<std::string>{"cancel 1"}));
    open_notification("Working", "...");
    EXPECT_EQ(log, (std::vector<std::string>{"cancel 1", "cancel 2"}));
    EXPECT_TRUE(shown());
    {
        LayoutLock lock(layout_mutex());
        EXPECT_FALSE(get_prompt_cancel_button()->get_base_element()->IsVisible());
    }
}

TEST_F(PromptTest, ClosePromptRunsTheInfoActionAndThenNothing) {
    open_info_prompt("H", "C", "Okay", note("okay"));
    EXPECT_EQ(get_prompt_context().get_autofocus_element(), get_prompt_cancel_button());
    close_prompt();
    EXPECT_FALSE(shown());
    close_prompt();
    EXPECT_EQ(log, (std::vector<std::string>{"okay"}));
}

TEST_F(PromptTest, QuitPromptsQuitRequestsExitAndCancelOnlyHides) {
    zephroinput::HostHooks hooks;
    hooks.request_exit = [] { ++exit_requests; };
    zephroinput::set_host_hooks(hooks);
    open_quit_game_prompt();
    EXPECT_EQ(get_prompt_context().get_autofocus_element(), get_prompt_cancel_button());
    press(get_prompt_cancel_button());
    EXPECT_EQ(exit_requests, 0);
    EXPECT_FALSE(shown());
    open_quit_game_prompt();
    press(get_prompt_confirm_button());
    EXPECT_EQ(exit_requests, 1);
    zephroinput::set_host_hooks({});
}

// Runs f on another thread and says whether it finished within two seconds.
bool finishes(std::function<void()> f) {
    auto done = std::async(std::launch::async, std::move(f));
    bool ok = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ok)
        done.wait(); // never returns on a deadlock: the test then times out instead of crashing
    return ok;
}

TEST_F(PromptTest, ActionsThatOpenPromptsDoNotDeadlock) {
    open_choice_prompt("H", "C", "Yes", "No", nullptr, [] { open_notification("From cancel", "..."); });
    EXPECT_TRUE(finishes([] { open_choice_prompt("H", "C", "Yes", "No", nullptr, nullptr); }));
    open_info_prompt("H", "C", "Okay", [] { open_info_prompt("Again", "C", "Okay", nullptr); });
    EXPECT_TRUE(finishes([] { close_prompt(); }));
}

// The main thread opens prompts while a frame thread presses their buttons (run under
// ThreadSanitizer in the sanitizer build).
TEST_F(PromptTest, OpeningAndPressingFromTwoThreads) {
    std::atomic<int> confirms{0};
    std::atomic<bool> stop{false};
    std::thread frame([&] {
        while (!stop) {
            LayoutLock lock(layout_mutex());
            ContextId prompt = get_prompt_context();
            prompt.open();
            get_prompt_confirm_button()->process_event(Event::click_event(0, 0));
            prompt.close();
        }
    });
    for (int i = 0; i < 200; ++i)
        open_choice_prompt(
            "H", "C", "Yes", "No", [&] { ++confirms; }, nullptr);
    stop = true;
    frame.join();
    EXPECT_LE(confirms.load(), 200);
}

} // namespace
