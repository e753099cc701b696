/*
 * Turns a chosen file into a forward-slash UTF-8 path relative to the pack folder, or nullopt when
 * it lies outside.
 */
#include "vosk/tools/replacement_path.h"

#include <system_error>

namespace Vosk {

std::optional<std::string> replacementRelativePath(const std::filesystem::path& chosenFile,
                                                   const std::filesystem::path& packDirectory) {
    std::error_code error;
    // Both paths are resolved first, symlinks and dot parts included, because lexically_relative
    // below compares text alone; weakly_canonical also accepts a path whose tail does not exist.
    const std::filesystem::path file = std::filesystem::weakly_canonical(chosenFile, error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::path directory = std::filesystem::weakly_canonical(packDirectory, error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::path relative = file.lexically_relative(directory);
    if (relative.empty() || relative.is_absolute() || relative == ".") {
        return std::nullopt;
    }
    for (const std::filesystem::path& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace Vosk
