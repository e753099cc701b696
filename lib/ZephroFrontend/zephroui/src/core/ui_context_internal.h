// What the element code needs of the calling thread's open context.
#pragma once

#include "zephroui/ui_context.h"

namespace zephroui::detail {

// The calling thread's open context record and handle (null / -1 when none is open).
ContextData* open_context_data();
ContextId open_context_id();
// Counts property writes into layout elements (for tests of apply_style).
void count_layout_property_write();

} // namespace zephroui::detail
