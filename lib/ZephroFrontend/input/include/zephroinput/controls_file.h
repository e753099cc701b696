// "controls.json": every profile with its bindings and the known-controllers list.
// Thread: the main thread (load at start-up) and the UI thread (save when the controls tab
// closes); never both at once.
#pragma once

#include "zephroinput/controller_identity.h"
#include "zephroinput/profiles.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zephroinput {

// What one load may make of a file, whatever the file holds: at most this many profiles in the
// store (the single-player ones included), this many known controllers, and profile keys and
// names of at most this many bytes (longer ones are skipped). Elements past the bounds are
// dropped while the file is parsed.
constexpr int32_t controls_max_profiles = 64;
constexpr size_t controls_max_known_controllers = 256;
constexpr size_t controls_max_text_bytes = 256;

bool save_controls(const std::filesystem::path& path);
// Creates the single-player profiles and reads the file (or its ".bak" copy).
bool load_controls(const std::filesystem::path& path);
bool read_mapping_json(const nlohmann::json& document, int32_t profile, InputDevice device, const char* member);

nlohmann::json binding_to_json(const InputBinding& binding);
// False (binding untouched) when the value is not an object with numeric members.
bool binding_from_json(const nlohmann::json& value, InputBinding& binding);
nlohmann::json device_to_json(InputDevice device);
InputDevice device_from_json(const nlohmann::json& value);
nlohmann::json identity_to_json(const ControllerIdentity& identity);
// False when a member is missing or has the wrong type; computes the hash.
bool identity_from_json(const nlohmann::json& value, ControllerIdentity& identity);

} // namespace zephroinput
