// Vareth Wilds: native host program. The start-up sequence grows with the runtime.
#include "zephro/game.h"

#include <cstdio>

int main(int argc, char** argv) {
    zephro::Version version;
    zephro::Version::from_string("0.1.0", version);
    std::printf("Vareth Wilds %s\n", version.to_string().c_str());
    std::printf("This build has the runtime core's base only; the game cannot start yet.\n");
    return 0;
}
