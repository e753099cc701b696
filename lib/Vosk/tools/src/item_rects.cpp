/*
 * Collects the rectangles of visible labelled ImGui items while a frame is built and publishes
 * them in one swap, so that find sees a whole frame's set; note must directly follow its item,
 * because it reads ImGui's last item.
 */
#include "vosk/tools/item_rects.h"

#include <imgui.h>

namespace Vosk {

void ItemRects::note(const std::string& label) {
    if (!ImGui::IsItemVisible()) {
        return; // scrolled away or clipped: nothing to point at
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    collecting[label] = Rect{min.x, min.y, max.x, max.y};
}

void ItemRects::finishFrame() {
    std::lock_guard<std::mutex> lock(mutex);
    shown.swap(collecting);
    collecting.clear();
}

std::optional<ItemRects::Rect> ItemRects::find(const std::string& label) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = shown.find(label);
    if (found == shown.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace Vosk
