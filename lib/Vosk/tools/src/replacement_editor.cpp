#include "vosk/tools/replacement_editor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/replacement_path.h"

namespace Vosk {

namespace {

constexpr const char* shiftNames[] = {"None", "Half", "Auto"};
constexpr const char* operationNames[] = {"Preload", "Stream", "Stall", "Auto"};

// Hash versions up to this one predate manual replacement.
constexpr std::uint32_t lastOutdatedHashVersion = 4;

// The error popups to open, by id in their editor's scope, for images chosen outside the pack
// after their editor was drawn. Gfx Thread only.
std::vector<ImGuiID>& errorsToShow() {
    static std::vector<ImGuiID> ids;
    return ids;
}

void drawPopup(const std::string& id, const char* message, const char* closeLabel) {
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, 0)) {
        ImGui::TextUnformatted(message);
        if (ImGui::Button(closeLabel)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// A combo over `names`; returns the picked index when the user chose one this frame.
std::optional<std::uint32_t> pickFrom(const char* label, std::uint32_t current, const char* const* names, std::uint32_t count) {
    int value = static_cast<int>(current < count ? current : 0);
    if (ImGui::Combo(label, &value, names, static_cast<int>(count))) {
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

} // namespace

std::string replacementHashDigits(std::uint64_t hash) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, hash);
    return digits;
}

void ReplacementEditor::draw(std::uint64_t hash, std::int32_t shiftHint) const {
    const std::string digits = replacementHashDigits(hash);
    ImGui::Text("Hash: 0x%s", digits.c_str());
    if (textureCache == nullptr) {
        return;
    }
    const TextureCache::ReplacementEditorView view = textureCache->replacementEditorView(hash);
    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        if (!view.singleDirectory) {
            ImGui::OpenPopup(directoryOnlyPopup.c_str());
        } else if (view.hashVersion <= lastOutdatedHashVersion) {
            ImGui::OpenPopup(outdatedPopup.c_str());
        } else if (chooseImage) {
            const ReplacementShift shift = shiftHint == 0 ? ReplacementShift::None : ReplacementShift::Auto;
            chooseImage([cache = textureCache, hash, shift,
                         error = ImGui::GetID(errorPopup.c_str())](const std::optional<std::filesystem::path>& chosen) {
                // The packs as they are now: the image goes to the one folder still loaded.
                const TextureCache::ReplacementEditorView now = cache->replacementEditorView(hash);
                if (!chosen || !now.singleDirectory) {
                    return;
                }
                // Only paths inside the pack's folder are recorded: an entry leading out of it
                // would make every later load of the pack read files elsewhere.
                if (std::optional<std::string> relative = replacementRelativePath(*chosen, now.directory)) {
                    cache->addReplacement(hash, *relative, shift);
                } else {
                    errorsToShow().push_back(error);
                }
            });
        }
    }
    std::vector<ImGuiID>& errors = errorsToShow();
    const auto error = std::find(errors.begin(), errors.end(), ImGui::GetID(errorPopup.c_str()));
    if (error != errors.end()) {
        errors.erase(error);
        ImGui::OpenPopup(errorPopup.c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(digits.c_str());
    }
    drawPopup(errorPopup, "The texture must be relative to the current texture pack's directory.", "Close##replaceError");
    drawPopup(outdatedPopup,
              "The texture database must be upgraded before being able to do manual replacements (use the texture "
              "hasher tool).",
              "Close##replaceOutdated");
    drawPopup(directoryOnlyPopup, "Textures can only be replaced when loading a texture pack as a single directory.",
              "Close##replaceDirectoryOnly");
    if (!view.entry) {
        return;
    }
    ImGui::BeginDisabled(!view.singleDirectory);
    ImGui::Text("Replacement: %s", view.entry->relativePath.c_str());
    if (auto shift = pickFrom("Shift", static_cast<std::uint32_t>(view.entry->shift), shiftNames, 3)) {
        textureCache->setReplacementShift(hash, static_cast<ReplacementShift>(*shift));
    }
    if (auto operation = pickFrom("Operation", static_cast<std::uint32_t>(view.entry->operation), operationNames, 4)) {
        textureCache->setReplacementOperation(hash, static_cast<ReplacementOperation>(*operation));
    }
    ImGui::EndDisabled();
    if (!view.singleDirectory) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

} // namespace Vosk
