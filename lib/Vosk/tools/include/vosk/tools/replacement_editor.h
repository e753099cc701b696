// The texture replacement editor: the block of controls the debugger draws for one texture
// hash (a draw call's tile or an S2D command). It shows the hash, copies it to the clipboard,
// adds a replacement image chosen in a dialog to a pack loaded as one folder, and shows and
// edits the shift and load operation of the hash's existing replacement. The texture cache
// writes the database and uploads the image; the editor decides what is allowed.
//
// Gfx Thread, inside the debugger's ImGui frame; the dialog's answer on the same thread. What it shows of the cache is a copy
// taken under the cache's mutex each frame (texture threads change the layers meanwhile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Vosk {

class TextureCache;

struct ReplacementEditor {
    TextureCache* textureCache = nullptr;
    std::string directoryOnlyPopup = "Replace directory only";
    std::string outdatedPopup = "Replace outdated";
    std::string errorPopup = "Replace error";
    // The open-file dialog ("Image Files": dds, png): it hands the chosen image, or nothing when
    // cancelled, to the answer once it closes (at once or in a later frame, before the editor is
    // drawn again). Not set: "Replace" asks for no image.
    using ImageAnswer = std::function<void(const std::optional<std::filesystem::path>&)>;
    std::function<void(ImageAnswer)> chooseImage;

    // Draws the editor for `hash` in the current ImGui id scope (each owner pushes its own id,
    // so each has its own popups). `shiftHint` is the shift a new replacement asks for (Auto 2
    // or None 0). Without a texture cache only the hash row is drawn.
    void draw(std::uint64_t hash, std::int32_t shiftHint) const;
};

// "%016llx" of a hash: what the editor shows after "Hash: 0x" and what "Copy hash" copies.
std::string replacementHashDigits(std::uint64_t hash);

} // namespace Vosk
