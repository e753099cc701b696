// Navigation fixtures: a JSON tree of navigation containers and sized focusable boxes, a starting
// focus and a key sequence, built as a real UI context on the layout context and run through the
// framework's navigation. Shared by `ui-probe nav` and the UI tests.
//
// {
//   "root": {"nav": "vertical", "children": [ ... ]},      the Document's children
//   "focus": "a1",
//   "keys": ["right", "down", "left", "up", "return"]
// }
// A node: {"id": "name", "box": [x, y, w, h]} is a focusable box placed absolutely;
// {"id": "name", "nav": "vertical" | "horizontal" | "spatial" | "grid-vertical" | "grid-horizontal",
//  "wrap": true, "children": [...]} a container. Any node may add "primary": true,
// "focusable": false, "enabled": false or "hidden": true.
#pragma once

#include "zephroui/ui_context.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace uiprobe {

struct NavFixture {
    zephroui::ContextId context;
    std::map<std::string, zephroui::Element*> elements;
    std::string start;
    std::vector<int> keys; // layout-library key identifiers
};

// Builds the tree in a new context whose document is shown; throws std::runtime_error naming
// what is wrong with the fixture.
NavFixture build_nav_fixture(const nlohmann::json& fixture);
// Focuses the start element, presses each key and returns the focused element's name after each
// ("-" when nothing of the fixture has focus).
std::vector<std::string> run_nav_fixture(NavFixture& fixture);
// Presses one key on the layout context; returns true when the key was consumed.
bool press_key(int key_identifier);
std::string focused_name(const NavFixture& fixture);
int key_from_name(const std::string& name);

} // namespace uiprobe
