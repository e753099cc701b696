// The program's name, id and version text.
#pragma once

namespace vare {

inline constexpr const char* kProgramName = "Vareth Wilds: Brisa Zephro"; // window and message-box title
inline constexpr const char* kProgramId = "VarethWildsPrototype";         // per-user data folder
inline constexpr const char* kVersionText = "0.1.3";

} // namespace vare
