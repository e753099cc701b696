// Test host for the UI framework: the layout library initialised once per test program with a
// counting render interface, DejaVu fonts and one fixed-size layout context (real layout, nothing
// rendered), the theme's colour parser and base styles installed, and error boxes that return at
// once. Helpers open contexts and drive the library's own input entry points.
#pragma once

#include "zephroui/color_parser.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/ui_context.h"

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/RenderInterface.h"
#include "rml/SystemInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {

class CountingRenderInterface : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override { ++draws; }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte*, const Rml::Vector2i&) override {
        handle = ++next;
        return true;
    }
    long draws = 0;
    Rml::TextureHandle next = 1;
};

class LogCollector : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const std::string& message) override {
        messages.push_back(message);
        return true;
    }
    std::vector<std::string> messages;
};

// The process-wide host (set up by the test environment).
Rml::Context* layout();
LogCollector& log();
CountingRenderInterface& renderer();
void install_environment();

// Runs the layout library's update under the UI lock.
void update();

// A new context whose document is shown (a stand-in for the shown-context stack).
zephroui::ContextId make_shown_context();

// Opens a context for a scope.
class Open {
public:
    explicit Open(zephroui::ContextId id) : id_(id) { id_.open(); }
    ~Open() { id_.close(); }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

private:
    zephroui::ContextId id_;
};

// Runs the context's queued work with the context open.
void process(zephroui::ContextId id);

// Input through the library's entry points, under the UI lock.
void key(int key_identifier);
void move_mouse(int x, int y);
void click_at(int x, int y, int button = 0);
void press(int button);
void release(int button);

// Makes death tests see standard output too (the "[ERROR]" line goes there).
void stdout_to_stderr();

} // namespace uitest
