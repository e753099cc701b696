// Recognising a physical controller across connections and runs, and the known-controllers
// list (controller identity hash -> profile index). Thread: any (guarded by the state lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _SDL_GameController SDL_GameController;

namespace zephroinput {

struct ControllerIdentity {
    uint64_t hash = 0; // 0: no controller
    std::string serial;
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t version = 0;
    uint32_t crc16 = 0;
};

struct KnownController {
    ControllerIdentity identity;
    int32_t profile = -1;
};

// XXH3-64 over vendor, product, version, crc16 as 32-bit little-endian numbers (serial excluded).
uint64_t hash_controller_identity(uint32_t vendor, uint32_t product, uint32_t version, uint32_t crc16);
ControllerIdentity make_controller_identity(SDL_GameController* controller);
std::string identity_to_key(const ControllerIdentity& identity);
int find_controller_entry(const ControllerIdentity& identity);
int assign_controller_profile(const ControllerIdentity& identity, int32_t profile);
int32_t get_controller_profile(SDL_GameController* controller);
// A copy of the list in order.
std::vector<KnownController> get_known_controllers();

} // namespace zephroinput
