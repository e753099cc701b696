/*
 * Locates the running executable through procfs and the per-user data directory through the
 * environment; a failed lookup gives an empty path.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

std::filesystem::path program_folder() { return program_path().parent_path(); }

std::filesystem::path user_data_folder(std::string_view program_id) {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored and HOME tried instead, since the result would depend on the
    // working directory.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / std::filesystem::path(program_id);
}

} // namespace platform
