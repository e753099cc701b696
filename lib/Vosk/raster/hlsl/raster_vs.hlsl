// The raster vertex program. FLAT_OUTPUT: the flat colour is written to its own output.
#include "raster_common.hlsli"

struct VSOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 smoothColor : COLOR0;
#if FLAT_OUTPUT
    [[vk::location(2)]] nointerpolation float4 flatColor : COLOR1;
#endif
    [[vk::location(3)]] nointerpolation uint renderIndex : RENDER_INDEX;
};

VSOutput VSMain([[vk::location(0)]] float4 iPosition : POSITION, [[vk::location(1)]] float2 iUV : TEXCOORD,
                [[vk::location(2)]] float4 iColor : COLOR, uint renderIndex : SV_InstanceID) {
    const RenderIndices indices = instanceRenderIndices[renderIndex];
    const RenderParams rp = loadRenderParams(indices.instanceIndex);
    float4 p = iPosition;
    if (!bit(rp.flags, 0u)) {
        p.xy = (p.xy - resolution * 0.5) / float2(resolution.x * 0.5, -resolution.y * 0.5);
        p.xyz = p.xyz * p.w;
    }
    p.xy = p.xy * screenScale + screenOffset * p.w;
    if (cycleType(rp) != 2u && bit(rp.omL, 2u)) {
        p.z = instanceRDPParams[indices.instanceIndex].primDepth.x * p.w;
    }
    p.y = -p.y;
    VSOutput o;
    o.position = p;
    o.uv = iUV;
    o.smoothColor = iColor;
    o.renderIndex = renderIndex;
#if FLAT_OUTPUT
    o.flatColor = iColor;
#endif
    return o;
}
