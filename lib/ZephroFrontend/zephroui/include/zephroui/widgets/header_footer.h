// The header or footer bar of a settings page or modal: a flex row with a left and a right
// group, each a horizontal navigation container.
#pragma once

#include "zephroui/widgets/containers.h"

namespace zephroui {

class ConfigHeaderFooter : public Element {
public:
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    std::string_view get_type_name() override { return "ConfigHeaderFooter"; }
    Element* get_left() const { return left; }
    Element* get_right() const { return right; }

private:
    Element* left = nullptr;
    Element* right = nullptr;
};

} // namespace zephroui
