// A four-tap texture filter whose weights depend on where the pixel lies in the texture.
[[vk::push_constant]] cbuffer TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

float4 tapWeights(uint2 p) {
    const uint2 last = TextureSize - 1u;
    const bool firstX = p.x == 0u, firstY = p.y == 0u, lastX = p.x == last.x, lastY = p.y == last.y;
    if (firstX && firstY) return float4(0.37579038739204407, 0.23722700774669647, 0.23722700774669647, 0.1497555822134018);
    if (lastX && lastY) return float4(1.0, 0.0, 0.0, 0.0);
    if (lastX && firstY) return float4(0.6130173802375793, 0.0, 0.38698258996009827, 0.0);
    if (firstX && lastY) return float4(0.6130173802375793, 0.38698258996009827, 0.0, 0.0);
    if (firstX) return float4(0.44197916984558105, 0.2790104150772095, 0.1710381954908371, 0.10797221213579178);
    if (lastX) return float4(0.7209895849227905, 0.0, 0.2790104150772095, 0.0);
    if (firstY) return float4(0.44197916984558105, 0.1710381954908371, 0.2790104150772095, 0.10797221213579178);
    if (lastY) return float4(0.7209895849227905, 0.2790104150772095, 0.0, 0.0);
    return float4(0.5198270082473755, 0.20116400718688965, 0.20116400718688965, 0.07784699648618698);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= TextureSize.x || id.y >= TextureSize.y) return;
    const float2 p = float2(id.xy);
    const float4 w = tapWeights(id.xy);
    const float4 a = gInput.SampleLevel(gSampler, (p + float2(0.1130174994468689, 0.1130174994468689)) * TexelSize, 0.0);
    const float4 b = gInput.SampleLevel(gSampler, (p + float2(1.5, 0.11301723122596741)) * TexelSize, 0.0);
    const float4 c = gInput.SampleLevel(gSampler, (p + float2(0.11301723122596741, 1.5)) * TexelSize, 0.0);
    const uint2 corner = min(id.xy + 1u, TextureSize - 1u);
    const float4 d = gInput.Load(int3(corner, 0));
    gOutput[id.xy] = a * w.x + b * w.y + c * w.z + d * w.w;
}
