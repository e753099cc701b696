// Vertex ubershader: HLSL, so the front end produces phi nodes for the selections.
[[vk::constant_id(0)]] const uint OM_L = 0;
[[vk::constant_id(1)]] const uint OM_H = 0;
[[vk::constant_id(2)]] const uint CC_L = 0;
[[vk::constant_id(4)]] const uint FLAGS = 0;

struct VSOut {
    float4 pos : SV_Position;
    float4 color : COLOR0;
};

VSOut main(float4 pos : POSITION, float4 color : COLOR0) {
    VSOut o;
    o.pos = pos;
    o.color = color;
    if ((OM_L & 1u) != 0u) {
        o.color = o.color * 0.5;
    } else {
        o.color = o.color + 0.25;
    }
    switch (CC_L & 3u) {
    case 0: o.pos.x += 1.5; break;
    case 1: o.pos.y += 2.5; break;
    case 2:
    case 3: o.pos.z += 4.5; break;
    }
    if ((OM_H & 2u) != 0u) {
        if ((FLAGS & 1u) == 0u) {
            o.pos.w = 8.5;
        } else {
            o.pos.w = 16.5;
        }
    }
    float scale = ((FLAGS & 8u) != 0u) ? 0.375 : 0.625;
    o.color.a *= scale;
    return o;
}
