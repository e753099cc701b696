#version 450
// A raster ubershader of realistic size: many combiner and blender stages, each branching on
// bits of the specialization constants.
layout(constant_id = 0) const uint OM_L = 0u;
layout(constant_id = 1) const uint OM_H = 0u;
layout(constant_id = 2) const uint CC_L = 0u;
layout(constant_id = 3) const uint CC_H = 0u;
layout(constant_id = 4) const uint FLAGS = 0u;

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(set = 0, binding = 0) uniform sampler2D tex0;
layout(set = 0, binding = 1) uniform sampler2D tex1;
layout(location = 0) out vec4 outColor;

#define STAGE(N)                                                                      \
    switch ((CC_L >> ((N) % 29u)) & 7u) {                                             \
    case 0u: c = c * texel; break;                                                    \
    case 1u: c = c + vColor * float(N); break;                                        \
    case 2u: c = mix(c, other, 0.5); break;                                           \
    case 3u: c = c * vec4(float(N) * 0.25); break;                                    \
    default: c = c.bgra; break;                                                       \
    }                                                                                 \
    if ((OM_L & (1u << ((N) % 32u))) != 0u) {                                         \
        c.rgb = c.rgb * 0.5 + vec3(float(N) * 0.01);                                  \
        if ((OM_H & (1u << (((N) + 3u) % 32u))) != 0u) {                              \
            c.a = clamp(c.a, 0.1, 0.9);                                               \
        } else {                                                                      \
            c.a = 1.0 - c.a;                                                          \
        }                                                                             \
    } else if ((CC_H & (1u << ((N) % 32u))) != 0u) {                                  \
        c = c * other + vec4(0.0625);                                                 \
    }                                                                                 \
    if ((FLAGS & (1u << ((N) % 32u))) != 0u && c.r > 0.5) {                           \
        c.g += 0.125;                                                                 \
    }

#define STAGES4(N) STAGE(N) STAGE(N + 1u) STAGE(N + 2u) STAGE(N + 3u)
#define STAGES16(N) STAGES4(N) STAGES4(N + 4u) STAGES4(N + 8u) STAGES4(N + 12u)

void main() {
    vec4 texel = texture(tex0, vUV);
    vec4 other = texture(tex1, vUV.yx);
    vec4 c = vColor;
    STAGES16(0u)
    STAGES16(16u)
    STAGES16(32u)
    outColor = c;
}
