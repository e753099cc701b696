// The UI's layout context and the one lock around every call into the layout library.
//
// The layout library takes no locks of its own. The UI serialises all use of it with one
// process-wide recursive lock, the same before, while and after a layout context is set (the
// layout context's own lock, Rml::Context::GetLock, is not used). Opening a UI context takes it
// (before the context's mutex) and closing releases it, so a thread with a context open may call
// into the library freely; the frame loop takes the same lock around the library's update and
// render. Lock order: layout lock, then a UI context's mutex.
#pragma once

#include <mutex>

namespace Rml {
class Context;
class ElementDocument;
} // namespace Rml

namespace zephroui {

// Sets the layout context that documents are created on (not owned). Set it before any UI
// context is opened, and clear it (null) before the layout context is destroyed.
void set_layout_context(Rml::Context* context);
Rml::Context* get_layout_context();
std::recursive_mutex& layout_mutex();

using LayoutLock = std::lock_guard<std::recursive_mutex>;

// A new "body" document on the layout context (hidden until shown). Takes the layout lock.
Rml::ElementDocument* create_rml_document();
// Hides every shown document and empties the shown-context stack (ui_frame.h); nothing before
// the UI is initialised.
void hide_all_contexts();

} // namespace zephroui
