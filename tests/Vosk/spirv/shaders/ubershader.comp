#version 450
// Integer ubershader for the differential run on a Vulkan driver: its output is compared
// exactly between the driver's own specialisation and ours.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint OM_L = 0u;
layout(constant_id = 1) const uint OM_H = 0u;
layout(constant_id = 2) const uint CC_L = 0u;
layout(constant_id = 3) const uint CC_H = 0u;
layout(constant_id = 4) const uint FLAGS = 0u;

layout(std430, set = 0, binding = 0) buffer Data {
    uint values[];
} data;

uint scramble(uint x) {
    return x * 2654435761u + 12345u;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    uint v = data.values[i];
    switch ((CC_L >> 4u) & 7u) {
    case 0u: v += 1u; break;
    case 1u: v ^= 0x55u; break;
    case 2u:
    case 3u: v = v * 7u; break;
    case 6u: v = scramble(v); break;
    default: v = ~v; break;
    }
    if ((OM_L & 1u) != 0u) {
        v = v >> 1u;
        if ((OM_H & 2u) != 0u) {
            v += 100u;
        } else {
            v -= 3u;
        }
    } else if ((OM_L & 2u) != 0u) {
        v = scramble(v);
    }
    for (uint k = 0u; k < (FLAGS & 3u); k++) {
        v = v * 5u + k;
    }
    if ((OM_L & 8u) != 0u && (v & 1u) != 0u) {
        v |= 0x80000000u;
    }
    if (CC_H == 7u && OM_H > 3u) {
        v += 0x1000u;
    }
    if ((FLAGS & 4u) != 0u || (CC_L & 1u) != 0u) {
        v = v + (v >> 7u);
    }
    data.values[i] = v;
}
