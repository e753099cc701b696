/*
 * Turns the five words of a shader key into a 64-bit hash or into HLSL assignments, reading the
 * key and keeping no state.
 */
#include "vosk/spirv/shader_description.h"

#include <xxhash.h>

namespace Vosk {

uint64_t ShaderDescription::hash() const {
    const uint32_t fields[5] = {ccL, ccH, omL, omH, flags};
    uint8_t bytes[20];
    for (int i = 0; i < 5; i++) {
        for (int b = 0; b < 4; b++) {
            // Shifting the bytes out gives the same hash on any byte order: 0x11223344 is stored
            // as 44 33 22 11.
            bytes[i * 4 + b] = uint8_t(fields[i] >> (8 * b));
        }
    }
    return XXH3_64bits(bytes, sizeof(bytes));
}

std::string ShaderDescription::toRenderParamsText() const {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

} // namespace Vosk
