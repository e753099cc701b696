// Weak stand-ins for the shown-context stack: the frame loop's definitions replace them.
#include "zephroui/widgets/shown_stand_in.h"

#include "zephroui/layout_host.h"
#include "zephroui/ui_context.h"

#include "rml/ElementDocument.h"

#include <algorithm>
#include <vector>

namespace zephroui {
namespace {
// Ids in the order they were shown, the latest last. show_context appends without looking for an
// existing entry, so an id shown twice is listed twice. The functions below take the layout lock
// before they touch the list.
std::vector<ContextId>& shown() {
    static std::vector<ContextId> ids;
    return ids;
}
} // namespace

__attribute__((weak)) void show_context(ContextId id) {
    LayoutLock lock(layout_mutex());
    shown().push_back(id);
    Rml::ElementDocument* document = id.get_document();
    document->PullToFront();
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    if (Element* autofocus = id.get_autofocus_element())
        autofocus->focus();
}

__attribute__((weak)) void hide_context(ContextId id) {
    LayoutLock lock(layout_mutex());
    auto& ids = shown();
    // Removes every entry of the id, so one hide undoes repeated shows; an id that was not listed
    // leaves the list as it is.
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    id.get_document()->Hide();
}

__attribute__((weak)) bool is_context_shown(ContextId id) {
    LayoutLock lock(layout_mutex());
    auto& ids = shown();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace zephroui

namespace zephroui {
__attribute__((weak)) bool is_controller_active() { return false; }
} // namespace zephroui
