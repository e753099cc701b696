// Element helpers the menu pages share.
#pragma once

#include "zephroui/ui_context.h"

#include <string>

namespace zephroui {

// A "div" under `parent` in the open context; `can_set_text` for one whose text is set.
inline Element* make_div(Element* parent, bool can_set_text = false) {
    return get_current_context().create_element<Element>(parent, 0u, std::string("div"), can_set_text);
}

} // namespace zephroui
