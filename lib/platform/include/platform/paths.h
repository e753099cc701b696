// Where the program and the user's data live.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Full path of the running executable; empty when it cannot be read.
std::filesystem::path program_path();
// The folder that holds the executable; empty when it cannot be read.
std::filesystem::path program_folder();
// The per-user data folder for a program id: $XDG_DATA_HOME/<id>, or ~/.local/share/<id>.
// Empty when neither XDG_DATA_HOME nor HOME gives an absolute path. Nothing is created.
std::filesystem::path user_data_folder(std::string_view program_id);

} // namespace platform
