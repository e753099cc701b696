/*
 * Turns a JSON tree into elements of a real UI context and replays keys on it. build_nav_fixture
 * creates the nodes recursively and records the named ones in a map, through which run_nav_fixture
 * finds the start element and focused_name translates the focus back to a name. Changes to
 * elements happen between the context's open and close, while calls into the layout library hold
 * the layout mutex. A layout context must have been set beforehand, as start_headless_ui does.
 */
#include "nav_fixture.h"

#include "zephroui/layout_host.h"

#include "rml/Context.h"
#include "rml/Input.h"

#include <stdexcept>

namespace uiprobe {
namespace {

using namespace zephroui;

// An unknown name throws instead of falling back to a default, so a misspelt fixture fails rather
// than testing another kind of navigation.
NavigationType nav_type(const std::string& name) {
    if (name == "spatial")
        return NavigationType::Spatial;
    if (name == "vertical")
        return NavigationType::Vertical;
    if (name == "horizontal")
        return NavigationType::Horizontal;
    if (name == "grid-vertical")
        return NavigationType::GridVertical;
    if (name == "grid-horizontal")
        return NavigationType::GridHorizontal;
    throw std::runtime_error("unknown navigation type \"" + name + "\"");
}

// Creates the element under its parent first and recurses last, so siblings keep their JSON order.
// An exception leaves the tree half built; build_nav_fixture closes the context and passes it on.
void build_node(NavFixture& f, Element* parent, const nlohmann::json& node) {
    if (!node.is_object())
        throw std::runtime_error("a node must be an object");
    std::string name = node.value("id", std::string());
    Element* e = f.context.create_element<Element>(parent);
    if (!name.empty()) {
        // Names must be unique because focus is set and reported by them. A node without an id is
        // allowed, but reads as "-" when it has the focus.
        if (f.elements.count(name))
            throw std::runtime_error("two nodes are called \"" + name + "\"");
        f.elements[name] = e;
    }
    // "wrap" is looked at only here, so it has no effect on a node without "nav".
    if (node.contains("nav")) {
        e->set_as_navigation_container(nav_type(node.at("nav").get<std::string>()));
        e->set_nav_wrapping(node.value("wrap", false));
    }
    if (node.contains("box")) {
        const auto& b = node.at("box");
        if (!b.is_array() || b.size() != 4)
            throw std::runtime_error("\"box\" of \"" + name + "\" must be [x, y, w, h]");
        e->set_position(Position::Absolute);
        e->set_left(b[0].get<float>(), Unit::Px);
        e->set_top(b[1].get<float>(), Unit::Px);
        e->set_width(b[2].get<float>(), Unit::Px);
        e->set_height(b[3].get<float>(), Unit::Px);
        // Read only for nodes with a "box": a plain container is not made focusable here.
        if (node.value("focusable", true))
            e->enable_focus();
    }
    e->set_as_primary_focus(node.value("primary", false));
    if (!node.value("enabled", true))
        e->set_enabled(false);
    if (node.value("hidden", false))
        e->set_display(Display::None);
    if (node.contains("children"))
        for (const auto& child : node.at("children"))
            build_node(f, e, child);
}

} // namespace

int key_from_name(const std::string& name) {
    if (name == "up")
        return Rml::Input::KI_UP;
    if (name == "down")
        return Rml::Input::KI_DOWN;
    if (name == "left")
        return Rml::Input::KI_LEFT;
    if (name == "right")
        return Rml::Input::KI_RIGHT;
    if (name == "return")
        return Rml::Input::KI_RETURN;
    throw std::runtime_error("unknown key \"" + name + "\"");
}

NavFixture build_nav_fixture(const nlohmann::json& fixture) {
    NavFixture f;
    if (!fixture.is_object() || !fixture.contains("root"))
        throw std::runtime_error("the fixture needs a \"root\" object");
    f.start = fixture.value("focus", std::string());
    // Keys are translated before the context is created, so an unknown key throws with nothing
    // built yet.
    for (const auto& k : fixture.value("keys", nlohmann::json::array()))
        f.keys.push_back(key_from_name(k.get<std::string>()));
    f.context = create_context();
    {
        // The block ends the layout lock before the context is opened.
        LayoutLock lock(layout_mutex());
        f.context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    }
    f.context.open();
    try {
        const auto& root = fixture.at("root");
        for (const auto& child : root.value("children", nlohmann::json::array()))
            build_node(f, f.context.get_root_element(), child);
        f.context.process_updates();
    } catch (...) {
        // The context must not stay open when a node is rejected, so it is closed before the
        // exception goes on.
        f.context.close();
        throw;
    }
    f.context.close();
    if (!f.start.empty() && !f.elements.count(f.start))
        throw std::runtime_error("the start focus \"" + f.start + "\" is not in the tree");
    // A first update gives the boxes their positions and sizes before a key is pressed.
    LayoutLock lock(layout_mutex());
    get_layout_context()->Update();
    return f;
}

bool press_key(int key_identifier) {
    LayoutLock lock(layout_mutex());
    Rml::Context* context = get_layout_context();
    // The library returns true when the event was not consumed, hence the inversion at the end.
    bool not_consumed = context->ProcessKeyDown(Rml::Input::KeyIdentifier(key_identifier), 0);
    context->ProcessKeyUp(Rml::Input::KeyIdentifier(key_identifier), 0);
    return !not_consumed;
}

std::string focused_name(const NavFixture& f) {
    LayoutLock lock(layout_mutex());
    Rml::Element* focused = get_layout_context()->GetFocusElement();
    // The layout library knows only its own elements, so each wrapper's base element is compared
    // with the focused one.
    for (const auto& [name, element] : f.elements)
        if (element->get_base_element() == focused)
            return name;
    return "-";
}

std::vector<std::string> run_nav_fixture(NavFixture& f) {
    if (!f.start.empty()) {
        f.context.open();
        // at() finds the name, since build_nav_fixture has refused a start that is not in the
        // tree.
        f.elements.at(f.start)->focus();
        f.context.close();
    }
    std::vector<std::string> out;
    // Updates are processed between the key and the reading of the focus, so that the name
    // reflects what the key set off. The result has one entry per key; the starting focus is not
    // among them.
    for (int key : f.keys) {
        press_key(key);
        f.context.open();
        f.context.process_updates();
        f.context.close();
        out.push_back(focused_name(f));
    }
    return out;
}

} // namespace uiprobe
