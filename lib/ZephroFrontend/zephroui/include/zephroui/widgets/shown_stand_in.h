// The shown-context operations the prompt needs. The frame loop defines them; the weak
// definitions in shown_stand_in.cpp (show and hide the document, remember the ids) stand in
// where it is not linked.
#pragma once

#include "zephroui/handles.h"

namespace zephroui {
void show_context(ContextId id);
void hide_context(ContextId id);
bool is_context_shown(ContextId id);
} // namespace zephroui
