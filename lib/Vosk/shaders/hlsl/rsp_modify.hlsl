// Screen-position overrides: depth (bit 0 of the key set) or x and y in 14.2 fixed point.
[[vk::push_constant]] cbuffer RSPModifyCB {
    uint modifyCount;
};
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= modifyCount) return;
    const uint a = srcModifyPos[2u * id.x];
    const uint b = srcModifyPos[2u * id.x + 1u];
    const uint vertex = a >> 1;
    float4 s = screenPos[vertex];
    if ((a & 1u) != 0u) {
        s.z = float(b) / 65536.0;
    } else {
        s.x = float(int(b) >> 16) / 4.0;
        s.y = float(int(b << 16) >> 16) / 4.0;
    }
    screenPos[vertex] = s;
}
