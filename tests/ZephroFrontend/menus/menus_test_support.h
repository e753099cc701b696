// Shared helpers of the menu tests: a scratch app folder, the text a layout element holds after
// its context's queued work ran, and python3's json module as the reader of settings files.
#pragma once

#include "widgets_test_support.h"

#include "zephroui/element.h"

#include <filesystem>
#include <string>

namespace menustest {

// A fresh folder under the system's temporary folder, made the runtime's app folder.
std::filesystem::path make_app_folder(const std::string& name);

// The markup the element's layout element holds.
std::string inner(zephroui::Element* e);

// True when the element is laid out (its display is not none).
bool displayed(zephroui::Element* e);

// Runs python3 on `script` with the file as sys.argv[1]; returns its standard output.
std::string python(const std::string& script, const std::filesystem::path& file);

} // namespace menustest

namespace menustest {

// Value `index` of the element's first local transform primitive of `type` (an
// Rml::TransformPrimitive type), or NaN when it has none.
float transform_value(zephroui::Element* e, int type, int index = 0);

} // namespace menustest
