/*
 * Gives the menu tests a scratch app folder, ways to read an element's markup, display and
 * transform, and a way to run a Python script over a file. The element readers hold the layout
 * mutex until they return and hand back plain values, so a result stays usable after the lock is
 * gone. The Python helper writes its script beside the file it is to read and collects what the
 * script prints.
 */
#include "menus_test_support.h"

#include "zephro/game.h"

#include "zephroui/layout_host.h"

#include "rml/Element.h"
#include "rml/Property.h"

#include <cmath>

#include <cstdio>
#include <unistd.h>

namespace menustest {

std::filesystem::path make_app_folder(const std::string& name) {
    // The process id keeps two runs at once apart.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zephro_menus_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    zephro::set_app_folder_path(folder);
    return folder;
}

std::string inner(zephroui::Element* e) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    return e->get_base_element()->GetInnerRML();
}

bool displayed(zephroui::Element* e) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    return e->get_display() != zephroui::Display::None;
}

std::string python(const std::string& script, const std::filesystem::path& file) {
    const std::filesystem::path script_file = file.parent_path() / "check.py";
    {
        // Closed before the interpreter starts, so the whole script is on disk by then.
        FILE* out = std::fopen(script_file.c_str(), "w");
        std::fputs(script.c_str(), out);
        std::fclose(out);
    }
    const std::string command = "/usr/bin/python3 '" + script_file.string() + "' '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        ::pclose(pipe);
    return output;
}

float transform_value(zephroui::Element* e, int type, int index) {
    zephroui::LayoutLock lock(zephroui::layout_mutex());
    const Rml::Property* p = e->get_base_element()->GetLocalProperty(Rml::PropertyId::Transform);
    if (!p)
        return std::nanf("");
    auto t = p->Get<Rml::TransformPtr>();
    if (t)
        for (const auto& primitive : t->GetPrimitives())
            if (int(primitive.type) == type)
                return primitive.values[index].number;
    // NaN equals nothing, so a comparison with a missing value fails.
    return std::nanf("");
}

} // namespace menustest
