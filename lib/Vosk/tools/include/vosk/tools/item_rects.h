// Where the inspector's windows drew their items in the last finished inspector frame (screen
// pixels), by label: for tools and tests that drive the windows with the pointer. The items of a
// frame are collected while it is built on the Gfx Thread and become the shown set when it ends;
// the shown set may be read from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Vosk {

class ItemRects {
public:
    struct Rect {
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
    };

    // The last Dear ImGui item, under `label`, when it is visible (a later item of the same label
    // replaces it).
    void note(const std::string& label);
    // The collected items become the shown ones; the next frame collects anew.
    void finishFrame();

    std::optional<Rect> find(const std::string& label) const;
    bool contains(const std::string& label) const { return find(label).has_value(); }

private:
    std::map<std::string, Rect> collecting; // Gfx Thread only
    mutable std::mutex mutex;
    std::map<std::string, Rect> shown;
};

} // namespace Vosk
