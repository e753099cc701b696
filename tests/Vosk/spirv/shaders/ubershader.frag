#version 450
// A small raster ubershader: every branch on the specialization constants is meant to fold.
layout(constant_id = 0) const uint OM_L = 0u;
layout(constant_id = 1) const uint OM_H = 0u;
layout(constant_id = 2) const uint CC_L = 0u;
layout(constant_id = 3) const uint CC_H = 0u;
layout(constant_id = 4) const uint FLAGS = 0u;

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) out vec4 outColor;

vec4 applyFog(vec4 c) {
    return mix(c, vec4(0.6875, 0.6875, 0.6875, 1.0), vUV.x);
}

void main() {
    vec4 texel = texture(tex, vUV);
    vec4 c;
    switch ((CC_L >> 4u) & 7u) {
    case 0u: c = texel; break;
    case 1u: c = vColor; break;
    case 2u: c = texel * vColor; break;
    case 3u:
    case 4u: c = texel + vec4(0.03125); break;
    default: c = vec4(0.40625); break;
    }

    if ((OM_L & 1u) != 0u) {
        c.rgb *= 0.5;
        if ((OM_H & 2u) != 0u) {
            c.a = 0.75;
        } else {
            c.a = 0.125;
        }
    } else if ((OM_L & 2u) != 0u) {
        c.rgb *= 0.3125;
    }

    for (uint i = 0u; i < (FLAGS & 3u); i++) {
        c += vec4(0.0625);
    }

    if ((FLAGS & 4u) != 0u) {
        c = applyFog(c);
    }

    if ((OM_L & 8u) != 0u && c.a < 0.46875) {
        discard;
    }
    if (CC_H == 7u && OM_H > 3u) {
        c.g = 0.90625;
    }
    outColor = c;
}
