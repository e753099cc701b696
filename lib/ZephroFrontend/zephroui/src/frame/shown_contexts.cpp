/*
 * Keeps the list of contexts on screen and hands image bytes to the renderer, all through the
 * shared UI record. Showing appends to the list, so its order is the order of showing, and hiding
 * uses that order to decide which context gets focus next. The layout lock must be held wherever
 * the record is read, and the record can be null, in which case queries answer false or empty.
 */
#include "zephroui/ui_frame.h"

#include "frame_state.h"

#include "zephroui/element.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/ui_context.h"

#include "rml/Context.h"
#include "rml/Core.h"

#include <algorithm>

namespace zephroui {

namespace {

// Searches from the newest entry back: with A, B and C shown and only A and B capturing the mouse,
// it gives B. The caller must hold the layout lock and have checked g_ui.
ContextId top_mouse_id() {
    for (auto it = g_ui->shown.rbegin(); it != g_ui->shown.rend(); ++it)
        if (it->id.captures_mouse())
            return it->id;
    return ContextId::null();
}

} // namespace

Rml::ElementDocument* create_rml_document() {
    LayoutLock lock(layout_mutex());
    Rml::Context* context = get_layout_context();
    return context ? context->CreateDocument("body") : nullptr;
}

void show_context(ContextId id) {
    // Runs before the lock is taken here; a non-null result is opened again once the list is
    // updated and the lock released.
    ContextId reopen = try_close_current_context();
    {
        LayoutLock lock(layout_mutex());
        if (g_ui) {
            const bool already =
                std::any_of(g_ui->shown.begin(), g_ui->shown.end(), [&](const ShownContext& s) { return s.id == id; });
            if (already)
                message_box("Attemped to show the same context twice");
            Rml::ElementDocument* document = id.get_document();
            g_ui->shown.push_back({id, document});
            document->PullToFront();
            document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
            if (!g_ui->mouse_active)
                if (Element* autofocus = id.get_autofocus_element())
                    autofocus->focus();
        }
    }
    if (reopen != ContextId::null())
        reopen.open();
}

void hide_context(ContextId id) {
    ContextId top_before = ContextId::null();
    {
        LayoutLock lock(layout_mutex());
        if (!g_ui)
            return;
        // Taken before anything is closed or removed, so that it can be compared with the hidden
        // id below.
        top_before = top_mouse_id();
    }
    ContextId reopen = try_close_current_context();
    ContextId focus_target = ContextId::null();
    {
        LayoutLock lock(layout_mutex());
        // Tested again because the lock was released in between.
        if (g_ui) {
            auto& shown = g_ui->shown;
            // Takes out every entry with this id, so a context shown twice goes in one call, and
            // keeps the others in order, which top_mouse_id depends on.
            const auto removed = std::remove_if(shown.begin(), shown.end(), [&](const ShownContext& s) { return s.id == id; });
            // Read before the erase, which invalidates the iterator.
            const bool found = removed != shown.end();
            shown.erase(removed, shown.end());
            id.get_document()->Hide();
            if (!found)
                message_box("Attemped to hide a context that isn't shown");
            // Focus moves only when the hidden context was the topmost one capturing the mouse:
            // with A below B, hiding B focuses A, while hiding A leaves focus alone.
            if (top_before == id)
                focus_target = top_mouse_id();
        }
    }
    if (reopen != ContextId::null())
        reopen.open();
    if (focus_target != ContextId::null()) {
        LayoutLock lock(layout_mutex());
        Element* last = focus_target.get_last_focused_element();
        if (last && last->get_focusability() == 1)
            last->focus();
        else if (Element* autofocus = focus_target.get_autofocus_element())
            autofocus->focus();
    }
}

bool is_context_shown(ContextId id) {
    LayoutLock lock(layout_mutex());
    return g_ui && std::any_of(g_ui->shown.begin(), g_ui->shown.end(), [&](const ShownContext& s) { return s.id == id; });
}

bool is_context_capturing_input() {
    LayoutLock lock(layout_mutex());
    return g_ui && std::any_of(g_ui->shown.begin(), g_ui->shown.end(), [](ShownContext s) { return s.id.captures_input(); });
}

bool is_context_capturing_mouse() {
    LayoutLock lock(layout_mutex());
    return g_ui && std::any_of(g_ui->shown.begin(), g_ui->shown.end(), [](ShownContext s) { return s.id.captures_mouse(); });
}

std::vector<ShownContext> get_shown_contexts() {
    LayoutLock lock(layout_mutex());
    // The caller gets a copy of the list, which later shows and hides do not alter.
    return g_ui ? g_ui->shown : std::vector<ShownContext>{};
}

void hide_all_contexts() { hide_contexts_but(ContextId::null()); }

void hide_contexts_but(ContextId kept) {
    LayoutLock lock(layout_mutex());
    if (!g_ui)
        return;
    auto& shown = g_ui->shown;
    for (const ShownContext& s : shown)
        if (s.document && s.id != kept)
            s.document->Hide();
    // Entries without a document are skipped by the loop above but still removed here.
    shown.erase(std::remove_if(shown.begin(), shown.end(), [&](const ShownContext& s) { return s.id != kept; }), shown.end());
}

// The render interface is the UI record's: the layout lock is held for the whole call, so that the
// shutdown hook cannot delete it in between.
bool queue_image_from_bytes_file(const std::string& source, const std::vector<uint8_t>& bytes) {
    LayoutLock lock(layout_mutex());
    return g_ui && g_ui->render.queue_image_from_bytes_file(source, bytes);
}

// False also for a zero width or height or too few bytes: 2 by 2 needs at least 16.
bool queue_image_from_bytes_rgba32(const std::string& source, const std::vector<uint8_t>& bytes, uint32_t width,
                                   uint32_t height) {
    LayoutLock lock(layout_mutex());
    return g_ui && g_ui->render.queue_image_from_bytes_rgba32(source, bytes, width, height);
}

bool release_image(const std::string& source) {
    LayoutLock lock(layout_mutex());
    if (!g_ui)
        return false;
    // A drop in the live texture count is how a release is detected.
    const uint64_t before = get_render_interface_stats(g_ui->render).textures_live;
    Rml::ReleaseTexture(source);
    const bool released = get_render_interface_stats(g_ui->render).textures_live < before;
    // Called whatever the count showed, so stored or queued bytes go too; an image queued but
    // never loaded still gives true.
    const bool dropped = g_ui->render.forget_image(source);
    return released || dropped;
}

} // namespace zephroui
