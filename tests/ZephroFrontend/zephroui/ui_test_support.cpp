/*
 * Keeps one layout host for the whole test program and wraps updating, input and context set-up in
 * short calls that take the layout lock themselves. The gtest environment gives the library its
 * interfaces, loads the fonts and creates the 1280 by 720 layout context, so layout() returns null
 * until SetUp has run. Tests then make a shown context, change it while it is open, run its queued
 * work with process(), and send input through the same layout context.
 */
#include "ui_test_support.h"

#include "zephroui/program_config.h"

#include <unistd.h>

namespace uitest {
namespace {

struct Host {
    CountingRenderInterface render;
    LogCollector log;
    Rml::Context* context = nullptr;
};

Host& host() {
    // The host is never deleted, so the interface pointers handed to the library stay valid
    // through static destruction at exit.
    static Host* h = new Host;
    return *h;
}

void quiet_box(const char*, const char*) {}

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Host& h = host();
        // Both interfaces are set before Initialise, so the library starts up with them and its
        // first log messages reach the collector.
        Rml::SetSystemInterface(&h.log);
        Rml::SetRenderInterface(h.render.GetAdaptedInterface());
        ASSERT_TRUE(Rml::Initialise());
        ASSERT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        ASSERT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
        zephroui::register_color_element();
        zephroui::install_color_parser_hack();
        h.context = Rml::CreateContext("main", {1280, 720});
        ASSERT_NE(h.context, nullptr);
        zephroui::set_layout_context(h.context);
        zephroui::set_message_box_presenter(quiet_box);
        zephroui::register_primary_font("ChiaroNormal.otf", "Chiaro");
        zephroui::load_base_styles(ZEPHRO_SOURCE_DIR "/tests/ZephroFrontend/zephroui/fixtures/zephro.rcss");
    }
    // The UI's shutdown order: contexts first, then the library.
    void TearDown() override {
        zephroui::destroy_all_contexts();
        zephroui::set_layout_context(nullptr);
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
    }
};

} // namespace

Rml::Context* layout() { return host().context; }
LogCollector& log() { return host().log; }
CountingRenderInterface& renderer() { return host().render; }

// Googletest takes ownership of the environment, so nothing here deletes it.
void install_environment() { ::testing::AddGlobalTestEnvironment(new UiEnvironment); }

void update() {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    layout()->Update();
}

zephroui::ContextId make_shown_context() {
    zephroui::ContextId id = zephroui::create_context();
    {
        zephroui::LayoutLock lock(zephroui::layout_mutex());
        id.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    }
    update();
    return id;
}

void process(zephroui::ContextId id) {
    Open open(id);
    id.process_updates();
}

void key(int key_identifier) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    layout()->ProcessKeyDown(Rml::Input::KeyIdentifier(key_identifier), 0);
    layout()->ProcessKeyUp(Rml::Input::KeyIdentifier(key_identifier), 0);
}

void move_mouse(int x, int y) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    layout()->ProcessMouseMove(x, y, 0);
}

void press(int button) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    layout()->ProcessMouseButtonDown(button, 0);
}

void release(int button) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    layout()->ProcessMouseButtonUp(button, 0);
}

void click_at(int x, int y, int button) {
    // The press and release carry no position, so the move has to come first.
    move_mouse(x, y);
    press(button);
    release(button);
}

void stdout_to_stderr() {
    // Flushing first sends text already buffered to the old output; after dup2, descriptor 1
    // writes to standard error for the rest of the process.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace uitest
