/*
 * Reduces a controller to a hash of its vendor, product, version and CRC numbers and remembers
 * which profile belongs to each hash. make_controller_identity builds the identity from SDL, while
 * assign_controller_profile and get_controller_profile write and look up the entry under the state
 * lock. The serial stays out of the hash, so two units with the same four numbers share one entry
 * and one profile.
 */
#include "zephroinput/controller_identity.h"

#include "input_state.h"

#include <SDL.h>
#include <xxhash.h>

#include <unordered_map>

namespace zephroinput {
namespace {

// index maps an identity hash to a position in list. Entries are only appended, so stored
// positions stay right; removing or reordering entries would mean rebuilding index.
struct KnownControllers {
    std::vector<KnownController> list;
    std::unordered_map<uint64_t, int> index;
};

KnownControllers& known() {
    static KnownControllers k;
    return k;
}

void put_le32(unsigned char* out, uint32_t value) {
    // Shifting fixes the byte order whatever the host uses: 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

uint64_t hash_controller_identity(uint32_t vendor, uint32_t product, uint32_t version, uint32_t crc16) {
    unsigned char bytes[16];
    put_le32(bytes, vendor);
    put_le32(bytes + 4, product);
    put_le32(bytes + 8, version);
    put_le32(bytes + 12, crc16);
    return XXH3_64bits(bytes, sizeof bytes);
}

ControllerIdentity make_controller_identity(SDL_GameController* controller) {
    ControllerIdentity identity;
    // A null controller, or one without a joystick, keeps hash 0, which get_controller_profile
    // answers with -1.
    if (!controller) return identity;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    if (!joystick) return identity;
    if (const char* serial = SDL_JoystickGetSerial(joystick)) identity.serial = serial;
    Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    identity.vendor = vendor;
    identity.product = product;
    identity.version = version;
    identity.crc16 = crc16;
    identity.hash = hash_controller_identity(vendor, product, version, crc16);
    return identity;
}

std::string identity_to_key(const ControllerIdentity& identity) {
    // Unlike the hash, the key includes the serial, so units that share one entry can still have
    // different keys.
    return "SERIAL_" + identity.serial + "_VID_" + std::to_string(identity.vendor) + "_PID_" + std::to_string(identity.product) +
           "_VERSION_" + std::to_string(identity.version) + "_CRC16_" + std::to_string(identity.crc16);
}

int find_controller_entry(const ControllerIdentity& identity) {
    detail::StateLock lock(detail::state_mutex());
    const auto it = known().index.find(identity.hash);
    return it == known().index.end() ? -1 : it->second;
}

int assign_controller_profile(const ControllerIdentity& identity, int32_t profile) {
    detail::StateLock lock(detail::state_mutex());
    auto& k = known();
    if (const auto it = k.index.find(identity.hash); it != k.index.end()) {
        // Only the profile changes; the identity stored first, serial included, is kept.
        k.list[it->second].profile = profile;
        return it->second;
    }
    const int position = static_cast<int>(k.list.size());
    k.list.push_back({identity, profile});
    k.index.emplace(identity.hash, position);
    return position;
}

int32_t get_controller_profile(SDL_GameController* controller) {
    if (!controller) return -1;
    const ControllerIdentity identity = make_controller_identity(controller);
    if (identity.hash == 0) return -1;
    detail::StateLock lock(detail::state_mutex());
    const auto it = known().index.find(identity.hash);
    // An entry may itself hold profile -1, so that answer does not prove the controller is
    // unlisted; find_controller_entry tells the two apart.
    return it == known().index.end() ? -1 : known().list[it->second].profile;
}

std::vector<KnownController> get_known_controllers() {
    detail::StateLock lock(detail::state_mutex());
    return known().list;
}

void detail::reset_identities() {
    StateLock lock(state_mutex());
    known() = KnownControllers{};
}

} // namespace zephroinput
