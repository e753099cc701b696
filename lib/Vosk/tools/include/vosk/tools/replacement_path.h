// The path under which the replacement editor records a chosen image in a texture pack's
// database: relative to the pack's folder and never leading out of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Vosk {

// The chosen file's path relative to `packDirectory` (both made weakly canonical, so links are
// followed), in UTF-8 with '/' separators; nothing when the file lies outside the folder (a
// ".." part, another root) or is the folder itself. A refused path gets the editor's error
// popup instead of an entry that later loads would follow out of the pack.
std::optional<std::string> replacementRelativePath(const std::filesystem::path& chosenFile,
                                                   const std::filesystem::path& packDirectory);

} // namespace Vosk
